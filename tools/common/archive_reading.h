// tools/common/archive_reading.h: opening an archive for reading, from a file or a stream, and
// listing, testing and extracting it, as orvex list, test, extract and cat and the
// self-extracting program do it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli.h"
#include "orvex/orvex_archive.h"
#include "records.h"

namespace orvex::cli {

// An archive open for reading through a read handle of the library's handle interface, plain or
// self-extracting. A regular file is opened by its path; standard input ("-"), a pipe or any
// other file that is not a regular one is read whole into memory and opened as an image. An
// empty file or stream is an archive without entries (no handle).
class ArchiveInput {
 public:
  ArchiveInput() = default;
  ArchiveInput(const ArchiveInput&) = delete;
  ArchiveInput& operator=(const ArchiveInput&) = delete;
  ~ArchiveInput();

  // Opens `path` ("-": standard input). Prints the problem, in the library's words, and returns
  // false when it holds no archive.
  bool open(std::string_view command, const std::string& path);
  // Takes over a handle opened on the file at `path` with `flags`, which openAnother uses too.
  void adopt(orvex_archive* handle, const std::string& path, unsigned flags);
  // Its handle; null for an archive without entries.
  orvex_archive* handle() const { return handle_; }
  // Another read handle over the same archive (the same file, or the same bytes in memory), for
  // a worker thread; null with `why` set.
  orvex_archive* openAnother(std::string& why) const;
  // Whether it was opened from a regular file named by its path (not standard input).
  bool regularFile() const { return regularFile_; }
  // Whether standard input carries it.
  bool fromStandardInput() const { return path_ == "-"; }
  // The bytes a stream was read into (empty for a regular file, and for an empty stream).
  const std::vector<std::uint8_t>& streamBytes() const { return bytes_; }

 private:
  bool openImage(std::string_view command, const std::string& path);

  orvex_archive* handle_ = nullptr;
  std::string path_;
  unsigned flags_ = ORVEX_ARCHIVE_READ;
  bool regularFile_ = false;
  std::vector<std::uint8_t> bytes_;
};

// An entry's restored bytes, in the block the library handed out.
class RestoredEntry {
 public:
  RestoredEntry() = default;
  explicit RestoredEntry(void* block, std::size_t size) : block_(block), size_(size) {}
  RestoredEntry(RestoredEntry&& other) noexcept;
  RestoredEntry& operator=(RestoredEntry&& other) noexcept;
  RestoredEntry(const RestoredEntry&) = delete;
  RestoredEntry& operator=(const RestoredEntry&) = delete;
  ~RestoredEntry();

  const std::uint8_t* data() const { return static_cast<const std::uint8_t*>(block_); }
  std::size_t size() const { return size_; }

