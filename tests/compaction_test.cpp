// tests/compaction_test.cpp: marking records deleted and the compaction that Close runs: when a
// mark is refused, the bytes of the compacted file, the temporary file beside the archive, and
// every way the replacement can fail while the archive stays as it was.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "scratch_folder.h"

namespace {

using namespace orvex::test;

constexpr std::size_t kFlagsAt = 20;

struct Entry {
  std::string name;
  Bytes data;
};

// The offsets of the records along the chain of a plain archive.
std::vector<std::size_t> chainOffsets(const Bytes& bytes) {
  std::vector<std::size_t> offsets;
  for (std::size_t at = 0; at + 32 <= bytes.size();) {
    offsets.push_back(at);
    const std::uint32_t next = le32(bytes, at);
    if (next == 0) break;
    at += next;
  }
  return offsets;
}

Bytes slice(const Bytes& bytes, std::size_t at, std::size_t size) {
  return Bytes(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + size));
}

std::string hexUpper(std::uint64_t value) {
  char text[20];
  std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(value));
  return text;
}

// "set.arc.<H>.~lzma~", H the first record's CRC taken as signed, widened to 64 bits, in
// upper-case hex without leading zeros: a name that anyone who can read the archive could work
// out, which compaction must not depend on.
std::string temporaryName(std::uint32_t firstCrc) {
  return "set.arc." + hexUpper(std::uint64_t(std::int64_t(std::int32_t(firstCrc)))) + ".~lzma~";
}

class Compaction : public ScratchFolder {
 protected:
  std::u16string archive() const { return wide("set.arc"); }
  Bytes archiveBytes() const { return readFile(path("set.arc")); }

  void build(const std::vector<Entry>& entries) {
    ASSERT_NE(Orvex_DLL_Archive_Create(archive().c_str()), 0);
    for (const Entry& e : entries)
      ASSERT_GT(Orvex_DLL_Archive_CompressMem(e.data.data(), int32_t(e.data.size()), u16(e.name).c_str(), nullptr), 0);
    ASSERT_EQ(Orvex_DLL_Archive_Close(), 1);
  }

  // Marks the records at these chain positions of the open archive.
  void mark(std::vector<int> positions) {
    int position = 0;
    for (int found = Orvex_DLL_Archive_FindFirst(); found; found = Orvex_DLL_Archive_FindNext(), ++position)
      if (std::find(positions.begin(), positions.end(), position) != positions.end()) {
        ASSERT_EQ(Orvex_DLL_Archive_DeleteRecord(), 1) << position;
      }
  }

  std::vector<std::string> temporaryFiles() const {
    std::vector<std::string> found;
    for (const std::string& name : folderContents())
      if (name.ends_with(".~lzma~")) found.push_back(name);
    return found;
  }

  const std::vector<Entry> three{{"one", sampleText(3000, 1)}, {"two", randomBytes(500, 2)}, {"six", sampleText(2000, 3)}};
};

