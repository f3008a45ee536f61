// tools/orvex/archive_commands.cpp: orvex list, extract and test, which read plain and
// self-extracting archive files through libOrvex_Packer_U.so.
#include <cstdio>

#include "archive_reading.h"
#include "cli.h"
#include "commands.h"

namespace orvex::cli {
namespace {

const char kListHelp[] =
    "Usage: orvex list ARCHIVE [--tsv]\n"
    "Lists every record of ARCHIVE (plain or self-extracting), deleted ones included, with a\n"
    "header line and a line of totals: original size, size in the archive, ratio, packed or\n"
    "stored, whether a password scrambles it, whether it is marked deleted, the attribute word\n"
    "(0x20 archive, 0x01 read-only) and the CRC-32 of the original bytes, then the name.\n"
    "  --tsv   tab-separated lines for scripts, no header and no totals, in the columns\n"
    "          name, original, packed, ratio, method, password, deleted, attributes, crc32\n"
    "Control characters in names show as '?'.\n";

const char kExtractHelp[] =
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
    "  --password P      the password of the scrambled entries\n"
    "  --deleted         also extract records marked deleted (skipped by default)\n"
    "  -q, --quiet       print nothing but errors\n"
    "Prints each extracted path. The exit status is 1 when any entry failed or a NAME is not\n"
    "in the archive.\n";

const char kTestHelp[] =
    "Usage: orvex test ARCHIVE [--password P] [--deleted]\n"
    "Checks every entry of ARCHIVE (plain or self-extracting) in memory, writing nothing: the\n"
    "CRC-32 of its payload as stored, then the restored bytes and their CRC-32. Prints\n"
    "'OK NAME' or 'FAILED NAME: cause' per entry; the exit status is 1 when any failed.\n"
    "  --password P   the password of the scrambled entries\n"
    "  --deleted      also test records marked deleted (skipped by default)\n";

const std::vector<OptionSpec> kListOptions = {{"--tsv", 0, false}};
const std::vector<OptionSpec> kExtractOptions = {
    {"--output", 'o', true}, {"--password", 0, true}, {"--deleted", 0, false}, {"--quiet", 'q', false}};
const std::vector<OptionSpec> kTestOptions = {{"--password", 0, true}, {"--deleted", 0, false}};

}  // namespace

int listCommand(const Args& argv) {
  const char* cmd = "list";
  auto args = parseArgs(cmd, argv, kListOptions);
  if (!args) return kExitUsage;
  if (args->help) return std::fputs(kListHelp, stdout), kExitOk;
  if (args->positional.size() != 1) return usageError(cmd, "needs exactly one ARCHIVE");
  if (!openForReading(cmd, args->positional[0])) return kExitFailure;
  ArchiveSession session;
  return listRecords(args->has("--tsv"));
}

int extractCommand(const Args& argv) {
  const char* cmd = "extract";
  auto args = parseArgs(cmd, argv, kExtractOptions);
  if (!args) return kExitUsage;
  if (args->help) return std::fputs(kExtractHelp, stdout), kExitOk;
  if (args->positional.empty()) return usageError(cmd, "needs an ARCHIVE");
  ExtractRequest request;
  request.wanted.assign(args->positional.begin() + 1, args->positional.end());
  request.folder = args->value("--output", ".");
  request.password = toUtf16(args->value("--password"));
  request.quiet = args->has("--quiet");
  request.withDeleted = args->has("--deleted");
  if (!openForReading(cmd, args->positional[0])) return kExitFailure;
  ArchiveSession session;
  return extractRecords(cmd, request);
}

int testCommand(const Args& argv) {
  const char* cmd = "test";
  auto args = parseArgs(cmd, argv, kTestOptions);
  if (!args) return kExitUsage;
  if (args->help) return std::fputs(kTestHelp, stdout), kExitOk;
  if (args->positional.size() != 1) return usageError(cmd, "needs exactly one ARCHIVE");
  const std::string& archive = args->positional[0];
  if (!openForReading(cmd, archive)) return kExitFailure;
  ArchiveSession session;
  return testRecords(cmd, archive, toUtf16(args->value("--password")), args->has("--deleted"));
}

}  // namespace orvex::cli
