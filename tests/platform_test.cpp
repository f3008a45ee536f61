// tests/platform_test.cpp: the platform layer: the ANSI code page (against glibc's iconv) and
// the stored form of archive names, UTF-16 paths, locale-independent lower-casing, the three
// open modes with their sharing and read-only rules, attributes, directory creation and the
// address probe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/platform.h"

#ifndef ORVEX_ANSI_CODEPAGE
// The value picks which conversion tests are compiled: 1252 brings in the two Cp1252 tests, 65001
// the AnsiUtf8 one. StoredNames is built for any value, but its expectations differ by page.
#define ORVEX_ANSI_CODEPAGE 1252
#endif

namespace fs = std::filesystem;
namespace pf = orvex::platform;

namespace {

// The library's load step sets up the platform layer (the lower-casing locale among others).
class PlatformLoaded : public ::testing::Environment {
 public:
  void SetUp() override { pf::load(); }
  void TearDown() override { pf::unload(); }
};
// The initializer registers the environment during static initialization, before the test runner
// starts. GoogleTest takes ownership of the object, so it must not be deleted here.
[[maybe_unused]] const auto* const kLoaded = ::testing::AddGlobalTestEnvironment(new PlatformLoaded);

// Gives bytes as spaced hex, so "a\xFF" reads "61 FF" and a failed comparison of names that are
// not valid UTF-8 stays legible. The loop variable is unsigned because a signed 0xE9 would be
// sign-extended and print as FFFFFFE9.
std::string hexOf(std::string_view bytes) {
  std::string s;
  // Room for a space, two digits and the terminator.
  char buf[4];
  for (unsigned char c : bytes) {
    std::snprintf(buf, sizeof buf, s.empty() ? "%02X" : " %02X", c);
    s += buf;
  }
  return s;
}

// ---- Code pages -----------------------------------------------------------------------------

#if ORVEX_ANSI_CODEPAGE == 1252

// One conversion with glibc's iconv; false when iconv refuses the input.
bool iconvOne(iconv_t cd, const void* in, std::size_t inSize, void* out, std::size_t& outSize) {
  // Puts the descriptor back in its initial state, so an input refused in one call leaves nothing
  // behind for the next.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* src = static_cast<char*>(const_cast<void*>(in));
  char* dst = static_cast<char*>(out);
  std::size_t room = outSize;
  // iconv lowers inSize by what it consumed; anything left over counts as refused too. On failure
  // outSize keeps the buffer's capacity.
  if (iconv(cd, &src, &inSize, &dst, &room) == std::size_t(-1) || inSize != 0) return false;
  // On entry outSize is the capacity, on success the number of bytes written: with 8 bytes offered
  // and 6 still free it becomes 2.
  outSize -= room;
  return true;
}

bool isUndefinedIn1252(unsigned c) { return c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D; }

TEST(Cp1252, EveryByteMapsLikeIconvAndTheFiveGapsAreC1Controls) {
  iconv_t cd = iconv_open("UTF-16LE", "CP1252");
  if (cd == iconv_t(-1)) GTEST_SKIP() << "glibc has no CP1252 converter here";
  // Counts the defined bytes from 0x80 to 0x9F, where 1252 departs from Latin-1.
  int high = 0;
  for (unsigned b = 0; b < 256; ++b) {
    const char byte = char(b);
    // The view carries an explicit length of 1, so byte 0 is converted like the others and does
    // not end the string.
    const std::u16string wide = pf::fromAnsi(std::string_view(&byte, 1));
    ASSERT_EQ(wide.size(), 1u) << b;
    unsigned char out[8];
    std::size_t outSize = sizeof out;
    if (isUndefinedIn1252(b)) {
      EXPECT_FALSE(iconvOne(cd, &byte, 1, out, outSize)) << b;
      EXPECT_EQ(unsigned(wide[0]), b) << "an undefined byte is the C1 control of the same value";
    } else {
      ASSERT_TRUE(iconvOne(cd, &byte, 1, out, outSize)) << b;
      ASSERT_EQ(outSize, 2u);
      // The converter writes the low byte first: 0x80 gives AC 20, which is put together as
      // 0x20AC, the euro sign.
      EXPECT_EQ(unsigned(wide[0]), unsigned(out[0] | out[1] << 8)) << "byte " << b;
      if (b >= 0x80 && b < 0xA0) ++high;
    }
    // And back to the same byte.
    EXPECT_EQ(pf::toAnsi(wide), std::string(1, byte)) << b;
  }
  // The 32 bytes from 0x80 to 0x9F less the five gaps.
  EXPECT_EQ(high, 27);
  iconv_close(cd);
}

TEST(Cp1252, EveryOtherCharacterBecomesOneQuestionMark) {
  iconv_t cd = iconv_open("CP1252", "UTF-16LE");
  if (cd == iconv_t(-1)) GTEST_SKIP() << "glibc has no CP1252 converter here";
  int representable = 0;
  for (unsigned c = 0; c < 0x10000; ++c) {
    // Surrogates are no characters by themselves; the arrays further down cover them.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const char16_t ch = char16_t(c);
    // The code unit in little-endian order, to match the descriptor: U+20AC becomes AC 20.
    const unsigned char in[2] = {std::uint8_t(c), std::uint8_t(c >> 8)};
    char out[8];
    // Set again in each round, because iconvOne overwrites it with the size of the result.
    std::size_t outSize = sizeof out;
    std::string expected;
    if (iconvOne(cd, in, 2, out, outSize)) {
      expected.assign(out, outSize);
      ++representable;
    } else {
      // iconv refuses the five gap characters as well, yet toAnsi is to turn them into the byte of
      // the same value: U+0081 gives 81, while U+4E2D gives "?".
      expected = isUndefinedIn1252(c) ? std::string(1, char(c)) : "?";  // no best fit
    }
    ASSERT_EQ(pf::toAnsi(std::u16string_view(&ch, 1)), expected) << std::hex << "U+" << c;
  }
  // The five gap characters take the else branch above, so they are not counted here.
  EXPECT_EQ(representable, 256 - 5);
  iconv_close(cd);

  // A character beyond the BMP is one character; a lone surrogate is one too.
  EXPECT_EQ(pf::toAnsi(u"a\U0001F600b"), "a?b");
  // Four code units but two characters, so two marks: a pair has to be consumed as a whole.
  EXPECT_EQ(pf::toAnsi(u"\U0001F600\U00010000"), "??");
  const char16_t loneHigh[] = {u'a', 0xD83D, u'b', 0};
  const char16_t loneLow[] = {u'a', 0xDE00, u'b', 0};
  const char16_t highAtEnd[] = {u'a', 0xD83D, 0};
  // In this order the two halves form no pair and count separately.
  const char16_t lowThenHigh[] = {0xDE00, 0xD83D, 0};
  EXPECT_EQ(pf::toAnsi(loneHigh), "a?b");
  EXPECT_EQ(pf::toAnsi(loneLow), "a?b");
  EXPECT_EQ(pf::toAnsi(highAtEnd), "a?");
  EXPECT_EQ(pf::toAnsi(lowThenHigh), "??");
  EXPECT_EQ(pf::toAnsi(u""), "");
}

#endif

// Every character alone, and beside one that 1252 lacks, is stored so that it reads back as it
// was: in 1252 bytes while the code page holds the whole name (as toAnsi writes it), else in
// UTF-8 under the flag. A lone surrogate U+DC80 to U+DCFF is its byte; any other, U+FFFD.
TEST(StoredNames, EveryCharacterReadsBackAsItWas) {
  for (unsigned c = 1; c < 0x10000; ++c) {
    const char16_t ch = char16_t(c);
    const std::u16string alone(1, ch);
    const bool byteSurrogate = c >= 0xDC80 && c <= 0xDCFF;
    const bool otherSurrogate = c >= 0xD800 && c <= 0xDFFF && !byteSurrogate;
    const std::u16string back = otherSurrogate ? u"\uFFFD" : alone;
    const pf::StoredName stored = pf::toStoredName(alone);
    ASSERT_TRUE(pf::fromStoredName(stored.bytes, stored.utf8) == back) << std::hex << "U+" << c;
#if ORVEX_ANSI_CODEPAGE == 1252
    // toAnsi answers "?" both for a real question mark and for a character the page lacks, so
    // U+003F has to be let through by name. U+0081 counts as held, because it becomes byte 81.
    const bool held = (c < 0xD800 || c > 0xDFFF) && (pf::toAnsi(alone) != "?" || c == u'?');
    ASSERT_EQ(stored.utf8, !held) << std::hex << "U+" << c;
    if (held) {
      ASSERT_EQ(stored.bytes, pf::toAnsi(alone)) << std::hex << "U+" << c;
    }
#else
    // With any other code page, only ASCII names go without the flag.
    ASSERT_EQ(stored.utf8, c >= 0x80) << std::hex << "U+" << c;
#endif
    if (byteSurrogate) {
      // U+DCE6 is stored as the single byte E6. A lone byte from 80 to FF is never valid UTF-8,
      // which is how reading can recognise it and restore the surrogate.
      ASSERT_EQ(stored.bytes, std::string(1, char(c - 0xDC00)));
    }
    // Beside a character outside 1252 the whole name is UTF-8.
    const std::u16string mixed = alone + u"\u4E2D";
    // The added character is stored as E4 B8 AD. E4 is a lead byte, so it cannot complete a
    // sequence begun by a raw byte before it, and that byte still reads back on its own.
    const pf::StoredName both = pf::toStoredName(mixed);
    ASSERT_TRUE(both.utf8);
    ASSERT_TRUE(pf::fromStoredName(both.bytes, true) == back + u"\u4E2D") << std::hex << "U+" << c;
  }
  EXPECT_TRUE(pf::fromStoredName("\xF0\x9F\x98\x80", true) == u"\U0001F600");
  // The ASCII letter is the same byte in both forms; the emoji's surrogate pair becomes one
  // sequence of four bytes, not two of three.
  EXPECT_EQ(pf::toStoredName(u"a\U0001F600").bytes, "a\xF0\x9F\x98\x80");
  // A byte that is not part of valid UTF-8 reads as U+DC00 + byte, a cut sequence too.
  EXPECT_TRUE(pf::fromStoredName("a\xE6\x97", true) == u"a\xDCE6\xDC97");
  // C0 80 is an overlong form of U+0000. Decoding it would put a NUL in the name, so each byte is
  // kept separately.
  EXPECT_TRUE(pf::fromStoredName("\xC0\x80", true) == u"\xDCC0\xDC80");
}

#if ORVEX_ANSI_CODEPAGE == 65001  // UTF-8 as the ANSI code page

TEST(AnsiUtf8, NamesAreUtf8AndALoneSurrogateIsTheReplacementCharacter) {
  EXPECT_EQ(pf::toAnsi(u"a\u00E9\u20AC\U0001F600"), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  const char16_t lone[] = {u'a', 0xD83D, u'b', 0};
  // The literal is split because "b" is a hex digit and would otherwise be read as part of the
  // \xBD escape.
  EXPECT_EQ(pf::toAnsi(lone), "a\xEF\xBF\xBD" "b");
  // Here an invalid byte is lost to U+FFFD, unlike in fromNativeName, which keeps FF as U+DCFF so
  // that it can be written back.
  EXPECT_EQ(pf::fromAnsi("a\xC3\xA9\xFF"), u"a\u00E9\uFFFD");
}

#endif

// ---- Paths ----------------------------------------------------------------------------------

struct PathCase {
  std::u16string wide;
  std::string native;
};

// The cases sit on both sides of the byte range: U+DC80 becomes the byte 80, while U+DC7F, one
// below, becomes the replacement character EF BF BD. A trailing backslash stays as a trailing
// slash.
TEST(NativePath, Utf8WithBackslashesTurnedIntoSlashes) {
  const PathCase cases[] = {
      {u"plain/name.txt", "plain/name.txt"},
      {u"C:\\docs\\report.txt", "C:/docs/report.txt"},
      {u"mixed\\and/both\\", "mixed/and/both/"},
      {u"caf\u00E9", "caf\xC3\xA9"},
      {u"\u20AC\u4E2D", "\xE2\x82\xAC\xE4\xB8\xAD"},
      {u"\U0001F600.bin", "\xF0\x9F\x98\x80.bin"},
      {std::u16string{u'a', char16_t(0xD800), u'b'}, "a\xEF\xBF\xBD" "b"},
      {std::u16string{u'a', char16_t(0xDC00)}, "a\xEF\xBF\xBD"},
      {std::u16string{char16_t(0xDC00), char16_t(0xD800)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      // A lone low surrogate U+DC80 to U+DCFF is the byte of a name that is not UTF-8.
      {std::u16string{u'a', char16_t(0xDCFF), char16_t(0xDC80)}, "a\xFF\x80"},
      {std::u16string{char16_t(0xDC7F)}, "\xEF\xBF\xBD"},
      {u"", ""},
  };
  // Both sides go through hexOf because some expected names are not valid UTF-8 and would print
  // badly.
  for (const auto& c : cases) EXPECT_EQ(hexOf(pf::nativePath(c.wide)), hexOf(c.native)) << c.native;
}

TEST(NativePath, FileSystemNamesComeBackAsUtf16AndBackWhole) {
  EXPECT_EQ(pf::fromNativeName("caf\xC3\xA9"), u"caf\u00E9");
  EXPECT_EQ(pf::fromNativeName("\xF0\x9F\x98\x80"), u"\U0001F600");
  // A byte that is no UTF-8 becomes U+DC00 + byte, one by one: overlong forms, encoded
  // surrogates and cut sequences too. nativePath gives every such name back byte for byte.
  const struct {
    // Read up to its terminator, so a sample cannot contain a zero byte.
    const char* native;
    std::u16string wide;
  } invalid[] = {
      {"a\xFF" "b", {u'a', char16_t(0xDCFF), u'b'}},
      {"\xC0\xAF", {char16_t(0xDCC0), char16_t(0xDCAF)}},
      {"\xED\xA0\x80", {char16_t(0xDCED), char16_t(0xDCA0), char16_t(0xDC80)}},
      {"\xE2\x82", {char16_t(0xDCE2), char16_t(0xDC82)}},
      {"caf\xE9.txt", {u'c', u'a', u'f', char16_t(0xDCE9), u'.', u't', u'x', u't'}},
  };
  for (const auto& c : invalid) {
    EXPECT_EQ(pf::fromNativeName(c.native), c.wide) << hexOf(c.native);
    // The way back matters as much as the decoding: E2 82, a cut euro sign, becomes U+DCE2 U+DC82
    // and must return as E2 82, or the file could no longer be opened by the name the system gave.
    EXPECT_EQ(hexOf(pf::nativePath(pf::fromNativeName(c.native))), hexOf(c.native));
  }
}

// ---- Lower-casing ---------------------------------------------------------------------------

TEST(LowerCase, SimpleUnicodeMappingWhateverTheProcessLocale) {
  // A null locale only queries. The answer is copied because a later setlocale call may overwrite
  // the string it points to.
  const std::string before = std::setlocale(LC_ALL, nullptr);
  // With the process in the "C" locale, the mappings beyond ASCII cannot come from a richer locale
  // set by the environment.
  ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
  const struct {
    // The pairs show that no fixed offset will do: U+0178 goes down to U+00FF, U+0414 up by 0x20.
    // U+00DF and a lone surrogate map to themselves.
    char16_t in, out;
  } cases[] = {
      {u'A', u'a'},          {u'z', u'z'},          {u'0', u'0'},           {0x00C9, 0x00E9},  // É é
      {0x00E9, 0x00E9},      {0x0178, 0x00FF},      {0x03A9, 0x03C9},       {0x0414, 0x0434},  // Ÿ ÿ, Ω ω, Д д
      {0xFF21, 0xFF41},      {0x00DF, 0x00DF},      {char16_t(0xD800), char16_t(0xD800)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(unsigned(pf::lowerCase(c.in)), unsigned(c.out)) << std::hex << "U+" << unsigned(c.in);
  // The locale belongs to the whole process, so later tests would otherwise run under "C".
  std::setlocale(LC_ALL, before.c_str());
}

// ---- Files ----------------------------------------------------------------------------------

class PlatformFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "orvex-platform-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the string must be writable and dir_ can be set only
    // afterwards. If this fails, the test body is skipped and TearDown returns early, before it
    // would remove anything.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    if (HasFailure()) {
      std::fprintf(stderr, "kept %s\n", dir_.c_str());
      return;
    }
    // The overload with an error code does not throw when something cannot be removed.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // The temporary stream is closed at the end of its statement, so the content is on file before
  // the mode changes. The separate chmod gives exactly the mode asked for, whatever the umask, and
  // lets a 0444 file be filled first.
  std::string make(const std::string& name, const std::string& content, mode_t mode = 0644) const {
    const std::string p = path(name);
    std::ofstream(p, std::ios::binary) << content;
    ::chmod(p.c_str(), mode);
    return p;
  }
  // Reads through a plain stream, which takes no lock, so it works while a File holds the path
  // open. A missing file also gives an empty string.
  static std::string contentOf(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static mode_t modeOf(const std::string& p) {
    struct stat st {};
    // The mask drops the file type bits. The failure value lies outside 07777, so it cannot be
    // mistaken for a mode.
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
  }

  fs::path dir_;
};

TEST_F(PlatformFiles, OpenModes) {
  const std::string existing = make("existing", "hello");
  {
    // Each handle lives in its own block because its lock would make the next open of the same
    // file fail.
    auto update = pf::File::open(existing, pf::OpenMode::Update);
    ASSERT_TRUE(update);
    EXPECT_TRUE(update->writable());
    EXPECT_EQ(update->length(), 5);
  }
  EXPECT_EQ(contentOf(existing), "hello");
  {
    auto read = pf::File::open(existing, pf::OpenMode::Read);
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->writable());
    EXPECT_FALSE(read->writeAt(0, {{"x", 1}}));
    EXPECT_FALSE(read->truncate(0));
  }
  {
    auto create = pf::File::open(existing, pf::OpenMode::Create);
    ASSERT_TRUE(create);
    EXPECT_EQ(create->length(), 0);
  }
  EXPECT_EQ(fs::file_size(existing), 0u);

  // Missing files: Create and Update make them with 0666 less the umask, Read fails.
  const mode_t oldMask = ::umask(022);
  // The File is a temporary and is closed at the end of the statement. With umask 022, 0666
  // becomes 0644.
  EXPECT_TRUE(pf::File::open(path("new-by-create"), pf::OpenMode::Create));
  EXPECT_TRUE(pf::File::open(path("new-by-update"), pf::OpenMode::Update));
  ::umask(oldMask);
  EXPECT_EQ(modeOf(path("new-by-create")), 0644u);
  EXPECT_EQ(modeOf(path("new-by-update")), 0644u);
  EXPECT_FALSE(pf::File::open(path("missing"), pf::OpenMode::Read));
  EXPECT_FALSE(fs::exists(path("missing")));
  EXPECT_FALSE(pf::File::open(path("no/such/folder"), pf::OpenMode::Create));
  EXPECT_FALSE(pf::File::open("", pf::OpenMode::Update));

  // A folder and a FIFO are no files, and nothing blocks on the FIFO.
  for (auto mode : {pf::OpenMode::Read, pf::OpenMode::Update, pf::OpenMode::Create})
    EXPECT_FALSE(pf::File::open(dir_.string(), mode));
  // An ordinary open of a FIFO for reading waits until a writer appears, so a wrong order of
  // checks would show as a hanging test.
  const std::string fifo = path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  for (auto mode : {pf::OpenMode::Read, pf::OpenMode::Update, pf::OpenMode::Create})
    EXPECT_FALSE(pf::File::open(fifo, mode));
  EXPECT_EQ(pf::inspectPath(fifo).kind, pf::PathKind::Other);
}

TEST_F(PlatformFiles, WritesCountAtOnceAndLaterReadsSeeThem) {
  auto file = pf::File::open(path("f"), pf::OpenMode::Create);
  ASSERT_TRUE(file);
  // The parts are written back to back from the offset, and an empty part adds nothing: 4 + 0 + 4
  // = 8.
  ASSERT_TRUE(file->writeAt(0, {{"abcd", 4}, {"", 0}, {"efgh", 4}}));
  EXPECT_EQ(file->length(), 8);
  EXPECT_EQ(fs::file_size(path("f")), 8u);  // nothing is held back

  char got[16] = {};
  ASSERT_EQ(file->readAt(0, got, 4), 4u);  // fills the read cache
  EXPECT_EQ(std::string(got, 4), "abcd");
  // Changes bytes the previous read may have cached. A stale cache would give "abcdefgh" in the
  // next read.
  ASSERT_TRUE(file->writeAt(2, {{"XY", 2}}));
  ASSERT_EQ(file->readAt(0, got, 8), 8u);
  EXPECT_EQ(std::string(got, 8), "abXYefgh");
  ASSERT_TRUE(file->writeAt(8, {{"ij", 2}}));
  // 16 bytes are asked for at offset 6 of a 10-byte file, which leaves 4.
  EXPECT_EQ(file->readAt(6, got, 16), 4u);  // short at the end of the file
  EXPECT_EQ(std::string(got, 4), "ghij");
  EXPECT_EQ(file->readAt(10, got, 4), 0u);
  EXPECT_EQ(file->readAt(-1, got, 4), 0u);

  // Bytes 3 to 9 may still be in the cache; the next read must stop at the new length all the
  // same.
  ASSERT_TRUE(file->truncate(3));
  EXPECT_EQ(file->length(), 3);
  EXPECT_EQ(file->readAt(0, got, 8), 3u);
  EXPECT_EQ(std::string(got, 3), "abX");

  // Reads larger than the cache go straight to the file.
  std::string big(300000, 'q');
  ASSERT_TRUE(file->writeAt(0, {{big.data(), big.size()}}));
  std::string back(big.size(), '\0');
  EXPECT_EQ(file->readAt(0, back.data(), back.size()), big.size());
  EXPECT_EQ(back, big);
}

TEST_F(PlatformFiles, OthersMayReadButNotWrite) {
  const std::string p = make("shared", "content");
  {
    auto writer = pf::File::open(p, pf::OpenMode::Update);
    ASSERT_TRUE(writer);
    // Both opens are in one process, so the lock has to belong to the open file. Classic POSIX
    // record locks belong to the process and would let this one through.
    EXPECT_FALSE(pf::File::open(p, pf::OpenMode::Update));
    EXPECT_FALSE(pf::File::open(p, pf::OpenMode::Create));
    // A reader's shared lock cannot join a writer's exclusive one either: this is what keeps the
    // open archive from being read as a source file.
    EXPECT_FALSE(pf::File::open(p, pf::OpenMode::Read));
  }
  EXPECT_TRUE(pf::File::open(p, pf::OpenMode::Update));  // the lock went with the close

  // Stays open to the end of the test, so the opens below meet its shared lock.
  auto reader = pf::File::open(p, pf::OpenMode::Read);
  ASSERT_TRUE(reader);
  EXPECT_TRUE(pf::File::open(p, pf::OpenMode::Read));
  EXPECT_FALSE(pf::File::open(p, pf::OpenMode::Update));
  // The lock has to be won before the file is emptied. Truncating as part of the open call would
  // destroy the content even though the open is then refused.
  EXPECT_FALSE(pf::File::open(p, pf::OpenMode::Create));
  EXPECT_EQ(contentOf(p), "content") << "a refused Create must not truncate";
}

// Root passes the kernel's permission checks, so the refusal must come from looking at the mode
// bits.
TEST_F(PlatformFiles, ReadOnlyFilesAreRefusedEvenForRoot) {
  const std::string p = make("locked", "keep me", 0444);
  EXPECT_FALSE(pf::File::open(p, pf::OpenMode::Create));
  EXPECT_FALSE(pf::File::open(p, pf::OpenMode::Update));
  // On POSIX systems, deleting a file depends on the folder's permissions, not the file's, so this
  // refusal too is a check of its own.
  EXPECT_FALSE(pf::removeFile(p));
  EXPECT_EQ(contentOf(p), "keep me");
  EXPECT_EQ(modeOf(p), 0444u);
  {
    auto read = pf::File::open(p, pf::OpenMode::Read);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->attributes(), pf::kAttributeArchive | pf::kAttributeReadOnly);
  }

  // Read-only means: none of the three write bits.
  const struct {
    mode_t mode;
    bool readOnly;
  } rule[] = {{0444, true}, {0555, true}, {0400, true}, {0000, true},
              {0644, false}, {0464, false}, {0446, false}, {0200, false}};
  for (const auto& r : rule) {
    ::chmod(p.c_str(), r.mode);
    // One write bit for anyone is enough: 0464 is writable through its group bit, while 0000
    // counts as read-only.
    EXPECT_EQ(pf::inspectPath(p).readOnly, r.readOnly) << std::oct << r.mode;
  }

  ::chmod(p.c_str(), 0644);
  {
    auto read = pf::File::open(p, pf::OpenMode::Read);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->attributes(), pf::kAttributeArchive);
  }
  EXPECT_TRUE(pf::removeFile(p));
  EXPECT_FALSE(fs::exists(p));
  EXPECT_FALSE(pf::removeFile(p));
}

TEST_F(PlatformFiles, CreateFallsBackToWriteOnlyForAnUnreadableFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  // Mode 0200 lets the owner write but not read, so an open for both fails and only a write-only
  // one can succeed.
  const std::string p = make("write-only", "old", 0200);
  auto file = pf::File::open(p, pf::OpenMode::Create);
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->writable());
  EXPECT_EQ(file->length(), 0);
  EXPECT_TRUE(file->writeAt(0, {{"new", 3}}));
  file->close();
  ::chmod(p.c_str(), 0644);
  EXPECT_EQ(contentOf(p), "new");
}

// Only bit 0x01 matters. Set, it clears the three write bits: 0666 becomes 0444. Clear, it adds
// the owner's write bit and no other: 0555 becomes 0755, and 0640, which has it already, stays.
// 0xFFFFFFFE has every bit but that one, so 0400 becomes 0600.
TEST_F(PlatformFiles, AttributesAreApplied) {
  const struct {
    mode_t before;
    std::uint32_t attributes;
    mode_t after;
  } cases[] = {
      {0644, 0x01, 0444}, {0666, 0x21, 0444}, {0664, 0x01, 0444}, {0444, 0x20, 0644},
      {0444, 0x00, 0644}, {0555, 0x02, 0755}, {0640, 0x20, 0640}, {0400, 0xFFFFFFFE, 0600},
  };
  const std::string p = make("target", "x");
  for (const auto& c : cases) {
    ::chmod(p.c_str(), c.before);
    pf::applyAttributes(p, c.attributes);
    EXPECT_EQ(modeOf(p), c.after) << std::oct << c.before << " with " << std::hex << c.attributes;
  }
  // A missing target is passed over without an exception and without being created.
  pf::applyAttributes(path("missing"), 0x01);
  EXPECT_FALSE(fs::exists(path("missing")));
}

TEST_F(PlatformFiles, MakeParentDirectoriesCreatesEverythingBeforeTheLastSlash) {
  pf::makeParentDirectories(path("a/b/c/file"));
  EXPECT_TRUE(fs::is_directory(path("a/b/c")));
  EXPECT_FALSE(fs::exists(path("a/b/c/file")));
  pf::makeParentDirectories(path("a/b/c/file"));  // all there already
  EXPECT_TRUE(fs::is_directory(path("a/b/c")));

  pf::makeParentDirectories(path("x//y/f"));
  EXPECT_TRUE(fs::is_directory(path("x/y")));
  // Nothing follows the last slash, so q itself is a parent and is made.
  pf::makeParentDirectories(path("p/q/"));
  EXPECT_TRUE(fs::is_directory(path("p/q")));

  // A file in the way stops it quietly; the open that follows reports the failure.
  make("plain", "file");
  pf::makeParentDirectories(path("plain/sub/f"));
  EXPECT_TRUE(fs::is_regular_file(path("plain")));

  const auto before = std::distance(fs::directory_iterator(dir_), fs::directory_iterator());
  // Without a slash there is no parent to make. The name is relative to the working folder, so the
  // last check looks there and not in dir_.
  pf::makeParentDirectories("no-separator");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), before);
  EXPECT_FALSE(fs::exists("no-separator"));
}

