// tests/sfx_test.cpp: self-extracting archives: the padding and marker behind the stub, the
// records behind the marker (which read exactly as a plain archive's), the marker search, the
// refusals, and CreateSFX putting the file back when its writes fail.
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>

#include "scratch_folder.h"

namespace {

using namespace orvex::test;

const Bytes kMarker = bytesOf("LZMASFX!");

std::size_t paddingFor(std::size_t stub) { return (8 - stub % 8) % 8; }

struct Entry {
  std::u16string name;
  Bytes data;
  const char16_t* password = nullptr;
};

void add(const std::vector<Entry>& entries) {
  for (const Entry& e : entries)
    ASSERT_GT(Orvex_DLL_Archive_CompressMem(e.data.data(), int32_t(e.data.size()), e.name.c_str(), e.password), 0)
        << narrow(e.name);
}

Bytes slice(const Bytes& bytes, std::size_t from, std::size_t to) {
  return Bytes(bytes.begin() + std::ptrdiff_t(from), bytes.begin() + std::ptrdiff_t(to));
}

class Sfx : public ScratchFolder {
 protected:
  std::u16string sfx() const { return wide("setup.bin"); }
  Bytes sfxBytes() const { return readFile(path("setup.bin")); }
  // The file at sfx() as a stub of `size` bytes; none at all for -1.
  Bytes putStub(long size) const {
    if (size < 0) return {};
    Bytes stub = randomBytes(std::size_t(size), std::uint32_t(size));
    writeFile(path("setup.bin"), stub);
    return stub;
  }
  // A self-extracting archive of `entries` behind a stub of `stubSize` bytes; its base offset.
  std::size_t buildSfx(long stubSize, const std::vector<Entry>& entries) {
    const Bytes stub = putStub(stubSize);
    EXPECT_NE(Orvex_DLL_Archive_CreateSFX(sfx().c_str()), 0);
    add(entries);
    EXPECT_EQ(Orvex_DLL_Archive_Close(), 1);
    return stub.size() + paddingFor(stub.size()) + 8;
  }
  Bytes buildPlain(const std::vector<Entry>& entries) {
    EXPECT_NE(Orvex_DLL_Archive_Create(wide("plain.orv").c_str()), 0);
    add(entries);
    EXPECT_EQ(Orvex_DLL_Archive_Close(), 1);
    return readFile(path("plain.orv"));
  }

