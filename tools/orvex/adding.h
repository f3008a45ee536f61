// tools/orvex/adding.h: how orvex create, add and sfx put files, folder trees and patterns into
// an archive handle, with the progress line, the per-file report and Ctrl-C.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

#include "cli.h"
#include "orvex/orvex_archive.h"

namespace orvex::cli {

// The options that create, add and sfx share, and the help text that explains them; add's own
// options, and theirs.
extern const std::vector<OptionSpec> kAddOptionSpecs;
std::string sourcesHelp();
extern const std::vector<OptionSpec> kReplaceOptionSpecs;
extern const char* const kReplaceHelp;

struct AddOptions {
  enum class Names { Path, Full, Relative, Bare };
  Names names = Names::Path;
  bool recursive = false;
  std::u16string password;
  int32_t threads = 0;  // 0: every processor
  bool quiet = false;
  bool verbose = false;  // a line per file also on a terminal
  // What an add does with the entries of the names it stores: add beside them (create, sfx,
  // --keep-duplicates), replace them (add), or replace only what changed (-u).
  enum class Existing { Keep, Replace, Update };
  Existing existing = Existing::Keep;
  std::vector<std::u16string> excludes;  // --exclude, in the NAME pattern rules
};

// The most threads --threads takes.
inline constexpr int32_t kMostThreads = 1024;

// The options of a parsed command line, the password asked for when -p says so; prints the
// problem and returns nullopt with the exit status in `status`.
std::optional<AddOptions> addOptionsFrom(std::string_view command, const ParsedArgs& args, int& status);

// The SOURCEs of a command line: the positional arguments after the first, then those of every
// -T/--files-from list ('-' standard input; one a line, or NUL-separated with --null; empty ones
// left out). Prints the problem and returns nullopt with the exit status in `status`.
std::optional<std::vector<std::string>> sourceArguments(std::string_view command, const ParsedArgs& args, int& status);

struct AddOutcome {
  std::size_t added = 0;     // records written
  bool failed = false;       // some source or file could not be added
  bool interrupted = false;  // a stop signal ended the work early; what was added stays
  std::uint64_t filesDone = 0;               // files tried
  std::optional<std::uint64_t> totalFiles;   // all there were, when they were counted
};

// Adds every source to the archive handle `archive`, open for writing.
// A regular file is one entry (orvex_archive_add_file, under the name --names gives it); a folder
// is every file in it (and below it with -r); anything else with a wild card in its last
// component is a DIR/PATTERN; both go through orvex_archive_add_tree. Ctrl-C during the call
// stops it cleanly through the tree add's callback; the caller closes the archive. `replaced`
// is the file that the new archive will replace (create and sfx build under a temporary name):
// a walk that meets it passes over it as the library passes over the archive itself.
AddOutcome addSources(std::string_view command, orvex_archive* archive, const std::vector<std::string>& sources,
                      const AddOptions& options, const struct stat* replaced = nullptr);

// Says on stderr what a stop signal stopped and, in `fate`, what became of the archive; the
// caller then exits with stoppedStatus().
void reportInterrupted(std::string_view command, const std::string& archive, const AddOutcome& outcome,
                       std::string_view fate);
// The fate of an archive that keeps what went in: "the N entries added so far stay in the archive...".
std::string keptEntriesText(const AddOutcome& outcome);

}  // namespace orvex::cli
