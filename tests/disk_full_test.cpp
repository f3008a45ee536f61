// tests/disk_full_test.cpp: the disk filling up during an add, a compaction and an extraction,
// simulated with a file size limit (RLIMIT_FSIZE, SIGXFSZ ignored: writes past the limit fail
// with EFBIG). Nothing already in an archive is ever lost.
#include <signal.h>
#include <sys/resource.h>

#include "scratch_folder.h"

using namespace orvex::test;

namespace {

// Lowers the file size limit for the scope of one test and puts it back afterwards.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    oldHandler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit lower = saved_;
    lower.rlim_cur = bytes;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &lower), 0);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, oldHandler_);
  }

 private:
  rlimit saved_{};
  sighandler_t oldHandler_;
};

class DiskFull : public ScratchFolder {
 protected:
  // An archive of `count` stored entries of 20,000 random bytes each, closed.
  Bytes makeArchive(const std::string& name, int count) {
    EXPECT_NE(Orvex_DLL_Archive_Create(wide(name).c_str()), 0);
    for (int i = 0; i < count; ++i) {
      const Bytes data = randomBytes(20000, std::uint32_t(i + 1));
      std::string label = "entry";
      label += std::to_string(i);
      const std::u16string entry = u16(label);
      EXPECT_EQ(Orvex_DLL_Archive_CompressMem(data.data(), int32_t(data.size()), entry.c_str(), nullptr), 2);
    }
    EXPECT_EQ(Orvex_DLL_Archive_Close(), 1);
    return readFile(path(name));
  }
};

}  // namespace

TEST_F(DiskFull, FailedAddLeavesTheArchiveAsItWasAndLaterAddsLinkRight) {
  const Bytes before = makeArchive("a.orvx", 3);
  ASSERT_NE(Orvex_DLL_Archive_Update(wide("a.orvx").c_str()), 0);
  const Bytes big = randomBytes(50000, 99);
  {
    FileSizeLimit limit(before.size() + 1000);  // room for the header, not the payload
    EXPECT_EQ(Orvex_DLL_Archive_CompressMem(big.data(), int32_t(big.size()), u"big", nullptr), -3);
  }
  EXPECT_EQ(readFile(path("a.orvx")), before);
  // The archive stays open and usable: the next add links behind the old last record.
  EXPECT_EQ(Orvex_DLL_Archive_CompressMem(big.data(), int32_t(big.size()), u"big", nullptr), 2);
  EXPECT_EQ(Orvex_DLL_Archive_Close(), 1);
  ASSERT_NE(Orvex_DLL_Archive_Read(wide("a.orvx").c_str()), 0);
  EXPECT_EQ(listNames(), (std::vector<std::u16string>{u"entry0", u"entry1", u"entry2", u"big"}));
}

TEST_F(DiskFull, FailedCompactionKeepsTheArchiveWithItsMarks) {
  makeArchive("a.orvx", 6);
  ASSERT_NE(Orvex_DLL_Archive_Update(wide("a.orvx").c_str()), 0);
  ASSERT_EQ(Orvex_DLL_Archive_FindFirst(), 1);
  ASSERT_EQ(Orvex_DLL_Archive_DeleteRecord(), 1);
  const Bytes marked = readFile(path("a.orvx"));
  {
    // The copy of five live records does not fit under the limit.
    FileSizeLimit limit(marked.size() / 2);
    EXPECT_EQ(Orvex_DLL_Archive_Close(), 0);
  }
  EXPECT_EQ(readFile(path("a.orvx")), marked);
  EXPECT_EQ(folderContents(), std::vector<std::string>{"a.orvx"});  // no temporary file left
  // A later opening can still compact it.
  ASSERT_NE(Orvex_DLL_Archive_Update(wide("a.orvx").c_str()), 0);
  Orvex_DLL_Archive_FindFirst();
  ASSERT_EQ(Orvex_DLL_Archive_FindNext(), 1);
  ASSERT_EQ(Orvex_DLL_Archive_DeleteRecord(), 1);
  EXPECT_EQ(Orvex_DLL_Archive_Close(), 1);
  ASSERT_NE(Orvex_DLL_Archive_Read(wide("a.orvx").c_str()), 0);
  EXPECT_EQ(listNames().size(), 4u);
}

TEST_F(DiskFull, FailedExtractionReportsMinusThree) {
  makeArchive("a.orvx", 1);
  ASSERT_NE(Orvex_DLL_Archive_Read(wide("a.orvx").c_str()), 0);
  ASSERT_EQ(Orvex_DLL_Archive_FindFirst(), 1);
  {
    FileSizeLimit limit(5000);
    EXPECT_EQ(Orvex_DLL_Archive_Extract(wide("out/entry0").c_str(), nullptr), -3);
    // The memory archive's extraction writes its file the same way.
    const Bytes image = readFile(path("a.orvx"));
    ASSERT_NE(Orvex_DLL_MemArchive_Read(image.data(), int32_t(image.size())), 0);
    ASSERT_EQ(Orvex_DLL_MemArchive_FindFirst(), 1);
    EXPECT_EQ(Orvex_DLL_MemArchive_Extract(wide("out/mem0").c_str(), nullptr), -3);
    Orvex_DLL_MemArchive_Close();
  }
  // Extraction into memory needs no disk, and the archive is untouched.
  Bytes out(20000);
  EXPECT_EQ(Orvex_DLL_Archive_ExtractMem(out.data(), int32_t(out.size()), nullptr), 1);
  EXPECT_EQ(out, randomBytes(20000, 1));
  EXPECT_EQ(Orvex_DLL_Archive_Extract(wide("out/entry0").c_str(), nullptr), 1);
  EXPECT_EQ(readFile(path("out/entry0")), out);
}
