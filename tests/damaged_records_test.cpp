// tests/damaged_records_test.cpp: one table of damaged archives, read by both readers: the file
// archive (the bytes written to a file) and the memory archive (the bytes in front of a page that
// cannot be read, in memory that cannot be written). Each row gives what each reader reports at
// every step of a walk, so a reader that drifts from the other fails its row.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "guarded_image.h"
#include "orvex.h"
#include "test_support.h"
#include "scratch_folder.h"

using namespace orvex::test;
namespace fs = std::filesystem;

namespace {

// The base archive: a packed record with a name, a stored one, and a packed one without a name,
// at rec[0..2], their payloads at payload[0..2].
struct Layout {
  std::size_t rec[3];
  std::size_t payload[3];
};

enum class Crc { Zero, Matches, Differs };  // GetCRC against the PayloadCRC that GetArchiveInfo reports

// One step of a walk: FindFirst for the first, FindNext for the others (which goes on along the
// link of a record that failed the validity test).
struct Visit {
  int32_t found = ORVEX_FIND_NONE;
  Crc crc = Crc::Zero;
  int32_t fileExtract = ORVEX_EXTRACT_NOTHING_DONE;    // Extract and ExtractMem of the file archive
  int32_t memoryExtract = ORVEX_EXTRACT_NOTHING_DONE;  // and of the memory archive
};
const Visit kIntact{ORVEX_FIND_VALID, Crc::Matches, ORVEX_EXTRACT_DONE, ORVEX_EXTRACT_DONE};
// The payload does not lie inside the file or the image.
const Visit kOutside{ORVEX_FIND_VALID, Crc::Zero, ORVEX_EXTRACT_PAYLOAD_CUT, ORVEX_EXTRACT_PAYLOAD_CUT};
// A PayloadSize of 0 or less: the file archive has no payload buffer to read into (-1), the
// memory archive finds no payload inside the image (-2).
const Visit kNoPayload{ORVEX_FIND_VALID, Crc::Zero, ORVEX_EXTRACT_NO_MEMORY, ORVEX_EXTRACT_PAYLOAD_CUT};
const Visit kUndecodable{ORVEX_FIND_VALID, Crc::Differs, ORVEX_EXTRACT_FAILED, ORVEX_EXTRACT_FAILED};
const Visit kEnd{};

using Damage = void (*)(Bytes&, const Layout&);
struct DamageCase {
  const char* label;
  Damage damage;
  std::vector<Visit> walk;  // empty: both readers refuse to open it
  bool lastCut = false;     // the last record the chain reaches runs past the end: Update refuses
};

void set32(Bytes& b, std::size_t at, std::uint32_t v) { putLe32(b, at, v); }
void add32(Bytes& b, std::size_t at, std::int32_t d) { putLe32(b, at, le32(b, at) + std::uint32_t(d)); }
std::uint32_t rest(const Bytes& b, std::size_t from) { return std::uint32_t(b.size() - from); }

const DamageCase kDamage[] = {
    {"intact", [](Bytes&, const Layout&) {}, {kIntact, kIntact, kIntact, kEnd}},
    // Headers and name fields that do not fit.
    {"empty", [](Bytes& b, const Layout&) { b.clear(); }, {}},
    {"first header cut short", [](Bytes& b, const Layout&) { b.resize(31); }, {}},
    {"nothing after the first name field", [](Bytes& b, const Layout& at) { b.resize(at.payload[0]); }, {}},
    {"first magic cut short", [](Bytes& b, const Layout& at) { b.resize(at.payload[0] + 2); }, {}},
    {"second header cut short", [](Bytes& b, const Layout& at) { b.resize(at.rec[1] + 20); }, {kIntact, kEnd}},
    {"second record a bare header", [](Bytes& b, const Layout& at) { b.resize(at.rec[1] + 32); }, {kIntact, kEnd}},
    {"second name field cut short", [](Bytes& b, const Layout& at) { b.resize(at.rec[1] + 33); }, {kIntact, kEnd}},
    {"first NameLength near 2^32", [](Bytes& b, const Layout& at) { set32(b, at.rec[0] + 28, 0xFFFFFFFF); }, {}},
    // 32 + NameLength passes 2^32 and would land on "ORVX" written into the PayloadSize word.
    {"first NameLength wrapping onto its own header",
     [](Bytes& b, const Layout& at) {
       set32(b, at.rec[0] + 28, 0xFFFFFFF0u);
       std::memcpy(b.data() + at.rec[0] + 16, "ORVX", 4);
     },
     {}},
    {"second NameLength near 2^32", [](Bytes& b, const Layout& at) { set32(b, at.rec[1] + 28, 0xFFFFFFE0); },
     {kIntact, kEnd}},
    {"last NameLength equal to the rest",
     [](Bytes& b, const Layout& at) { set32(b, at.rec[2] + 28, rest(b, at.rec[2] + 32)); }, {kIntact, kIntact, kEnd}},
    {"last NameLength one short of the rest",
     [](Bytes& b, const Layout& at) { set32(b, at.rec[2] + 28, rest(b, at.rec[2] + 32) - 1); },
     {kIntact, kIntact, kEnd}},
    // Links.
    {"NextOffset near 2^32", [](Bytes& b, const Layout& at) { set32(b, at.rec[0], 0xFFFFFFFF); }, {kIntact, kEnd}},
    {"NextOffset past the end", [](Bytes& b, const Layout& at) { set32(b, at.rec[0], rest(b, 0) + 1000); },
     {kIntact, kEnd}},
    // Taken modulo 2^32 this link would lead back to the first record, a loop; it ends the chain.
    {"NextOffset wrapping back to the first record",
     [](Bytes& b, const Layout& at) { set32(b, at.rec[2], std::uint32_t(0x100000000ull - at.rec[2])); },
     {kIntact, kIntact, kIntact, kEnd}},
    {"NextOffset pointing exactly at the end",
     [](Bytes& b, const Layout& at) { set32(b, at.rec[1], rest(b, at.rec[1])); }, {kIntact, kIntact, kEnd}},
    {"NextOffset leaving room for a header only",
     [](Bytes& b, const Layout& at) { set32(b, at.rec[1], rest(b, at.rec[1]) - 32); }, {kIntact, kIntact, kEnd}},
    {"NextOffset into a payload", [](Bytes& b, const Layout& at) { set32(b, at.rec[0], at.rec[1] + 40); },
     {kIntact, kEnd}},
    // Magics; a FindNext after an invalid record follows that record's link.
    {"first magic missing", [](Bytes& b, const Layout& at) { b[at.payload[0] + 3] = 'x'; }, {}},
    {"second magic missing", [](Bytes& b, const Layout& at) { b[at.payload[1]] = 'x'; },
     {kIntact, kEnd, kIntact, kEnd}},
    // Sizes in the header: OriginalSize is only reported; the chain follows NextOffset whatever
    // PayloadSize says.
    {"OriginalSize word of a packed record", [](Bytes& b, const Layout& at) { set32(b, at.rec[0] + 12, 7); },
     {kIntact, kIntact, kIntact, kEnd}},
    {"OriginalSize word of a stored record", [](Bytes& b, const Layout& at) { set32(b, at.rec[1] + 12, 5); },
     {kIntact, kIntact, kIntact, kEnd}},
    {"PayloadSize near 2^31", [](Bytes& b, const Layout& at) { set32(b, at.rec[1] + 16, 0x7FFFFFFF); },
     {kIntact, kOutside, kIntact, kEnd}},
    {"PayloadSize most negative", [](Bytes& b, const Layout& at) { set32(b, at.rec[1] + 16, 0x80000000); },
     {kIntact, kNoPayload, kIntact, kEnd}},
    {"PayloadSize -1", [](Bytes& b, const Layout& at) { set32(b, at.rec[1] + 16, 0xFFFFFFFF); },
     {kIntact, kNoPayload, kIntact, kEnd}},
    {"PayloadSize 0", [](Bytes& b, const Layout& at) { set32(b, at.rec[1] + 16, 0); },
     {kIntact, kNoPayload, kIntact, kEnd}},
    {"PayloadSize one past the end", [](Bytes& b, const Layout& at) { add32(b, at.rec[2] + 16, 1); },
     {kIntact, kIntact, kOutside, kEnd}, true},
    {"PayloadSize reaching into the next record", [](Bytes& b, const Layout& at) { add32(b, at.rec[0] + 16, 10); },
     {kUndecodable, kIntact, kIntact, kEnd}},
    {"packed payload shorter than its header", [](Bytes& b, const Layout& at) { set32(b, at.rec[0] + 16, 12); },
     {kUndecodable, kIntact, kIntact, kEnd}},
    {"stored payload shorter than its magic", [](Bytes& b, const Layout& at) { set32(b, at.rec[1] + 16, 3); },
     {kIntact, kUndecodable, kIntact, kEnd}},
    {"stored payload of the magic alone", [](Bytes& b, const Layout& at) { set32(b, at.rec[1] + 16, 4); },
     {kIntact, {ORVEX_FIND_VALID, Crc::Differs, ORVEX_EXTRACT_DONE, ORVEX_EXTRACT_DONE}, kIntact, kEnd}},
    // A packed payload's own header and stream.
    {"forged original size larger", [](Bytes& b, const Layout& at) { add32(b, at.payload[0] + 4, 1000); },
     {kUndecodable, kIntact, kIntact, kEnd}},
    {"forged original size one less", [](Bytes& b, const Layout& at) { add32(b, at.payload[0] + 4, -1); },
     {kUndecodable, kIntact, kIntact, kEnd}},
    {"last stream byte of a packed payload changed",
     [](Bytes& b, const Layout& at) { b[at.payload[0] + le32(b, at.rec[0] + 16) - 1] ^= 0x01; },
     {kUndecodable, kIntact, kIntact, kEnd}},
    {"forged original size half",
     [](Bytes& b, const Layout& at) { set32(b, at.payload[0] + 4, le32(b, at.payload[0] + 4) / 2); },
     {kUndecodable, kIntact, kIntact, kEnd}},
    {"forged original size 0", [](Bytes& b, const Layout& at) { set32(b, at.payload[0] + 4, 0); },
     {kUndecodable, kIntact, kIntact, kEnd}},
    {"forged original size near 2^31", [](Bytes& b, const Layout& at) { set32(b, at.payload[0] + 4, 0x7FFFFFFF); },
     {kUndecodable, kIntact, kIntact, kEnd}},
    {"forged original size negative", [](Bytes& b, const Layout& at) { set32(b, at.payload[0] + 4, 0xFFFFFFFF); },
     {kUndecodable, kIntact, kIntact, kEnd}},
    {"LZMA properties refused", [](Bytes& b, const Layout& at) { b[at.payload[0] + 8] = 225; },
     {kUndecodable, kIntact, kIntact, kEnd}},
    {"stream starting wrong", [](Bytes& b, const Layout& at) { b[at.payload[0] + 13] = 0xFF; },
     {kUndecodable, kIntact, kIntact, kEnd}},
    // Archives that end early.
    {"ending inside the last magic", [](Bytes& b, const Layout& at) { b.resize(at.payload[2] + 2); },
     {kIntact, kIntact, kEnd}},
    {"ending right after the last magic", [](Bytes& b, const Layout& at) { b.resize(at.payload[2] + 4); },
     {kIntact, kIntact, kOutside, kEnd}, true},
    {"ending inside the last payload", [](Bytes& b, const Layout& at) { b.resize(at.payload[2] + 100); },
     {kIntact, kIntact, kOutside, kEnd}, true},
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.label; }

// The exports of one reader.
struct Reader {
  const char* name;
  const char* folder;  // the output folders' prefix
  int32_t (*findFirst)();
  int32_t (*findNext)();
  int32_t (*getInfo)(OrvexArchiveInfo*);
  int32_t (*getCrc)();
  int32_t (*extract)(const char16_t*, const char16_t*);
  int32_t (*extractMem)(void*, int32_t, const char16_t*);
  int32_t Visit::*expected;
};
const Reader kFileReader{"file archive",
                         "f",
                         Orvex_DLL_Archive_FindFirst,
                         Orvex_DLL_Archive_FindNext,
                         Orvex_DLL_Archive_GetArchiveInfo,
                         Orvex_DLL_Archive_GetCRC,
                         Orvex_DLL_Archive_Extract,
                         Orvex_DLL_Archive_ExtractMem,
                         &Visit::fileExtract};
const Reader kMemoryReader{"memory archive",
                           "m",
                           Orvex_DLL_MemArchive_FindFirst,
                           Orvex_DLL_MemArchive_FindNext,
                           Orvex_DLL_MemArchive_GetArchiveInfo,
                           Orvex_DLL_MemArchive_GetCRC,
                           Orvex_DLL_MemArchive_Extract,
                           Orvex_DLL_MemArchive_ExtractMem,
                           &Visit::memoryExtract};

class DamagedRecords : public ScratchFolder, public ::testing::WithParamInterface<DamageCase> {
 protected:
  void TearDown() override {
    Orvex_DLL_MemArchive_Close();
    ScratchFolder::TearDown();
  }