  const std::vector<Entry> two{{u"alpha", sampleText(4000, 1)}, {u"beta", randomBytes(300, 2)}};
};

class SfxLayout : public Sfx, public ::testing::WithParamInterface<long> {};

// The marker starts at the first multiple of 8 at or after the stub's end; the records behind
// it are byte for byte those of a plain archive, and the stub is never touched.
TEST_P(SfxLayout, StubPaddingMarkerThenRecords) {
  const Bytes stub = putStub(GetParam());
  const std::size_t base = stub.size() + paddingFor(stub.size()) + 8;
  ASSERT_NE(Orvex_DLL_Archive_CreateSFX(sfx().c_str()), 0);
  Bytes expected = stub;
  expected.resize(base - 8, 0);
  expected.insert(expected.end(), kMarker.begin(), kMarker.end());
  EXPECT_EQ(sfxBytes(), expected);
  add(two);
  ASSERT_EQ(Orvex_DLL_Archive_Close(), 1);

  const Bytes plain = buildPlain(two);
  expected.insert(expected.end(), plain.begin(), plain.end());
  EXPECT_EQ(sfxBytes(), expected);

  ASSERT_NE(Orvex_DLL_Archive_ReadSFX(sfx().c_str()), 0);
  EXPECT_EQ(Orvex_DLL_Archive_FindFirst(), 1);
  EXPECT_EQ(Orvex_DLL_Archive_FindNext(), 1);
  EXPECT_EQ(Orvex_DLL_Archive_FindNext(), 0);
  EXPECT_EQ(listNames(), (std::vector<std::u16string>{u"alpha", u"beta"}));
}

// 8k, 8k + 5, 8k + 4, and the other remainders; -1: no file, which becomes the marker alone.
INSTANTIATE_TEST_SUITE_P(Stubs, SfxLayout, ::testing::Values(24, 29, 28, 25, 31, 0, -1),
                         [](const auto& p) { return p.param < 0 ? std::string("Missing") : "Stub" + std::to_string(p.param); });

TEST_F(Sfx, WithoutRecordsItCannotBeOpened) {
  for (long stubSize : {-1L, 29L}) {
    SCOPED_TRACE(stubSize);
    std::filesystem::remove(path("setup.bin"));
    buildSfx(stubSize, {});
    const Bytes made = sfxBytes();
    ASSERT_GE(made.size(), 8u);
    EXPECT_EQ(slice(made, made.size() - 8, made.size()), kMarker);
    EXPECT_EQ(Orvex_DLL_Archive_ReadSFX(sfx().c_str()), 0);
    EXPECT_EQ(Orvex_DLL_Archive_UpdateSFX(sfx().c_str()), 0);
    EXPECT_EQ(Orvex_DLL_Archive_FindFirst(), 0);  // nothing is left open
    EXPECT_EQ(sfxBytes(), made);
  }
}

class SfxUpdate : public Sfx, public ::testing::WithParamInterface<int> {};

// UpdateSFX links the new record behind the last one; only that record's link changes.
TEST_P(SfxUpdate, AppendsBehindTheLastRecord) {
  std::vector<Entry> entries;
  for (int i = 0; i < GetParam(); ++i) entries.push_back({u"old" + u16(std::to_string(i)), sampleText(900, std::uint32_t(i + 1))});
  const std::size_t base = buildSfx(29, entries);
  const Bytes before = sfxBytes();
  std::size_t last = base;
  while (le32(before, last) != 0) last += le32(before, last);

  ASSERT_NE(Orvex_DLL_Archive_UpdateSFX(sfx().c_str()), 0);
  add({{u"late", sampleText(700, 99)}});
  ASSERT_EQ(Orvex_DLL_Archive_Close(), 1);
  Bytes after = sfxBytes();
  EXPECT_EQ(le32(after, last), extentAt(after, last));
  putLe32(after, last, 0);
  EXPECT_EQ(slice(after, 0, before.size()), before);

  ASSERT_NE(Orvex_DLL_Archive_ReadSFX(sfx().c_str()), 0);
  std::vector<std::u16string> names;
  for (const Entry& e : entries) names.push_back(e.name);
  names.push_back(u"late");
  EXPECT_EQ(listNames(), names);
}

INSTANTIATE_TEST_SUITE_P(Records, SfxUpdate, ::testing::Values(1, 3));

TEST_F(Sfx, PlainAndSelfExtractingOpenersRefuseEachOther) {
  const Bytes plain = buildPlain(two);
  EXPECT_EQ(Orvex_DLL_Archive_ReadSFX(wide("plain.orv").c_str()), 0);
  EXPECT_EQ(Orvex_DLL_Archive_UpdateSFX(wide("plain.orv").c_str()), 0);
  EXPECT_EQ(readFile(path("plain.orv")), plain);

  buildSfx(29, two);
  const Bytes made = sfxBytes();
  EXPECT_EQ(Orvex_DLL_Archive_Read(sfx().c_str()), 0);
  EXPECT_EQ(Orvex_DLL_Archive_Update(sfx().c_str()), 0);
  EXPECT_EQ(sfxBytes(), made);

  // A missing file: reading creates nothing, updating leaves an empty file behind.
  EXPECT_EQ(Orvex_DLL_Archive_ReadSFX(wide("none.bin").c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(path("none.bin")));
  EXPECT_EQ(Orvex_DLL_Archive_UpdateSFX(wide("none.bin").c_str()), 0);
  EXPECT_EQ(std::filesystem::file_size(path("none.bin")), 0u);
}

TEST_F(Sfx, SecondCreateSfxAddsASecondMarkerThatReadersIgnore) {
  buildSfx(29, {two[0]});
  const Bytes once = sfxBytes();
  ASSERT_NE(Orvex_DLL_Archive_CreateSFX(sfx().c_str()), 0);
  add({{u"behind-second", sampleText(500, 7)}});
  ASSERT_EQ(Orvex_DLL_Archive_Close(), 1);
  const Bytes twice = sfxBytes();
  const std::size_t marker = once.size() + paddingFor(once.size());
  EXPECT_EQ(slice(twice, 0, once.size()), once);
  EXPECT_EQ(slice(twice, once.size(), marker), Bytes(marker - once.size(), 0));
  EXPECT_EQ(slice(twice, marker, marker + 8), kMarker);

  // The first marker wins; the record behind the second one is not in its chain.
  ASSERT_NE(Orvex_DLL_Archive_ReadSFX(sfx().c_str()), 0);
  EXPECT_EQ(listNames(), std::vector<std::u16string>{u"alpha"});
  ASSERT_NE(Orvex_DLL_Archive_UpdateSFX(sfx().c_str()), 0);
  add({{u"linked", sampleText(500, 8)}});
  EXPECT_EQ(listNames(), (std::vector<std::u16string>{u"alpha", u"linked"}));
}

struct StubMarkerCase {
  std::size_t markerAt;  // where the stub holds the marker's bytes
  bool found;            // whether the archive behind the real marker is found
};

void PrintTo(const StubMarkerCase& c, std::ostream* os) { *os << "marker at " << c.markerAt; }

class SfxStubMarker : public Sfx, public ::testing::WithParamInterface<StubMarkerCase> {};

TEST_P(SfxStubMarker, SearchStopsAtTheFirstAlignedMarker) {
  Bytes stub(40, 0);
  std::copy(kMarker.begin(), kMarker.end(), stub.begin() + std::ptrdiff_t(GetParam().markerAt));
  writeFile(path("setup.bin"), stub);
  ASSERT_NE(Orvex_DLL_Archive_CreateSFX(sfx().c_str()), 0);
  add(two);
  ASSERT_EQ(Orvex_DLL_Archive_Close(), 1);
  EXPECT_EQ(Orvex_DLL_Archive_ReadSFX(sfx().c_str()) != 0, GetParam().found);
  EXPECT_EQ(Orvex_DLL_Archive_UpdateSFX(sfx().c_str()) != 0, GetParam().found);
}

INSTANTIATE_TEST_SUITE_P(Offsets, SfxStubMarker,
                         ::testing::Values(StubMarkerCase{16, false}, StubMarkerCase{0, false}, StubMarkerCase{13, true},
                                           StubMarkerCase{28, true}));

// The stub here is a plain archive: a FindNext that started at offset 0 would find its records.
TEST_F(Sfx, FindNextAfterCreateSfxStepsFromTheBase) {
  buildPlain({{u"stub-a", sampleText(300, 3)}, {u"stub-b", sampleText(300, 4)}});
  std::filesystem::copy_file(path("plain.orv"), path("setup.bin"));
  ASSERT_NE(Orvex_DLL_Archive_CreateSFX(sfx().c_str()), 0);
  EXPECT_EQ(Orvex_DLL_Archive_FindNext(), 0);
  OrvexArchiveInfo info{};
  EXPECT_EQ(Orvex_DLL_Archive_GetArchiveInfo(&info), 0);
  add(two);
  // Adding leaves the position at the base, so FindNext now lands on the second entry.
  ASSERT_EQ(Orvex_DLL_Archive_FindNext(), 1);
  ASSERT_EQ(Orvex_DLL_Archive_GetArchiveInfo(&info), 1);
  EXPECT_EQ(std::u16string(info.Name), u"beta");
  EXPECT_EQ(listNames(), (std::vector<std::u16string>{u"alpha", u"beta"}));
}

TEST_F(Sfx, ExtractionGivesTheEntriesBack) {
  const std::vector<Entry> entries{{u"packed", sampleText(6000, 5)},
                                   {u"stored", randomBytes(400, 6)},
                                   {u"packed-pw", sampleText(3000, 7), u"key"},
                                   {u"stored-pw", randomBytes(200, 8), u"key"}};
  const std::size_t base = buildSfx(29, entries);
  const Bytes plain = buildPlain(entries);
  EXPECT_EQ(slice(sfxBytes(), base, sfxBytes().size()), plain);

  ASSERT_NE(Orvex_DLL_Archive_ReadSFX(sfx().c_str()), 0);
  ASSERT_EQ(Orvex_DLL_Archive_FindFirst(), 1);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    SCOPED_TRACE(narrow(e.name));
    const std::string out = path("out/" + narrow(e.name));
    EXPECT_EQ(Orvex_DLL_Archive_Extract(u16(out).c_str(), e.password), 1);
    EXPECT_EQ(readFile(out), e.data);
    Bytes memory(e.data.size());
    EXPECT_EQ(Orvex_DLL_Archive_ExtractMem(memory.data(), int32_t(memory.size()), e.password), 1);
    EXPECT_EQ(memory, e.data);
    EXPECT_EQ(Orvex_DLL_Archive_FindNext(), i + 1 < entries.size() ? 1 : 0);
  }
}

// CreateSFX checks its writes: with the file size limited, the padding or the marker cannot
// be written, the file is cut back to the stub, and no archive is left open.
struct LimitCase {
  long stub;        // -1: no file
  long extraBytes;  // how far past the stub the size limit lies
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << "stub " << c.stub << ", limit " << c.extraBytes << " past it"; }

class SfxWriteFailure : public Sfx, public ::testing::WithParamInterface<LimitCase> {
 protected:
  void TearDown() override {
    liftLimit();
    Sfx::TearDown();
  }
  void limitFileSize(rlim_t bytes) {
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved_), 0);
    oldHandler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    limited_ = true;
  }
  void liftLimit() {
    if (!limited_) return;
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, oldHandler_);
    limited_ = false;
  }
  rlimit saved_{};
  sighandler_t oldHandler_ = SIG_DFL;
  bool limited_ = false;
};

