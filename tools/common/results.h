// tools/common/results.h: the library's results in words, from one table. A number means
// different things in different families (-2 is "cannot shrink" from Orvex_DLL_Compress and
// "the stream ends" from Orvex_DLL_UnCompress), so every lookup names the family.
#pragma once

#include <cstdint>
#include <string>

namespace orvex::cli {

enum class ResultFamily {
  Compress,        // Orvex_DLL_Compress
  UnCompress,      // Orvex_DLL_UnCompress
  Add,             // Orvex_DLL_Archive_Compress, _CompressMem, the AddFiles callback's values
  ArchiveExtract,  // Orvex_DLL_Archive_Extract, _ExtractMem
  MemoryExtract,   // Orvex_DLL_MemArchive_Extract, _ExtractMem
};

// What `code` from a call of `family` means, in words; "unexpected result" for a number the
// family does not name.
std::string resultWords(ResultFamily family, std::int64_t code);
// resultWords and " (code N)", for the end of a message.
std::string resultText(ResultFamily family, std::int64_t code);

}  // namespace orvex::cli
