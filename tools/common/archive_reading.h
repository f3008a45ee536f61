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
#include "record_walk.h"
#include "records.h"

namespace orvex::cli {

// The library keeps one open archive per process; this closes it on every way out.
struct ArchiveSession {
  ArchiveSession() = default;
  ArchiveSession(const ArchiveSession&) = delete;
  ArchiveSession& operator=(const ArchiveSession&) = delete;
  ~ArchiveSession();
};

// Whether another open file description holds a lock on the file open at `fd` that keeps out a
// reader (with `writing`, a writer): a library writer or reader of another program at work.
bool lockedByOthers(int fd, bool writing);

// Why the library refused to open `path` for reading (for writing with `writing`), in words;
// the library says only 0. A lock that another program holds on it comes first.
std::string readProblem(const std::string& path, bool writing = false);

// An archive open for reading, plain or self-extracting, closed on every way out. A regular file
// is read through the library's archive file, or mapped into the memory archive; standard input
// ("-"), a pipe or any other file that is not a regular one is read whole into memory for the
// memory archive. An empty file or stream is an archive without entries.
class ArchiveInput {
 public:
  ArchiveInput() = default;
  ArchiveInput(const ArchiveInput&) = delete;
  ArchiveInput& operator=(const ArchiveInput&) = delete;
  ~ArchiveInput();

  // Opens `path` ("-": standard input); `inMemory` takes the memory archive for a regular file
  // too. Prints the problem and returns false when it holds no archive.
  bool open(std::string_view command, const std::string& path, bool inMemory = false);
  // The calls that read its records.
  const ArchiveCalls& calls() const { return *calls_; }
  // A walk over its records that also finds their payloads in its bytes.
  RecordWalk walk() { return RecordWalk(*calls_, &recordBytes_); }
  // Whether it was opened from a regular file named by its path (not standard input).
  bool regularFile() const { return regularFile_; }
  // Its bytes as the walk reads them, and where its records start in them.
  ArchiveBytes& recordBytes() { return recordBytes_; }

 private:
  bool openImage(std::string_view command, const std::string& path, const std::uint8_t* image, std::size_t length);

  const ArchiveCalls* calls_ = &kNoRecords;
  bool fileOpen_ = false;
  bool memoryOpen_ = false;
  bool regularFile_ = false;
  void* mapped_ = nullptr;
  std::size_t mappedLength_ = 0;
  int lockedFd_ = -1;  // the mapped file, its shared lock held while it is mapped
  std::vector<std::uint8_t> bytes_;
  ArchiveBytes recordBytes_;
};

// The functions below take only the records `selection` selects, when one is given.

// Prints every record as the walk reaches it: an aligned table with a header and a totals line,
// or with `tsv` tab-separated rows for scripts; `rowsOnly` leaves out the header and the totals.
// Nothing is collected, so memory does not grow with the records: the table's widths come from
// the header and the first 1024 rows (all of a smaller archive, which looks as it always did;
// fewer when their names pass 1 MiB), and a wider value later shifts only its own row. Names are
// quoted as they are written. Returns the exit status.
int listRecords(const ArchiveCalls& archive, bool tsv, bool rowsOnly = false, NameSelection* selection = nullptr);

// Prints every record as one JSON document, entry by entry as the walk reaches it:
// {"entries": [{"name": ..., ...}, ...], "count": N, "deleted": N, "original_size": N,
// "packed_size": N}. Returns the exit status.
int listJson(RecordWalk walk, NameSelection* selection = nullptr);

// Restores every record in memory, writing nothing, and prints "OK NAME" or
// "FAILED NAME: cause" (Quiet: only the FAILED lines). Records marked deleted are skipped
// unless `withDeleted` (Verbose: with a line "skipped NAME: marked deleted").
int testRecords(std::string_view command, RecordWalk walk, const std::string& archive,
                const std::u16string& password, bool withDeleted, Verbosity verbosity = Verbosity::Normal,
                NameSelection* selection = nullptr);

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
// memory first, then written whole or not at all without following links. Returns the exit
// status: 1 when any entry failed or a wanted name is not in the archive. A stop signal that
// catchStopSignals caught ends it after the file being written, or at the question, with the
// message of reportStopped and the status stoppedStatus().
int extractRecords(std::string_view command, RecordWalk walk, const ExtractRequest& request);

}  // namespace orvex::cli