TEST_F(Compaction, DeleteRecordNeedsACurrentUnmarkedRecord) {
  EXPECT_EQ(Orvex_DLL_Archive_DeleteRecord(), 0);  // no archive open
  build(three);
  const Bytes before = archiveBytes();

  ASSERT_NE(Orvex_DLL_Archive_Update(archive().c_str()), 0);
  EXPECT_EQ(Orvex_DLL_Archive_DeleteRecord(), 0);  // no FindFirst yet
  ASSERT_EQ(Orvex_DLL_Archive_FindFirst(), 1);
  ASSERT_EQ(Orvex_DLL_Archive_FindNext(), 1);
  ASSERT_EQ(Orvex_DLL_Archive_FindNext(), 1);
  ASSERT_EQ(Orvex_DLL_Archive_FindNext(), 0);
  EXPECT_EQ(Orvex_DLL_Archive_DeleteRecord(), 0);  // past the end
  // Nothing was marked: Close leaves the file as it was and makes no temporary file.
  EXPECT_EQ(Orvex_DLL_Archive_Close(), 1);
  EXPECT_EQ(archiveBytes(), before);
  EXPECT_TRUE(temporaryFiles().empty());

  ASSERT_NE(Orvex_DLL_Archive_Update(archive().c_str()), 0);
  ASSERT_EQ(Orvex_DLL_Archive_FindFirst(), 1);
  EXPECT_EQ(Orvex_DLL_Archive_DeleteRecord(), 1);
  OrvexArchiveInfo info{};
  ASSERT_EQ(Orvex_DLL_Archive_GetArchiveInfo(&info), 1);
  EXPECT_TRUE(info.Flags & ORVEX_FLAG_DELETED);
  EXPECT_EQ(Orvex_DLL_Archive_DeleteRecord(), 0);  // already marked
  Bytes restored(three[0].data.size());  // a marked entry still extracts
  EXPECT_EQ(Orvex_DLL_Archive_ExtractMem(restored.data(), int32_t(restored.size()), nullptr), 1);
  EXPECT_EQ(restored, three[0].data);
  // The mark is in the file at once, and only the flag word changed.
  Bytes marked = before;
  marked[kFlagsAt] |= ORVEX_FLAG_DELETED;
  EXPECT_EQ(archiveBytes(), marked);
  // The marked record stays current; FindNext moves on from it.
  ASSERT_EQ(Orvex_DLL_Archive_FindNext(), 1);
  ASSERT_EQ(Orvex_DLL_Archive_GetArchiveInfo(&info), 1);
  EXPECT_EQ(std::u16string(info.Name), u"two");
  EXPECT_FALSE(info.Flags & ORVEX_FLAG_DELETED);
}

TEST_F(Compaction, ReadOnlyOpeningMarksNothing) {
  build(three);
  const Bytes before = archiveBytes();
  ASSERT_NE(Orvex_DLL_Archive_Read(archive().c_str()), 0);
  OrvexArchiveInfo info{};
  for (int found = Orvex_DLL_Archive_FindFirst(); found; found = Orvex_DLL_Archive_FindNext()) {
    EXPECT_EQ(Orvex_DLL_Archive_DeleteRecord(), 0);
    ASSERT_EQ(Orvex_DLL_Archive_GetArchiveInfo(&info), 1);
    EXPECT_FALSE(info.Flags & ORVEX_FLAG_DELETED) << narrow(info.Name);
  }
  EXPECT_EQ(Orvex_DLL_Archive_Close(), 1);
  EXPECT_EQ(archiveBytes(), before);
  EXPECT_TRUE(temporaryFiles().empty());
}

TEST_F(Compaction, SelfExtractingArchivesRefuseDeletion) {
  writeFile(path("set.arc"), randomBytes(21));
  ASSERT_NE(Orvex_DLL_Archive_CreateSFX(archive().c_str()), 0);
  for (const Entry& e : three)
    ASSERT_GT(Orvex_DLL_Archive_CompressMem(e.data.data(), int32_t(e.data.size()), u16(e.name).c_str(), nullptr), 0);
  ASSERT_EQ(Orvex_DLL_Archive_FindFirst(), 1);
  EXPECT_EQ(Orvex_DLL_Archive_DeleteRecord(), 0);
  EXPECT_EQ(Orvex_DLL_Archive_Close(), 1);
  const Bytes before = archiveBytes();
  for (auto open : {Orvex_DLL_Archive_ReadSFX, Orvex_DLL_Archive_UpdateSFX}) {
    ASSERT_NE(open(archive().c_str()), 0);
    for (int found = Orvex_DLL_Archive_FindFirst(); found; found = Orvex_DLL_Archive_FindNext())
      EXPECT_EQ(Orvex_DLL_Archive_DeleteRecord(), 0);
    EXPECT_EQ(Orvex_DLL_Archive_Close(), 1);
    EXPECT_EQ(archiveBytes(), before);
  }
}

// The ways of appending a record while the last record is current, which set its NextOffset
// behind the cursor's back.
enum class AppendWay { CompressMem, Compress, AddFiles };

