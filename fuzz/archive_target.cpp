// fuzz/archive_target.cpp: the file archive over arbitrary bytes written to a scratch file: Read
// and a walk with GetArchiveInfo, GetCRC, ExtractMem and Extract into a scratch folder; Update,
// DeleteRecord of the first record and a Close that compacts; ReadSFX and its walk.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_options.h"
#include "orvex.h"

namespace {

// A scratch folder for the run, in $TMPDIR (a memory file system makes runs much faster).
std::string scratch() {
  static const std::string dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/orvex-fuzz-XXXXXX";
    const char* made = mkdtemp(pattern.data());
    return std::string(made ? made : "/tmp");
  }();
  return dir;
}

std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

void walk(bool extractToFile) {
  // One record for every run: its Name block is reused, as a host's would be.
  static OrvexArchiveInfo info{};
  int records = 0;
  const std::u16string out = wide(scratch() + "/out/entry");
  for (int32_t found = Orvex_DLL_Archive_FindFirst(); found == 1 && records < 10000;
       found = Orvex_DLL_Archive_FindNext(), ++records) {
    if (Orvex_DLL_Archive_GetArchiveInfo(&info) != 1) __builtin_trap();
    (void)Orvex_DLL_Archive_GetCRC();
    if (info.OriginalSize > 0 && info.OriginalSize <= (4 << 20)) {
      std::vector<std::uint8_t> buffer(static_cast<std::size_t>(info.OriginalSize));
      (void)Orvex_DLL_Archive_ExtractMem(buffer.data(), info.OriginalSize, u"pw");
    }
    if (extractToFile && records < 4) (void)Orvex_DLL_Archive_Extract(out.c_str(), nullptr);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = scratch() + "/archive";
  const std::u16string wpath = wide(path);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  if (Orvex_DLL_Archive_Read(wpath.c_str())) {
    walk(true);
    Orvex_DLL_Archive_Close();
  }
  if (Orvex_DLL_Archive_ReadSFX(wpath.c_str())) {
    walk(false);
    Orvex_DLL_Archive_Close();
  }
  if (Orvex_DLL_Archive_Update(wpath.c_str())) {
    if (Orvex_DLL_Archive_FindFirst() == 1) (void)Orvex_DLL_Archive_DeleteRecord();
    (void)Orvex_DLL_Archive_Close();
  }
  // The extracted file may have been made read-only by its attributes.
  const std::string out = scratch() + "/out/entry";
  chmod(out.c_str(), 0644);
  unlink(out.c_str());
  return 0;
}
