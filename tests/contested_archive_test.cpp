// tests/contested_archive_test.cpp: an archive that another opener contests while compaction puts
// its new file in place. The test hooks of the platform layer stop the compaction, or an open,
// between two system calls, so every interleaving runs the same way each time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "archive/archive.h"
#include "platform/platform.h"

namespace fs = std::filesystem;
namespace pf = orvex::platform;
namespace ar = orvex::archive;

namespace {

// The hooks are plain functions; they reach the running test through `current_`.
class Contested : public ::testing::Test {
 public:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "orvex-contested-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    pf::load();
    ar::load();
    current_ = this;
  }
  void TearDown() override {
    pf::testHooks() = {};
    ar::close(ar::state());
    ar::unload();
    pf::unload();
    current_ = nullptr;
    if (!HasFailure()) fs::remove_all(dir_);
  }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // An archive of three entries with the second marked deleted, open for update.
  void openWithAMark(const std::string& name = "set.arc") {
    ASSERT_TRUE(ar::create(ar::state(), path(name)));
    for (const char16_t* entry : {u"one", u"two", u"three"}) {
      const std::string data(200, char(entry[0]));
      ASSERT_TRUE(ar::addBlock(ar::state(), {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()}, entry, {}));
    }
    ASSERT_EQ(ar::close(ar::state()), 1);
    ASSERT_TRUE(ar::openForUpdate(ar::state(), path(name)));
    ASSERT_TRUE(ar::findFirst(ar::state()));
    ASSERT_TRUE(ar::findNext(ar::state()));
    ASSERT_TRUE(ar::deleteCurrent(ar::state()));
  }

  std::string temporaryFile(const std::string& folder = "") const {
    for (const auto& e : fs::directory_iterator(dir_ / folder))
      if (e.path().string().ends_with(".~lzma~")) return e.path().string();
    return {};
  }

  // The names of the entries of the archive at `name`, read afresh.
  std::vector<std::u16string> entries(const std::string& name) {
    std::vector<std::u16string> names;
    if (!ar::openForReading(ar::state(), path(name))) return names;
    for (bool found = ar::findFirst(ar::state()); found; found = ar::findNext(ar::state()))
      names.push_back(ar::currentInfo(ar::state())->name);
    ar::close(ar::state());
    return names;
  }

