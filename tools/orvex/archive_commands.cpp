// tools/orvex/archive_commands.cpp: orvex list, extract and test, which read plain and
// self-extracting archive files through libOrvex_Packer_U.so.
#include <cstdio>

#include "archive_reading.h"
#include "chain_check.h"
#include "cli.h"
#include "commands.h"
#include "passwords.h"

namespace orvex::cli {
namespace {

const char kListHelp[] =
    "Usage: orvex list ARCHIVE [--tsv]\n"
    "Lists every record of ARCHIVE (plain or self-extracting), deleted ones included, with a\n"
    "header line and a line of totals: original size, size in the archive, ratio, packed or\n"
    "stored, whether a password scrambles it, whether it is marked deleted, the attribute word\n"
    "(0x20 archive, 0x01 read-only) and the CRC-32 of the original bytes, then the name.\n"
    "  --tsv          tab-separated lines for scripts, no header and no totals, in the\n"
    "                 columns name, original, packed, ratio, method, password, deleted,\n"
    "                 attributes, crc32\n"
    "  -q, --quiet    the rows of the table without the header and the totals\n"
    "  -v, --verbose  the same as without it: every column is always shown\n"
    "Control characters in names show as '?'.\n";

const std::string kExtractHelp = std::string(
    "Usage: orvex extract ARCHIVE [-o DIR] [--password P] [--deleted] [-q] [NAME...]\n"
    "Extracts every entry of ARCHIVE (plain or self-extracting), or the entries named NAME,\n"
    "below DIR (default: the current folder, created when missing) under their stored names,\n"
    "'/' and '\\' both separating folders. A name that is empty, absolute or holds a '..'\n"
    "component, or whose path below DIR passes through a symbolic link, is refused; the other\n"
    "entries go on. Each entry is checked before anything is written: the CRC-32 of its payload\n"
    "and of its restored bytes must match the record. A file is written whole or not at all and\n"
    "replaces an existing file, except a read-only one. An entry stored read-only becomes a\n"
    "file without write permission.\n"
    "  -o, --output DIR  the folder to extract into\n"
    "  --deleted         also extract records marked deleted (skipped by default)\n"
    "  -q, --quiet       print nothing but errors\n"
    "  -v, --verbose     also a line for each record passed over as marked deleted\n") +
    passwordHelp(PasswordUse::Reading, 20) +
    "Prints each extracted path. The exit status is 1 when any entry failed or a NAME is not\n"
    "in the archive.\n";

const std::string kTestHelp = std::string(
    "Usage: orvex test ARCHIVE [--password P] [--deleted]\n"
    "Checks every entry of ARCHIVE (plain or self-extracting) in memory, writing nothing: the\n"
    "CRC-32 of its payload as stored, then the restored bytes and their CRC-32. Prints\n"
    "'OK NAME' or 'FAILED NAME: cause' per entry; the exit status is 1 when any failed.\n"
    "  --deleted      also test records marked deleted (skipped by default)\n"
    "  -q, --quiet    print only the FAILED lines\n"
    "  -v, --verbose  also a line for each record passed over as marked deleted\n") +
    passwordHelp(PasswordUse::Reading, 17);

const std::vector<OptionSpec> kListOptions = {flagOption("--tsv")};
const std::vector<OptionSpec> kExtractOptions =
    withOptions({textOption("--output", 'o'), flagOption("--deleted")}, passwordOptions());
const std::vector<OptionSpec> kTestOptions = withOptions({flagOption("--deleted")}, passwordOptions());

// Opens ARCHIVE for a reader; when the library refuses it, names salvage if records are in it.
bool openToRead(std::string_view command, const std::string& path) {
  if (openForReading(command, path)) return true;
  mentionLostRecords(command, path);
  return false;
}

// A reader's exit status once it has also said what the chain does not reach.
int checked(std::string_view command, const std::string& path, int status) {
  return reportChainDamage(command, path) && status == kExitOk ? kExitFailure : status;
}

}  // namespace

int listCommand(const Args& argv) {
  const char* cmd = "list";
  auto args = parseArgs(cmd, argv, kListOptions);
  if (!args) return kExitUsage;
  if (args->help) return std::fputs(kListHelp, stdout), kExitOk;
  if (args->positional.size() != 1) return usageError(cmd, "needs exactly one ARCHIVE");
  if (!openToRead(cmd, args->positional[0])) return kExitFailure;
  ArchiveSession session;
  return checked(cmd, args->positional[0], listRecords(args->has("--tsv"), args->quiet()));
}

int extractCommand(const Args& argv) {
  const char* cmd = "extract";
  auto args = parseArgs(cmd, argv, kExtractOptions);
  if (!args) return kExitUsage;
  if (args->help) return std::fputs(kExtractHelp.c_str(), stdout), kExitOk;
  if (args->positional.empty()) return usageError(cmd, "needs an ARCHIVE");
  ExtractRequest request;
  request.wanted.assign(args->positional.begin() + 1, args->positional.end());
  request.folder = args->value("--output", ".");
  request.verbosity = args->verbosity;
  request.withDeleted = args->has("--deleted");
  int status = kExitOk;
  const auto password = passwordFrom(cmd, *args, PasswordUse::Reading, status);
  if (!password) return status;
  request.password = *password;
  if (!openToRead(cmd, args->positional[0])) return kExitFailure;
  ArchiveSession session;
  return checked(cmd, args->positional[0], extractRecords(cmd, request));
}

int testCommand(const Args& argv) {
  const char* cmd = "test";
  auto args = parseArgs(cmd, argv, kTestOptions);
  if (!args) return kExitUsage;
  if (args->help) return std::fputs(kTestHelp.c_str(), stdout), kExitOk;
  if (args->positional.size() != 1) return usageError(cmd, "needs exactly one ARCHIVE");
  const std::string& archive = args->positional[0];
  int status = kExitOk;
  const auto password = passwordFrom(cmd, *args, PasswordUse::Reading, status);
  if (!password) return status;
  if (!openToRead(cmd, archive)) return kExitFailure;
  ArchiveSession session;
  return checked(cmd, archive, testRecords(cmd, archive, *password, args->has("--deleted"), args->verbosity));
}

}  // namespace orvex::cli
