// What the command-line programs share in tools/common: the words for the library's results,
// and the copies of library rules, each run beside the library function it copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <initializer_list>

#include "archive/name_filter.h"
#include "library_rules.h"
#include "orvex.h"
#include "platform/platform.h"
#include "records/record_format.h"
#include "results.h"
#include "scratch_folder.h"

namespace {

using orvex::cli::ResultFamily;
using orvex::cli::resultText;
using orvex::cli::resultWords;

// Every failure a family's header names has words of its own, and a number another family
// names does not borrow them.
TEST(ToolResults, EveryNamedFailureHasItsFamilysWords) {
  // The arrays behind the `failures` lists live as long as `families` below, because they are
  // brace-initialized in place. A Family copied out of this test would keep a list pointing at a
  // dead array.
  struct Family {
    ResultFamily family;
    std::initializer_list<std::int64_t> failures;
  };
  const Family families[] = {
      {ResultFamily::Compress, {ORVEX_COMPRESS_NOTHING_DONE, ORVEX_COMPRESS_NO_MEMORY, ORVEX_COMPRESS_CANNOT_SHRINK,
                                ORVEX_COMPRESS_CODEC_FAILED}},
      {ResultFamily::UnCompress, {ORVEX_UNCOMPRESS_NOT_RESTORED, ORVEX_UNCOMPRESS_NO_MEMORY,
                                  ORVEX_UNCOMPRESS_STREAM_ENDS, ORVEX_UNCOMPRESS_INVALID,
                                  ORVEX_UNCOMPRESS_TRAILING_BYTES}},
      {ResultFamily::Add, {ORVEX_ADD_NO_MEMORY, ORVEX_ADD_CANNOT_READ, ORVEX_ADD_FAILED}},
      {ResultFamily::ArchiveExtract, {ORVEX_EXTRACT_NOTHING_DONE, ORVEX_EXTRACT_NO_MEMORY, ORVEX_EXTRACT_PAYLOAD_CUT,
                                      ORVEX_EXTRACT_FAILED}},
      {ResultFamily::MemoryExtract, {ORVEX_EXTRACT_NOTHING_DONE, ORVEX_EXTRACT_NO_MEMORY, ORVEX_EXTRACT_PAYLOAD_CUT,
                                     ORVEX_EXTRACT_FAILED}},
  };
  // "unexpected result" is what resultWords gives for a number the family does not name, so a
  // listed code that yields it lacks words of its own.
  for (const Family& f : families)
    for (std::int64_t code : f.failures)
      EXPECT_NE(resultWords(f.family, code), "unexpected result") << int(f.family) << " " << code;

  // The number -2 must read differently from one family to another. That holds even for the two
  // extract families, which list the same constants above.
  EXPECT_NE(resultWords(ResultFamily::Compress, -2), resultWords(ResultFamily::UnCompress, -2));
  EXPECT_NE(resultWords(ResultFamily::ArchiveExtract, -2), resultWords(ResultFamily::MemoryExtract, -2));
  EXPECT_EQ(resultWords(ResultFamily::Add, ORVEX_ADD_PACKED), "unexpected result");  // success has no failure words
  EXPECT_EQ(resultText(ResultFamily::UnCompress, -4), "the stream does not end at the original size (code -4)");
}

// ---- The copies of library rules --------------------------------------------------------------

std::string ascii(std::u16string_view text) { return std::string(text.begin(), text.end()); }

// The loop variable is unsigned so that a byte such as 0xC0 prints as "c0" and is not
// sign-extended to eight digits. A cell holds two digits, a space and the terminator, which fills
// its four chars.
std::string hexOf(std::string_view bytes) {
  std::string out;
  char cell[4];
  for (unsigned char b : bytes) std::snprintf(cell, sizeof cell, "%02x ", b), out += cell;
  return out;
}

// File-system names on their way to the library and back: the tool's conversion and the platform
// layer's, over one table. A byte that is not UTF-8 travels as U+DC00 + byte.
TEST(LibraryRules, FileSystemNamesConvertAsThePlatformConverts) {
  const struct {
    const char* native;
    std::u16string wide;
  } names[] = {
      {"plain name.txt", u"plain name.txt"},
      {"caf\xC3\xA9", u"caf\u00E9"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"", u""},
      {"a\xFF" "b", {u'a', char16_t(0xDCFF), u'b'}},                         // not a lead byte
      {"caf\xE9.txt", {u'c', u'a', u'f', char16_t(0xDCE9), u'.', u't', u'x', u't'}},  // Latin-1
      {"\xC0\xAF", {char16_t(0xDCC0), char16_t(0xDCAF)}},                      // overlong
      {"\xED\xA0\x80", {char16_t(0xDCED), char16_t(0xDCA0), char16_t(0xDC80)}},  // an encoded surrogate
      {"\xF4\x90\x80\x80", {char16_t(0xDCF4), char16_t(0xDC90), char16_t(0xDC80), char16_t(0xDC80)}},  // > U+10FFFF
      {"\xE2\x82", {char16_t(0xDCE2), char16_t(0xDC82)}},                      // cut short
  };
  // Tool and library are each held to the table, in both directions, so a mistake they share fails
  // as well. Native names are compared and reported as hex, since some are not valid UTF-8.
  for (const auto& n : names) {
    EXPECT_EQ(orvex::cli::fileSystemNameToUtf16(n.native), n.wide) << hexOf(n.native);
    EXPECT_EQ(orvex::platform::fromNativeName(n.native), n.wide) << hexOf(n.native);
    EXPECT_EQ(hexOf(orvex::cli::utf16ToFileSystemName(n.wide)), hexOf(n.native));
    EXPECT_EQ(hexOf(orvex::platform::nativePath(n.wide)), hexOf(n.native));
  }
  // Lone surrogates that stand for no byte become U+FFFD both ways.
  for (const std::u16string& wide : {std::u16string{char16_t(0xD800)}, std::u16string{char16_t(0xDC7F)},
                                    std::u16string{u'x', char16_t(0xDBFF)}}) {
    // 0xD800 and the final 0xDBFF are high surrogates with no low one after them. 0xDC7F lies just
    // below 0xDC80, the lowest unit that can stand for a byte, since bytes under 0x80 are plain
    // ASCII. The bytes EF BF BD looked for next are U+FFFD in UTF-8.
    EXPECT_EQ(orvex::cli::utf16ToFileSystemName(wide), orvex::platform::nativePath(wide));
    EXPECT_NE(orvex::cli::utf16ToFileSystemName(wide).find("\xEF\xBF\xBD"), std::string::npos);
  }
}

// The name with a NUL inside is built with an explicit length of 3; without it the string would
// end after "a". For the tab, \x0B, \x0C, \x85 and U+2028 row only agreement with the library is
// asked, not a particular answer.
TEST(LibraryRules, NamesAreRefusedAsTheLibraryRefusesThem) {
  for (const std::u16string& name : {std::u16string(u"plain"), std::u16string(u""), std::u16string(u"a\nb"),
                                    std::u16string(u"a\rb"), std::u16string(u"\r\n"), std::u16string(u"a\0b", 3),
                                    std::u16string(u"tab\tand\x0B\x0C\x85\u2028"), std::u16string(u"caf\u00E9")})
    EXPECT_EQ(orvex::cli::nameCanBeStored(name), orvex::records::nameCanBeStored(name)) << ascii(name);
  // Agreement would also hold if both sides refused or accepted everything, so these two lines pin
  // one refusal and one acceptance.
  EXPECT_FALSE(orvex::cli::nameCanBeStored(u"a\rb"));
  EXPECT_TRUE(orvex::cli::nameCanBeStored(u"a\tb"));
}

// The table holds inputs only; the expected halves come from the library at run time, so a new
// path needs no answer beside it. Keep the paths ASCII: the library's UTF-16 results are narrowed
// unit by unit before they are compared.
TEST(LibraryRules, BatchPathSplitsAsTheLibrarySplits) {
  const char* const paths[] = {"*.*",          "dir/*.c",      "a/b/*.c|*.h", "a\\b/*.txt", "x|y/z",
                               "a/b|c/d/*.h",  "\"q/*.c",      "dir/",        "dir/\"*.c\"",  "",
                               "/abs/sub/?.x", "trailing|bar"};
  for (const char* path : paths) {
    const auto library = orvex::archive::splitBatchPath(orvex::test::u16(path));
    const auto tool = orvex::cli::splitBatchPath(path);
    EXPECT_EQ(tool.baseFolder, ascii(library.baseFolder)) << path;
    EXPECT_EQ(tool.pattern, ascii(library.pattern)) << path;
  }
}

// Lets the library's marker search read the same bytes in memory that the tool's search gets as a
// pointer and a length.
class BytesSource final : public orvex::records::RecordSource {
 public:
  explicit BytesSource(const orvex::test::Bytes& bytes) : bytes_(bytes) {}
  std::int64_t length() const noexcept override { return std::int64_t(bytes_.size()); }
  std::size_t readAt(std::int64_t offset, void* buffer, std::size_t size) noexcept override {
    if (offset < 0 || std::size_t(offset) >= bytes_.size()) return 0;
    // The check above puts the offset inside the bytes, so the subtraction cannot wrap. A read
    // over the end comes back short: 8 bytes asked for at offset 56 of 60 give 4.
    const std::size_t n = std::min(size, bytes_.size() - std::size_t(offset));
    std::memcpy(buffer, bytes_.data() + offset, n);
    return n;
  }

