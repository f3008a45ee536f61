// tests/handle_extract_test.cpp: extraction below a folder descriptor through the handle
// interface: the path a stored name stands for, one table of names and of what lies in the way
// (planted links to a folder and to a file, "..", absolute names, existing, read-only and equal
// files, a folder of that name), the attribute word and the umask on the file's mode, restore
// failures that write nothing, and a write that fails half-way never leaving a part of the file
// under its name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "orvex/orvex_archive.h"
#include "scratch_folder.h"
#include "test_support.h"

using namespace orvex::test;
namespace fs = std::filesystem;

namespace {

std::string contentOf(const std::string& path) {
  const Bytes b = readFile(path);
  return std::string(b.begin(), b.end());
}

bool isLink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

class HandleExtract : public ScratchFolder {
 protected:
  void SetUp() override {
    ScratchFolder::SetUp();
    makeFolder("out");
    makeFolder("outside");
    writeFile(path("outside/target.txt"), bytesOf("outside"));
    fs::create_directory_symlink(path("outside"), path("out/lnk"));
    fs::create_symlink(path("outside/target.txt"), path("out/flink"));
    writeFile(path("out/old.txt"), bytesOf("old"));
    writeFile(path("out/ro.txt"), bytesOf("read only"));
    ::chmod(path("out/ro.txt").c_str(), 0444);
    writeFile(path("out/same.txt"), bytesOf("new bytes"));
    makeFolder("out/dirthere");
    out_ = ::open(path("out").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(out_, 0);
  }
  void TearDown() override {
    if (out_ >= 0) ::close(out_);
    ScratchFolder::TearDown();
  }
  int out_ = -1;
};

TEST(HandleExtractPath, NamesBecomePathsBelowTheFolderOrAreRefused) {
  const unsigned safe = ORVEX_EXTRACT_SAFE;
  struct Case {
    const char* name;
    unsigned flags;
    orvex_result result;
    const char* pathOrWhy;  // the path, or words of the refusal
  } cases[] = {
      {"a/b.txt", safe, ORVEX_OK, "a/b.txt"},
      {"a\\b.txt", safe, ORVEX_OK, "a/b.txt"},
      {"./a//./b.txt", safe, ORVEX_OK, "a/b.txt"},
      {"../evil", safe, ORVEX_UNSAFE_NAME, "'..' component"},
      {"a\\..\\b", safe, ORVEX_UNSAFE_NAME, "'..' component"},
      {"a/../b", ORVEX_EXTRACT_WHOLE, ORVEX_OK, "a/../b"},
      {"/etc/evil", safe, ORVEX_UNSAFE_NAME, "absolute path"},
      {"\\evil", safe, ORVEX_UNSAFE_NAME, "absolute path"},
      {"/tmp/x", ORVEX_EXTRACT_NO_DOTDOT, ORVEX_OK, "/tmp/x"},
      {"", safe, ORVEX_UNSAFE_NAME, "no name"},
      {"sub/", safe, ORVEX_UNSAFE_NAME, "ends with a separator"},
      {"./.", safe, ORVEX_UNSAFE_NAME, "names no file"},
      {"a/..", ORVEX_EXTRACT_WHOLE, ORVEX_UNSAFE_NAME, "names no file"},
      {"lf\nname", safe, ORVEX_UNSAFE_NAME, "line feed"},
      {"cr\rname", safe, ORVEX_UNSAFE_NAME, "carriage return"},
  };
  for (const Case& c : cases) {
    char out[64] = "untouched";
    EXPECT_EQ(orvex_extract_path(c.name, c.flags, out, sizeof out), c.result) << c.name;
    if (c.result == ORVEX_OK) {
      EXPECT_STREQ(out, c.pathOrWhy) << c.name;
    } else {
      EXPECT_NE(std::string(orvex_archive_last_error(nullptr)).find(c.pathOrWhy), std::string::npos)
          << c.name << ": " << orvex_archive_last_error(nullptr);
    }
  }
  char small[4];
  EXPECT_EQ(orvex_extract_path("abcd", ORVEX_EXTRACT_SAFE, small, sizeof small), ORVEX_TOO_SMALL);
  EXPECT_EQ(orvex_extract_path("a", 0x80000000u, small, sizeof small), ORVEX_INVALID_ARGUMENT);
}

// Each name written with the bytes "new bytes" into a folder where links, files and a folder lie
// in wait; nothing outside the folder changes unless links are allowed to be followed.
TEST_F(HandleExtract, NamesAndWhatLiesInTheWay) {
  const unsigned safe = ORVEX_EXTRACT_SAFE;
  struct Case {
    const char* name;
    unsigned flags;
    orvex_result result;
    const char* file;     // below out/: what holds the bytes afterwards (or keeps its own)
    const char* content;  // what that file holds afterwards
    const char* words;    // in the message of a failure
  } cases[] = {
      {"a/b/c.txt", safe, ORVEX_OK, "a/b/c.txt", "new bytes", ""},
      {"lnk/escape.txt", safe, ORVEX_UNSAFE_NAME, nullptr, nullptr, "refused: 'lnk' is a symbolic link"},
      {"lnk/deeper/escape.txt", safe, ORVEX_UNSAFE_NAME, nullptr, nullptr, "'lnk' is a symbolic link"},
      {"../outside/escape.txt", safe, ORVEX_UNSAFE_NAME, nullptr, nullptr, "'..' component"},
      {"flink", safe, ORVEX_OK, "flink", "new bytes", ""},  // the link replaced, its target kept
      {"old.txt", safe | ORVEX_EXTRACT_NO_OVERWRITE, ORVEX_EXISTS, "old.txt", "old", "exists"},
      {"old.txt", safe, ORVEX_OK, "old.txt", "new bytes", ""},
      {"ro.txt", safe, ORVEX_READ_ONLY, "ro.txt", "read only", "a read-only file of that name exists"},
      {"ro.txt", safe | ORVEX_EXTRACT_NO_OVERWRITE, ORVEX_READ_ONLY, "ro.txt", "read only", "read-only"},
      {"dirthere", safe, ORVEX_IO, nullptr, nullptr, "a folder of that name is in the way"},
      {"same.txt", safe | ORVEX_EXTRACT_KEEP_SAME | ORVEX_EXTRACT_NO_OVERWRITE, ORVEX_UNCHANGED, "same.txt",
       "new bytes", ""},
      {"in/place.txt", ORVEX_EXTRACT_NO_LINKS | ORVEX_EXTRACT_NO_DOTDOT | ORVEX_EXTRACT_NO_ABSOLUTE, ORVEX_OK,
       "in/place.txt", "new bytes", ""},
      {"d/x.txt", safe | ORVEX_EXTRACT_DURABLE, ORVEX_OK, "d/x.txt", "new bytes", ""},
  };
  const std::string data = "new bytes";
  for (const Case& c : cases) {
    struct stat before {};
    const bool had = c.file && ::lstat(path(std::string("out/") + c.file).c_str(), &before) == 0;
    const orvex_result r = orvex_extract_block(out_, c.name, data.data(), data.size(), 0x20, c.flags);
    const std::string message = orvex_archive_last_error(nullptr);
    EXPECT_EQ(r, c.result) << c.name << ": " << message;
    EXPECT_NE(message.find(c.words), std::string::npos) << c.name << ": " << message;
    if (c.file) {
      const std::string file = path(std::string("out/") + c.file);
      EXPECT_EQ(contentOf(file), c.content) << c.name;
      EXPECT_FALSE(isLink(file)) << c.name;
      struct stat after {};
      ASSERT_EQ(::lstat(file.c_str(), &after), 0);
      if (r == ORVEX_UNCHANGED) {
        EXPECT_TRUE(had && after.st_ino == before.st_ino) << "a same file was rewritten";
      }
    }
    EXPECT_EQ(contentOf(path("outside/target.txt")), "outside") << c.name;
    EXPECT_EQ(folderContents("outside"), std::vector<std::string>{"target.txt"}) << c.name;
  }
  EXPECT_TRUE(isLink(path("out/lnk")));
  // No temporary file stays behind.
  for (const auto& e : fs::recursive_directory_iterator(path("out"), fs::directory_options::none))
    EXPECT_EQ(e.path().filename().string().find(".orvex"), std::string::npos) << e.path();
  // Links followed when the caller asks for it: the planted folder link leads outside.
  EXPECT_EQ(orvex_extract_block(out_, "lnk/followed.txt", data.data(), data.size(), 0, ORVEX_EXTRACT_WHOLE), ORVEX_OK);
  EXPECT_EQ(contentOf(path("outside/followed.txt")), data);
  // AT_FDCWD is the current folder.
  ASSERT_EQ(::chdir(path("out").c_str()), 0);
  EXPECT_EQ(orvex_extract_block(AT_FDCWD, "cwd/here.txt", data.data(), data.size(), 0, ORVEX_EXTRACT_SAFE), ORVEX_OK);
  EXPECT_EQ(contentOf(path("out/cwd/here.txt")), data);
}

// A write that fails half-way (a file size limit) leaves the name as it was with WHOLE, and no
// temporary file; without WHOLE the name holds the part that was written.
TEST_F(HandleExtract, AFailedWriteNeverLeavesAPartialFileUnderTheName) {
  const std::string big(1 << 20, 'x');
  for (const bool whole : {true, false}) {
    writeFile(path("out/old.txt"), bytesOf("old"));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      const struct rlimit limit {64 * 1024, 64 * 1024};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      const unsigned flags = ORVEX_EXTRACT_NO_LINKS | (whole ? ORVEX_EXTRACT_WHOLE : 0u);
      const orvex_result r = orvex_extract_block(out_, "old.txt", big.data(), big.size(), 0, flags);
      ::_exit(r == ORVEX_IO ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write did not fail with ORVEX_IO";
    const std::string now = contentOf(path("out/old.txt"));
    if (whole) {
      EXPECT_EQ(now, "old");
    } else {
      EXPECT_EQ(now.size(), 64u * 1024);
    }
    for (const auto& name : folderContents("out")) EXPECT_EQ(name.find(".orvex"), std::string::npos) << name;
  }
}

// The current entry restored and written: its stored name or another, its attribute word on the
// mode, and nothing written when it does not restore.
TEST_F(HandleExtract, TheCurrentEntryRestoredAndPutInPlace) {
  writeFile(path("ro-source.txt"), bytesOf("kept read only"));
  ::chmod(path("ro-source.txt").c_str(), 0444);
  orvex_archive* a = nullptr;
  ASSERT_EQ(orvex_archive_open(path("a.orvx").c_str(), ORVEX_ARCHIVE_CREATE, &a), ORVEX_OK);
  const std::string text(5000, 't');
  ASSERT_EQ(orvex_archive_add_buffer(a, text.data(), text.size(), "sub/text.txt", nullptr), ORVEX_OK);
  ASSERT_EQ(orvex_archive_add_file(a, path("ro-source.txt").c_str(), "ro/file.txt", nullptr), ORVEX_OK);
  ASSERT_EQ(orvex_archive_add_buffer(a, text.data(), text.size(), "secret.txt", "pw"), ORVEX_OK);
  ASSERT_EQ(orvex_archive_add_buffer(a, text.data(), text.size(), "../evil.txt", nullptr), ORVEX_OK);
  ASSERT_EQ(orvex_archive_close(a), ORVEX_OK);

  // The umask as the process has it: 0666 less it, the owner's write bit always kept.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  const mode_t writable = (0666 & ~mask) | 0200;
  ASSERT_EQ(orvex_archive_open(path("a.orvx").c_str(), ORVEX_ARCHIVE_READ, &a), ORVEX_OK);
  orvex_entry e{};
  EXPECT_EQ(orvex_archive_extract_entry(a, out_, nullptr, nullptr, ORVEX_EXTRACT_SAFE), ORVEX_INVALID_ARGUMENT);
  ASSERT_EQ(orvex_archive_next(a, &e), ORVEX_OK);
  EXPECT_EQ(orvex_archive_extract_entry(a, out_, nullptr, nullptr, ORVEX_EXTRACT_SAFE), ORVEX_OK);
  EXPECT_EQ(contentOf(path("out/sub/text.txt")), text);
  EXPECT_EQ(orvex_archive_extract_entry(a, out_, "renamed.txt", nullptr, ORVEX_EXTRACT_SAFE), ORVEX_OK);
  EXPECT_EQ(contentOf(path("out/renamed.txt")), text);
  EXPECT_EQ(orvex_archive_extract_entry(a, out_, nullptr, nullptr, ORVEX_EXTRACT_SAFE | ORVEX_EXTRACT_KEEP_SAME),
            ORVEX_UNCHANGED);
  struct stat st {};
  ASSERT_EQ(::stat(path("out/sub/text.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, writable);

  ASSERT_EQ(orvex_archive_next(a, &e), ORVEX_OK);
  EXPECT_EQ(e.attributes & 0x01u, 0x01u);
  EXPECT_EQ(orvex_archive_extract_entry(a, out_, nullptr, nullptr, ORVEX_EXTRACT_SAFE), ORVEX_OK);
  ASSERT_EQ(::stat(path("out/ro/file.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, writable & ~0222u) << "the read-only bit clears every write bit";
  // A second extraction over it is refused, as a read-only file is never replaced.
  EXPECT_EQ(orvex_archive_extract_entry(a, out_, nullptr, nullptr, ORVEX_EXTRACT_SAFE), ORVEX_READ_ONLY);

  ASSERT_EQ(orvex_archive_next(a, &e), ORVEX_OK);
  EXPECT_EQ(orvex_archive_extract_entry(a, out_, nullptr, "wrong", ORVEX_EXTRACT_SAFE), ORVEX_BAD_PASSWORD);
  EXPECT_FALSE(fs::exists(path("out/secret.txt")));
  EXPECT_EQ(orvex_archive_extract_entry(a, out_, nullptr, "pw", ORVEX_EXTRACT_SAFE), ORVEX_OK);
  EXPECT_EQ(contentOf(path("out/secret.txt")), text);

  ASSERT_EQ(orvex_archive_next(a, &e), ORVEX_OK);
  EXPECT_EQ(orvex_archive_extract_entry(a, out_, nullptr, nullptr, ORVEX_EXTRACT_SAFE), ORVEX_UNSAFE_NAME);
  EXPECT_NE(std::string(orvex_archive_last_error(a)).find("'..'"), std::string::npos);
  EXPECT_FALSE(fs::exists(path("evil.txt")));
  EXPECT_EQ(orvex_archive_close(a), ORVEX_OK);
}

// A payload byte flipped: the entry fails its CRC check and nothing reaches the folder.
TEST_F(HandleExtract, ADamagedEntryWritesNothing) {
  orvex_archive* a = nullptr;
  ASSERT_EQ(orvex_archive_open(path("d.orvx").c_str(), ORVEX_ARCHIVE_CREATE, &a), ORVEX_OK);
  const std::string text(5000, 'd');
  ASSERT_EQ(orvex_archive_add_buffer(a, text.data(), text.size(), "old.txt", nullptr), ORVEX_OK);
  ASSERT_EQ(orvex_archive_close(a), ORVEX_OK);
  Bytes bytes = readFile(path("d.orvx"));
  bytes[bytes.size() - 5] ^= 0xFF;
  writeFile(path("d.orvx"), bytes);
  ASSERT_EQ(orvex_archive_open(path("d.orvx").c_str(), ORVEX_ARCHIVE_READ, &a), ORVEX_OK);
  orvex_entry e{};
  ASSERT_EQ(orvex_archive_next(a, &e), ORVEX_OK);
  EXPECT_EQ(orvex_archive_extract_entry(a, out_, nullptr, nullptr, ORVEX_EXTRACT_SAFE), ORVEX_CRC_MISMATCH);
  EXPECT_EQ(contentOf(path("out/old.txt")), "old");
  EXPECT_EQ(orvex_archive_close(a), ORVEX_OK);
}

}  // namespace
