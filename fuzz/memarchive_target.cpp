// fuzz/memarchive_target.cpp: the memory archive over an arbitrary image: Read, a walk with
// GetArchiveInfo and GetCRC on each record, and ExtractMem of each into a buffer of its
// OriginalSize, with and without a password.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_options.h"
#include "orvex.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 0x7FFFFFFF) return 0;
  const std::vector<std::uint8_t> image(data, data + size);
  if (!Orvex_DLL_MemArchive_Read(image.data(), static_cast<int32_t>(image.size()))) return 0;
  // One record for every run: its Name block is reused, as a host's would be.
  static OrvexArchiveInfo info{};
  int records = 0;
  for (int32_t found = Orvex_DLL_MemArchive_FindFirst(); found == 1 && records < 10000;
       found = Orvex_DLL_MemArchive_FindNext(), ++records) {
    if (Orvex_DLL_MemArchive_GetArchiveInfo(&info) != 1) __builtin_trap();
    (void)Orvex_DLL_MemArchive_GetCRC();
    if (info.OriginalSize > 0 && info.OriginalSize <= (4 << 20)) {
      std::vector<std::uint8_t> out(static_cast<std::size_t>(info.OriginalSize));
      const int32_t capacity = info.OriginalSize;
      (void)Orvex_DLL_MemArchive_ExtractMem(out.data(), capacity, nullptr);
      (void)Orvex_DLL_MemArchive_ExtractMem(out.data(), capacity, u"pw");
    }
  }
  Orvex_DLL_MemArchive_Close();
  if (image != std::vector<std::uint8_t>(data, data + size)) __builtin_trap();  // never written
  return 0;
}