  // The base archive, made with the file archive's exports, and where its records lie.
  Bytes makeBase(Layout& at) {
    EXPECT_NE(Orvex_DLL_Archive_Create(wide("base.orvx").c_str()), ORVEX_OPEN_FAILED);
    for (const auto& [name, data] : std::vector<std::pair<const char16_t*, const Bytes*>>{
             {u"alpha.txt", &text_}, {u"b", &noise_}, {u"", &small_}})
      EXPECT_GT(Orvex_DLL_Archive_CompressMem(data->data(), int32_t(data->size()), name, nullptr), 0);
    EXPECT_EQ(Orvex_DLL_Archive_Close(), ORVEX_CLOSE_DONE);
    Bytes bytes = readFile(path("base.orvx"));
    at.rec[0] = 0;
    at.rec[1] = le32(bytes, 0);
    at.rec[2] = at.rec[1] + le32(bytes, at.rec[1]);
    for (int i = 0; i < 3; ++i) at.payload[i] = at.rec[i] + 32 + le32(bytes, at.rec[i] + 28);
    EXPECT_EQ(at.payload[2] + le32(bytes, at.rec[2] + 16), bytes.size());
    return bytes;
  }

  // Walks the open archive of `reader` as the row says, extracting at every step.
  void walk(const Reader& reader, const std::vector<Visit>& visits) {
    Bytes out(1 << 16);
    for (std::size_t step = 0; step < visits.size(); ++step) {
      const Visit& v = visits[step];
      // One output folder per reader and step.
      const std::string folder = std::string(reader.folder).append(std::to_string(step));
      SCOPED_TRACE(std::string(reader.name) + ", step " + std::to_string(step));
      EXPECT_EQ(step == 0 ? reader.findFirst() : reader.findNext(), v.found);
      OrvexArchiveInfo info{};
      EXPECT_EQ(reader.getInfo(&info), v.found == ORVEX_FIND_VALID ? ORVEX_INFO_FILLED : ORVEX_INFO_NONE);
      const auto crc = std::uint32_t(reader.getCrc());
      switch (v.crc) {
        case Crc::Zero: EXPECT_EQ(crc, 0u); break;
        case Crc::Matches: EXPECT_EQ(crc, info.PayloadCRC); break;
        case Crc::Differs: EXPECT_TRUE(crc != 0 && crc != info.PayloadCRC) << crc; break;
      }
      const int32_t expected = v.*reader.expected;
      EXPECT_EQ(reader.extractMem(out.data(), int32_t(out.size()), nullptr), expected);
      EXPECT_EQ(reader.extract(wide(folder + "/e.bin").c_str(), nullptr), expected);
      EXPECT_EQ(fs::exists(dir_ / folder), expected == ORVEX_EXTRACT_DONE);  // a failure creates no folder
      if (expected == ORVEX_EXTRACT_DONE && v.crc == Crc::Matches) {
        // The CRC-32 words are intact in every row: they tell which entry this is.
        const Bytes& original = originalWithCrc(info.OriginalCRC);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + std::ptrdiff_t(original.size())), original);
        EXPECT_EQ(readFile(path(folder + "/e.bin")), original);
      }
    }
  }

  const Bytes& originalWithCrc(std::uint32_t crc) const {
    for (const Bytes* b : {&text_, &noise_, &small_})
      if (std::uint32_t(::crc32(0, b->data(), uInt(b->size()))) == crc) return *b;
    ADD_FAILURE() << "no entry has CRC-32 " << crc;
    return text_;
  }

  const Bytes text_ = sampleText(5000);
  const Bytes noise_ = randomBytes(300);  // LZMA cannot shrink it: a stored entry
  const Bytes small_ = sampleText(2000, 2);
};

