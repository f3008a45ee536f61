// tests/name_filter_test.cpp: the batch add's name filter and path split. The filter compares
// stem with stem and extension with extension, lower-cased, equal or by a walk that never
// backtracks; the rows below pin the walk's quirks as well as the ordinary cases.
#include <gtest/gtest.h>

#include <string>

#include "archive/name_filter.h"
#include "platform/platform.h"

namespace {

using orvex::archive::NameFilter;
using orvex::archive::splitBatchPath;

std::string show(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? char(c) : '?';
  return out;
}

struct MatchCase {
  const char16_t* pattern;
  const char16_t* name;
  bool fits;
};

const MatchCase kMatch[] = {
    // '*.*' takes every name, '*' only names without an extension.
    {u"*.*", u"README", true},
    {u"*.*", u".profile", true},
    {u"*.*", u"a.tar.gz", true},
    {u"*", u"README", true},
    {u"*", u"a.", true},
    {u"*", u"a.txt", false},
    {u"*", u".profile", false},
    {u".*", u".profile", true},
    {u".*", u"a.txt", false},
    {u"", u"a", false},
    // An extension against the part after the last dot, without regard to case.
    {u"*.txt", u"a.txt", true},
    {u"*.txt", u"A.TXT", true},
    {u"*.TXT", u"a.txt", true},
    {u"*.txt", u"x.y.txt", true},
    {u"*.txt", u".txt", true},
    {u"*.txt", u"txt", false},
    {u"*.txt", u"a.txt2", false},
    {u"*.txt", u"a.txt.bak", false},
    // A star at the end takes the rest, even nothing.
    {u"data*.txt", u"data.txt", true},
    {u"data*.txt", u"data01.txt", true},
    {u"data*.txt", u"mydata.txt", false},
    {u"data*.txt", u"dat.txt", false},
    // '?' takes exactly one character.
    {u"a?c.txt", u"abc.txt", true},
    {u"a?c.txt", u"ac.txt", false},
    {u"a?c.txt", u"abbc.txt", false},
    {u"?.txt", u".txt", false},
    {u"*.?", u"a.c", true},
    {u"*.?", u"a.cc", false},
    {u"*.?", u"a", false},
    // '|' starts an alternative; a '|' reached with text left does nothing, so 'ch' fits 'c|h'.
    {u"*.c|h", u"x.c", true},
    {u"*.c|h", u"x.h", true},
    {u"*.c|h", u"x.ch", true},
    {u"*.c|h", u"x.cpp", false},
    {u"*.c|h", u"x.hh", false},
    {u"*.c|h", u"x", false},
    {u"*.txt|doc", u"a.doc", true},
    {u"a|b*.txt", u"a.txt", true},
    {u"a|b*.txt", u"b.txt", true},
    {u"a|b*.txt", u"bob.txt", true},
    {u"a|b*.txt", u"ab.txt", true},
    {u"a|b*.txt", u"ax.txt", false},
    {u"a|b*.txt", u"c.txt", false},
    {u"*x|ab.txt", u"ab.txt", true},  // the failed star of the first alternative is forgotten
    // A star before a literal takes at least one character and stops at the first occurrence.
    {u"*a.txt", u"ba.txt", true},
    {u"*a.txt", u"aa.txt", true},
    {u"*a.txt", u"a.txt", false},
    {u"*a.txt", u"banana.txt", false},
    {u"d*a.txt", u"data.txt", true},
    {u"d*a.txt", u"da.txt", false},
    {u"b*na.txt", u"banana.txt", false},
    // Equal parts fit before any walk: the walk alone would refuse a literal '|'.
    {u"a|b.txt", u"a|b.txt", true},
    {u"a|b.txt", u"A|B.TXT", true},
    // Letters beyond ASCII fold too; accents do not go away.
    {u"\u00C9t\u00E9.txt", u"\u00E9T\u00C9.TXT", true},
    {u"\u00C9*.txt", u"\u00E9cole.txt", true},
    {u"*.\u00C9", u"a.\u00E9", true},
    {u"\u03A3*.txt", u"\u03C3\u03BF\u03C6.TXT", true},
    {u"\u0414?.txt", u"\u0434a.txt", true},
    {u"\u00E9*.txt", u"ecole.txt", false},
};

void PrintTo(const MatchCase& c, std::ostream* os) { *os << show(c.pattern) << " ~ " << show(c.name); }

class NameFilterFits : public ::testing::TestWithParam<MatchCase> {
 protected:
  // The filter folds case with the locale object that the library's load step makes.
  static void SetUpTestSuite() { orvex::platform::load(); }
};

TEST_P(NameFilterFits, AsTheWalkSays) {
  const MatchCase& c = GetParam();
  EXPECT_EQ(NameFilter(c.pattern).fits(c.name), c.fits) << show(c.pattern) << " ~ " << show(c.name);
}

INSTANTIATE_TEST_SUITE_P(Patterns, NameFilterFits, ::testing::ValuesIn(kMatch));

struct SplitCase {
  const char16_t* path;
  const char16_t* baseFolder;
  const char16_t* pattern;
};

const SplitCase kSplit[] = {
    {u"C:\\data\\*.txt", u"C:\\data\\", u"*.txt"},
    {u"dir/sub/*.c|h", u"dir/sub/", u"*.c|h"},
    {u"a\\b/c\\*.txt", u"a\\b/c\\", u"*.txt"},
    // Double quotes: a leading one is skipped, and one ends the pattern.
    {u"\"dir/*.txt\"", u"dir/", u"*.txt"},
    {u"\"my dir/*.txt", u"my dir/", u"*.txt"},
    {u"dir/\"*.txt\"", u"dir/", u"*.txt"},
    {u"dir/*.t\"xt", u"dir/", u"*.t"},
    // The folder ends at the last separator before the first '|'; the pattern starts after the
    // last separator of all.
    {u"src/*.c|inc/*.h", u"src/", u"*.h"},
    {u"*.c|a/b", u"", u"b"},
    // No separator: the current folder. A trailing separator or nothing: an empty pattern.
    {u"*.txt", u"", u"*.txt"},
    {u"dir/", u"dir/", u""},
    {u"dir\\", u"dir\\", u""},
    {u"", u"", u""},
    {u"\"", u"", u""},
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << show(c.path); }

class BatchPathSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(BatchPathSplit, FolderAndPattern) {
  const SplitCase& c = GetParam();
  const auto split = splitBatchPath(c.path);
  EXPECT_EQ(show(split.baseFolder), show(c.baseFolder)) << show(c.path);
  EXPECT_EQ(show(split.pattern), show(c.pattern)) << show(c.path);
}

INSTANTIATE_TEST_SUITE_P(Paths, BatchPathSplit, ::testing::ValuesIn(kSplit));

}  // namespace
