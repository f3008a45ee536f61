// tools/orvex/salvage_command.cpp: orvex salvage, which copies every intact record of a damaged
// archive into a new one. It scans every offset with the library's record scanner, so it finds
// the records that a broken link or a damaged header has cut off from the chain. The new archive
// is built in memory and written whole by the tool's all-or-nothing writer.
#include <sys/stat.h>

#include <cstdio>
#include <new>
#include <set>
#include <vector>

#include "chain_check.h"
#include "cli.h"
#include "commands.h"
#include "name_quoting.h"
#include "output_files.h"
#include "records.h"
#include "stop_signals.h"

namespace orvex::cli {
namespace {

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

const std::vector<OptionSpec> kSalvageOptions = {flagOption("--force")};

// Why the record of the chain at `offset` is not intact.
std::string damageOf(records::RecordSource& source, std::int64_t offset, const records::EntryHeader& h) {
  if (h.PayloadSize < 5) return "its payload size is invalid";
  if (h.payloadOffset(offset) + h.PayloadSize > source.length()) return "its payload runs past the end of the file";
  return "its payload does not match its CRC-32";
}

}  // namespace

int salvageCommand(const Args& argv) {
  const char* cmd = "salvage";
  auto args = parseArgs(cmd, argv, kSalvageOptions);
  if (!args) return kExitUsage;
  if (args->help) return std::fputs(kSalvageHelp, stdout), kExitOk;
  if (checkArgumentCount(cmd, *args, 2, 2, "needs DAMAGED and OUT")) return kExitUsage;
  const std::string& damaged = args->positional[0];
  const std::string& out = args->positional[1];
  const bool quiet = args->quiet();

  std::string why;
  FileRecords file;
  if (!file.open(damaged, why)) {
    fileError(cmd, damaged, "cannot read it: " + why);
    return kExitFailure;
  }
  struct stat in {}, existing {};
  ::stat(damaged.c_str(), &in);
  if (::stat(out.c_str(), &existing) == 0 && existing.st_dev == in.st_dev && existing.st_ino == in.st_ino) {
    fileError(cmd, out, "is DAMAGED itself; salvage into another file");
    return kExitFailure;
  }
  // OUT follows the rules of every OUT the tool writes; they are checked again when it is written.
  if (!mayWriteOutputFile(out, args->has("--force"), why)) {
    fileError(cmd, out, why);
    return kExitFailure;
  }

  const std::int64_t base = file.base();
  const std::vector<records::FoundRecord> found = records::scanRecords(file, 0, file.length());

  // The records of the chain that are not intact, to name what was lost.
  std::set<std::int64_t> kept;
  for (const auto& r : found) kept.insert(r.offset);
  bool lost = false;
  records::Cursor cursor;
  for (bool valid = records::findFirst(file, base, cursor); valid; valid = records::findNext(file, cursor)) {
    if (kept.count(cursor.CurrentOffset)) continue;
    const std::string name = messageName(records::readNameAsLine(file, cursor.CurrentOffset, cursor.CurrentHeader));
    fileError(cmd, damaged, "lost the record " + name + " at offset " + std::to_string(cursor.CurrentOffset) + ": " +
                                damageOf(file, cursor.CurrentOffset, cursor.CurrentHeader));
    lost = true;
  }

  std::vector<std::uint8_t> bytes;
  std::int64_t covered = std::min<std::int64_t>(base, found.empty() ? base : found.front().offset);
  auto skipped = [&](std::int64_t from, std::int64_t to) {
    if (to <= from) return;
    lost = true;
    if (!quiet) std::printf("skipped\t%lld\t%lld\tno intact record\n", static_cast<long long>(from),
                            static_cast<long long>(to - from));
  };
  for (std::size_t i = 0; i < found.size(); ++i) {
    const records::FoundRecord& r = found[i];
    const std::int64_t extent = r.header.extent();
    skipped(covered, r.offset);
    const std::size_t at = bytes.size();
    try {
      bytes.resize(at + std::size_t(extent));
    } catch (const std::bad_alloc&) {
      fileError(cmd, out, "out of memory for the " + std::to_string(at + std::size_t(extent)) + " bytes kept so far");
      return kExitFailure;
    }
    if (file.readAt(r.offset, bytes.data() + at, std::size_t(extent)) != std::size_t(extent)) {
      fileError(cmd, damaged, "cannot read it again at offset " + std::to_string(r.offset));
      return kExitFailure;
    }
    // Each record leads to the one written behind it; the last ends the chain.
    storeLE32(bytes.data() + at, i + 1 < found.size() ? std::uint32_t(extent) : 0);
    covered = std::max(covered, r.offset + extent);
    if (!quiet)
      std::printf("kept\t%lld\t%lld\t%s\n", static_cast<long long>(r.offset), static_cast<long long>(extent),
                  displayName(records::readNameAsLine(file, r.offset, r.header)).c_str());
  }
  skipped(covered, file.length());

  if (found.empty()) {
    fileError(cmd, damaged, "holds no intact record; " + quotePath(out) + " was not written");
    return kExitFailure;
  }
  // A stop signal waits until OUT is whole and in place: it would leave the temporary file.
  HeldSignals held;
  const bool written = writeOutputFile(out, bytes.data(), bytes.size(), args->has("--force"), why);
  held.release();
  if (!written) {
    fileError(cmd, out, "cannot write it: " + why);
    return kExitFailure;
  }
  if (!quiet)
    std::printf("%s: %zu %s kept in %s (%zu bytes)%s\n", quotePath(damaged).c_str(), found.size(),
                found.size() == 1 ? "record" : "records", quotePath(out).c_str(), bytes.size(),
                lost ? "; something was lost, see above" : "");
  return lost ? kExitFailure : kExitOk;
}

}  // namespace orvex::cli
