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
    ar::close();
    ar::unload();
    pf::unload();
    current_ = nullptr;
    if (!HasFailure()) fs::remove_all(dir_);
  }

  std::string path(const char* name) const { return (dir_ / name).string(); }
  std::u16string archive() const {
    const std::string p = path("set.arc");
    return std::u16string(p.begin(), p.end());
  }

  // An archive of three entries with the second marked deleted, open for update.
  void openWithAMark() {
    ASSERT_TRUE(ar::create(archive()));
    for (const char16_t* name : {u"one", u"two", u"three"}) {
      const std::string data(200, char(name[0]));
      ASSERT_TRUE(ar::addBlock({reinterpret_cast<const std::uint8_t*>(data.data()), data.size()}, name, {}));
    }
    ASSERT_EQ(ar::close(), 1);
    ASSERT_TRUE(ar::openForUpdate(archive()));
    ASSERT_TRUE(ar::findFirst());
    ASSERT_TRUE(ar::findNext());
    ASSERT_TRUE(ar::deleteCurrent());
  }

  std::string temporaryFile() const {
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().string().ends_with(".~lzma~")) return e.path().string();
    return {};
  }

  static inline Contested* current_ = nullptr;
  fs::path dir_;
  bool hookRan_ = false;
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
  EXPECT_EQ(ar::close(), 1);
  EXPECT_TRUE(hookRan_);
  ASSERT_TRUE(ar::openForReading(archive()));
  ASSERT_TRUE(ar::findFirst());
  EXPECT_EQ(ar::currentInfo()->name, u"one");
  ASSERT_TRUE(ar::findNext());
  EXPECT_EQ(ar::currentInfo()->name, u"three");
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