class CompactionAfterAppend : public Compaction, public ::testing::WithParamInterface<AppendWay> {
 protected:
  void append(const std::string& name) {
    const Bytes data = sampleText(400 + name.size(), int(name.size()));
    switch (GetParam()) {
      case AppendWay::CompressMem:
        ASSERT_GT(Orvex_DLL_Archive_CompressMem(data.data(), int32_t(data.size()), u16(name).c_str(), nullptr), 0);
        break;
      case AppendWay::Compress:
        writeFile(path(name), data);
        ASSERT_GT(Orvex_DLL_Archive_Compress(wide(name).c_str(), 0, nullptr), 0);
        break;
      case AppendWay::AddFiles:
        std::filesystem::create_directory(path("batch-" + name));
        writeFile(path("batch-" + name + "/" + name), data);
        ASSERT_EQ(Orvex_DLL_Archive_AddFiles((wide("batch-" + name) + u"/*.*").c_str(), 0, 0, nullptr, nullptr), 1);
        break;
    }
  }
};

// A mark made after an append writes the flag word alone, so the records behind the marked one
// stay in the chain and the compaction keeps them.
TEST_P(CompactionAfterAppend, MarkingTheLastRecordKeepsWhatWasAddedBehindIt) {
  build({three[0]});
  ASSERT_NE(Orvex_DLL_Archive_Update(archive().c_str()), 0);
  ASSERT_EQ(Orvex_DLL_Archive_FindFirst(), 1);  // the last record of the chain
  append("second");
  const Bytes beforeMark = archiveBytes();
  ASSERT_EQ(Orvex_DLL_Archive_DeleteRecord(), 1);
  Bytes marked = beforeMark;
  marked[kFlagsAt] |= ORVEX_FLAG_DELETED;
  EXPECT_EQ(archiveBytes(), marked);  // the link to "second" is as the append wrote it
  append("third");
  EXPECT_EQ(listNames(), (std::vector<std::u16string>{u"one", u"second", u"third"}));
  ASSERT_EQ(Orvex_DLL_Archive_Close(), 1);

  ASSERT_NE(Orvex_DLL_Archive_Read(archive().c_str()), 0);
  EXPECT_EQ(listNames(), (std::vector<std::u16string>{u"second", u"third"}));
  EXPECT_EQ(Orvex_DLL_Archive_Close(), 1);
}

