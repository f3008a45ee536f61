// tests/memarchive_test.cpp: the memory archive as a host sees it. Images are archive files made
// with the file archive's exports and read into memory, or records written by hand, lying with
// their last byte right before a page that cannot be read, in memory that cannot be written, so
// that a read past the image or a write into it faults. Damaged images are in
// damaged_records_test.cpp, read by both readers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "guarded_image.h"
#include "orvex.h"
#include "scratch_folder.h"
#include "test_support.h"

#ifndef ORVEX_ANSI_CODEPAGE
#define ORVEX_ANSI_CODEPAGE 1252
#endif

using namespace orvex::test;
namespace fs = std::filesystem;

namespace {

// The four navigation exports of one kind of archive, so that a listing runs over either.
struct Navigation {
  int32_t (*findFirst)();
  int32_t (*findNext)();
  int32_t (*getInfo)(OrvexArchiveInfo*);
  int32_t (*getCrc)();
};
const Navigation kFileArchive{Orvex_DLL_Archive_FindFirst, Orvex_DLL_Archive_FindNext,
                              Orvex_DLL_Archive_GetArchiveInfo, Orvex_DLL_Archive_GetCRC};
const Navigation kMemArchive{Orvex_DLL_MemArchive_FindFirst, Orvex_DLL_MemArchive_FindNext,
                             Orvex_DLL_MemArchive_GetArchiveInfo, Orvex_DLL_MemArchive_GetCRC};

// What a listing reports of one record.
struct Listed {
  std::uint32_t originalCrc, payloadCrc;
  std::int32_t originalSize, payloadSize;
  std::uint32_t flags, attributes;
  std::string name;
  std::int32_t crc;
  bool operator==(const Listed&) const = default;
};

std::vector<Listed> listAll(const Navigation& nav) {
  std::vector<Listed> out;
  OrvexArchiveInfo info{};
  for (int32_t found = nav.findFirst(); found == 1; found = nav.findNext()) {
    EXPECT_EQ(nav.getInfo(&info), 1);
    out.push_back({info.OriginalCRC, info.PayloadCRC, info.OriginalSize, info.PayloadSize, info.Flags,
                   info.Attributes, narrow(info.Name), nav.getCrc()});
  }
  return out;
}

std::vector<std::string> memNames() {
  std::vector<std::string> names;
  for (const Listed& r : listAll(kMemArchive)) names.push_back(r.name);
  return names;
}

// The name of the memory archive's current record; "(none)" when GetArchiveInfo refuses.
std::string memCurrentName() {
  OrvexArchiveInfo info{};
  return Orvex_DLL_MemArchive_GetArchiveInfo(&info) == 1 ? narrow(info.Name) : "(none)";
}

// A record made by hand: the name field exactly as given, then a stored payload of `data`. The
// CRC fields stay 0.
Bytes handRecord(std::string_view field, std::string_view data, std::uint32_t flags = 0) {
  Bytes r(32, 0);
  putLe32(r, 12, std::uint32_t(data.size()));
  putLe32(r, 20, flags);
  putLe32(r, 16, std::uint32_t(data.size() + 4));
  putLe32(r, 28, std::uint32_t(field.size()));
  r.reserve(32 + field.size() + 4 + data.size());
  r.insert(r.end(), field.begin(), field.end());
  r.insert(r.end(), {'O', 'R', 'V', 'X'});
  r.insert(r.end(), data.begin(), data.end());
  return r;
}

// The records back to back, each linked to the next; the last one's NextOffset stays 0.
Bytes chain(const std::vector<Bytes>& records) {
  Bytes image;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::size_t at = image.size();
    image.insert(image.end(), records[i].begin(), records[i].end());
    if (i + 1 < records.size()) putLe32(image, at, std::uint32_t(records[i].size()));
  }
  return image;
}

// Where the payload of the record at `at` starts.
std::size_t payloadAt(const Bytes& b, std::size_t at) { return at + 32 + le32(b, at + 28); }

struct Entry {
  std::string name;  // empty: stored without a name
  Bytes data;
  const char16_t* password = nullptr;
};

