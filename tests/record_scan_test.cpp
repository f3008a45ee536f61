// tests/record_scan_test.cpp: the scan for intact records that a chain does not reach, on images
// built by hand: it finds a record wherever it starts and however long its payload is, and a
// hostile image whose every candidate claims a long payload costs reads in proportion to the
// image, not to the payloads it claims, and one of nothing but magics costs little memory.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "records/record_scan.h"
#include "test_support.h"

namespace rec = orvex::records;
namespace codec = orvex::codec;

namespace {

using Bytes = std::vector<std::uint8_t>;

// An image in memory that counts the bytes read from it.
class Image final : public rec::RecordSource {
 public:
  explicit Image(const Bytes& bytes) : bytes_(bytes) {}
  std::int64_t length() const noexcept override { return std::int64_t(bytes_.size()); }
  std::size_t readAt(std::int64_t offset, void* buffer, std::size_t size) noexcept override {
    if (offset < 0 || offset >= length()) return 0;
    const std::size_t n = std::min(size, bytes_.size() - std::size_t(offset));
    std::memcpy(buffer, bytes_.data() + offset, n);
    bytesRead += n;
    return n;
  }
  std::size_t bytesRead = 0;

 private:
  const Bytes& bytes_;
};

void append32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
}

// A stored record without a name holding `size` bytes, its PayloadCRC right.
Bytes storedRecord(std::size_t size) {
  Bytes payload = {'O', 'R', 'V', 'X'};
  for (std::size_t i = 0; i < size; ++i) payload.push_back(std::uint8_t(i * 7 + 3));
  Bytes record;
  for (std::uint32_t word : {0u, 0u, codec::crc32(codec::ByteView(payload.data(), payload.size())),
                             std::uint32_t(size), std::uint32_t(payload.size()), 0u, 0u, 0u})
    append32(record, word);
  record.insert(record.end(), payload.begin(), payload.end());
  return record;
}

// Bytes that hold no magic.
Bytes junk(std::size_t size) { return Bytes(size, 0x5A); }

struct Placement {
  std::size_t before, payload, after;
};

TEST(RecordScan, FindsARecordWhereverItLies) {
  // Offsets and payload lengths on either side of the scanner's steps of CRC-32s, and records
  // that end the image.
  const Placement cases[] = {{0, 1, 0},      {1, 1, 7},         {1023, 1, 0},     {1024, 990, 0},
                             {3, 1021, 1},   {5000, 4096, 0},   {2047, 70000, 3}, {0, 200000, 1500}};
  for (const Placement& c : cases) {
    Bytes image = junk(c.before);
    const Bytes record = storedRecord(c.payload);
    image.insert(image.end(), record.begin(), record.end());
    const Bytes tail = junk(c.after);
    image.insert(image.end(), tail.begin(), tail.end());
    Image source(image);
    const auto found = rec::scanRecords(source, 0, source.length());
    ASSERT_EQ(found.size(), 1u) << c.before << " " << c.payload << " " << c.after;
    EXPECT_EQ(found[0].offset, std::int64_t(c.before));
    // The record's last payload byte changed: its CRC-32 no longer matches.
    image[c.before + record.size() - 1] ^= 1;
    Image damaged(image);
    EXPECT_TRUE(rec::scanRecords(damaged, 0, damaged.length()).empty()) << c.before << " " << c.payload;
  }
}

TEST(RecordScan, HostileCandidatesCostReadsInProportionToTheImage) {
  // Every 32 bytes a header whose name field of 4 bytes leads to the "ORVX" in its own second
  // word, claiming a payload of 128 KiB with the wrong CRC-32; an intact record at the end.
  constexpr std::size_t kClaimed = 128 * 1024;
  Bytes image;
  while (image.size() < 4 * kClaimed) {
    for (std::uint32_t word : {0u, 0x5856524Fu, 0x12345678u, 10u, std::uint32_t(kClaimed), 1u, 0u, 4u})
      append32(image, word);
  }
  const std::size_t intactAt = image.size();
  const Bytes record = storedRecord(300);
  image.insert(image.end(), record.begin(), record.end());
  Image source(image);
  const rec::ChainSurvey survey = rec::surveyChain(source, 0);
  ASSERT_EQ(survey.unreachable.size(), 1u);
  EXPECT_EQ(survey.unreachable[0].offset, std::int64_t(intactAt));
  EXPECT_LT(source.bytesRead, 200 * image.size());
}

TEST(RecordScan, RegionOfMagicsNeedsLittleMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
#else
  // 64 MiB of "ORVX": 16 Mi magics, 128 MiB as a list of offsets.
  Bytes image(std::size_t(64) << 20);
  for (std::size_t i = 0; i < image.size(); i += 4) std::memcpy(&image[i], "ORVX", 4);
  const Bytes record = storedRecord(300);
  image.insert(image.end(), record.begin(), record.end());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!orvex::test::capAddressSpace(std::size_t(64) << 20)) ::_exit(10);
    try {
      Image source(image);
      const auto found = rec::scanRecords(source, 0, source.length());
      ::_exit(found.size() == 1 && found[0].offset == std::int64_t(image.size() - record.size()) ? 0 : 11);
    } catch (...) {
      ::_exit(12);
    }
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

}  // namespace
