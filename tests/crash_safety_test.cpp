// tests/crash_safety_test.cpp: a process killed with SIGKILL in the middle of a batch add or of a
// compaction. Every record the batch completed stays listed and intact, and new records link
// behind them; a compaction leaves either the old archive or the new one, whole.
#include <signal.h>
#include <sys/wait.h>
#include <zlib.h>

#include <chrono>
#include <thread>

#include "scratch_folder.h"

using namespace orvex::test;

namespace {

int gProgressFd = -1;

// "r7", "compact40.orvx": a prefix, a number and a suffix.
std::string numbered(const char* prefix, std::size_t n, const char* suffix = "") {
  std::string text = prefix;
  text += std::to_string(n);
  text += suffix;
  return text;
}

// The child's callback: one byte down the pipe after each add.
int32_t reportEachAdd(const char16_t*, int32_t value) {
  if (value != 0) {
    const char done = value > 0 ? '+' : '-';
    if (write(gProgressFd, &done, 1) != 1) _exit(3);
  }
  return 0;
}

struct Entry {
  std::u16string name;
  std::uint32_t originalCrc;
  std::uint32_t flags;
};

// Every record of the open archive, each checked: payload CRC, restored bytes and their CRC.
std::vector<Entry> checkedListing() {
  std::vector<Entry> entries;
  OrvexArchiveInfo info{};
  for (int found = Orvex_DLL_Archive_FindFirst(); found == 1; found = Orvex_DLL_Archive_FindNext()) {
    EXPECT_EQ(Orvex_DLL_Archive_GetArchiveInfo(&info), 1);
    EXPECT_EQ(static_cast<std::uint32_t>(Orvex_DLL_Archive_GetCRC()), info.PayloadCRC) << narrow(info.Name);
    Bytes data(static_cast<std::size_t>(info.OriginalSize));
    EXPECT_EQ(Orvex_DLL_Archive_ExtractMem(data.data(), info.OriginalSize, nullptr), 1) << narrow(info.Name);
    EXPECT_EQ(crc32_z(0, data.data(), data.size()), info.OriginalCRC) << narrow(info.Name);
    entries.push_back({info.Name, info.OriginalCRC, info.Flags});
  }
  return entries;
}

class CrashSafety : public ScratchFolder {
 protected:
  void makeTree(int files) {
    makeFolder("tree");
    for (int i = 0; i < files; ++i)
      writeFile(path(numbered("tree/file", std::size_t(1000 + i), ".txt")), sampleText(60000, std::uint32_t(i + 1)));
  }
};

}  // namespace

TEST_F(CrashSafety, KilledBatchAddKeepsEveryCompletedRecord) {
  makeTree(150);
  for (int threads : {1, 2}) {
    const std::string archive = numbered("batch", std::size_t(threads), ".orvx");
    int progress[2];
    ASSERT_EQ(pipe(progress), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(progress[0]);
      gProgressFd = progress[1];
      Orvex_DLL_Archive_SetThreads(threads);
      if (!Orvex_DLL_Archive_Create(wide(archive).c_str())) _exit(2);
      Orvex_DLL_Archive_AddFiles(wide("tree/*.txt").c_str(), 0, 2, nullptr, reportEachAdd);
      _exit(0);  // the kill should come long before
    }
    close(progress[1]);
    // Kill it once 30 adds are done: in the middle of the batch, between or during writes.
    int completed = 0;
    char done;
    while (completed < 30 && read(progress[0], &done, 1) == 1) completed += done == '+';
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(progress[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the batch ended before the kill";

    ASSERT_NE(Orvex_DLL_Archive_Update(wide(archive).c_str()), 0) << threads;
    const std::vector<Entry> survived = checkedListing();
    EXPECT_GE(survived.size(), std::size_t(completed)) << threads;
    const Bytes extra = sampleText(5000, 777);
    EXPECT_EQ(Orvex_DLL_Archive_CompressMem(extra.data(), int32_t(extra.size()), u"after the crash", nullptr), 1);
    EXPECT_EQ(Orvex_DLL_Archive_Close(), 1);

    ASSERT_NE(Orvex_DLL_Archive_Read(wide(archive).c_str()), 0);
    const std::vector<Entry> after = checkedListing();
    ASSERT_EQ(after.size(), survived.size() + 1) << threads;
    EXPECT_EQ(after.back().name, u"after the crash");
    Orvex_DLL_Archive_Close();
  }
}

TEST_F(CrashSafety, KilledCompactionLeavesTheOldOrTheNewArchive) {
  // A few kill points: at once, early in the copy, late.
  for (int delayMs : {0, 2, 10, 40}) {
    const std::string archive = numbered("compact", std::size_t(delayMs), ".orvx");
    ASSERT_NE(Orvex_DLL_Archive_Create(wide(archive).c_str()), 0);
    for (int i = 0; i < 120; ++i) {
      const Bytes data = randomBytes(100000, std::uint32_t(i + 1));
      const std::u16string name = u16(numbered("r", std::size_t(i)));
      ASSERT_EQ(Orvex_DLL_Archive_CompressMem(data.data(), int32_t(data.size()), name.c_str(), nullptr), 2);
    }
    ASSERT_EQ(Orvex_DLL_Archive_Close(), 1);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (!Orvex_DLL_Archive_Update(wide(archive).c_str())) _exit(2);
      int n = 0;
      for (int found = Orvex_DLL_Archive_FindFirst(); found == 1; found = Orvex_DLL_Archive_FindNext())
        if (n++ % 2 == 0) Orvex_DLL_Archive_DeleteRecord();
      Orvex_DLL_Archive_Close();
      _exit(0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);

    // Either the old archive (120 records, some marked if the marks got written) or the new one
    // (the 60 live records), never anything in between.
    ASSERT_NE(Orvex_DLL_Archive_Read(wide(archive).c_str()), 0) << delayMs;
    const std::vector<Entry> entries = checkedListing();
    Orvex_DLL_Archive_Close();
    if (entries.size() == 60) {
      for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].name, u16(numbered("r", 2 * i + 1)));
        EXPECT_EQ(entries[i].flags & ORVEX_FLAG_DELETED, 0u);
      }
    } else {
      ASSERT_EQ(entries.size(), 120u) << delayMs;
      for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i].name, u16(numbered("r", i)));
    }
  }
}