  static std::string contents(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static void put(const std::string& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

  static inline Contested* current_ = nullptr;
  fs::path dir_;
  bool hookRan_ = false;
  std::string seenTemporary_;  // the temporary file's name as the hook found it
  std::string markedBytes_;    // the archive as it was, its mark included, before Close
};

// While compaction replaces the archive, no other opener gets either file, and the new one is
// this process's alone (mode 0600) until it is complete.
TEST_F(Contested, CompactionHoldsItsLocksThroughTheRename) {
  openWithAMark();
  pf::testHooks().beforeReplace = [] {
    Contested& t = *current_;
    t.hookRan_ = true;
    const std::string temp = t.temporaryFile();
    ASSERT_FALSE(temp.empty());
    struct stat st {};
    ASSERT_EQ(::lstat(temp.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    for (const std::string& p : {t.path("set.arc"), temp}) {
      for (pf::OpenMode mode : {pf::OpenMode::Update, pf::OpenMode::Read}) {
        errno = 0;
        EXPECT_FALSE(pf::File::open(p, mode)) << p;
        EXPECT_EQ(errno, EBUSY) << p;
      }
    }
  };
  EXPECT_EQ(ar::close(ar::state()), 1);
  EXPECT_TRUE(hookRan_);
  ASSERT_TRUE(ar::openForReading(ar::state(), path("set.arc")));
  ASSERT_TRUE(ar::findFirst(ar::state()));
  EXPECT_EQ(ar::currentInfo(ar::state())->name, u"one");
  ASSERT_TRUE(ar::findNext(ar::state()));
  EXPECT_EQ(ar::currentInfo(ar::state())->name, u"three");
}

// What another program does to the archive's folder while a compaction in it waits to rename its
// new file over the archive: the compaction must replace the archive it locked, in the folder it
// opened, or nothing at all. The archive lies in "sub", a folder that other users may write to.
struct Interference {
  const char* label;
  void (*before)(Contested& t);     // before Close; may be null
  void (*atReplace)(Contested& t);  // at the point before the rename
  bool replaced;                    // what Close gives
  void (*check)(Contested& t);
};

void PrintTo(const Interference& c, std::ostream* os) { *os << c.label; }

const std::vector<std::u16string> kCompacted{u"one", u"three"};

const Interference kInterference[] = {
    // The folder is renamed and a link to another folder put in its place, where a file of the
    // archive's name lies (another user's, root's) and the temporary file's name is taken by the
    // intruder's own bytes. By its path the rename would put the intruder's file over the other
    // file; in the folder that was opened, it replaces the archive where it now lies.
    {"FolderSwappedForALink", nullptr,
     [](Contested& t) {
       const std::string temp = fs::path(t.temporaryFile("sub")).filename().string();
       ASSERT_EQ(::rename(t.path("sub").c_str(), t.path("sub.old").c_str()), 0);
       ASSERT_EQ(::mkdir(t.path("other").c_str(), 0755), 0);
       Contested::put(t.path("other/set.arc"), "a file of the same name elsewhere");
       Contested::put(t.path("other/" + temp), "the intruder's bytes");
       ASSERT_EQ(::symlink("other", t.path("sub").c_str()), 0);
     },
     true,
     [](Contested& t) {
       EXPECT_EQ(Contested::contents(t.path("other/set.arc")), "a file of the same name elsewhere");
       EXPECT_EQ(t.entries("sub.old/set.arc"), kCompacted);
       EXPECT_EQ(t.temporaryFile("sub.old"), "");
     }},
    // The archive is moved away and another file renamed onto its name: both stay as they are,
    // and the compaction fails.
    {"FileRenamedOntoTheArchivesName", nullptr,
     [](Contested& t) {
       ASSERT_EQ(::rename(t.path("sub/set.arc").c_str(), t.path("sub/set.arc.moved").c_str()), 0);
       Contested::put(t.path("sub/intruder"), "another program's file");
       ASSERT_EQ(::rename(t.path("sub/intruder").c_str(), t.path("sub/set.arc").c_str()), 0);
     },
     false,
     [](Contested& t) {
       EXPECT_EQ(Contested::contents(t.path("sub/set.arc")), "another program's file");
       EXPECT_EQ(Contested::contents(t.path("sub/set.arc.moved")), t.markedBytes_);
       EXPECT_EQ(t.temporaryFile("sub"), "");
     }},
    // The new file is moved off its name and another file put there: that file never takes the
    // archive's place.
    {"FileRenamedOntoTheTemporaryName", nullptr,
     [](Contested& t) {
       const std::string temp = t.temporaryFile("sub");
       ASSERT_EQ(::rename(temp.c_str(), t.path("sub/kept-aside").c_str()), 0);
       Contested::put(temp, "the intruder's bytes");
     },
     false,
     [](Contested& t) {
       EXPECT_EQ(Contested::contents(t.path("sub/set.arc")), t.markedBytes_);
       EXPECT_EQ(Contested::contents(t.temporaryFile("sub")), "the intruder's bytes");
     }},
    // Whoever saw the name of one compaction's temporary file and planted something there does
    // not block the next compaction of the same archive: its name is another.
    {"TemporaryNamePlantedAhead",
     [](Contested& t) {
       // One compaction first, to learn the name it used.
       t.seenTemporary_.clear();
       pf::testHooks().beforeReplace = [] {
         Contested::current_->seenTemporary_ = fs::path(Contested::current_->temporaryFile("sub")).filename().string();
       };
       ASSERT_EQ(ar::close(ar::state()), 1);
       ASSERT_FALSE(t.seenTemporary_.empty());
       ASSERT_EQ(::symlink("../victim", t.path("sub/" + t.seenTemporary_).c_str()), 0);
       fs::remove(t.path("sub/set.arc"));
       t.openWithAMark("sub/set.arc");
       t.markedBytes_ = Contested::contents(t.path("sub/set.arc"));
     },
     [](Contested& t) { EXPECT_NE(fs::path(t.temporaryFile("sub")).filename().string(), ""); },
     true,
     [](Contested& t) {
       EXPECT_EQ(t.entries("sub/set.arc"), kCompacted);
       EXPECT_EQ(Contested::contents(t.path("victim")), "a file the link points at");
       struct stat st {};
       EXPECT_EQ(::lstat(t.path("sub/" + t.seenTemporary_).c_str(), &st), 0);
       EXPECT_TRUE(S_ISLNK(st.st_mode));
     }},
};

class ContestedBeforeTheRename : public Contested, public ::testing::WithParamInterface<Interference> {};

TEST_P(ContestedBeforeTheRename, ReplacesOnlyTheLockedArchiveInItsFolder) {
  const Interference& c = GetParam();
  ASSERT_EQ(::mkdir(path("sub").c_str(), 0777), 0);
  put(path("victim"), "a file the link points at");
  openWithAMark("sub/set.arc");
  markedBytes_ = contents(path("sub/set.arc"));
  if (c.before) c.before(*this);
  static void (*atReplace)(Contested&);
  atReplace = c.atReplace;
  pf::testHooks().beforeReplace = [] {
    current_->hookRan_ = true;
    atReplace(*current_);
  };
  EXPECT_EQ(ar::close(ar::state()), c.replaced);
  EXPECT_TRUE(hookRan_);
  pf::testHooks() = {};
  c.check(*this);
}

INSTANTIATE_TEST_SUITE_P(Interferences, ContestedBeforeTheRename, ::testing::ValuesIn(kInterference),
                         [](const auto& p) { return std::string(p.param.label); });

// Two compactions of the same archive draw two names for their temporary files.
TEST_F(Contested, TemporaryNamesAreNotRepeated) {
  std::vector<std::string> names;
  for (int i = 0; i < 2; ++i) {
    openWithAMark();
    pf::testHooks().beforeReplace = [] {
      current_->seenTemporary_ = fs::path(current_->temporaryFile()).filename().string();
    };
    ASSERT_EQ(ar::close(ar::state()), 1);
    names.push_back(seenTemporary_);
    fs::remove(path("set.arc"));
  }
  EXPECT_NE(names[0], names[1]);
  // "<archive>.<16 hexadecimal digits>.~lzma~"
  for (const std::string& name : names) {
    ASSERT_EQ(name.size(), 8 + 16 + 7) << name;
    EXPECT_TRUE(name.starts_with("set.arc.") && name.ends_with(".~lzma~")) << name;
    EXPECT_EQ(name.find_first_not_of("0123456789ABCDEF", 8), 8u + 16) << name;
  }
}

// An opener that locked the file a rename has just replaced (it opened the path before the
// rename and locked after the compaction let go) opens the path again and gets the new file.
TEST_F(Contested, OpenerOfAReplacedFileOpensItAgain) {
  std::ofstream(path("set.arc")) << "old";
  std::ofstream(path("new")) << "the new file";
  pf::testHooks().beforeLock = [](const std::string& p) {
    Contested& t = *current_;
    if (t.hookRan_) return;
    t.hookRan_ = true;
    ASSERT_EQ(::rename(t.path("new").c_str(), p.c_str()), 0);
  };
  auto file = pf::File::open(path("set.arc"), pf::OpenMode::Update);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->length(), 12);
  struct stat open {}, named {};
  ASSERT_EQ(::fstat(file->descriptor(), &open), 0);
  ASSERT_EQ(::stat(path("set.arc").c_str(), &named), 0);
  EXPECT_EQ(open.st_ino, named.st_ino);
}

// A path that is replaced again on the second try fails the open, with a cause of its own.
TEST_F(Contested, PathReplacedOnEveryTryFailsTheOpen) {
  std::ofstream(path("set.arc")) << "old";
  pf::testHooks().beforeLock = [](const std::string& p) {
    const std::string other = p + ".other";
    std::ofstream(other) << "another";
    ASSERT_EQ(::rename(other.c_str(), p.c_str()), 0);
  };
  for (pf::OpenMode mode : {pf::OpenMode::Read, pf::OpenMode::Update, pf::OpenMode::Create}) {
    errno = 0;
    EXPECT_FALSE(pf::File::open(path("set.arc"), mode));
    EXPECT_EQ(errno, ESTALE);
  }
}

}  // namespace