TEST_F(PlatformFiles, CloseAllFilesReleasesEveryFile) {
  auto file = pf::File::open(path("open"), pf::OpenMode::Update);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->writeAt(0, {{"data", 4}}));
  // Taken before the close, so that the number can be tested afterwards.
  const int fd = file->descriptor();
  pf::closeAllFiles();
  // fcntl fails on a closed descriptor. No file may be opened between the close and this check, as
  // it could be given the same number.
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
  EXPECT_FALSE(file->isOpen());
  EXPECT_EQ(contentOf(path("open")), "data");
  EXPECT_TRUE(pf::File::open(path("open"), pf::OpenMode::Update));  // its lock is gone too
}

// ---- Folder walks ---------------------------------------------------------------------------

// What a walk reported, as "kind relative-path" lines, and how it stops.
struct WalkLog final : pf::WalkVisitor {
  std::vector<std::string> items;
  // Must be empty or end in a slash, because item() joins it directly to the relative path.
  std::string root;
  std::size_t stopAfter = SIZE_MAX;  // items
  bool listing = true;               // the answer to keepGoing
  bool item(const pf::WalkItem& item) override {
    // Indexed by the numeric value of the item's kind, so the order must follow that enumeration.
    static const char* const kKinds[] = {"file", "unlistable", "not-entered"};
    items.push_back(std::string(kKinds[int(item.kind)]) + " " + std::string(item.relative));
    // An empty relative path stands for the root itself, whose path need not carry the added
    // slash.
    if (!item.relative.empty()) {
      EXPECT_EQ(item.path, root + std::string(item.relative));
    }
    EXPECT_TRUE(item.path.ends_with(item.name)) << item.path;
    // False ends the walk. With stopAfter at 1, the first item makes the size 1 and 1 < 1 fails.
    return items.size() < stopAfter;
  }
  bool keepGoing() override { return listing; }
};