 private:
  void* block_ = nullptr;
  std::size_t size_ = 0;
};

// Restores the current entry of `archive` (which `e` describes) with both CRC-32 values checked
// by the library, which checks the sizes against each other and against the archive before it
// allocates. Returns nullopt with `why` set to the cause in words. The password is given only to
// entries that carry the password flag, so one password serves archives that mix both kinds.
// `result`, when given, gets the library's result (ORVEX_BAD_PASSWORD for a wrong password).
std::optional<RestoredEntry> restoreCurrent(orvex_archive* archive, const Entry& e, const std::u16string& password,
                                            std::string& why, orvex_result* result = nullptr);

// The password of a reading command, and whether the first scrambled entry met without one asks
// for it on the terminal: once a run, asked again after a wrong answer, three tries in all; the
// answer then serves the rest of the run.
struct ReadPassword {
  std::u16string password;
  bool mayAsk = false;
  bool asked = false;
  std::u16string given;  // what the command started with
};
// The password of a command that read `given` from its options, asking on a terminal when it
// gave none, both standard input and standard error are terminals and standard input does not
// carry the archive.
ReadPassword readPassword(const ArchiveInput& input, const std::u16string& given);
// restoreCurrent with `pw`, asking for it as ReadPassword says.
std::optional<RestoredEntry> restoreAsking(std::string_view command, orvex_archive* archive, const Entry& e,
                                           ReadPassword& pw, std::string& why);

// The number of threads `--threads N` (0: one per processor this process may run on, at most four
// per processor, and under an address-space limit one per 256 MiB of it) gives for `jobs` pieces
// of work, never more than there are.
std::size_t readerThreads(std::int64_t wanted, std::size_t jobs);

// The functions below take only the records `selection` selects, when one is given.

// Prints every record as the walk reaches it: an aligned table with a header and a totals line,
// or with `tsv` tab-separated rows for scripts; `rowsOnly` leaves out the header and the totals.
// Nothing is collected, so memory does not grow with the records: the table's widths come from
// the header and the first 1024 rows (all of a smaller archive, which looks as it always did;
// fewer when their names pass 1 MiB), and a wider value later shifts only its own row. Names are
// quoted as they are written. Returns the exit status.
int listRecords(orvex_archive* archive, bool tsv, bool rowsOnly = false, NameSelection* selection = nullptr);

// Prints every record as one JSON document, entry by entry as the walk reaches it:
// {"entries": [{"name": ..., ...}, ...], "count": N, "deleted": N, "original_size": N,
// "packed_size": N}. Returns the exit status.
int listJson(orvex_archive* archive, NameSelection* selection = nullptr);

// Restores every record in memory, writing nothing, and prints "OK NAME" or
// "FAILED NAME: cause" (Quiet: only the FAILED lines). Records marked deleted are skipped
// unless `withDeleted` (Verbose: with a line "skipped NAME: marked deleted"). With `threads`
// other than 1, entries are restored on that many threads (readerThreads), each with a read
// handle of its own over `input`, and reported in archive order, as one thread reports them.
int testRecords(std::string_view command, const ArchiveInput& input, const std::string& archive,
                const std::u16string& password, bool withDeleted, Verbosity verbosity = Verbosity::Normal,
                NameSelection* selection = nullptr, std::int64_t threads = 1);

struct ExtractRequest {
  std::string folder = ".";          // created when missing
  std::u16string password;
  std::vector<std::u16string> wanted;  // names as unquoteName reads them; empty: every entry
  bool withDeleted = false;
  // What becomes of an existing file that differs from the entry: Ask asks on a terminal (yes,
  // no, all, none) and elsewhere keeps it and reports it as a failure; Replace replaces it; Keep
  // keeps it without a word. A file that holds the entry's bytes already is left as it is.
  enum class Overwrite { Ask, Replace, Keep } overwrite = Overwrite::Ask;
  bool mayAsk = true;  // false when standard input carries the archive
  Verbosity verbosity = Verbosity::Normal;  // Quiet: only errors; Verbose: skipped records too
  std::string archive;  // its name in the message of a stop signal (catchStopSignals)
  std::int64_t threads = 1;  // as --threads: entries restored on that many threads, written in order
};

// A usage message and true when ARCHIVE and --password-file both name standard input ('-').
bool standardInputTwice(std::string_view command, const std::string& archive, const ParsedArgs& args);

// --overwrite (-f) and --keep (-k), which extract and the self-extracting program take, with the
// help lines that explain them and the choice of a parsed command line (nullopt after a usage
// message when both are given).
std::vector<OptionSpec> overwriteOptions();
extern const char kOverwriteHelp[];
std::optional<ExtractRequest::Overwrite> overwriteFrom(std::string_view command, const ParsedArgs& args);

// Extracts the entries of the open archive below the folder, each restored and checked in
// memory first (on request.threads threads, each with a read handle of its own), then written in
// archive order, whole or not at all and without following links, by orvex_extract_block. Returns the exit
// status: 1 when any entry failed or a wanted name is not in the archive. A stop signal that
// catchStopSignals caught ends it after the file being written, or at the question, with the
// message of reportStopped and the status stoppedStatus().
int extractRecords(std::string_view command, const ArchiveInput& input, const ExtractRequest& request);

}  // namespace orvex::cli