TEST_P(DamagedRecords, BothReadersGiveTheirResults) {
  const DamageCase& c = GetParam();
  Layout at{};
  Bytes bytes = makeBase(at);
  c.damage(bytes, at);

  // The memory archive, over read-only memory with nothing readable behind it.
  GuardedImage image(bytes);
  if (c.walk.empty()) {
    EXPECT_EQ(image.read(), ORVEX_OPEN_FAILED);
    EXPECT_EQ(Orvex_DLL_MemArchive_FindFirst(), ORVEX_FIND_NONE);
  } else {
    ASSERT_EQ(image.read(), image.address());
    walk(kMemoryReader, c.walk);
    EXPECT_EQ(Orvex_DLL_MemArchive_Close(), ORVEX_CLOSE_DONE);
  }

  // The file archive, which leaves the file as it is.
  writeFile(path("d.orvx"), bytes);
  if (c.walk.empty()) {
    EXPECT_EQ(Orvex_DLL_Archive_Read(wide("d.orvx").c_str()), ORVEX_OPEN_FAILED);
    EXPECT_EQ(Orvex_DLL_Archive_Update(wide("d.orvx").c_str()), ORVEX_OPEN_FAILED);
    EXPECT_EQ(readFile(path("d.orvx")), bytes);
    return;
  }
  ASSERT_NE(Orvex_DLL_Archive_Read(wide("d.orvx").c_str()), ORVEX_OPEN_FAILED);
  walk(kFileReader, c.walk);
  ASSERT_EQ(Orvex_DLL_Archive_Close(), ORVEX_CLOSE_DONE);
  EXPECT_EQ(readFile(path("d.orvx")), bytes);

  // A cut last record: Update refuses it, since the new record would go over the rest of it.
  if (c.lastCut) {
    EXPECT_EQ(Orvex_DLL_Archive_Update(wide("d.orvx").c_str()), ORVEX_OPEN_FAILED);
    EXPECT_EQ(readFile(path("d.orvx")), bytes);
    return;
  }
  // Update links a new record behind the last record of the unbroken run from the first.
  std::size_t reached = 0;
  while (reached < c.walk.size() && c.walk[reached].found == ORVEX_FIND_VALID) ++reached;
  const Bytes added = sampleText(321, 3);
  ASSERT_NE(Orvex_DLL_Archive_Update(wide("d.orvx").c_str()), ORVEX_OPEN_FAILED);
  ASSERT_EQ(Orvex_DLL_Archive_CompressMem(added.data(), int32_t(added.size()), u"added", nullptr), ORVEX_ADD_PACKED);
  ASSERT_EQ(Orvex_DLL_Archive_Close(), ORVEX_CLOSE_DONE);
  ASSERT_NE(Orvex_DLL_Archive_Read(wide("d.orvx").c_str()), ORVEX_OPEN_FAILED);
  const auto names = listNames();
  ASSERT_EQ(names.size(), reached + 1);
  EXPECT_EQ(names.back(), u"added");
  ASSERT_EQ(Orvex_DLL_Archive_FindFirst(), ORVEX_FIND_VALID);
  for (std::size_t i = 0; i < reached; ++i) ASSERT_EQ(Orvex_DLL_Archive_FindNext(), ORVEX_FIND_VALID);
  Bytes out(added.size());
  EXPECT_EQ(Orvex_DLL_Archive_ExtractMem(out.data(), int32_t(out.size()), nullptr), ORVEX_EXTRACT_DONE);
  EXPECT_EQ(out, added);
}

