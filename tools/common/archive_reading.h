// tools/common/archive_reading.h: listing, testing and extracting the open archive file, as
// orvex list, test and extract and the self-extracting program do it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli.h"

namespace orvex::cli {

// The library keeps one open archive per process; this closes it on every way out.
struct ArchiveSession {
  ArchiveSession() = default;
  ArchiveSession(const ArchiveSession&) = delete;
  ArchiveSession& operator=(const ArchiveSession&) = delete;
  ~ArchiveSession();
};

// Why the library refused to open `path` for reading (for writing with `writing`), in words;
// the library says only 0. A lock that another program holds on it comes first.
std::string readProblem(const std::string& path, bool writing = false);

// Opens a plain archive, or a self-extracting one when Read refuses the file; prints the
// problem and returns false when neither opens it.
bool openForReading(std::string_view command, const std::string& path);

// Prints every record of the open archive: an aligned table with a header and a totals line,
// or with `tsv` tab-separated rows for scripts; `rowsOnly` leaves out the header and the totals.
// Returns the exit status.
int listRecords(bool tsv, bool rowsOnly = false);

// Restores every record in memory, writing nothing, and prints "OK NAME" or
// "FAILED NAME: cause" (Quiet: only the FAILED lines). Records marked deleted are skipped
// unless `withDeleted` (Verbose: with a line "skipped NAME: marked deleted").
int testRecords(std::string_view command, const std::string& archive, const std::u16string& password,
                bool withDeleted, Verbosity verbosity = Verbosity::Normal);

struct ExtractRequest {
  std::string folder = ".";          // created when missing
  std::u16string password;
  std::vector<std::string> wanted;   // empty: every entry
  bool withDeleted = false;
  Verbosity verbosity = Verbosity::Normal;  // Quiet: only errors; Verbose: skipped records too
};

// Extracts the entries of the open archive below the folder, each restored and checked in
// memory first, then written whole or not at all without following links. Returns the exit
// status: 1 when any entry failed or a wanted name is not in the archive.
int extractRecords(std::string_view command, const ExtractRequest& request);

}  // namespace orvex::cli