TEST_F(PlatformFiles, FolderWalkReportsEachKindOnceAndStopsWhenAsked) {
  fs::create_directories(path("t/sub/deep"));
  make("t/a", "a");
  make("t/sub/deep/b", "b");
  ASSERT_EQ(::mkfifo(path("t/pipe").c_str(), 0644), 0);
  fs::create_symlink("nowhere", path("t/dangling"));
  fs::create_directory_symlink("sub/deep", path("t/to-deep"));
  // Points back to t, so a walk that entered linked folders would go round in circles.
  fs::create_directory_symlink("..", path("t/sub/up"));
  // The log is taken by value, so each call starts from its own copy and the caller's stays
  // unchanged.
  auto walked = [&](const std::string& root, bool recursive, WalkLog log = {}) {
    log.root = root.empty() || root.back() == '/' ? root : root + "/";
    // walkFolder returns true only if the visitor did not stop it; a missing root still counts as
    // a complete walk.
    EXPECT_EQ(pf::walkFolder(root, recursive, log), log.stopAfter == SIZE_MAX && log.listing);
    // The order in which a folder lists its entries is not defined.
    std::sort(log.items.begin(), log.items.end());
    return log.items;
  };
  // Plain folders such as sub are not reported themselves, only what they hold. A dangling link
  // and a pipe count as files.
  const std::vector<std::string> all{"file a", "file dangling", "file pipe", "file sub/deep/b",
                                     "not-entered sub/up", "not-entered to-deep"};
  EXPECT_EQ(walked(path("t"), true), all);
  EXPECT_EQ(walked(path("t") + "/", true), all);
  EXPECT_EQ(walked(path("t"), false), (std::vector<std::string>{"file a", "file dangling", "file pipe"}));
  fs::current_path(path("t"));
  EXPECT_EQ(walked("", true), all);
  // Leaves the test folder before TearDown removes it; the working folder is shared by the whole
  // process.
  fs::current_path(dir_.parent_path());

  // A root that is missing or no folder reports nothing; one that cannot be listed reports itself.
  EXPECT_TRUE(walked(path("missing"), true).empty());
  EXPECT_TRUE(walked(path("t/a"), true).empty());
  WalkLog log;
  EXPECT_TRUE(pf::walkFolder(path(std::string(5000, 'x')), true, log));  // past the path limit
  // The relative path is empty for the root, hence the trailing space.
  EXPECT_EQ(log.items, std::vector<std::string>{"unlistable "});

  WalkLog one;
  one.stopAfter = 1;
  EXPECT_EQ(walked(path("t"), true, one).size(), 1u);
  WalkLog none;
  none.listing = false;
  EXPECT_TRUE(walked(path("t"), true, none).empty());
}