std::string caseName(const ::testing::TestParamInfo<DamageCase>& info) {
  std::string name;
  for (const char* p = info.param.label; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Table, DamagedRecords, ::testing::ValuesIn(kDamage), caseName);

// A name field holds at most 4 MiB, its LF included. A writer refuses a longer name and leaves
// the archive as it was; a record that claims a longer field is damaged for both readers even
// when the whole field and the magic behind it are there, so no reader builds a name from it; a
// name at the limit reads back whole.
class LongNames : public ScratchFolder {};

TEST_F(LongNames, AreCappedAtFourMiBByTheWritersAndBothReaders) {
  constexpr std::size_t kLimit = std::size_t(4) << 20;  // NameLength, the LF included
  const Bytes data = sampleText(100, 5);
  const std::u16string longest(kLimit - 1, u'n');
  ASSERT_NE(Orvex_DLL_Archive_Create(wide("n.orvx").c_str()), ORVEX_OPEN_FAILED);
  ASSERT_GT(Orvex_DLL_Archive_CompressMem(data.data(), int32_t(data.size()), u"first", nullptr), 0);
  ASSERT_GT(Orvex_DLL_Archive_CompressMem(data.data(), int32_t(data.size()), longest.c_str(), nullptr), 0);
  const std::u16string tooLong = longest + u'n';
  EXPECT_EQ(Orvex_DLL_Archive_CompressMem(data.data(), int32_t(data.size()), tooLong.c_str(), nullptr),
            ORVEX_ADD_FAILED);
  ASSERT_EQ(Orvex_DLL_Archive_Close(), ORVEX_CLOSE_DONE);
  const Bytes bytes = readFile(path("n.orvx"));
  const std::size_t second = le32(bytes, 0);
  ASSERT_EQ(le32(bytes, second + 28), kLimit);
  ASSERT_EQ(second + extentAt(bytes, second), bytes.size());  // nothing of the refused record

  // The same archive with one more byte in the second name: the field and its magic are whole.
  Bytes forged = bytes;
  forged.insert(forged.begin() + std::ptrdiff_t(second + 32), 'n');
  putLe32(forged, second + 28, std::uint32_t(kLimit + 1));
  // And that record alone, as the first of an archive.
  const Bytes alone(forged.begin() + std::ptrdiff_t(second), forged.end());
  writeFile(path("forged.orvx"), forged);
  writeFile(path("alone.orvx"), alone);

  for (const Reader* reader : {&kFileReader, &kMemoryReader}) {
    SCOPED_TRACE(reader->name);
    const bool memory = reader == &kMemoryReader;
    auto open = [&](const char* file, const Bytes& image) {
      return memory ? Orvex_DLL_MemArchive_Read(image.data(), int32_t(image.size()))
                    : Orvex_DLL_Archive_Read(wide(file).c_str());
    };
    OrvexArchiveInfo info{};
    ASSERT_NE(open("n.orvx", bytes), ORVEX_OPEN_FAILED);
    ASSERT_EQ(reader->findFirst(), ORVEX_FIND_VALID);
    ASSERT_EQ(reader->findNext(), ORVEX_FIND_VALID);
    ASSERT_EQ(reader->getInfo(&info), ORVEX_INFO_FILLED);
    EXPECT_EQ(std::u16string_view(info.Name), longest);

    ASSERT_NE(open("forged.orvx", forged), ORVEX_OPEN_FAILED);
    ASSERT_EQ(reader->findFirst(), ORVEX_FIND_VALID);
    EXPECT_EQ(reader->findNext(), ORVEX_FIND_NONE);
    EXPECT_EQ(reader->getInfo(&info), ORVEX_INFO_NONE);
    EXPECT_EQ(open("alone.orvx", alone), ORVEX_OPEN_FAILED);
    if (memory) Orvex_DLL_MemArchive_Close();
    else Orvex_DLL_Archive_Close();
  }
  // Update on the forged archive links the next record behind the last valid one.
  ASSERT_NE(Orvex_DLL_Archive_Update(wide("forged.orvx").c_str()), ORVEX_OPEN_FAILED);
  ASSERT_GT(Orvex_DLL_Archive_CompressMem(data.data(), int32_t(data.size()), u"after", nullptr), 0);
  ASSERT_EQ(Orvex_DLL_Archive_Close(), ORVEX_CLOSE_DONE);
  ASSERT_NE(Orvex_DLL_Archive_Read(wide("forged.orvx").c_str()), ORVEX_OPEN_FAILED);
  EXPECT_EQ(listNames(), (std::vector<std::u16string>{u"first", u"after"}));
}

// A record that claims a payload of nearly 2 GiB in a file of a few hundred bytes costs no
// allocation of that size: in a process that cannot map more than 256 MiB beyond what it holds,
// the extraction still reports the payload cut short (-2) rather than a lack of memory, and a
// compaction refuses the record before it sizes a buffer for it.
class HostileSizes : public ScratchFolder {};

TEST_F(HostileSizes, AreRefusedBeforeAnythingIsAllocated) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
#else
  const Bytes data = sampleText(300, 4);
  ASSERT_NE(Orvex_DLL_Archive_Create(wide("h.orvx").c_str()), ORVEX_OPEN_FAILED);
  for (const char16_t* name : {u"first", u"forged", u"last"})
    ASSERT_GT(Orvex_DLL_Archive_CompressMem(data.data(), int32_t(data.size()), name, nullptr), 0);
  ASSERT_EQ(Orvex_DLL_Archive_Close(), ORVEX_CLOSE_DONE);
  Bytes bytes = readFile(path("h.orvx"));
  const std::size_t forged = le32(bytes, 0);
  putLe32(bytes, forged + 12, 0x7FFFFFFF);  // OriginalSize
  putLe32(bytes, forged + 16, 0x7FFFFFF0);  // PayloadSize
  writeFile(path("h.orvx"), bytes);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!capAddressSpace(std::size_t(256) << 20)) ::_exit(10);
    if (Orvex_DLL_Archive_Update(wide("h.orvx").c_str()) == ORVEX_OPEN_FAILED) ::_exit(11);
    if (Orvex_DLL_Archive_FindFirst() != ORVEX_FIND_VALID || Orvex_DLL_Archive_FindNext() != ORVEX_FIND_VALID)
      ::_exit(12);
    std::uint8_t out[16];
    if (Orvex_DLL_Archive_ExtractMem(out, int32_t(sizeof out), nullptr) != ORVEX_EXTRACT_PAYLOAD_CUT) ::_exit(13);
    if (Orvex_DLL_Archive_GetCRC() != 0) ::_exit(14);
    // The first record marked: the compaction must copy the forged one, and refuses.
    if (Orvex_DLL_Archive_FindFirst() != ORVEX_FIND_VALID || Orvex_DLL_Archive_DeleteRecord() != 1) ::_exit(15);
    ::_exit(Orvex_DLL_Archive_Close() == ORVEX_CLOSE_FAILED ? 0 : 16);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  bytes[20] |= ORVEX_FLAG_DELETED;  // the first record's Flags
  EXPECT_EQ(readFile(path("h.orvx")), bytes);
#endif
}

}  // namespace