TEST_P(SfxWriteFailure, LeavesTheStubAsItWas) {
  const LimitCase& c = GetParam();
  buildPlain(two);  // open before the call, which must close it whatever happens
  ASSERT_NE(Orvex_DLL_Archive_Update(wide("plain.orv").c_str()), 0);
  const Bytes stub = putStub(c.stub);
  limitFileSize(rlim_t(long(stub.size()) + c.extraBytes));
  const intptr_t opened = Orvex_DLL_Archive_CreateSFX(sfx().c_str());
  liftLimit();
  EXPECT_EQ(opened, 0);
  EXPECT_EQ(sfxBytes(), stub);
  EXPECT_TRUE(std::filesystem::exists(path("setup.bin")));
  EXPECT_EQ(Orvex_DLL_Archive_FindFirst(), 0);
  EXPECT_EQ(Orvex_DLL_Archive_CompressMem(two[0].data.data(), 100, u"x", nullptr), -2);
  EXPECT_NE(Orvex_DLL_Archive_Read(wide("plain.orv").c_str()), 0);  // closed, so no longer locked
}

// A stub of 29 bytes takes 3 bytes of padding: the limit falls before the padding, inside it,
// and inside the marker; a missing file gets the marker alone.
INSTANTIATE_TEST_SUITE_P(Limits, SfxWriteFailure,
                         ::testing::Values(LimitCase{29, 0}, LimitCase{29, 2}, LimitCase{29, 3}, LimitCase{29, 8},
                                           LimitCase{-1, 0}, LimitCase{-1, 5}));

}  // namespace