// ---- Addresses ------------------------------------------------------------------------------

TEST(CanReadByte, TellsReadableFromUnreadableWithoutFaulting) {
  const int onStack = 7;
  const std::string onHeap(100, 'h');
  EXPECT_TRUE(pf::canReadByte(&onStack));
  EXPECT_TRUE(pf::canReadByte(onHeap.data()));
  // A literal usually lies in read-only memory, so the probe must not try to write.
  EXPECT_TRUE(pf::canReadByte("read-only data"));
  EXPECT_FALSE(pf::canReadByte(nullptr));

  const long page = ::sysconf(_SC_PAGESIZE);
  // Three pages are mapped together so that their neighbours are known: after the two calls below,
  // the first is readable, the second mapped without access and the third a hole.
  void* pages = ::mmap(nullptr, page * 3, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  auto* base = static_cast<char*>(pages);
  ASSERT_EQ(::mprotect(base + page, page, PROT_NONE), 0);
  ASSERT_EQ(::munmap(base + 2 * page, page), 0);
  EXPECT_TRUE(pf::canReadByte(base));
  // The last byte before the protected page: a probe that read more than one byte would cross the
  // border and wrongly fail.
  EXPECT_TRUE(pf::canReadByte(base + page - 1));
  EXPECT_FALSE(pf::canReadByte(base + page));
  EXPECT_FALSE(pf::canReadByte(base + 2 * page - 1));
  EXPECT_FALSE(pf::canReadByte(base + 2 * page));  // unmapped
  ::munmap(base, page * 2);
}

}  // namespace
