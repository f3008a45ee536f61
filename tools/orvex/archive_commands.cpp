// tools/orvex/archive_commands.cpp: orvex list, extract and test, which read plain and
// self-extracting archive files through libOrvex_Packer_U.so.
#include <cstdio>

#include "archive_reading.h"
#include "chain_check.h"
#include "cli.h"
#include "commands.h"
#include "passwords.h"
#include "name_quoting.h"
#include "stop_signals.h"

namespace orvex::cli {
namespace {

// The range and default figures in these help texts are typed by hand, not taken from the option
// lists below, so a changed option or limit must be changed in both places. The outer std::string
// turns the joined literals into an object that + can extend with the shared text on names.
const std::string kListHelp = std::string(
    "Usage: orvex list ARCHIVE [--tsv | --json] [NAME...]\n"
    "Lists every record of ARCHIVE (plain or self-extracting), or those NAME selects, deleted\n"
    "ones included, with a header line and a line of totals: original size, size in the\n"
    "archive, ratio, packed or stored, whether a password scrambles it, whether it is marked\n"
    "deleted, the attribute word (0x20 archive, 0x01 read-only) and the CRC-32 of the original\n"
    "bytes, then the name. Rows are printed as they are read; the table's widths come from the\n"
    "header and the first 1024 rows (fewer when their names pass 1 MiB), and a wider value\n"
    "after them shifts only its own row.\n"
    "ARCHIVE '-' is standard input; from it, a pipe or any file that is not a regular one the\n"
    "archive is read into memory (below 2 GiB). An empty file is an archive without entries.\n"
    "  --json         one JSON document: {\"entries\": [...], \"count\", \"deleted\",\n"
    "                 \"original_size\", \"packed_size\"}, each entry with name, original_size,\n"
    "                 packed_size, ratio (packed / original), method, password, deleted,\n"
    "                 attributes, original_crc32, payload_crc32, flags and offset (where the\n"
    "                 record starts in the file); the name exact, with controls as \\u escapes\n"
    "  --tsv          tab-separated lines for scripts, no header and no totals, in the\n"
    "                 columns name, original, packed, ratio, method, password, deleted,\n"
    "                 attributes, crc32\n"
    "  -q, --quiet    the rows of the table without the header and the totals\n"
    "  -v, --verbose  the same as without it: every column is always shown\n"
    "Names are printed so that no terminal or script acts on them: TAB, LF and CR as \\t, \\n,\n"
    "\\r, other control characters as \\xHH, bidi controls as \\uHHHH, and a backslash as \\\\\n"
    "only where it would otherwise read as one of these. Every NAME argument of delete,\n"
    "extract, test, list and cat takes a name in this form.\n") +
    kDashNameHelp;

// Shared pieces are spliced in so that their wording stays the same across commands. The 20 handed
// to passwordHelp is the column where the descriptions start here: two spaces, the 16 characters
// of "-o, --output DIR", two spaces. A longer option would move that column, and the number with
// it.
const std::string kExtractHelp = std::string(
    "Usage: orvex extract ARCHIVE [-o DIR] [-f | -k] [-p | --password P | --password-file FILE]\n"
    "                     [--deleted] [--threads N] [-q] [NAME...]\n"
    "Extracts every entry of ARCHIVE (plain or self-extracting), or the entries NAME selects,\n"
    "below DIR (default: the current folder, created when missing) under their stored names,\n"
    "'/' and '\\' both separating folders. A name that is empty, absolute or holds a '..'\n"
    "component, or whose path below DIR passes through a symbolic link, is refused; the other\n"
    "entries go on. Each entry is checked before anything is written: the CRC-32 of its payload\n"
    "and of its restored bytes must match the record. A file is written whole or not at all; a\n"
    "file already there with the entry's bytes is left as it is. An entry stored read-only\n"
    "becomes a file without write permission. Ctrl-C (or SIGTERM or SIGHUP), also at a\n"
    "question, stops after the file being written and says how far it came; the exit status is\n"
    "then 128 + the signal's number (130 for Ctrl-C).\n"
    "ARCHIVE '-' is standard input; from it, a pipe or any file that is not a regular one the\n"
    "archive is read into memory (below 2 GiB). An empty file is an archive without entries.\n"
    "  -o, --output DIR  the folder to extract into\n"
    "  --deleted         also extract records marked deleted (skipped by default)\n"
    "  --threads N       restore entries on N threads, 0 to 1024 (default 0: one per\n"
    "                    processor, at most four per processor), each reading the archive\n"
    "                    on its own; files are written and reported in archive order, the\n"
    "                    same whatever N is\n" +
    std::string(kOverwriteHelp) +
    "  -q, --quiet       print nothing but errors\n"
    "  -v, --verbose     also a line for each record passed over as marked deleted\n") +
    passwordHelp(PasswordUse::Reading, 20) + kAskedPasswordHelp +
    "Prints the path of each entry it wrote or found already holding the entry's bytes (left\n"
    "as it is), not of a file it kept. The exit status is 1 when any entry failed or a NAME\n"
    "is not in the archive.\n"
    "A NAME is a stored name in its printed form, the path extract writes it to, a shell\n"
    "pattern ('*' any characters, '/' included, '?' one, [...] one of a set, matched against\n"
    "the whole name; a pattern that fits a folder takes what lies below it) or a folder ('sub'\n"
    "or 'sub/': every entry below it). A NAME that some entry has exactly is only that name.\n"
    "A NAME that selects nothing is an error.\n" +
    kDashNameHelp;

// The column here is 17, not extract's 20, because the longest option is shorter: two spaces, the
// 11 characters of "--threads N", then four spaces.
const std::string kTestHelp = std::string(
    "Usage: orvex test ARCHIVE [-p | --password P | --password-file FILE] [--deleted]\n"
    "                  [--threads N] [NAME...]\n"
    "Checks every entry of ARCHIVE (plain or self-extracting), or those NAME selects (as for\n"
    "extract), in memory, writing nothing: the CRC-32 of its payload as stored, then the\n"
    "restored bytes and their CRC-32. Prints 'OK NAME' or 'FAILED NAME: cause' per entry;\n"
    "the exit status is 1 when any failed.\n"
    "ARCHIVE '-' is standard input; from it, a pipe or any file that is not a regular one the\n"
    "archive is read into memory (below 2 GiB). An empty file is an archive without entries.\n"
    "  --deleted      also test records marked deleted (skipped by default)\n"
    "  --threads N    test entries on N threads, 0 to 1024 (default 0: one per processor, at\n"
    "                 most four per processor); reported in archive order, the same\n"
    "                 whatever N is\n"
    "  -q, --quiet    print only the FAILED lines\n"
    "  -v, --verbose  also a line for each record passed over as marked deleted\n") +
    passwordHelp(PasswordUse::Reading, 17) + kAskedPasswordHelp + kDashNameHelp;

// Quiet, verbose and help are not listed, though the commands act on them: they come back as
// members of the parsed arguments rather than through has(). The two flags here are not exclusive
// at this level; listCommand refuses the pair itself.
const std::vector<OptionSpec> kListOptions = {flagOption("--tsv"), flagOption("--json")};
// The spellings are the keys that extractCommand later hands to has(), value() and number(), so a
// renamed option has to be renamed there too. The bounds 0 and 1024 are the ones the help states.
const std::vector<OptionSpec> kExtractOptions =
    withOptions(withOptions({textOption("--output", 'o'), flagOption("--deleted"), integerOption("--threads", 0, 1024)},
                            overwriteOptions()),
                passwordOptions());
// No overwrite or output options, since test writes no files; the thread range is the same as
// extract's.
const std::vector<OptionSpec> kTestOptions =
    withOptions({flagOption("--deleted"), integerOption("--threads", 0, 1024)}, passwordOptions());

// Opens ARCHIVE for a reader; when the library refuses a file, names salvage if records are in it.
bool openToRead(std::string_view command, const std::string& path, ArchiveInput& input) {
  if (input.open(command, path)) return true;
  // Standard input is left out because "-" names no file that could be looked through a second
  // time. The hint changes nothing in the result: the caller still gets false and exits with a
  // failure.
  if (path != "-") mentionLostRecords(command, path);
  return false;
}

// A reader's exit status once it has also said what the chain does not reach: of a regular file
// read again, of a stream in the bytes it was read into.
int checked(std::string_view command, const std::string& path, ArchiveInput& input, int status) {
  // The damage report stands left of && so that it runs whatever the status is. Damage only turns
  // success into failure; a status that already says more is kept. For example, a run stopped by
  // Ctrl-C that ends with 130 still reports the damage and still exits with 130.
  return reportChainDamage(command, path, input) && status == kExitOk ? kExitFailure : status;
}

// The NAME arguments behind ARCHIVE, read back by unquoteName.
std::vector<std::u16string> namesAfter(const std::vector<std::string>& positional) {
  std::vector<std::u16string> names;
  // Starting at begin() + 1 needs at least one positional argument, so every command refuses an
  // empty list before calling this. With ARCHIVE alone the result is empty, which stands for every
  // entry; with "a x y" it holds x and y.
  for (auto it = positional.begin() + 1; it != positional.end(); ++it) names.push_back(unquoteName(*it));
  return names;
}

}  // namespace

// Arguments are settled before the archive is opened, so a usage error is told without reading it.
// The selection is handed to the listing by pointer and questioned afterwards about names that
// matched nothing.
int listCommand(const Args& argv) {
  const char* cmd = "list";
  auto args = parseArgs(cmd, argv, kListOptions);
  if (!args) return kExitUsage;
  if (args->help) return std::fputs(kListHelp.c_str(), stdout), kExitOk;
  if (args->positional.empty()) return usageError(cmd, "needs an ARCHIVE");
  if (args->has("--tsv") && args->has("--json")) return usageError(cmd, "--tsv and --json exclude each other");
  NameSelection selection(namesAfter(args->positional));
  ArchiveInput input;
  if (!openToRead(cmd, args->positional[0], input)) return kExitFailure;
  const int listed = args->has("--json") ? listJson(input.handle(), &selection)
                                         : listRecords(input.handle(), args->has("--tsv"), args->quiet(), &selection);
  // The missing names are reported first, as an argument of the call, and the chain damage after
  // them. A missing name makes the status a failure whatever the listing returned.
  return checked(cmd, args->positional[0], input, selection.reportMissing(cmd) ? kExitFailure : listed);
}

// Gathers everything the extraction needs into one request, then opens the archive and hands both
// over. Unlike list and test, it passes the names on as plain text and builds no selection here,
// so it has no reportMissing call of its own.
int extractCommand(const Args& argv) {
  const char* cmd = "extract";
  auto args = parseArgs(cmd, argv, kExtractOptions);
  if (!args) return kExitUsage;
  if (args->help) return std::fputs(kExtractHelp.c_str(), stdout), kExitOk;
  if (args->positional.empty()) return usageError(cmd, "needs an ARCHIVE");
  ExtractRequest request;
  request.wanted = namesAfter(args->positional);
  const auto overwrite = overwriteFrom(cmd, *args);
  if (!overwrite) return kExitUsage;
  request.overwrite = *overwrite;
  // When the archive comes through standard input, that stream holds archive bytes, so an answer
  // to an overwrite question cannot be read from it.
  request.mayAsk = args->positional[0] != "-";
  request.folder = args->value("--output", ".");
  request.verbosity = args->verbosity;
  request.withDeleted = args->has("--deleted");
  request.archive = args->positional[0];
  // Zero is both the default and a value that may be typed, so the two cannot be told apart from
  // here on; both mean the automatic choice.
  request.threads = args->number("--threads", 0);
  int status = kExitOk;
  // This has to come before the password is fetched: the archive and the password cannot both be
  // read from standard input, and reading one would use up bytes of the other.
  if (standardInputTwice(cmd, args->positional[0], *args)) return kExitUsage;
  const auto password = passwordFrom(cmd, *args, PasswordUse::Reading, status);
  // An empty optional means that no password could be had, and passwordFrom has put the exit
  // status in `status`. An optional holding an empty string is a different case and goes on.
  if (!password) return status;
  request.password = *password;
  ArchiveInput input;
  if (!openToRead(cmd, args->positional[0], input)) return kExitFailure;
  // Signals are caught only from here on, after the password and the opening, so that the
  // extraction can finish the file being written and say how far it came. Before this point
  // nothing has been extracted that would need such an ending.
  catchStopSignals();
  return checked(cmd, args->positional[0], input, extractRecords(cmd, input, request));
}

// Follows extract's order of checks, with the password settled before the archive is opened, but
// uses a selection as list does. It does not call catchStopSignals, as there is no half-written
// output to look after.
int testCommand(const Args& argv) {
  const char* cmd = "test";
  auto args = parseArgs(cmd, argv, kTestOptions);
  if (!args) return kExitUsage;
  if (args->help) return std::fputs(kTestHelp.c_str(), stdout), kExitOk;
  if (args->positional.empty()) return usageError(cmd, "needs an ARCHIVE");
  const std::string& archive = args->positional[0];
  NameSelection selection(namesAfter(args->positional));
  int status = kExitOk;
  if (standardInputTwice(cmd, args->positional[0], *args)) return kExitUsage;
  const auto password = passwordFrom(cmd, *args, PasswordUse::Reading, status);
  if (!password) return status;
  ArchiveInput input;
  if (!openToRead(cmd, archive, input)) return kExitFailure;
  // The result is kept in a variable because the test has to run before reportMissing is asked.
  // Written inside the conditional below, the question would come first, before any record had
  // been matched against the names.
  const int tested =
      testRecords(cmd, input, archive, *password, args->has("--deleted"), args->verbosity, &selection,
                  args->number("--threads", 0));
  return checked(cmd, archive, input, selection.reportMissing(cmd) ? kExitFailure : tested);
}

}  // namespace orvex::cli