class MemArchive : public ScratchFolder {
 protected:
  void TearDown() override {
    Orvex_DLL_MemArchive_Close();
    ScratchFolder::TearDown();
  }

  // Makes the archive file `file` with the file archive's exports and returns its bytes.
  Bytes makeArchive(std::string_view file, const std::vector<Entry>& entries) const {
    EXPECT_NE(Orvex_DLL_Archive_Create(wide(file).c_str()), 0);
    for (const Entry& e : entries)
      EXPECT_GT(Orvex_DLL_Archive_CompressMem(e.data.data(), int32_t(e.data.size()), u16(e.name).c_str(), e.password), 0)
          << e.name;
    EXPECT_EQ(Orvex_DLL_Archive_Close(), 1);
    return readFile(path(file));
  }

  bool exists(std::string_view name) const { return fs::exists(dir_ / name); }
  mode_t modeOf(std::string_view name) const {
    struct stat st {};
    EXPECT_EQ(::stat(path(name).c_str(), &st), 0) << name;
    return st.st_mode;
  }

  const Bytes text = sampleText(5000);
  const Bytes noise = randomBytes(300);  // LZMA cannot shrink it: a stored entry
  const Bytes small = sampleText(2000, 2);
};

// What the damage table relies on: the byte after a guarded image cannot be read.
TEST(MemArchiveGuardDeathTest, TheByteAfterTheImageFaults) {
  GuardedImage image(Bytes{1, 2, 3});
  const volatile std::uint8_t* end = image.data() + image.size();
  EXPECT_EQ(end[-1], 3);
  EXPECT_DEATH(static_cast<void>(end[0]), "");
}

// ---- Opening and navigation --------------------------------------------------------------------

TEST_F(MemArchive, ListsLikeTheFileArchiveWithDeletedRecordsReported) {
  Bytes bytes = makeArchive("a.orvx", {{"alpha.txt", text}, {"beta.bin", noise}, {"", small}});
  putLe32(bytes, le32(bytes, 0) + 20, le32(bytes, le32(bytes, 0) + 20) | ORVEX_FLAG_DELETED);  // beta
  writeFile(path("a.orvx"), bytes);
  ASSERT_NE(Orvex_DLL_Archive_Read(wide("a.orvx").c_str()), 0);
  const std::vector<Listed> fromFile = listAll(kFileArchive);
  ASSERT_EQ(Orvex_DLL_Archive_Close(), 1);

  GuardedImage image(bytes);
  ASSERT_EQ(image.read(), image.address());
  // Read proves the first record but makes nothing current.
  OrvexArchiveInfo untouched;
  std::memset(&untouched, 0x5A, sizeof untouched);
  untouched.Name = nullptr;
  OrvexArchiveInfo info = untouched;
  EXPECT_EQ(Orvex_DLL_MemArchive_GetArchiveInfo(&info), 0);
  EXPECT_EQ(std::memcmp(&info, &untouched, sizeof info), 0);
  EXPECT_EQ(Orvex_DLL_MemArchive_GetCRC(), 0);
  EXPECT_EQ(Orvex_DLL_MemArchive_GetArchiveInfo(nullptr), 0);

  const std::vector<Listed> fromMemory = listAll(kMemArchive);
  EXPECT_EQ(fromMemory, fromFile);
  ASSERT_EQ(fromMemory.size(), 3u);
  EXPECT_EQ(fromMemory[0].name, "alpha.txt");
  EXPECT_EQ(fromMemory[0].originalSize, 5000);
  EXPECT_EQ(fromMemory[0].flags, ORVEX_FLAG_COMPRESSED);
  EXPECT_EQ(fromMemory[1].name, "beta.bin");
  EXPECT_EQ(fromMemory[1].flags, ORVEX_FLAG_DELETED);  // stored, marked, and still reported
  EXPECT_EQ(fromMemory[1].payloadSize, 304);
  EXPECT_EQ(fromMemory[2].name, "");  // NameLength 0
  for (const Listed& r : fromMemory) {
    EXPECT_EQ(r.crc, int32_t(r.payloadCrc)) << r.name;
    EXPECT_EQ(r.attributes, 0u) << r.name;
  }

  // After the walk ran off the end nothing is current, and it stays there.
  EXPECT_EQ(Orvex_DLL_MemArchive_GetArchiveInfo(&info), 0);
  EXPECT_EQ(Orvex_DLL_MemArchive_GetCRC(), 0);
  EXPECT_EQ(Orvex_DLL_MemArchive_FindNext(), 0);

  // Right after Read, FindNext steps from the first record to the second.
  ASSERT_EQ(image.read(), image.address());
  EXPECT_EQ(Orvex_DLL_MemArchive_FindNext(), 1);
  EXPECT_EQ(memCurrentName(), "beta.bin");
  Bytes out(noise.size());
  EXPECT_EQ(Orvex_DLL_MemArchive_ExtractMem(out.data(), int32_t(out.size()), nullptr), 1);  // deleted or not
  EXPECT_EQ(out, noise);

  EXPECT_EQ(Orvex_DLL_MemArchive_Close(), 1);
  EXPECT_EQ(Orvex_DLL_MemArchive_Close(), 0);
  EXPECT_EQ(Orvex_DLL_MemArchive_FindFirst(), 0);
  EXPECT_EQ(Orvex_DLL_MemArchive_FindNext(), 0);
}