std::string appendWayName(const ::testing::TestParamInfo<AppendWay>& info) {
  static const char* const kNames[] = {"CompressMem", "Compress", "AddFiles"};
  return kNames[int(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Ways, CompactionAfterAppend,
                         ::testing::Values(AppendWay::CompressMem, AppendWay::Compress, AppendWay::AddFiles),
                         appendWayName);

struct MarkCase {
  std::vector<int> marked;
  std::vector<int> kept;
};

void PrintTo(const MarkCase& c, std::ostream* os) {
  *os << "marked";
  for (int k : c.marked) *os << ' ' << k;
}

class CompactionKeeps : public Compaction, public ::testing::WithParamInterface<MarkCase> {};

// Built by appending alone, every link already equals its record's extent, so the compacted
// file is the kept records' bytes back to back.
TEST_P(CompactionKeeps, LiveRecordsBackToBack) {
  const MarkCase& c = GetParam();
  build(three);
  const Bytes before = archiveBytes();
  const std::vector<std::size_t> at = chainOffsets(before);
  ASSERT_EQ(at.size(), 3u);
  Bytes expected;
  std::vector<std::u16string> names;
  for (int k : c.kept) {
    const Bytes record = slice(before, at[k], extentAt(before, at[k]));
    expected.insert(expected.end(), record.begin(), record.end());
    names.push_back(u16(three[k].name));
  }

  ASSERT_NE(Orvex_DLL_Archive_Update(archive().c_str()), 0);
  mark(c.marked);
  EXPECT_EQ(Orvex_DLL_Archive_Close(), 1);
  const Bytes after = archiveBytes();
  EXPECT_EQ(after, expected);
  EXPECT_EQ(folderContents(), std::vector<std::string>{"set.arc"});

  if (names.empty()) {
    EXPECT_EQ(Orvex_DLL_Archive_Read(archive().c_str()), 0);
    EXPECT_EQ(Orvex_DLL_Archive_Update(archive().c_str()), 0);
    return;
  }
  // The last kept record links on exactly when it was not the last record before.
  ASSERT_EQ(chainOffsets(after).size(), names.size());
  const std::size_t last = chainOffsets(after).back();
  EXPECT_EQ(le32(after, last), c.kept.back() == 2 ? 0u : extentAt(after, last));
  ASSERT_NE(Orvex_DLL_Archive_Read(archive().c_str()), 0);
  EXPECT_EQ(listNames(), names);
}

INSTANTIATE_TEST_SUITE_P(Marks, CompactionKeeps,
                         ::testing::Values(MarkCase{{1}, {0, 2}}, MarkCase{{2}, {0, 1}}, MarkCase{{0}, {1, 2}},
                                           MarkCase{{0, 2}, {1}}, MarkCase{{0, 1, 2}, {}}));

TEST_F(Compaction, LinkToTheEndTakesTheNextAppend) {
  build(three);
  ASSERT_NE(Orvex_DLL_Archive_Update(archive().c_str()), 0);
  mark({2});
  // Opening closes first, as Close does, so this compacts and then opens the result.
  ASSERT_NE(Orvex_DLL_Archive_Update(archive().c_str()), 0);
  ASSERT_EQ(Orvex_DLL_Archive_FindFirst(), 1);
  ASSERT_EQ(Orvex_DLL_Archive_FindNext(), 1);
  EXPECT_EQ(Orvex_DLL_Archive_FindNext(), 0);  // the link of "two" points at the end
  const Bytes data = sampleText(700, 9);
  ASSERT_EQ(Orvex_DLL_Archive_CompressMem(data.data(), int32_t(data.size()), u"new", nullptr), 1);
  EXPECT_EQ(listNames(), (std::vector<std::u16string>{u"one", u"two", u"new"}));
  ASSERT_EQ(Orvex_DLL_Archive_Close(), 1);
  const Bytes after = archiveBytes();
  const std::vector<std::size_t> at = chainOffsets(after);
  ASSERT_EQ(at.size(), 3u);
  EXPECT_EQ(at[2] - at[1], extentAt(after, at[1]));
}

TEST_F(Compaction, GapInTheChainIsClosed) {
  build({three[0]});
  writeFile(path("set.arc"), bytesOf("37 bytes that form no record at all.."), true);
  ASSERT_NE(Orvex_DLL_Archive_Update(archive().c_str()), 0);
  for (const Entry& e : {three[1], three[2]})
    ASSERT_GT(Orvex_DLL_Archive_CompressMem(e.data.data(), int32_t(e.data.size()), u16(e.name).c_str(), nullptr), 0);
  ASSERT_EQ(Orvex_DLL_Archive_Close(), 1);
  const Bytes before = archiveBytes();
  const std::size_t first = extentAt(before, 0);
  ASSERT_EQ(le32(before, 0), first + 37);  // the link jumps over the garbage
  const std::size_t second = first + 37;

  ASSERT_NE(Orvex_DLL_Archive_Update(archive().c_str()), 0);
  mark({2});
  EXPECT_EQ(Orvex_DLL_Archive_Close(), 1);
  Bytes expected = slice(before, 0, first);
  putLe32(expected, 0, std::uint32_t(first));
  const Bytes kept = slice(before, second, extentAt(before, second));
  expected.insert(expected.end(), kept.begin(), kept.end());
  EXPECT_EQ(archiveBytes(), expected);
  ASSERT_NE(Orvex_DLL_Archive_Read(archive().c_str()), 0);
  EXPECT_EQ(listNames(), (std::vector<std::u16string>{u"one", u"two"}));
}

TEST_F(Compaction, KeepsThePermissionBits) {
  build(three);
  ASSERT_EQ(::chmod(path("set.arc").c_str(), 0604), 0);
  ASSERT_NE(Orvex_DLL_Archive_Update(archive().c_str()), 0);
  mark({0});
  EXPECT_EQ(Orvex_DLL_Archive_Close(), 1);
  struct stat st {};
  ASSERT_EQ(::stat(path("set.arc").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
}

// An archive opened through a symbolic link is compacted where it lies, and the link stays.
TEST_F(Compaction, ThroughALinkReplacesTheLinkedFile) {
  build(three);
  ASSERT_EQ(::mkdir(path("real").c_str(), 0700), 0);
  ASSERT_EQ(::rename(path("set.arc").c_str(), path("real/set.arc").c_str()), 0);
  ASSERT_EQ(::symlink("real/set.arc", path("set.arc").c_str()), 0);
  ASSERT_NE(Orvex_DLL_Archive_Update(archive().c_str()), 0);
  mark({0});
  EXPECT_EQ(Orvex_DLL_Archive_Close(), 1);
  struct stat st {};
  ASSERT_EQ(::lstat(path("set.arc").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_NE(Orvex_DLL_Archive_Read(wide("real/set.arc").c_str()), 0);
  EXPECT_EQ(listNames(), (std::vector<std::u16string>{u"two", u"six"}));
  EXPECT_EQ(folderContents(), (std::vector<std::string>{"real", "set.arc"}));
  EXPECT_EQ(folderContents("real"), std::vector<std::string>{"set.arc"});
}

// Each way the replacement can fail leaves the archive as it was, marks included, and no
// temporary file behind.
TEST_F(Compaction, ReadOnlyArchiveIsNotReplaced) {
  build(three);
  ASSERT_NE(Orvex_DLL_Archive_Update(archive().c_str()), 0);
  mark({1});
  const Bytes marked = archiveBytes();
  ASSERT_EQ(::chmod(path("set.arc").c_str(), 0444), 0);
  EXPECT_EQ(Orvex_DLL_Archive_Close(), 0);
  EXPECT_EQ(archiveBytes(), marked);
  EXPECT_EQ(folderContents(), std::vector<std::string>{"set.arc"});
  EXPECT_EQ(Orvex_DLL_Archive_FindFirst(), 0);  // closed all the same
}

TEST_F(Compaction, FolderThatRefusesTheTemporaryFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into every folder";
  build(three);
  ASSERT_NE(Orvex_DLL_Archive_Update(archive().c_str()), 0);
  mark({1});
  const Bytes marked = archiveBytes();
  ASSERT_EQ(::chmod(dir_.c_str(), 0555), 0);
  EXPECT_EQ(Orvex_DLL_Archive_Close(), 0);
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  EXPECT_EQ(archiveBytes(), marked);
  EXPECT_EQ(folderContents(), std::vector<std::string>{"set.arc"});
}

TEST_F(Compaction, FailedRenameRemovesTheTemporaryFile) {
  build(three);
  ASSERT_NE(Orvex_DLL_Archive_Update(archive().c_str()), 0);
  mark({1});
  // The archive's name now belongs to a folder that holds a file, which no rename replaces.
  std::filesystem::remove(path("set.arc"));
  makeFolder("set.arc");
  writeFile(path("set.arc/keep"), {});
  EXPECT_EQ(Orvex_DLL_Archive_Close(), 0);
  EXPECT_EQ(folderContents(), std::vector<std::string>{"set.arc"});
  EXPECT_EQ(folderContents("set.arc"), std::vector<std::string>{"keep"});
}

// ---- Damaged chains ---------------------------------------------------------------------------

// One kind of damage to record 2 of five (the second; positions count from 1 as a user would),
// and whether the records behind it are then out of the chain's reach.
struct DamageCase {
  const char* label;
  void (*damage)(Bytes& bytes, std::size_t record2, std::size_t record4);
  bool kept;  // Close keeps the archive as it was and returns 0
  bool refused = false;  // Update refuses the archive already, and nothing is marked
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.label; }

const DamageCase kDamage[] = {
    // The chain ends at record 1; records 3 to 5 are intact behind it.
    {"Magic", [](Bytes& b, std::size_t r2, std::size_t) { b[r2 + 32 + le32(b, r2 + 28)] ^= 0x01; }, true},
    {"NameLength", [](Bytes& b, std::size_t r2, std::size_t) { b[r2 + 28] ^= 0x01; }, true},
    {"NextOffset", [](Bytes& b, std::size_t r2, std::size_t) { b[r2] ^= 0x10; }, true},
    // The chain still reaches every record; record 2 now runs past the end of the file, so its
    // copy fails.
    {"PayloadSize", [](Bytes& b, std::size_t r2, std::size_t) { b[r2 + 19] ^= 0x40; }, true},
    // Record 4, the last one, is cut short: Update refuses to write over the rest of it.
    {"CutShort", [](Bytes& b, std::size_t, std::size_t r4) { b.resize(r4 + extentAt(b, r4) / 2); }, true, true},
    // The chain reaches every record whole: compaction copies record 2 as it is.
    {"PayloadCrc", [](Bytes& b, std::size_t r2, std::size_t) { b[r2 + 8] ^= 0x01; }, false},
    // Garbage behind the last record holds no record and is dropped, as always.
    {"TrailingGarbage", [](Bytes& b, std::size_t, std::size_t) {
       const Bytes junk = randomBytes(300, 7);
       b.insert(b.end(), junk.begin(), junk.end());
     }, false},
};

class CompactionOfDamage : public Compaction, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(CompactionOfDamage, NeverDropsARecordItCannotReach) {
  build({{"f1", sampleText(900, 1)}, {"f2", sampleText(800, 2)}, {"f3", randomBytes(300, 3)},
         {"f4", sampleText(700, 4)}, {"f5", sampleText(600, 5)}});
  Bytes bytes = archiveBytes();
  const std::vector<std::size_t> at = chainOffsets(bytes);
  ASSERT_EQ(at.size(), 5u);
  GetParam().damage(bytes, at[1], at[3]);
  writeFile(path("set.arc"), bytes);

  if (GetParam().refused) {
    EXPECT_EQ(Orvex_DLL_Archive_Update(archive().c_str()), 0);
    EXPECT_EQ(archiveBytes(), bytes);
    return;
  }
  ASSERT_NE(Orvex_DLL_Archive_Update(archive().c_str()), 0);
  mark({0});
  bytes[kFlagsAt] |= ORVEX_FLAG_DELETED;
  if (GetParam().kept) {
    EXPECT_EQ(Orvex_DLL_Archive_Close(), 0);
    EXPECT_EQ(archiveBytes(), bytes);
  } else {
    EXPECT_EQ(Orvex_DLL_Archive_Close(), 1);
    ASSERT_NE(Orvex_DLL_Archive_Read(archive().c_str()), 0);
    EXPECT_EQ(listNames(), (std::vector<std::u16string>{u"f2", u"f3", u"f4", u"f5"}));
  }
  EXPECT_EQ(folderContents(), std::vector<std::string>{"set.arc"});
}

INSTANTIATE_TEST_SUITE_P(Chains, CompactionOfDamage, ::testing::ValuesIn(kDamage),
                         [](const auto& p) { return std::string(p.param.label); });

// A record found in a gap that a link jumps over counts as much as one behind the chain.
TEST_F(Compaction, RecordInAGapKeepsTheArchive) {
  build({three[0], three[1]});
  Bytes bytes = archiveBytes();
  const std::size_t second = chainOffsets(bytes)[1];
  const Bytes lost = slice(bytes, second, bytes.size() - second);
  build({three[0], three[2]});
  bytes = archiveBytes();
  // The first link now jumps over a copy of the record "two".
  const std::size_t sixAt = chainOffsets(bytes)[1];
  bytes.insert(bytes.begin() + std::ptrdiff_t(sixAt), lost.begin(), lost.end());
  putLe32(bytes, 0, le32(bytes, 0) + std::uint32_t(lost.size()));
  writeFile(path("set.arc"), bytes);
  ASSERT_NE(Orvex_DLL_Archive_Update(archive().c_str()), 0);
  EXPECT_EQ(listNames(), (std::vector<std::u16string>{u"one", u"six"}));
  mark({1});
  bytes[sixAt + lost.size() + kFlagsAt] |= ORVEX_FLAG_DELETED;
  EXPECT_EQ(Orvex_DLL_Archive_Close(), 0);
  EXPECT_EQ(archiveBytes(), bytes);
}

// ---- The temporary file ------------------------------------------------------------------------

// The temporary file's name cannot be worked out from the archive: whatever was planted at the
// name that the first record's CRC would give blocks nothing, and the thing there and whatever a
// link points at stay as they were.
TEST_F(Compaction, TemporaryNameIsNeverFollowedOrShared) {
  build(three);
  const Bytes before = archiveBytes();
  const std::string temp = path(temporaryName(le32(before, 4)));
  const Bytes victim = bytesOf("another user's file");
  writeFile(path("victim"), victim);
  struct Planted {
    const char* what;
    void (*plant)(const std::string& temp, const std::string& victim);
    bool onlyAsRoot;
  };
  const Planted planted[] = {
      {"a link", [](const std::string& t, const std::string& v) { ASSERT_EQ(::symlink(v.c_str(), t.c_str()), 0); }, false},
      {"a dangling link", [](const std::string& t, const std::string&) { ASSERT_EQ(::symlink("nowhere", t.c_str()), 0); }, false},
      {"a FIFO", [](const std::string& t, const std::string&) { ASSERT_EQ(::mkfifo(t.c_str(), 0666), 0); }, false},
      {"a read-only file", [](const std::string& t, const std::string&) {
         writeFile(t, bytesOf("x"));
         ASSERT_EQ(::chmod(t.c_str(), 0444), 0);
       }, false},
      {"another user's file", [](const std::string& t, const std::string&) {
         writeFile(t, bytesOf("x"));
         ASSERT_EQ(::chown(t.c_str(), 65534, 65534), 0);
       }, true},
      {"a stale file of this user's", [](const std::string& t, const std::string&) { writeFile(t, bytesOf("x")); }, false},
  };
  for (const Planted& p : planted) {
    SCOPED_TRACE(p.what);
    if (p.onlyAsRoot && ::geteuid() != 0) continue;
    p.plant(temp, path("victim"));
    struct stat plantedFile {};
    ASSERT_EQ(::lstat(temp.c_str(), &plantedFile), 0);
    ASSERT_NE(Orvex_DLL_Archive_Update(archive().c_str()), 0);
    mark({1});
    EXPECT_EQ(Orvex_DLL_Archive_Close(), 1);
    ASSERT_NE(Orvex_DLL_Archive_Read(archive().c_str()), 0);
    EXPECT_EQ(listNames(), (std::vector<std::u16string>{u"one", u"six"}));
    Orvex_DLL_Archive_Close();
    EXPECT_EQ(readFile(path("victim")), victim);
    struct stat st {};
    EXPECT_EQ(::lstat(temp.c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, plantedFile.st_ino);
    EXPECT_EQ(folderContents().size(), 3u);  // the archive, the victim and the planted thing
    std::filesystem::remove(temp);
    writeFile(path("set.arc"), before);  // the three entries again for the next case
  }
}

// A name that would pass the limit on file names gets its temporary file under a shortened name
// in the same folder.
TEST_F(Compaction, LongArchiveNameStillCompacts) {
  const std::string name(250, 'a');
  const std::u16string archivePath = wide(name);
  ASSERT_NE(Orvex_DLL_Archive_Create(archivePath.c_str()), 0);
  for (const Entry& e : three)
    ASSERT_GT(Orvex_DLL_Archive_CompressMem(e.data.data(), int32_t(e.data.size()), u16(e.name).c_str(), nullptr), 0);
  ASSERT_EQ(Orvex_DLL_Archive_Close(), 1);
  ASSERT_NE(Orvex_DLL_Archive_Update(archivePath.c_str()), 0);
  mark({1});
  EXPECT_EQ(Orvex_DLL_Archive_Close(), 1);
  EXPECT_EQ(folderContents(), std::vector<std::string>{name});
  ASSERT_NE(Orvex_DLL_Archive_Read(archivePath.c_str()), 0);
  EXPECT_EQ(listNames(), (std::vector<std::u16string>{u"one", u"six"}));
}

}  // namespace
