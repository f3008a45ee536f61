// tests/batch_add_test.cpp: Orvex_DLL_Archive_AddFiles as a host sees it: the folder walk and
// its order, the stored names of each path mode, the callback protocol, and the entries a walk
// meets on Linux (links, loops, FIFOs, unreadable folders). The tests that touch the callback
// protocol run with one thread and with workers reading ahead, which must not change anything.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>

#include "scratch_folder.h"

namespace {

using namespace orvex::test;

// What the callback saw, and how it answers.
struct CallbackLog {
  std::vector<std::pair<std::u16string, int32_t>> calls;
  int stopAtAfterCall = 0;  // the after-add call (counted from 1) that answers 1; 0 for none
  bool refuseBefore = false;  // answer 1 to every (path, 0) call, which must be ignored
};
CallbackLog gLog;

int32_t logCall(const char16_t* path, int32_t value) {
  gLog.calls.emplace_back(path, value);
  const bool before = gLog.calls.size() % 2 == 1;
  if (before) return gLog.refuseBefore ? 1 : 0;
  return int(gLog.calls.size() / 2) == gLog.stopAtAfterCall ? 1 : 0;
}

// The paths of the before-add calls, and the results of the after-add calls by path; checks
// that calls come in pairs (path, 0), (path, r).
std::vector<std::u16string> pathsSeen() {
  std::vector<std::u16string> paths;
  for (std::size_t i = 0; i < gLog.calls.size(); i += 2) {
    EXPECT_EQ(gLog.calls[i].second, 0) << narrow(gLog.calls[i].first);
    if (i + 1 < gLog.calls.size()) {
      EXPECT_EQ(gLog.calls[i + 1].first, gLog.calls[i].first);
    }
    paths.push_back(gLog.calls[i].first);
  }
  return paths;
}

std::map<std::string, int32_t> resultsByName() {
  std::map<std::string, int32_t> results;
  for (std::size_t i = 1; i < gLog.calls.size(); i += 2)
    results[std::filesystem::path(narrow(gLog.calls[i].first)).filename().string()] = gLog.calls[i].second;
  return results;
}

// The order a walk must give: the entries as readdir lists them, a subfolder's files where the
// subfolder stands among its parent's entries.
void readdirOrder(const std::string& folder, const std::u16string& prefix, bool recursive,
                  std::vector<std::u16string>& out) {
  DIR* dir = ::opendir(folder.c_str());
  ASSERT_NE(dir, nullptr) << folder;
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
  ::closedir(dir);
  for (const std::string& name : names) {
    struct stat st {};
    const bool isFolder = ::stat((folder + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (!isFolder) out.push_back(prefix + u16(name));
    else if (recursive && name != "." && name != "..") readdirOrder(folder + "/" + name, prefix + u16(name) + u"/", true, out);
  }
}

std::vector<std::u16string> sorted(std::vector<std::u16string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

class BatchAdd : public ScratchFolder {
 protected:
  void SetUp() override {
    ScratchFolder::SetUp();
    gLog = {};
  }
  void TearDown() override {
    Orvex_DLL_Archive_SetThreads(1);
    ScratchFolder::TearDown();
  }

  void put(const std::string& name, const Bytes& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path(name)).parent_path());
    writeFile(path(name), bytes);
  }
  void link(const std::string& target, const std::string& name) {
    std::filesystem::create_directories(std::filesystem::path(path(name)).parent_path());
    ASSERT_EQ(::symlink(target.c_str(), path(name).c_str()), 0) << name;
  }
  // Opens a fresh archive outside the folders the tests walk.
  void openArchive() { ASSERT_NE(Orvex_DLL_Archive_Create(wide("archive.orv").c_str()), 0); }

  int32_t addFiles(const std::u16string& pattern, int32_t recursive, int32_t pathMode,
                   const char16_t* password = nullptr) {
    return Orvex_DLL_Archive_AddFiles(pattern.c_str(), recursive, pathMode, password, logCall);
  }
};

// The same batch with one thread and with workers reading ahead.
class BatchAddThreads : public BatchAdd, public ::testing::WithParamInterface<int32_t> {
 protected:
  void SetUp() override {
    BatchAdd::SetUp();
    Orvex_DLL_Archive_SetThreads(GetParam());
  }
};

TEST_F(BatchAdd, WalksDepthFirstInDirectoryOrder) {
  for (const char* name : {"tree/a.txt", "tree/z.txt", "tree/.hidden", "tree/README", "tree/sub/b.txt",
                           "tree/sub/x.dat", "tree/sub/deeper/c.txt", "tree/b.txt/inner.txt", "tree/other/d.txt"})
    put(name, sampleText(300, std::uint32_t(std::strlen(name))));
  makeFolder("tree/empty");
  const std::u16string tree = wide("tree") + u"/";
  auto expected = [&](bool recursive, bool onlyTxt) {
    std::vector<std::u16string> order;
    readdirOrder(path("tree"), tree, recursive, order);
    if (onlyTxt)
      std::erase_if(order, [](const std::u16string& p) { return !p.ends_with(u".txt"); });
    return order;
  };
  openArchive();

  // Every file of the tree, dot-files included, and no folder.
  EXPECT_EQ(addFiles(tree + u"*.*", 1, 1), 9);
  const std::vector<std::u16string> all = expected(true, false);
  EXPECT_EQ(pathsSeen(), all);
  EXPECT_EQ(listNames(), all);
  std::vector<std::u16string> relative;
  for (const auto& p : all) relative.push_back(p.substr(tree.size()));
  EXPECT_EQ(sorted(relative), sorted({u".hidden", u"README", u"a.txt", u"b.txt/inner.txt", u"other/d.txt",
                                      u"sub/b.txt", u"sub/deeper/c.txt", u"sub/x.dat", u"z.txt"}));

  // A pattern limits files, never which folders are walked; without recursion only the top.
  gLog = {};
  EXPECT_EQ(addFiles(tree + u"*.txt", 1, 1), 6);
  EXPECT_EQ(pathsSeen(), expected(true, true));
  gLog = {};
  EXPECT_EQ(addFiles(tree + u"*.txt", 0, 1), 2);
  EXPECT_EQ(pathsSeen(), expected(false, true));
}

struct NameCase {
  int32_t pathMode;
  const char* separator;  // between the folder and the pattern
  std::vector<std::string> names;  // '%' stands for the folder as given
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << "pathMode " << c.pathMode << " after '" << c.separator << "'"; }

class BatchAddNames : public BatchAdd, public ::testing::WithParamInterface<NameCase> {};

TEST_P(BatchAddNames, StoredNameFollowsThePathMode) {
  const NameCase& c = GetParam();
  put("tree/a.txt", sampleText(200));
  put("tree/sub/b.txt", sampleText(200, 2));
  openArchive();
  EXPECT_EQ(addFiles(wide("tree") + u16(c.separator) + u"*.txt", 1, c.pathMode), 2);
  std::vector<std::u16string> want;
  for (std::string name : c.names) {
    if (name.front() == '%') name = path("tree") + name.substr(1);
    want.push_back(u16(name));
  }
  EXPECT_EQ(sorted(listNames()), sorted(want));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, BatchAddNames,
    ::testing::Values(NameCase{1, "/", {"%/a.txt", "%/sub/b.txt"}}, NameCase{2, "/", {"a.txt", "sub/b.txt"}},
                      NameCase{0, "/", {"a.txt", "b.txt"}}, NameCase{-1, "/", {"a.txt", "b.txt"}},
                      NameCase{7, "/", {"a.txt", "b.txt"}},
                      // A folder given with '\' keeps it; the walk adds '/' below it.
                      NameCase{1, "\\", {"%\\a.txt", "%\\sub/b.txt"}}, NameCase{2, "\\", {"a.txt", "sub/b.txt"}}));

TEST_F(BatchAdd, FolderlessPatternScansTheCurrentFolder) {
  put("here/a.txt", sampleText(200));
  put("here/b.dat", sampleText(200, 2));
  std::filesystem::current_path(path("here"));
  openArchive();
  EXPECT_EQ(addFiles(u"*.txt", 0, 1), 1);
  EXPECT_EQ(pathsSeen(), std::vector<std::u16string>{u"a.txt"});
  EXPECT_EQ(listNames(), std::vector<std::u16string>{u"a.txt"});
}

// What a callback that calls back into the library did: a Compress and a nested AddFiles
// before each add of the batch.
struct Reentry {
  std::u16string loose, nested;
  std::vector<int32_t> compressResults, nestedResults;
  std::vector<std::u16string> batchPaths;
};
Reentry gReentry;

int32_t reenter(const char16_t* path, int32_t value) {
  if (value != ORVEX_ADD_STARTING) return ORVEX_CALLBACK_GO_ON;
  gReentry.batchPaths.emplace_back(path);
  gReentry.compressResults.push_back(Orvex_DLL_Archive_Compress(gReentry.loose.c_str(), 1, nullptr));
  gReentry.nestedResults.push_back(Orvex_DLL_Archive_AddFiles(gReentry.nested.c_str(), 0, 1, nullptr, reenter));
  return ORVEX_CALLBACK_GO_ON;
}

TEST_P(BatchAddThreads, CallsFromTheCallbackKeepTheirOwnNamesAndLeaveTheBatchAlone) {
  put("in/a.txt", sampleText(800));
  put("in/b.txt", sampleText(900, 2));
  put("other/x.txt", sampleText(700, 3));
  put("other/y.txt", sampleText(600, 4));
  put("loose.txt", sampleText(500, 5));
  gReentry = {wide("loose.txt"), wide("other") + u"/*.*", {}, {}, {}};
  openArchive();
  // Full paths as names, so that a name taken from the batch would show.
  EXPECT_EQ(Orvex_DLL_Archive_AddFiles((wide("in") + u"/*.txt").c_str(), 0, 1, nullptr, reenter), 2);

  std::vector<std::u16string> order;
  readdirOrder(path("in"), wide("in") + u"/", false, order);
  EXPECT_EQ(gReentry.batchPaths, order);  // the nested call walked nothing and called back nothing
  EXPECT_EQ(gReentry.compressResults, (std::vector<int32_t>{ORVEX_ADD_PACKED, ORVEX_ADD_PACKED}));
  EXPECT_EQ(gReentry.nestedResults, (std::vector<int32_t>{0, 0}));
  EXPECT_EQ(listNames(), (std::vector<std::u16string>{gReentry.loose, order[0], gReentry.loose, order[1]}));

  // The refusal lasts only while a batch runs.
  EXPECT_EQ(Orvex_DLL_Archive_AddFiles(gReentry.nested.c_str(), 0, 1, nullptr, nullptr), 2);
}

// Every call that would close the batch's archive or open another, made from the callback.
struct SwitchCall {
  const char* what;
  intptr_t (*call)();
};
std::u16string gOtherArchive, gBatchArchive;
const SwitchCall kSwitchCalls[] = {
    {"Create", [] { return Orvex_DLL_Archive_Create(gOtherArchive.c_str()); }},
    {"Read", [] { return Orvex_DLL_Archive_Read(gBatchArchive.c_str()); }},
    {"Update", [] { return Orvex_DLL_Archive_Update(gBatchArchive.c_str()); }},
    {"CreateSFX", [] { return Orvex_DLL_Archive_CreateSFX(gOtherArchive.c_str()); }},
    {"ReadSFX", [] { return Orvex_DLL_Archive_ReadSFX(gBatchArchive.c_str()); }},
    {"UpdateSFX", [] { return Orvex_DLL_Archive_UpdateSFX(gBatchArchive.c_str()); }},
    {"Close", [] { return intptr_t(Orvex_DLL_Archive_Close()); }},
    {"DeleteRecord", [] {
       Orvex_DLL_Archive_FindFirst();
       return intptr_t(Orvex_DLL_Archive_DeleteRecord());
     }},
};
std::vector<std::pair<std::string, intptr_t>> gSwitchResults;

int32_t trySwitching(const char16_t*, int32_t) {
  for (const SwitchCall& c : kSwitchCalls) gSwitchResults.emplace_back(c.what, c.call());
  return ORVEX_CALLBACK_GO_ON;
}

TEST_P(BatchAddThreads, CallbackCannotCloseOrSwitchTheArchive) {
  put("in/a.txt", sampleText(800));
  put("in/b.txt", sampleText(900, 2));
  put("in/c.txt", sampleText(700, 3));
  gOtherArchive = wide("other.orv");
  gBatchArchive = wide("archive.orv");
  gSwitchResults.clear();
  openArchive();
  const Bytes first = sampleText(300, 9);
  ASSERT_GT(Orvex_DLL_Archive_CompressMem(first.data(), int32_t(first.size()), u"first", nullptr), 0);
  EXPECT_EQ(Orvex_DLL_Archive_AddFiles((wide("in") + u"/*.txt").c_str(), 0, 2, nullptr, trySwitching), 3);
  ASSERT_EQ(gSwitchResults.size(), 6 * std::size(kSwitchCalls));
  for (const auto& [what, result] : gSwitchResults) EXPECT_EQ(result, 0) << what;
  EXPECT_FALSE(std::filesystem::exists(path("other.orv")));

  // Every file went to the archive the batch started in, which is still open, nothing deleted.
  EXPECT_EQ(sorted(listNames()), (std::vector<std::u16string>{u"a.txt", u"b.txt", u"c.txt", u"first"}));
  ASSERT_EQ(Orvex_DLL_Archive_FindFirst(), 1);
  OrvexArchiveInfo info{};
  ASSERT_EQ(Orvex_DLL_Archive_GetArchiveInfo(&info), 1);
  EXPECT_FALSE(info.Flags & ORVEX_FLAG_DELETED);
  EXPECT_EQ(Orvex_DLL_Archive_Close(), 1);  // once the batch is over, Close works again
}

TEST_P(BatchAddThreads, CallbackSeesEachFileBeforeAndAfterItsAdd) {
  put("in/text.txt", sampleText(5000));
  put("in/noise.bin", randomBytes(3000));
  put("in/empty.txt", {});
  openArchive();
  for (bool refuseBefore : {false, true}) {
    SCOPED_TRACE(refuseBefore ? "answering 1 before each add" : "answering 0");
    gLog = {};
    gLog.refuseBefore = refuseBefore;  // the answer to (path, 0) is ignored
    EXPECT_EQ(addFiles(wide("in") + u"/*.*", 0, 0, u"secret"), 2);
    std::vector<std::u16string> order;
    readdirOrder(path("in"), wide("in") + u"/", false, order);
    EXPECT_EQ(pathsSeen(), order);
    EXPECT_EQ(resultsByName(), (std::map<std::string, int32_t>{{"text.txt", 1}, {"noise.bin", 2}, {"empty.txt", -2}}));
  }
  OrvexArchiveInfo info{};
  int records = 0;
  for (int found = Orvex_DLL_Archive_FindFirst(); found; found = Orvex_DLL_Archive_FindNext(), ++records) {
    ASSERT_EQ(Orvex_DLL_Archive_GetArchiveInfo(&info), 1);
    EXPECT_TRUE(info.Flags & ORVEX_FLAG_PASSWORD) << narrow(info.Name);
  }
  EXPECT_EQ(records, 4);
}

TEST_P(BatchAddThreads, NonZeroAnswerStopsTheBatchAndKeepsWhatWasAdded) {
  for (const char* name : {"in/1.txt", "in/2.txt", "in/3.txt"}) put(name, sampleText(2000, name[3]));
  std::vector<std::u16string> order;
  readdirOrder(path("in"), u"", false, order);
  for (int stopAt = 1; stopAt <= 3; ++stopAt) {
    SCOPED_TRACE(stopAt);
    openArchive();
    gLog = {};
    gLog.stopAtAfterCall = stopAt;
    EXPECT_EQ(addFiles(wide("in") + u"/*.txt", 0, 0), -1);
    EXPECT_EQ(gLog.calls.size(), std::size_t(2 * stopAt));
    // The archive stays open and holds exactly the files before the stop, whole.
    EXPECT_EQ(listNames(), std::vector<std::u16string>(order.begin(), order.begin() + stopAt));
    ASSERT_EQ(Orvex_DLL_Archive_Close(), 1);
    ASSERT_NE(Orvex_DLL_Archive_Read(wide("archive.orv").c_str()), 0);
    EXPECT_EQ(listNames().size(), std::size_t(stopAt));
  }
}

TEST_P(BatchAddThreads, OpenArchiveIsNotAddedToItself) {
  put("in/a.txt", sampleText(1000));
  ASSERT_NE(Orvex_DLL_Archive_Create(wide("in/self.orv").c_str()), 0);
  EXPECT_EQ(addFiles(wide("in") + u"/*.*", 0, 0), 1);
  EXPECT_EQ(resultsByName(), (std::map<std::string, int32_t>{{"a.txt", 1}, {"self.orv", -2}}));
  EXPECT_EQ(listNames(), std::vector<std::u16string>{u"a.txt"});
}

// A file whose stored name would hold LF or CR is refused with -2 and nothing written, in every
// path mode (a folder with such a name too); the other files go in.
TEST_P(BatchAddThreads, NamesWithALineBreakAreRefused) {
  put("in/n\r1", sampleText(100, 1));
  put("in/n\n2", sampleText(100, 2));
  put("in/ok", sampleText(100, 3));
  put("in/d\rx/f", sampleText(100, 4));
  for (const int32_t mode : {0, 1, 2}) {
    SCOPED_TRACE(mode);
    gLog = {};
    openArchive();
    const int32_t added = addFiles(wide("in") + u"/*.*", 1, mode);
    const std::map<std::string, int32_t> results = resultsByName();
    EXPECT_EQ(results.at("n\r1"), ORVEX_ADD_CANNOT_READ);
    EXPECT_EQ(results.at("n\n2"), ORVEX_ADD_CANNOT_READ);
    EXPECT_EQ(results.at("ok"), 1);
    // "d\rx/f" is stored as "f" with the file name alone, else with its folder.
    EXPECT_EQ(results.at("f"), mode == 0 ? 1 : ORVEX_ADD_CANNOT_READ);
    EXPECT_EQ(added, mode == 0 ? 2 : 1);
    for (const std::u16string& name : listNames())
      EXPECT_EQ(name.find_first_of(u"\r\n"), std::u16string::npos) << narrow(name);
    EXPECT_EQ(Orvex_DLL_Archive_Close(), 1);
  }
}

// 100000 asks for far more threads than a host can start: the batch takes no more than it has
// files, nor than a few per processor.
INSTANTIATE_TEST_SUITE_P(Threads, BatchAddThreads, ::testing::Values(1, 2, 100000));

TEST_F(BatchAdd, NothingToDoGivesZeroWithoutCallbacks) {
  put("in/a.txt", sampleText(100));
  // No archive open.
  EXPECT_EQ(addFiles(wide("in") + u"/*.*", 1, 0), 0);
  openArchive();
  // Nothing fits; an empty pattern; an empty or null path; a folder that is not there.
  EXPECT_EQ(addFiles(wide("in") + u"/*.none", 1, 0), 0);
  EXPECT_EQ(addFiles(wide("in") + u"/", 1, 0), 0);
  EXPECT_EQ(addFiles(u"", 1, 0), 0);
  EXPECT_EQ(Orvex_DLL_Archive_AddFiles(nullptr, 1, 0, nullptr, logCall), 0);
  EXPECT_EQ(addFiles(wide("missing") + u"/*.*", 1, 0), 0);
  EXPECT_TRUE(gLog.calls.empty());
  EXPECT_TRUE(listNames().empty());
  // A null callback means none.
  EXPECT_EQ(Orvex_DLL_Archive_AddFiles((wide("in") + u"/*.*").c_str(), 0, 0, nullptr, nullptr), 1);
}

TEST_F(BatchAdd, EachCallStartsAFreshList) {
  put("one/a.txt", sampleText(100));
  put("one/b.txt", sampleText(100, 2));
  put("two/c.txt", sampleText(100, 3));
  openArchive();
  EXPECT_EQ(addFiles(wide("one") + u"/*.txt", 0, 0), 2);
  gLog = {};
  EXPECT_EQ(addFiles(wide("two") + u"/*.txt", 0, 0), 1);
  EXPECT_EQ(pathsSeen(), std::vector<std::u16string>{wide("two") + u"/c.txt"});
  gLog = {};
  EXPECT_EQ(addFiles(wide("one") + u"/*.none", 0, 0), 0);
  EXPECT_TRUE(gLog.calls.empty());
  EXPECT_EQ(listNames().size(), 3u);
}

// The paths of the after-add calls that carried `result`, below `prefix`, sorted.
std::vector<std::u16string> pathsWithResult(int32_t result, const std::u16string& prefix) {
  std::vector<std::u16string> paths;
  for (std::size_t i = 1; i < gLog.calls.size(); i += 2)
    if (gLog.calls[i].second == result && gLog.calls[i].first.starts_with(prefix))
      paths.push_back(gLog.calls[i].first.substr(prefix.size()));
  return sorted(paths);
}

// A folder that a link leads to is stored under its own path, whichever of the two its parent
// lists first: the link is not followed, and the callback is told of it once, with -2; so is a
// link up to a folder that holds the tree. A link to a folder outside the tree is followed, once;
// of several, the one whose target is nearest the top of the file system, then the one nearest
// the top of the tree, then the first in byte order. The same tree is made in two orders, so that the folders list their entries in two
// orders (small folders list in the order their entries were made).
TEST_F(BatchAdd, LinkedFolderIsStoredUnderItsOwnPathWhateverTheListingOrder) {
  for (bool linksFirst : {true, false}) {
    SCOPED_TRACE(linksFirst ? "links made before their targets" : "links made after their targets");
    const std::string t = linksFirst ? "one/" : "two/";
    auto targets = [&] {
      for (const char* f : {"tree/b/f.txt", "tree/m/f.txt", "tree/y/f.txt", "tree/y/deep/g.txt", "tree/top.txt",
                            "outside/e.txt", "outside/in/h.txt"})
        put(t + f, sampleText(100, std::uint32_t(std::strlen(f))));
    };
    auto links = [&] {
      for (const char* target : {"b", "m", "y"}) {  // one named to sort before its target, one after
        link(target, t + "tree/0" + target);
        link(target, t + "tree/" + target + "0");
      }
      link("../m", t + "tree/b/to-m");         // to a sibling from below
      link("../y/deep", t + "tree/b/deep");    // to a folder further down another branch
      link(".", t + "tree/loop");              // the folder itself
      link("..", t + "tree/m/up");             // back to the top from below
      link("../..", t + "tree/m/top");         // further up, to the folder that holds the tree
      link("../outside", t + "tree/z-out");    // outside, followed
      link("../outside", t + "tree/zz-out");   // the same outside folder again
      link("../outside/in", t + "tree/0-in");  // a folder inside the one z-out reaches
      link("../tree", t + "outside/back");     // back into the tree from outside
      link(".", t + "outside/self");           // a loop outside
    };
    if (linksFirst) {
      links();
      targets();
    } else {
      targets();
      links();
    }
    openArchive();
    gLog = {};
    const std::u16string tree = wide(t + "tree") + u"/";
    EXPECT_EQ(addFiles(tree + u"*.*", 1, 2), 7);
    EXPECT_EQ(sorted(listNames()), sorted({u"b/f.txt", u"m/f.txt", u"y/f.txt", u"y/deep/g.txt", u"top.txt",
                                           u"z-out/e.txt", u"z-out/in/h.txt"}));
    EXPECT_EQ(pathsWithResult(-2, tree),
              sorted({u"0b", u"b0", u"0m", u"m0", u"0y", u"y0", u"b/to-m", u"b/deep", u"loop", u"m/up", u"m/top",
                      u"zz-out", u"0-in", u"z-out/back", u"z-out/self"}));
    EXPECT_EQ(gLog.calls.size(), 2u * (7 + 15));

    // Without recursion no folder is walked, and none is told.
    gLog = {};
    EXPECT_EQ(addFiles(tree + u"*.*", 0, 2), 1);
    EXPECT_EQ(pathsSeen(), std::vector<std::u16string>{tree + u"top.txt"});
    ASSERT_EQ(Orvex_DLL_Archive_Close(), 1);
  }
}

// A link to a file is that file; a link that leads back up is not followed.
TEST_F(BatchAdd, LinksAreNeverFollowedRoundALoop) {
  put("tree/a.txt", sampleText(100));
  put("tree/sub/s.txt", sampleText(100, 2));
  link(".", "tree/sub/deeper/here");
  link("../..", "tree/sub/deeper/top");
  link("a.txt", "tree/alias.txt");
  openArchive();
  EXPECT_EQ(addFiles(wide("tree") + u"/*.txt", 1, 2), 3);
  EXPECT_EQ(sorted(listNames()), sorted({u"a.txt", u"alias.txt", u"sub/s.txt"}));
  EXPECT_EQ(pathsWithResult(-2, wide("tree") + u"/"), sorted({u"sub/deeper/here", u"sub/deeper/top"}));
}

// Each folder is entered once however many links lead to it: a fan of 20 levels, each with two
// links to the next (2^20 paths), walks 20 folders and tells of each link that it does not follow
// once.
TEST_F(BatchAdd, FanOfLinksIsWalkedInLinearTime) {
  constexpr int kLevels = 20;
  for (int i = 0; i < kLevels; ++i) put("fan/d" + std::to_string(i) + "/f.txt", sampleText(50, std::uint32_t(i)));
  for (int i = 0; i + 1 < kLevels; ++i)
    for (const char* l : {"a", "b"}) link("../d" + std::to_string(i + 1), "fan/d" + std::to_string(i) + "/" + l);
  openArchive();
  gLog = {};
  EXPECT_EQ(addFiles(wide("fan/d0") + u"/*.txt", 1, 2), kLevels);
  EXPECT_LE(gLog.calls.size(), std::size_t(2 * (kLevels + kLevels - 1)));
}

// A file whose name is not UTF-8 is read (its path reaches the library losslessly) and stored
// as its own bytes under ORVEX_FLAG_UTF8_NAME: the name reads back as the path's U+DC00 + byte,
// which extracts to the same file name.
TEST_F(BatchAdd, NameThatIsNotUtf8IsStoredAsItsBytes) {
  put("tree/caf\xE9.txt", sampleText(100));
  put("tree/ok.txt", sampleText(100, 2));
  openArchive();
  EXPECT_EQ(addFiles(wide("tree") + u"/*.txt", 0, 2), 2);
  std::vector<std::u16string> names = sorted(listNames());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(names[0] == u"caf\xDCE9.txt");
  EXPECT_EQ(names[1], u"ok.txt");
  ASSERT_EQ(Orvex_DLL_Archive_FindFirst(), 1);
  OrvexArchiveInfo info{};
  do {
    ASSERT_EQ(Orvex_DLL_Archive_GetArchiveInfo(&info), 1);
  } while (std::u16string(info.Name) != names[0] && Orvex_DLL_Archive_FindNext() == 1);
  EXPECT_NE(info.Flags & ORVEX_FLAG_UTF8_NAME, 0u);
  const std::u16string out = wide("out") + u"/" + info.Name;
  ASSERT_EQ(Orvex_DLL_Archive_Extract(out.c_str(), nullptr), 1);
  EXPECT_EQ(readFile(path("out/caf\xE9.txt")), sampleText(100));
}

// A folder that exists but cannot be listed is reported, not passed over: its add fails with
// -2 and the callback says so. (A path past the system's limit is one that even root cannot list.)
TEST_F(BatchAdd, FolderThatCannotBeListedIsReported) {
  put("tree/a.txt", sampleText(100));
  // Made one level at a time, relative to the one before: the whole path is past the limit.
  const std::string level(200, 'd');
  std::vector<int> levels{::open(path("tree").c_str(), O_RDONLY | O_DIRECTORY)};
  for (std::size_t length = path("tree").size(); length < 4200; length += 201) {
    ASSERT_EQ(::mkdirat(levels.back(), level.c_str(), 0755), 0);
    levels.push_back(::openat(levels.back(), level.c_str(), O_RDONLY | O_DIRECTORY));
  }
  // Removed the same way at the end, which the fixture's removal by whole paths cannot.
  struct Cleanup {
    std::vector<int>& fds;
    const std::string& name;
    ~Cleanup() {
      for (std::size_t i = fds.size() - 1; i > 0; --i) {
        ::close(fds[i]);
        ::unlinkat(fds[i - 1], name.c_str(), AT_REMOVEDIR);
      }
      ::close(fds[0]);
    }
  } cleanup{levels, level};
  openArchive();
  gLog = {};
  EXPECT_EQ(addFiles(wide("tree") + u"/*.txt", 1, 2), 1);
  const auto results = resultsByName();
  EXPECT_EQ(results.at("a.txt"), 1);
  EXPECT_EQ(results.size(), 2u);
  bool reported = false;
  for (const auto& [name, result] : results) reported |= name != "a.txt" && result == -2;
  EXPECT_TRUE(reported);
}

TEST_F(BatchAdd, EntriesThatAreNoRegularFileGiveMinusTwo) {
  put("in/a.txt", sampleText(100));
  ASSERT_EQ(::mkfifo(path("in/pipe.txt").c_str(), 0644), 0);
  link("nowhere", "in/dangling.txt");
  openArchive();
  EXPECT_EQ(addFiles(wide("in") + u"/*.txt", 0, 0), 1);
  EXPECT_EQ(resultsByName(), (std::map<std::string, int32_t>{{"a.txt", 1}, {"pipe.txt", -2}, {"dangling.txt", -2}}));
}

TEST_F(BatchAdd, UnreadableFolderIsReportedAndAddsNothing) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  put("tree/a.txt", sampleText(100));
  put("tree/locked/x.txt", sampleText(100, 2));
  ASSERT_EQ(::chmod(path("tree/locked").c_str(), 0), 0);
  openArchive();
  EXPECT_EQ(addFiles(wide("tree") + u"/*.txt", 1, 2), 1);
  EXPECT_EQ(listNames(), std::vector<std::u16string>{u"a.txt"});
  gLog = {};
  EXPECT_EQ(addFiles(wide("tree/locked") + u"/*.txt", 1, 2), 0);
  EXPECT_EQ(resultsByName(), (std::map<std::string, int32_t>{{"locked", -2}}));
}

}  // namespace