 private:
  // A reference, not a copy: the bytes must outlive the source, so do not construct one from a
  // temporary.
  const orvex::test::Bytes& bytes_;
};

TEST(LibraryRules, MarkerSearchFindsWhatTheLibraryFinds) {
  struct Case {
    std::size_t length;
    std::initializer_list<std::size_t> markersAt;
  };
  // Aligned, unaligned (ignored), two (the first wins), cut short by the end, none.
  const Case cases[] = {{64, {16}}, {64, {13}}, {64, {13, 40}}, {64, {24, 8}}, {60, {56}}, {40, {}}, {8, {0}}};
  for (const Case& c : cases) {
    orvex::test::Bytes bytes(c.length, 'x');
    // Planting stops at the end of the bytes: with length 60 and a marker at 56, only its first
    // four characters, "LZMA", fit. In the {24, 8} case the later offset is planted first, so the
    // order of writing does not decide which one wins.
    for (std::size_t at : c.markersAt)
      for (std::size_t i = 0; i < 8 && at + i < bytes.size(); ++i) bytes[at + i] = std::uint8_t("LZMA" "SFX!"[i]);
    BytesSource source(bytes);
    const auto library = orvex::records::findSfxBase(source);
    const auto tool = orvex::cli::findSfxMarker(bytes.data(), bytes.size());
    // Stops the test when only one side found a marker; otherwise `*library` could be read from an
    // empty optional.
    ASSERT_EQ(tool.has_value(), library.has_value()) << c.length;
    if (tool) {
      EXPECT_EQ(std::int64_t(*tool), *library) << c.length;
    }
  }
}

void put(const std::filesystem::path& file) { orvex::test::writeFile(file.string(), orvex::test::bytesOf("data")); }

// The count comes before the batch add and must name as many files as its callback is told of.
class CountingWalk : public orvex::test::ScratchFolder {
 protected:
  // Handed to the library as a plain function pointer with no context argument, which is why the
  // count lives in a static member. Other callback values are let through uncounted.
  static int32_t countCall(const char16_t*, int32_t value) {
    if (value == ORVEX_ADD_STARTING) ++calls_;
    return ORVEX_CALLBACK_GO_ON;
  }
  // The count starts from zero on each call, since `calls_` outlives a single walk. The archive is
  // created beside "tree" and not inside it, so it is not among the files walked. The library
  // calls take no handle, so each archive is closed before the next call creates another.
  std::uint64_t libraryCount(bool recursive) {
    calls_ = 0;
    EXPECT_NE(Orvex_DLL_Archive_Create(wide("archive.orvx").c_str()), ORVEX_OPEN_FAILED);
    Orvex_DLL_Archive_AddFiles(wide("tree/*.*").c_str(), recursive ? 1 : 0, 0, nullptr, &countCall);
    Orvex_DLL_Archive_Close();
    return calls_;
  }
  static inline std::uint64_t calls_ = 0;
};

constexpr int kFanLevels = 16;

// Builds each tree afresh and compares the tool's count with the library's callbacks, first for
// the top folder alone and then recursively.
TEST_F(CountingWalk, CountsWhatTheLibraryWalks) {
  namespace fs = std::filesystem;
  struct Tree {
    const char* what;
    // A plain function pointer, so the lambdas below must capture nothing; kFanLevels can be used
    // in one because it is a namespace-scope constant.
    void (*make)(const fs::path& tree);
  };
  const Tree trees[] = {
      {"flat with a dot-file", [](const fs::path& t) { put(t / "a"); put(t / ".hidden"); }},
      {"nested",
       [](const fs::path& t) {
         fs::create_directories(t / "s/u");
         put(t / "a");
         put(t / "s/b");
         put(t / "s/u/c");
       }},
      {"a link back to the top",
       [](const fs::path& t) {
         fs::create_directories(t / "s");
         put(t / "s/b");
         // The target is resolved from the folder holding the link, so s/up leads back to the
         // tree's top. A walk that followed it without noting where it had been would go round
         // through s/up/s/up.
         fs::create_directory_symlink("..", t / "s/up");
       }},
      {"links to a file, to nothing and to a sibling folder",
       [](const fs::path& t) {
         fs::create_directories(t / "x");
         put(t / "x/f");
         fs::create_symlink("x/f", t / "to-file");
         fs::create_symlink("missing", t / "dangling");
         fs::create_directory_symlink("x", t / "also-x");
       }},
      // Each folder holds a file and two links to the next: 2^16 paths, 16 folders.
      {"a fan of links",
       [](const fs::path& t) {
         auto level = [](int i) { return fs::path("d").concat(std::to_string(i)); };
         for (int i = 0; i < kFanLevels; ++i) {
           fs::create_directories(t / level(i));
           put(t / level(i) / "f");
           // The last folder has no next one to link to.
           if (i + 1 == kFanLevels) continue;
           // In d0 both links read "../d1": up to the tree, then down. They are made before d1
           // exists, which a symbolic link allows; the next round creates it.
           for (const char* link : {"a", "b"}) fs::create_directory_symlink(".." / level(i + 1), t / level(i) / link);
         }
       }},
  };
  for (const Tree& tree : trees) {
    std::error_code ec;
    // Clears the previous tree so that its files do not enter this count.
    fs::remove_all(dir_ / "tree", ec);
    fs::create_directories(dir_ / "tree");
    tree.make(dir_ / "tree");
    for (bool recursive : {false, true}) {
      orvex::cli::Tally tally;
      // A stop flag that stays 0, so the count runs to its end.
      static volatile std::sig_atomic_t noStop = 0;
      ASSERT_TRUE(orvex::cli::countFiles(path("tree"), recursive, orvex::cli::FileId{}, tally, noStop));
      EXPECT_EQ(tally.files, libraryCount(recursive)) << tree.what << (recursive ? ", recursive" : "");
      // In the fan, 16 folders give 16 files. If each of the 15 * 2 = 30 links adds at most one
      // more, the total is 46, within 3 * 16 = 48, while a walk along each path would count tens
      // of thousands.
      EXPECT_LE(tally.files, std::uint64_t(3 * kFanLevels)) << tree.what << ": each folder and each link is counted once";
    }
  }
}

}  // namespace
