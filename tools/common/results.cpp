// tools/common/results.cpp: the one table from a library result to its words.
#include "results.h"

#include <iterator>

#include "cli.h"
#include "orvex.h"

namespace orvex::cli {
namespace {

// Turns a result code of the library into words for a message by a linear search through a
// constant table. Each row pairs a family of calls with a code, because the same code can need
// different words depending on the call that gave it. resultWords does the search, and resultText
// builds on it by adding the code's own text.
struct Row {
  ResultFamily family;
  std::int64_t code;
  const char* words;
};

using F = ResultFamily;
// ORVEX_EXTRACT_NO_MEMORY shows why the family is part of the key: for an archive file it may also
// mean an invalid size field, for a memory archive only that the private copy failed. The first
// matching row wins, so a second row with the same pair would never be reached.
constexpr Row kRows[] = {
    {F::Compress, ORVEX_COMPRESS_NOTHING_DONE, "nothing to pack"},
    {F::Compress, ORVEX_COMPRESS_NO_MEMORY, "out of memory"},
    {F::Compress, ORVEX_COMPRESS_CANNOT_SHRINK, "the data cannot be packed smaller than it is"},
    {F::Compress, ORVEX_COMPRESS_CODEC_FAILED, "the encoder refused the options or failed"},

    {F::UnCompress, ORVEX_UNCOMPRESS_NOT_RESTORED, "not a packed buffer, a corrupt stream or a wrong password"},
    {F::UnCompress, ORVEX_UNCOMPRESS_NO_MEMORY, "out of memory for the original size in its header"},
    {F::UnCompress, ORVEX_UNCOMPRESS_STREAM_ENDS, "the stream ends before the original size"},
    {F::UnCompress, ORVEX_UNCOMPRESS_INVALID, "the stream is invalid"},
    {F::UnCompress, ORVEX_UNCOMPRESS_TRAILING_BYTES, "the stream does not end at the original size"},

    {F::Add, ORVEX_ADD_NO_MEMORY, "out of memory"},
    {F::Add, ORVEX_ADD_CANNOT_READ, "cannot be read"},
    {F::Add, ORVEX_ADD_FAILED, "the codec failed or the archive could not be written"},

    {F::ArchiveExtract, ORVEX_EXTRACT_NOTHING_DONE, "no record is current"},
    {F::ArchiveExtract, ORVEX_EXTRACT_NO_MEMORY, "out of memory for the payload, or its size field is invalid"},
    {F::ArchiveExtract, ORVEX_EXTRACT_PAYLOAD_CUT, "the payload is cut short by the end of the archive"},
    {F::ArchiveExtract, ORVEX_EXTRACT_FAILED, "the payload cannot be decoded: it is damaged or the password is wrong"},

    {F::MemoryExtract, ORVEX_EXTRACT_NOTHING_DONE, "no record is current"},
    {F::MemoryExtract, ORVEX_EXTRACT_NO_MEMORY, "out of memory for a private copy of the payload"},
    {F::MemoryExtract, ORVEX_EXTRACT_PAYLOAD_CUT,
     "the payload does not lie inside the archive (cut short, or its size field is invalid)"},
    {F::MemoryExtract, ORVEX_EXTRACT_FAILED, "the payload cannot be decoded: it is damaged or the password is wrong"},
};

}  // namespace

// Family and code must both match; success codes have no row here, so call it with failures.
std::string resultWords(ResultFamily family, std::int64_t code) {
  for (const Row& row : kRows)
    if (row.family == family && row.code == code) return row.words;
  // A code without a row still gives a usable message instead of an empty one.
  return "unexpected result";
}

// The code follows the words, so even an unexpected result can be told apart from another.
std::string resultText(ResultFamily family, std::int64_t code) { return resultWords(family, code) + codeText(code); }

}  // namespace orvex::cli