TEST_F(MemArchive, OneRecordImage) {
  GuardedImage image(makeArchive("one.orvx", {{"only", text}}));
  ASSERT_EQ(image.read(), image.address());
  EXPECT_EQ(Orvex_DLL_MemArchive_FindFirst(), 1);
  EXPECT_EQ(Orvex_DLL_MemArchive_FindNext(), 0);
  EXPECT_EQ(memCurrentName(), "(none)");
  EXPECT_EQ(Orvex_DLL_MemArchive_FindFirst(), 1);
  EXPECT_EQ(memCurrentName(), "only");
}

TEST_F(MemArchive, RefusedImagesLeaveNoArchiveOpen) {
  const Bytes bytes = makeArchive("a.orvx", {{"alpha.txt", text}});
  GuardedImage good(bytes);
  GuardedImage short31(Bytes(bytes.begin(), bytes.begin() + 31));
  void* unreadable = ::mmap(nullptr, kPage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(unreadable, MAP_FAILED);

  struct Refused {
    const char* label;
    const void* image;
    int32_t length;
  };
  const Refused cases[] = {
      {"length 0", good.data(), 0},
      {"length -1", good.data(), -1},
      {"most negative length", good.data(), INT32_MIN},
      {"null image", nullptr, good.size()},
      {"31 bytes", short31.data(), short31.size()},
      {"PROT_NONE page", unreadable, 64},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_EQ(good.read(), good.address());  // a failed Read closes the open image too
    EXPECT_EQ(Orvex_DLL_MemArchive_Read(c.image, c.length), 0);
    EXPECT_EQ(Orvex_DLL_MemArchive_FindFirst(), 0);
    EXPECT_EQ(Orvex_DLL_MemArchive_Close(), 0);
  }
  ::munmap(unreadable, kPage);

  // A valid image whose page is unmapped just before it is read.
  void* gone = ::mmap(nullptr, kPage * 2, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(gone, MAP_FAILED);
  std::memcpy(gone, bytes.data(), std::min(bytes.size(), kPage * 2));
  ASSERT_EQ(Orvex_DLL_MemArchive_Read(gone, int32_t(std::min(bytes.size(), kPage * 2))), reinterpret_cast<intptr_t>(gone));
  ::munmap(gone, kPage * 2);
  EXPECT_EQ(Orvex_DLL_MemArchive_Read(gone, int32_t(std::min(bytes.size(), kPage * 2))), 0);
  EXPECT_EQ(Orvex_DLL_MemArchive_FindFirst(), 0);
}

TEST_F(MemArchive, NameIsTheFieldLessItsLastByteWhereTheFileReaderReadsALine) {
  struct NameCase {
    std::string field;
    std::u16string memory;  // exactly NameLength - 1 bytes, ending early at a NUL
    std::u16string file;    // a line, ending at LF, CR or NUL
  };
  const NameCase cases[] = {
      {"", u"", u""},
      {"\n", u"", u""},
      {"abc\n", u"abc", u"abc"},
      {"a\rb\nc\n", u"a\rb\nc", u"a"},
      {std::string("ab\0cd\n", 6), u"ab", u"ab"},
      {"abcX", u"abc", u"abc"},  // the last byte is dropped unseen
#if ORVEX_ANSI_CODEPAGE == 65001
      {"\xE2\x82\xAC\n", u"\u20AC", u"\u20AC"},
#else
      {"\x80\n", u"\u20AC", u"\u20AC"},
#endif
  };
  std::vector<Bytes> records;
  for (const NameCase& c : cases) records.push_back(handRecord(c.field, "data"));
  const Bytes bytes = chain(records);
  writeFile(path("names.orvx"), bytes);
  ASSERT_NE(Orvex_DLL_Archive_Read(wide("names.orvx").c_str()), 0);
  GuardedImage image(bytes);
  ASSERT_EQ(image.read(), image.address());

  // One slot serves both kinds and names of every length: each call resizes the block it holds.
  OrvexArchiveInfo info{};
  int32_t fileFound = Orvex_DLL_Archive_FindFirst();
  int32_t memFound = Orvex_DLL_MemArchive_FindFirst();
  for (const NameCase& c : cases) {
    SCOPED_TRACE(hex(reinterpret_cast<const std::uint8_t*>(c.field.data()), c.field.size()));
    ASSERT_EQ(fileFound, 1);
    ASSERT_EQ(memFound, 1);
    ASSERT_EQ(Orvex_DLL_Archive_GetArchiveInfo(&info), 1);
    EXPECT_EQ(std::u16string(info.Name), c.file);
    ASSERT_EQ(Orvex_DLL_MemArchive_GetArchiveInfo(&info), 1);
    EXPECT_EQ(std::u16string(info.Name), c.memory);
    ASSERT_EQ(Orvex_DLL_MemArchive_GetArchiveInfo(&info), 1);
    EXPECT_EQ(std::u16string(info.Name), c.memory);
    EXPECT_EQ(info.OriginalSize, 4);
    fileFound = Orvex_DLL_Archive_FindNext();
    memFound = Orvex_DLL_MemArchive_FindNext();
  }
  EXPECT_EQ(fileFound, 0);
  EXPECT_EQ(memFound, 0);
}

// ORVEX_FLAG_UTF8_NAME makes both readers take the field as UTF-8, whatever the code page, and
// every byte that is not part of valid UTF-8 comes back as U+DC00 + byte; without it the field is
// in the code page. The flag is a bit among the others.
TEST_F(MemArchive, BothReadersTakeAFlaggedNameAsUtf8) {
  const std::uint32_t utf8 = ORVEX_FLAG_UTF8_NAME;
  const struct {
    std::string field;
    std::uint32_t flags;
    std::u16string name;
  } cases[] = {
      {"plain\n", utf8, u"plain"},
      {"caf\xC3\xA9\n", utf8, u"caf\u00E9"},
      {"caf\xC3\xA9\n", utf8 | ORVEX_FLAG_DELETED | ORVEX_FLAG_PASSWORD, u"caf\u00E9"},
      {"\xE6\x97\xA5\xE6\x9C\xAC\n", utf8, u"\u65E5\u672C"},
      {"\xE2\x80\xAE\n", utf8, u"\u202E"},
      {"\xF0\x9F\x98\x80\n", utf8, u"\U0001F600"},
      {"bad\xFF\xC3\n", utf8, u"bad\xDCFF\xDCC3"},
      {"\xED\xA0\x80\n", utf8, u"\xDCED\xDCA0\xDC80"},  // an encoded surrogate is not UTF-8 either
#if ORVEX_ANSI_CODEPAGE == 65001
      {"caf\xC3\xA9\n", 0, u"caf\u00E9"},
      {"caf\xE9\n", 0, u"caf\uFFFD"},
#else
      {"caf\xC3\xA9\n", 0, u"caf\u00C3\u00A9"},
      {"caf\xE9\n", 0, u"caf\u00E9"},
#endif
  };
  std::vector<Bytes> records;
  for (const auto& c : cases) records.push_back(handRecord(c.field, "data", c.flags));
  const Bytes bytes = chain(records);
  writeFile(path("names.orvx"), bytes);
  ASSERT_NE(Orvex_DLL_Archive_Read(wide("names.orvx").c_str()), 0);
  GuardedImage image(bytes);
  ASSERT_EQ(image.read(), image.address());
  OrvexArchiveInfo info{};
  int32_t fileFound = Orvex_DLL_Archive_FindFirst();
  int32_t memFound = Orvex_DLL_MemArchive_FindFirst();
  for (const auto& c : cases) {
    SCOPED_TRACE(hex(reinterpret_cast<const std::uint8_t*>(c.field.data()), c.field.size()));
    ASSERT_EQ(fileFound, 1);
    ASSERT_EQ(memFound, 1);
    ASSERT_EQ(Orvex_DLL_Archive_GetArchiveInfo(&info), 1);
    EXPECT_TRUE(std::u16string(info.Name) == c.name);
    EXPECT_EQ(info.Flags, c.flags);
    ASSERT_EQ(Orvex_DLL_MemArchive_GetArchiveInfo(&info), 1);
    EXPECT_TRUE(std::u16string(info.Name) == c.name);
    fileFound = Orvex_DLL_Archive_FindNext();
    memFound = Orvex_DLL_MemArchive_FindNext();
  }
  EXPECT_EQ(fileFound, 0);
  EXPECT_EQ(Orvex_DLL_Archive_Close(), 1);
}

TEST_F(MemArchive, SelfExtractingFileOpensOnlyFromBehindItsMarker) {
  writeFile(path("tool.sfx"), bytesOf("#!/bin/sh\nexit 0\n"));  // 17 bytes: 7 of padding
  ASSERT_NE(Orvex_DLL_Archive_CreateSFX(wide("tool.sfx").c_str()), 0);
  ASSERT_EQ(Orvex_DLL_Archive_CompressMem(text.data(), int32_t(text.size()), u"x.txt", nullptr), 1);
  ASSERT_EQ(Orvex_DLL_Archive_CompressMem(noise.data(), int32_t(noise.size()), u"y.bin", nullptr), 2);
  ASSERT_EQ(Orvex_DLL_Archive_Close(), 1);
  GuardedImage whole(readFile(path("tool.sfx")));

  EXPECT_EQ(whole.read(), 0);
  EXPECT_EQ(Orvex_DLL_MemArchive_FindFirst(), 0);

  std::int32_t base = 0;
  while (base + 8 <= whole.size() && std::memcmp(whole.data() + base, "LZMASFX!", 8) != 0) base += 8;
  ASSERT_EQ(base, 24);
  base += 8;
  EXPECT_EQ(Orvex_DLL_MemArchive_Read(whole.data() + base, whole.size() - base), whole.address() + base);
  EXPECT_EQ(memNames(), (std::vector<std::string>{"x.txt", "y.bin"}));
}

// ---- Extraction --------------------------------------------------------------------------------

TEST_F(MemArchive, ExtractionNeedsACurrentRecordAPathAndADestination) {
  GuardedImage image(makeArchive("a.orvx", {{"alpha.txt", text}}));
  Bytes out(text.size(), 0xEE);
  const int32_t capacity = int32_t(out.size());
  ASSERT_EQ(image.read(), image.address());
  EXPECT_EQ(Orvex_DLL_MemArchive_Extract(wide("early/a.txt").c_str(), nullptr), 0);
  EXPECT_EQ(Orvex_DLL_MemArchive_ExtractMem(out.data(), capacity, nullptr), 0);

  ASSERT_EQ(Orvex_DLL_MemArchive_FindFirst(), 1);
  EXPECT_EQ(Orvex_DLL_MemArchive_Extract(nullptr, nullptr), 0);
  EXPECT_EQ(Orvex_DLL_MemArchive_Extract(u"", nullptr), 0);
  EXPECT_EQ(Orvex_DLL_MemArchive_ExtractMem(nullptr, capacity, nullptr), 0);
  EXPECT_EQ(Orvex_DLL_MemArchive_ExtractMem(out.data(), 0, nullptr), 0);

  EXPECT_EQ(Orvex_DLL_MemArchive_FindNext(), 0);
  EXPECT_EQ(Orvex_DLL_MemArchive_Extract(wide("late/a.txt").c_str(), nullptr), 0);
  EXPECT_EQ(Orvex_DLL_MemArchive_ExtractMem(out.data(), capacity, nullptr), 0);

  EXPECT_EQ(out, Bytes(text.size(), 0xEE));
  EXPECT_EQ(folderContents(), std::vector<std::string>{"a.orvx"});
}

TEST_F(MemArchive, ExtractsIntoNewFoldersAndIntoExactCapacity) {
  GuardedImage image(makeArchive("a.orvx", {{"alpha.txt", text}, {"beta.bin", noise}}));
  ASSERT_EQ(image.read(), image.address());
  const Bytes* const originals[] = {&text, &noise};
  int32_t found = Orvex_DLL_MemArchive_FindFirst();
  for (const Bytes* original : originals) {
    ASSERT_EQ(found, 1);
    const std::string name = memCurrentName();
    SCOPED_TRACE(name);
    const int32_t size = int32_t(original->size());
    Bytes out(original->size(), 0xEE);
    EXPECT_EQ(Orvex_DLL_MemArchive_ExtractMem(out.data(), size - 1, nullptr), -3);
    EXPECT_EQ(out, Bytes(original->size(), 0xEE));
    EXPECT_EQ(Orvex_DLL_MemArchive_ExtractMem(out.data(), size, nullptr), 1);
    EXPECT_EQ(out, *original);

    const std::string target = "deep/er/" + name;
    EXPECT_EQ(Orvex_DLL_MemArchive_Extract(wide(target).c_str(), nullptr), 1);
    EXPECT_EQ(readFile(path(target)), *original);
    found = Orvex_DLL_MemArchive_FindNext();  // moves on from the extracted record
  }
  EXPECT_EQ(found, 0);
  EXPECT_EQ(folderContents("deep/er"), (std::vector<std::string>{"alpha.txt", "beta.bin"}));
}

TEST_F(MemArchive, PasswordEntriesFromReadOnlyMemory) {
  const Bytes bytes = makeArchive("pw.orvx", {{"p.txt", text, u"secret"}, {"s.bin", noise, u"secret"}});
  const int fd = ::open(path("pw.orvx").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  void* mapped = ::mmap(nullptr, bytes.size(), PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  ASSERT_NE(mapped, MAP_FAILED);
  const auto* image = static_cast<const std::uint8_t*>(mapped);
  ASSERT_EQ(Orvex_DLL_MemArchive_Read(image, int32_t(bytes.size())), reinterpret_cast<intptr_t>(mapped));

  // The packed entry: only the right password decodes it, as often as asked.
  ASSERT_EQ(Orvex_DLL_MemArchive_FindFirst(), 1);
  const int32_t packedCrc = Orvex_DLL_MemArchive_GetCRC();
  Bytes out(text.size(), 0xEE);
  EXPECT_EQ(Orvex_DLL_MemArchive_ExtractMem(out.data(), int32_t(out.size()), nullptr), -3);
  EXPECT_EQ(Orvex_DLL_MemArchive_ExtractMem(out.data(), int32_t(out.size()), u"wrong"), -3);
  EXPECT_EQ(out, Bytes(text.size(), 0xEE));
  EXPECT_EQ(Orvex_DLL_MemArchive_Extract(wide("none/p.txt").c_str(), nullptr), -3);
  EXPECT_FALSE(exists("none"));
  for (int round = 0; round < 2; ++round) {
    std::fill(out.begin(), out.end(), 0xEE);
    EXPECT_EQ(Orvex_DLL_MemArchive_ExtractMem(out.data(), int32_t(out.size()), u"secret"), 1);
    EXPECT_EQ(out, text) << "round " << round;
  }
  EXPECT_EQ(Orvex_DLL_MemArchive_Extract(wide("p.txt").c_str(), u"secret"), 1);
  EXPECT_EQ(readFile(path("p.txt")), text);
  EXPECT_EQ(Orvex_DLL_MemArchive_GetCRC(), packedCrc);

  // The stored entry: without its password it comes back as it lies in the image.
  ASSERT_EQ(Orvex_DLL_MemArchive_FindNext(), 1);
  const int32_t storedCrc = Orvex_DLL_MemArchive_GetCRC();
  const std::size_t payload = payloadAt(bytes, le32(bytes, 0));
  const Bytes scrambled(bytes.begin() + std::ptrdiff_t(payload) + 4, bytes.end());
  ASSERT_EQ(scrambled.size(), noise.size());
  ASSERT_NE(scrambled, noise);
  out.assign(noise.size(), 0xEE);
  EXPECT_EQ(Orvex_DLL_MemArchive_ExtractMem(out.data(), int32_t(out.size()), nullptr), 1);
  EXPECT_EQ(out, scrambled);
  EXPECT_EQ(Orvex_DLL_MemArchive_ExtractMem(out.data(), int32_t(out.size()), u"wrong"), 1);
  EXPECT_NE(out, noise);
  EXPECT_NE(out, scrambled);
  for (int round = 0; round < 2; ++round) {
    std::fill(out.begin(), out.end(), 0xEE);
    EXPECT_EQ(Orvex_DLL_MemArchive_ExtractMem(out.data(), int32_t(out.size()), u"secret"), 1);
    EXPECT_EQ(out, noise) << "round " << round;
  }
  EXPECT_EQ(Orvex_DLL_MemArchive_Extract(wide("s.bin").c_str(), u"secret"), 1);
  EXPECT_EQ(readFile(path("s.bin")), noise);
  EXPECT_EQ(Orvex_DLL_MemArchive_Extract(wide("s-raw.bin").c_str(), nullptr), 1);
  EXPECT_EQ(readFile(path("s-raw.bin")), scrambled);
  EXPECT_EQ(Orvex_DLL_MemArchive_GetCRC(), storedCrc);

  EXPECT_EQ(Bytes(image, image + bytes.size()), bytes);
  EXPECT_EQ(Orvex_DLL_MemArchive_Close(), 1);
  ::munmap(mapped, bytes.size());
}

TEST_F(MemArchive, AttributesReachTheOutputFile) {
  writeFile(path("ro.txt"), small);
  ASSERT_EQ(::chmod(path("ro.txt").c_str(), 0444), 0);
  ASSERT_NE(Orvex_DLL_Archive_Create(wide("a.orvx").c_str()), 0);
  ASSERT_EQ(Orvex_DLL_Archive_Compress(wide("ro.txt").c_str(), 0, nullptr), 1);
  ASSERT_EQ(Orvex_DLL_Archive_CompressMem(text.data(), int32_t(text.size()), u"mem.txt", nullptr), 1);
  ASSERT_EQ(Orvex_DLL_Archive_Close(), 1);
  GuardedImage image(readFile(path("a.orvx")));
  ASSERT_EQ(image.read(), image.address());

  OrvexArchiveInfo info{};
  ASSERT_EQ(Orvex_DLL_MemArchive_FindFirst(), 1);
  ASSERT_EQ(Orvex_DLL_MemArchive_GetArchiveInfo(&info), 1);
  EXPECT_EQ(info.Attributes, ORVEX_ATTR_ARCHIVE | ORVEX_ATTR_READONLY);
  EXPECT_EQ(Orvex_DLL_MemArchive_Extract(wide("out/ro.txt").c_str(), nullptr), 1);
  EXPECT_EQ(modeOf("out/ro.txt") & 0222, 0u);
  EXPECT_EQ(Orvex_DLL_MemArchive_Extract(wide("out/ro.txt").c_str(), nullptr), -3);
  EXPECT_EQ(readFile(path("out/ro.txt")), small);

  // From memory, Attributes 0: a normal file, replacing a longer one completely.
  ASSERT_EQ(Orvex_DLL_MemArchive_FindNext(), 1);
  ASSERT_EQ(Orvex_DLL_MemArchive_GetArchiveInfo(&info), 1);
  EXPECT_EQ(info.Attributes, 0u);
  writeFile(path("out/mem.txt"), Bytes(text.size() + 100, 'x'));
  EXPECT_EQ(Orvex_DLL_MemArchive_Extract(wide("out/mem.txt").c_str(), nullptr), 1);
  EXPECT_EQ(readFile(path("out/mem.txt")), text);
  EXPECT_NE(modeOf("out/mem.txt") & S_IWUSR, 0u);
}

// ---- Independence from the file archive -----------------------------------------------------------

TEST_F(MemArchive, SharesNothingWithTheFileArchive) {
  GuardedImage image(makeArchive("m.orvx", {{"m1", text}, {"m2", small}}));
  GuardedImage other(makeArchive("n.orvx", {{"n1", noise}}));
  makeArchive("a.orvx", {{"one", sampleText(500, 1)}, {"two", sampleText(500, 2)}, {"three", sampleText(500, 3)}});

  // A memory archive on its second record, then the file archive opened, marked and moved.
  ASSERT_EQ(image.read(), image.address());
  ASSERT_EQ(Orvex_DLL_MemArchive_FindFirst(), 1);
  ASSERT_EQ(Orvex_DLL_MemArchive_FindNext(), 1);
  ASSERT_NE(Orvex_DLL_Archive_Update(wide("a.orvx").c_str()), 0);
  ASSERT_EQ(Orvex_DLL_Archive_FindFirst(), 1);
  ASSERT_EQ(Orvex_DLL_Archive_DeleteRecord(), 1);
  ASSERT_EQ(Orvex_DLL_Archive_FindNext(), 1);
  OrvexArchiveInfo before{};
  ASSERT_EQ(Orvex_DLL_Archive_GetArchiveInfo(&before), 1);
  const std::string fileCurrent = narrow(before.Name);
  ASSERT_EQ(fileCurrent, "two");
  EXPECT_EQ(memCurrentName(), "m2");

  // Everything the memory archive does, failures included.
  Bytes out(text.size());
  EXPECT_EQ(Orvex_DLL_MemArchive_FindFirst(), 1);
  EXPECT_EQ(memCurrentName(), "m1");
  EXPECT_NE(Orvex_DLL_MemArchive_GetCRC(), 0);
  EXPECT_EQ(Orvex_DLL_MemArchive_ExtractMem(out.data(), int32_t(out.size()), nullptr), 1);
  EXPECT_EQ(Orvex_DLL_MemArchive_ExtractMem(out.data(), 1, nullptr), -3);
  EXPECT_EQ(Orvex_DLL_MemArchive_Extract(wide("x/m1").c_str(), nullptr), 1);
  EXPECT_EQ(Orvex_DLL_MemArchive_FindNext(), 1);
  EXPECT_EQ(Orvex_DLL_MemArchive_FindNext(), 0);
  EXPECT_EQ(other.read(), other.address());
  EXPECT_EQ(Orvex_DLL_MemArchive_Read(image.data(), 31), 0);
  EXPECT_EQ(Orvex_DLL_MemArchive_Close(), 0);
  EXPECT_EQ(image.read(), image.address());
  EXPECT_EQ(Orvex_DLL_MemArchive_Close(), 1);

  // The file archive is where it was: same current record, same position, the mark pending.
  OrvexArchiveInfo after{};
  ASSERT_EQ(Orvex_DLL_Archive_GetArchiveInfo(&after), 1);
  EXPECT_EQ(narrow(after.Name), "two");
  EXPECT_EQ(after.Flags, before.Flags);
  EXPECT_EQ(after.PayloadCRC, before.PayloadCRC);
  EXPECT_EQ(Orvex_DLL_Archive_GetCRC(), int32_t(before.PayloadCRC));
  EXPECT_EQ(Orvex_DLL_Archive_CompressMem(small.data(), int32_t(small.size()), u"four", nullptr), 1);
  EXPECT_EQ(Orvex_DLL_Archive_FindNext(), 1);
  OrvexArchiveInfo next{};
  ASSERT_EQ(Orvex_DLL_Archive_GetArchiveInfo(&next), 1);
  EXPECT_EQ(narrow(next.Name), "three");
  EXPECT_EQ(Orvex_DLL_Archive_Close(), 1);  // compacts the mark away

  ASSERT_NE(Orvex_DLL_Archive_Read(wide("a.orvx").c_str()), 0);
  EXPECT_EQ(listNames(), (std::vector<std::u16string>{u"two", u"three", u"four"}));
}

}  // namespace
