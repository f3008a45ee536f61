// tools/orvex/chain_check.cpp: the library's check of an archive's chain, and its messages.
#include "chain_check.h"

#include "cli.h"

namespace orvex::cli {

namespace {

orvex_check_report emptyReport() {
  orvex_check_report report{};
  report.size = sizeof report;
  return report;
}

// The library's message after the path it names, when it starts with that path quoted.
std::string afterPath(std::string_view message, const std::string& path) {
  const std::string quoted = "'" + path + "': ";
  if (message.substr(0, quoted.size()) == quoted) return std::string(message.substr(quoted.size()));
  return std::string(message);
}

// The check of the archive file at `path`, whose records start at 0 or behind its SFX marker;
// false with the library's result in `result` when it surveyed nothing.
bool checkFile(const std::string& path, orvex_check_report& report, orvex_result& result) {
  report = emptyReport();
  result = orvex_check_file(path.c_str(), 0, &report);
  return result == ORVEX_OK || result == ORVEX_DAMAGED;
}

bool reportSurvey(std::string_view command, const std::string& path, const orvex_check_report& r) {
  if (r.lost_records > 0) {
    fileError(command, path, unreachedText(r) + ": run 'orvex salvage' to recover them");
    return true;
  }
  if (r.damage & ORVEX_DAMAGE_CUT_SHORT) {
    fileError(command, path, "a record that the chain reaches runs past the end of the file (damaged or cut short)");
    return true;
  }
  if (r.damage & ORVEX_DAMAGE_BROKEN_LINK) {
    const std::string why =
        r.bad_name_length != 0
            ? "its name field claims " + std::to_string(r.bad_name_length) +
                  " bytes, more than the 4194304 (4 MiB) a record may have"
            : "its entry cannot be read";
    fileError(command, path,
              "the record at offset " + std::to_string(r.bad_offset) + " that the chain links to is damaged: " + why +
                  " (no intact record lies behind it)");
    return true;
  }
  if (r.unreached_bytes > 0)
    fileError(command, path, "warning: " + unreachedText(r) + " (bytes that hold no record are ignored)");
  return false;
}

}  // namespace

std::string unreachedText(const orvex_check_report& r) {
  const std::string found = std::to_string(r.lost_records) + (r.lost_records == 1 ? " record" : " records");
  if (r.bytes_after == r.unreached_bytes)
    return std::to_string(r.bytes_after) + " bytes after the last record that the chain reaches; " + found +
           " found there";
  return std::to_string(r.unreached_bytes) + " bytes that the chain does not reach (" + std::to_string(r.bytes_after) +
         " after its last record); " + found + " found there";
}

void libraryError(std::string_view command, std::string_view message, std::initializer_list<std::string> paths) {
  for (const std::string& path : paths) {
    const std::string rest = afterPath(message, path);
    if (rest.size() != message.size()) return fileError(command, path, rest);
  }
  error(command, message);
}

bool reportChainDamage(std::string_view command, const std::string& path) {
  orvex_check_report report;
  orvex_result result;
  if (checkFile(path, report, result)) return reportSurvey(command, path, report);
  if (result == ORVEX_NOT_AN_ARCHIVE && report.length == 0) return false;  // an archive without entries
  fileError(command, path,
            "cannot read it again to check its chain: " + afterPath(orvex_archive_last_error(nullptr), path));
  return true;
}

bool reportChainDamage(std::string_view command, const std::string& path, ArchiveInput& input) {
  if (input.regularFile()) return reportChainDamage(command, path);
  const std::vector<std::uint8_t>& bytes = input.streamBytes();
  if (bytes.empty()) return false;  // an archive without entries
  // The bytes read from the stream, opened as the reader opened them (plain or self-extracting).
  orvex_archive* image = nullptr;
  if (orvex_archive_open_memory(bytes.data(), bytes.size(), ORVEX_ARCHIVE_READ, &image) != ORVEX_OK) {
    fileError(command, path, std::string("cannot check its chain: ") + orvex_archive_last_error(nullptr));
    return true;
  }
  orvex_check_report report = emptyReport();
  const orvex_result result = orvex_archive_check(image, &report);
  const bool surveyed = result == ORVEX_OK || result == ORVEX_DAMAGED;
  const std::string why = orvex_archive_last_error(image);
  orvex_archive_close(image);
  if (surveyed) return reportSurvey(command, path, report);
  fileError(command, path, "cannot check its chain: " + why);
  return true;
}

void mentionLostRecords(std::string_view command, const std::string& path) {
  orvex_check_report report;
  orvex_result result;
  if (checkFile(path, report, result) && report.lost_records > 0)
    fileError(command, path, unreachedText(report) + ": run 'orvex salvage' to recover them");
}

bool refuseDamagedChain(std::string_view command, const std::string& path) {
  orvex_check_report report;
  orvex_result result;
  if (!checkFile(path, report, result)) {
    // A writer that holds the archive now keeps this command out as well: said here, where it
    // was met, and not at an open that may come after the writer is gone.
    if (result != ORVEX_IN_USE) return false;  // the open that follows tells what is wrong
    fileError(command, path, "in use: another program holds it locked (an add or a compaction in progress?); try again later");
    return true;
  }
  return refuseDamagedChain(command, path, report);
}

bool refuseDamagedChain(std::string_view command, const std::string& path, const orvex_check_report& report) {
  if (report.lost_records > 0) {
    fileError(command, path,
              "refused, nothing was changed: " + unreachedText(report) +
                  ", which this would lose; recover them first with 'orvex salvage " + path + " OUT'");
    return true;
  }
  if (report.damage & ORVEX_DAMAGE_CUT_SHORT) {
    fileError(command, path,
              "refused, nothing was changed: a record that the chain reaches runs past the end of the file "
              "(damaged or cut short); copy the intact records out first with 'orvex salvage " + path + " OUT'");
    return true;
  }
  if (report.damage & ORVEX_DAMAGE_BROKEN_LINK) {
    // The bytes where the link leads hold no valid record, and a compaction would drop them.
    fileError(command, path,
              "refused, nothing was changed: the chain links to offset " + std::to_string(report.bad_offset) +
                  ", where no valid record is (damaged); copy the intact records out first with 'orvex salvage " +
                  path + " OUT'");
    return true;
  }
  return false;
}

}  // namespace orvex::cli
