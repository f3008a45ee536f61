// What the command-line programs share in tools/common: the words for the library's results.
#include <gtest/gtest.h>

#include <initializer_list>

#include "orvex.h"
#include "results.h"

namespace {

using orvex::cli::ResultFamily;
using orvex::cli::resultText;
using orvex::cli::resultWords;

// Every failure a family's header names has words of its own, and a number another family
// names does not borrow them.
TEST(ToolResults, EveryNamedFailureHasItsFamilysWords) {
  struct Family {
    ResultFamily family;
    std::initializer_list<std::int64_t> failures;
  };
  const Family families[] = {
      {ResultFamily::Compress, {ORVEX_COMPRESS_NOTHING_DONE, ORVEX_COMPRESS_NO_MEMORY, ORVEX_COMPRESS_CANNOT_SHRINK,
                                ORVEX_COMPRESS_CODEC_FAILED}},
      {ResultFamily::UnCompress, {ORVEX_UNCOMPRESS_NOT_RESTORED, ORVEX_UNCOMPRESS_NO_MEMORY, ORVEX_UNCOMPRESS_STREAM_ENDS,
                                  ORVEX_UNCOMPRESS_INVALID, ORVEX_UNCOMPRESS_TRAILING_BYTES}},
      {ResultFamily::Add, {ORVEX_ADD_NO_MEMORY, ORVEX_ADD_CANNOT_READ, ORVEX_ADD_FAILED}},
      {ResultFamily::ArchiveExtract, {ORVEX_EXTRACT_NOTHING_DONE, ORVEX_EXTRACT_NO_MEMORY, ORVEX_EXTRACT_PAYLOAD_CUT,
                                      ORVEX_EXTRACT_FAILED}},
      {ResultFamily::MemoryExtract, {ORVEX_EXTRACT_NOTHING_DONE, ORVEX_EXTRACT_NO_MEMORY, ORVEX_EXTRACT_PAYLOAD_CUT,
                                     ORVEX_EXTRACT_FAILED}},
  };
  for (const Family& f : families)
    for (std::int64_t code : f.failures)
      EXPECT_NE(resultWords(f.family, code), "unexpected result") << int(f.family) << " " << code;

  EXPECT_NE(resultWords(ResultFamily::Compress, -2), resultWords(ResultFamily::UnCompress, -2));
  EXPECT_NE(resultWords(ResultFamily::ArchiveExtract, -2), resultWords(ResultFamily::MemoryExtract, -2));
  EXPECT_EQ(resultWords(ResultFamily::Add, ORVEX_ADD_PACKED), "unexpected result");  // success has no failure words
  EXPECT_EQ(resultText(ResultFamily::UnCompress, -4), "bytes follow the end of the stream (code -4)");
}

}  // namespace
