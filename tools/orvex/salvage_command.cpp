// tools/orvex/salvage_command.cpp: orvex salvage, which copies every intact record of a damaged
// archive into a new one with the library's orvex_salvage, printing each step as it comes.
#include <cstdio>
#include <optional>

#include "base/utf.h"
#include "chain_check.h"
#include "cli.h"
#include "commands.h"
#include "name_quoting.h"
#include "orvex/orvex_archive.h"
#include "records.h"
#include "stop_signals.h"

namespace orvex::cli {
namespace {

// The output lines described here are formatted in printStep and at the end of salvageCommand,
// where the exit status is also decided, so a change there needs one here.
const char kSalvageHelp[] =
    "Usage: orvex salvage DAMAGED OUT [--force] [-q]\n"
    "Copies every intact record of DAMAGED, a plain or self-extracting archive, into OUT, a\n"
    "plain archive. Every offset of DAMAGED is tried, the records behind a damaged one and\n"
    "behind an SFX marker included: a record counts when its header passes the archive's\n"
    "validity test and its payload, whole in the file, has the CRC-32 its header gives. The\n"
    "records go into OUT in their order in DAMAGED, byte for byte, with their links rewritten\n"
    "so that each leads to the next. OUT is written under a temporary name beside it and renamed\n"
    "when complete; DAMAGED is only read. An existing OUT is refused unless --force is given,\n"
    "and then only a regular file with a write permission bit and no other hard link is\n"
    "replaced (its permissions kept); a symbolic link, a FIFO or a device is never replaced.\n"
    "  --force       replace an existing OUT that is a regular file\n"
    "  -q, --quiet   print nothing but errors\n"
    "Prints one tab-separated line per record kept ('kept', offset, bytes, name) and per range\n"
    "of bytes skipped ('skipped', offset, bytes, cause), then a summary. The exit status is 0\n"
    "when every byte behind the base of DAMAGED went into a kept record, 1 when something was\n"
    "lost (a damaged record, bytes that hold no record) or OUT could not be written.\n";

// Only the option special to salvage is listed; salvageCommand reads help and quiet from the
// parsed arguments without an entry here.
const std::vector<OptionSpec> kSalvageOptions = {flagOption("--force")};

// What the salvage's steps print, and the signals held once OUT is being written.
struct Printer {
  // Both pointers are borrowed: what they point to has to live until orvex_salvage has returned.
  const char* command;
  const std::string* damaged;
  bool quiet = false;
  // Empty until the writing step fills it, so a stop signal during the steps before that is not
  // held back by it.
  std::optional<HeldSignals> held;
};

// The library calls this for each step, with `user` being the Printer that salvageCommand put into
// the report. It returns 0 whatever the step was: a loss reaches the exit status through the
// report's counters, not through this result.
int printStep(void* user, const orvex_salvage_item* item) {
  auto& p = *static_cast<Printer*>(user);
  // The name comes with its length, so it is not relied on to end in a null. It becomes UTF-16
  // because messageName and displayName take that form.
  const std::u16string name = utf::utf8ToUtf16(std::string_view(item->name, item->name_length), true);
  switch (item->step) {
    // A lost record is an error, so it is told even with --quiet, unlike the kept and skipped
    // lines.
    case ORVEX_SALVAGE_LOST:
      fileError(p.command, *p.damaged,
                "lost the record " + messageName(name) + " at offset " + std::to_string(item->offset) + ": " + item->cause);
      break;
    case ORVEX_SALVAGE_KEPT:
      if (!p.quiet)
        std::printf("kept\t%lld\t%lld\t%s\n", static_cast<long long>(item->offset),
                    static_cast<long long>(item->bytes), displayName(name).c_str());
      break;
    // The columns match those of a kept line, except that the last one holds the cause instead of
    // a name.
    case ORVEX_SALVAGE_SKIPPED:
      if (!p.quiet)
        std::printf("skipped\t%lld\t%lld\t%s\n", static_cast<long long>(item->offset),
                    static_cast<long long>(item->bytes), item->cause);
      break;
    case ORVEX_SALVAGE_WRITING:
      // A stop signal waits until OUT is whole and in place: it would leave the temporary file.
      p.held.emplace();
      break;
  }
  return 0;
}

}  // namespace

// Checks the arguments, lets orvex_salvage do the work while printStep reports it, then turns the
// report's counters into the summary and the exit status.
int salvageCommand(const Args& argv) {
  const char* cmd = "salvage";
  auto args = parseArgs(cmd, argv, kSalvageOptions);
  if (!args) return kExitUsage;
  // Help is answered before the arguments are counted, so 'orvex salvage --help' works without
  // DAMAGED and OUT.
  if (args->help) return std::fputs(kSalvageHelp, stdout), kExitOk;
  if (checkArgumentCount(cmd, *args, 2, 2, "needs DAMAGED and OUT")) return kExitUsage;
  const std::string& damaged = args->positional[0];
  const std::string& out = args->positional[1];
  const bool quiet = args->quiet();

  // Only the bare '-' is refused; './-' differs as a string and passes as a file name.
  if (out == "-")
    return usageError(cmd, "OUT '-': salvage writes a new archive file in place, not standard output (give ./- "
                           "for a file named '-')");
  const bool force = args->has("--force");

  Printer printer{cmd, &damaged, quiet, std::nullopt};
  // The braces zero every field, so the counters start at 0 and only the fields set below differ
  // from that when the library gets the report.
  orvex_salvage_report report{};
  report.size = sizeof report;
  report.callback = printStep;
  report.user = &printer;
  const orvex_result result = orvex_salvage(damaged.c_str(), out.c_str(), force ? ORVEX_SALVAGE_REPLACE : 0, &report);
  // Signals are let through again as soon as the library returns, on success and failure alike,
  // before any message below. When the writing step never came, this does nothing.
  printer.held.reset();
  // The hint fits only when --force was not given; with it, the same result falls through to the
  // library's own message.
  if (result == ORVEX_EXISTS && !force) {
    fileError(cmd, out, "exists; give --force to replace it");
    return kExitFailure;
  }
  if (result != ORVEX_OK) {
    libraryError(cmd, orvex_archive_last_error(nullptr), {damaged, out});
    return kExitFailure;
  }
  // Either counter alone is enough: 5 records kept, none lost and 1 range skipped still gives the
  // failure status, although OUT was written.
  const bool lost = report.records_lost > 0 || report.ranges_skipped > 0;
  if (!quiet)
    std::printf("%s: %lld %s kept in %s (%lld bytes)%s\n", quotePath(damaged).c_str(),
                static_cast<long long>(report.records_kept), report.records_kept == 1 ? "record" : "records",
                quotePath(out).c_str(), static_cast<long long>(report.bytes_kept),
                lost ? "; something was lost, see above" : "");
  // With --quiet no summary is printed, and this status is what still tells that ranges were
  // skipped.
  return lost ? kExitFailure : kExitOk;
}

}  // namespace orvex::cli
