// exports/handle_check.cpp: check and salvage in the handle interface: the survey of a handle's
// chain or of a file that need not open as an archive, its report and its message, and the
// salvage of a damaged file into a new archive. The survey is records::surveyChain and the
// salvage archive::salvage; what is here is the arguments, the reports that grow with their
// size field, and the messages.
#include <cerrno>
#include <cstring>
#include <string>

#include "archive/archive.h"
#include "archive/file_source.h"
#include "archive/salvage.h"
#include "exports/handle.h"
#include "memarchive/mem_source.h"
#include "orvex/orvex_archive.h"
#include "records/record_scan.h"

using namespace orvex;
using namespace orvex::handles;
namespace ar = orvex::archive;

namespace {

// The first versions of the reports: a caller's `size` below these is refused.
constexpr std::size_t kCheckReportFirst = sizeof(orvex_check_report);
constexpr std::size_t kSalvageReportFirst = sizeof(orvex_salvage_report);

// Copies `full` into the caller's report as far as its `size` reaches, its `size` kept.
template <class Report>
void handOut(Report& caller, const Report& full) {
  // The caller's size is taken out before the copy because the copy overwrites that field with the
  // one in `full`, which is 0 in a freshly made check report. It then bounds the copy: a caller
  // whose structure is longer than this Report gets sizeof(Report) bytes, and whatever it has
  // behind them stays untouched.
  const std::size_t size = caller.size;
  std::memcpy(&caller, &full, std::min(size, sizeof(Report)));
  caller.size = size;
}

// Turns a survey into the numbers of the public report without judging them: the callers decide
// from the survey itself which result to return. `length` and `base` are handed in because the
// survey is not asked for them here.
orvex_check_report reportOf(const records::ChainSurvey& s, std::int64_t length, std::int64_t base) {
  orvex_check_report r{};
  r.length = length;
  r.base = base;
  r.entries = s.records;
  r.deleted = s.deleted;
  r.chain_end = s.chainEnd;
  // -1 means that there is no bad offset. 0 could not stand for that, since it is a real place:
  // the first record of a plain archive starts there.
  r.bad_offset = -1;
  // The first damage in chain order: a record cut short comes before the link that ends it.
  if (s.brokenLinkAt >= 0) {
    r.damage |= ORVEX_DAMAGE_BROKEN_LINK;
    r.bad_offset = s.brokenLinkAt;
    r.bad_name_length = s.brokenLinkNameLength;
  }
  // Both damage bits can be set together, but there is one bad_offset, so this later assignment
  // wins. With a broken link at 900 and a record cut short at 600, the report carries both bits
  // and 600.
  if (s.cutShort) {
    r.damage |= ORVEX_DAMAGE_CUT_SHORT;
    r.bad_offset = s.cutShortAt;
  }
  // These two counts set no damage bit by themselves. Bytes that no record covers are reported as
  // a fact, and intact records among them are what the LOST_RECORDS bit below stands for.
  r.unreached_bytes = s.unreachedBytes;
  r.bytes_after = s.bytesAfter;
  r.lost_records = std::int64_t(s.unreachable.size());
  r.lost_bytes = s.lostBytes();
  // front() may be read only when there is an element, hence the test before it. As with
  // bad_offset, -1 stands for none.
  r.first_lost = s.lostRecords() ? s.unreachable.front().offset : -1;
  if (s.lostRecords()) r.damage |= ORVEX_DAMAGE_LOST_RECORDS;
  return r;
}

// The pointer is tested before the size is read through it. The caller has to set `size` before
// the call, and a report shorter than the first version is refused instead of being filled in
// part.
bool validReport(const orvex_check_report* report) { return report && report->size >= kCheckReportFirst; }

std::string where(orvex_archive* a) { return a->memory ? std::string("the image") : quoted(a->path); }

}  // namespace

namespace orvex::handles {

// Builds a byte source over whatever the handle holds, the image or the open file, and surveys it
// from the base that the open settled on. For a self-extracting archive that base lies behind the
// program, so the program's bytes are not taken for damage. A file handle must still have its
// ArchiveFile, which is used without a test.
records::ChainSurvey surveyOf(orvex_archive* a) {
  if (a->memory) {
    memarchive::MemSource source(a->image);
    return records::surveyChain(source, a->image.BaseOffset);
  }
  ar::FileSource source(*a->file.ArchiveFile);
  return records::surveyChain(source, a->file.BaseOffset);
}

// Joins up to two findings into one message: how the chain ends, then what lies beyond its reach.
// For example, a link to 500 that leads to no record, with two lost records from 700 on, gives
// "'a': damaged: the chain links to offset 500, where no valid record is; 2 intact records lie
// beyond the chain's reach, the first at offset 700". An empty result is what the callers take as
// whole, so each kind of damage must add text here.
std::string chainDamage(const std::string& where, const records::ChainSurvey& s) {
  std::string message;
  if (s.brokenLinkAt >= 0) {
    // With no record counted there is no link to blame: the place that failed is the one where the
    // first record should start, so the message words it differently.
    message = s.records == 0 ? where + ": damaged: no valid record at " + atOffset(s.brokenLinkAt)
                             : where + ": damaged: the chain links to " + atOffset(s.brokenLinkAt) +
                                   ", where no valid record is";
    // A nonzero length means that the record was turned down for its name field, so the claimed
    // length is told beside the limit. 0 means that there is nothing to say about the name.
    if (s.brokenLinkNameLength != 0)
      message += " (its name field claims " + std::to_string(s.brokenLinkNameLength) + " bytes, more than the " +
                 std::to_string(records::kMaxNameLength) + " (4 MiB) a record may have)";
  } else if (s.cutShort) {
    message = where + ": damaged: the last record runs past the end (cut short at " + atOffset(s.chainEnd) + ")";
  }
  if (s.lostRecords()) {
    // Lost records alone must open the message with the archive's name, while behind an earlier
    // finding a semicolon continues it.
    message += (message.empty() ? where + ": damaged: " : "; ") + std::to_string(s.unreachable.size()) +
               " intact records lie beyond the chain's reach, the first at " + atOffset(s.unreachable.front().offset);
  }
  return message;
}

std::string chainDamage(orvex_archive* a, const records::ChainSurvey& s) { return chainDamage(where(a), s); }

}  // namespace orvex::handles

namespace {

// Works without a handle, so its failures go to the calling thread's message. The order matters:
// arguments, opening, base, survey, report, and only then the verdict, so that a caller who gets
// ORVEX_DAMAGED still holds the numbers that explain it.
orvex_result checkFile(const char* path, unsigned flags, orvex_check_report* report) {
  if (!validReport(report)) return fail(nullptr, ORVEX_INVALID_ARGUMENT, "no report, or its size is too small");
  if (!path || !*path) return fail(nullptr, ORVEX_INVALID_ARGUMENT, "no path");
  // The first test finds bits outside the two known ones, the second finds both at once. Neither
  // bit set is valid and leaves it to findRecordsBase to choose where the records start.
  if ((flags & ~unsigned(ORVEX_ARCHIVE_PLAIN | ORVEX_ARCHIVE_SFX)) != 0 ||
      (flags & (ORVEX_ARCHIVE_PLAIN | ORVEX_ARCHIVE_SFX)) == (ORVEX_ARCHIVE_PLAIN | ORVEX_ARCHIVE_SFX))
    return fail(nullptr, ORVEX_INVALID_ARGUMENT, "unknown or conflicting check flags");
  // The success path below returns ORVEX_OK without touching the message, and succeed() needs a
  // handle, so an older failure's text is dropped here.
  threadError().clear();
  auto file = platform::File::open(path, platform::OpenMode::Read);
  if (!file) {
    // The errno value is wrapped as a failed open so that openFailure gives the same result and
    // wording as orvex_archive_open does for the same error.
    ar::Opened why;
    why.failure = ar::OpenFailure::System;
    why.error = errno;
    return openFailure(path, why);
  }
  ar::FileSource source(*file);
  const std::string at = quoted(path);
  // A report for the case that no survey takes place: the length is known, both offsets say none,
  // and the counts stay 0. It is handed out when the SFX marker is missing, and the survey's
  // report replaces it otherwise.
  orvex_check_report full{};
  full.length = source.length();
  full.bad_offset = full.first_lost = -1;
  std::int64_t base = 0;
  if (flags & ORVEX_ARCHIVE_SFX) {
    const auto marker = records::findSfxBase(source);
    if (!marker) {
      handOut(*report, full);
      return fail(nullptr, ORVEX_NOT_AN_ARCHIVE, at + ": not a self-extracting archive: no SFX marker");
    }
    base = *marker;
  } else if (!(flags & ORVEX_ARCHIVE_PLAIN)) {
    base = records::findRecordsBase(source);
  }
  const records::ChainSurvey survey = records::surveyChain(source, base);
  full = reportOf(survey, source.length(), base);
  handOut(*report, full);
  // Told apart before the general test below, which would also catch an empty file but would blame
  // a missing record at an offset.
  if (source.length() == 0) return fail(nullptr, ORVEX_NOT_AN_ARCHIVE, at + ": empty file, not an archive");
  const std::string message = chainDamage(at, survey);
  // This has to come before the test of `message`: a file that is no archive also has a broken
  // link at its base, and its message would call it damaged. With no record in the chain but
  // intact ones further on, the file was an archive, and it goes on to ORVEX_DAMAGED.
  if (survey.records == 0 && !survey.lostRecords())
    return fail(nullptr, ORVEX_NOT_AN_ARCHIVE, at + ": not an archive: no valid record at " + atOffset(base));
  if (!message.empty()) return fail(nullptr, ORVEX_DAMAGED, message);
  return ORVEX_OK;
}

// The texts are literals, so the pointer that a callback receives in its item stays valid after
// the callback returns, unlike the item's name.
const char* causeText(ar::SalvageStep::Cause cause) {
  switch (cause) {
    case ar::SalvageStep::Cause::None: return "";
    case ar::SalvageStep::Cause::PayloadSize: return "its payload size is invalid";
    case ar::SalvageStep::Cause::PayloadPastEnd: return "its payload runs past the end of the file";
    case ar::SalvageStep::Cause::PayloadCrc: return "its payload does not match its CRC-32";
    case ar::SalvageStep::Cause::NoRecord: return "no intact record";
  }
  return "";
}

orvex_salvage_step stepOf(ar::SalvageStep::Kind kind) {
  switch (kind) {
    case ar::SalvageStep::Kind::Lost: return ORVEX_SALVAGE_LOST;
    case ar::SalvageStep::Kind::Kept: return ORVEX_SALVAGE_KEPT;
    case ar::SalvageStep::Kind::Skipped: return ORVEX_SALVAGE_SKIPPED;
    case ar::SalvageStep::Kind::Writing: break;
  }
  return ORVEX_SALVAGE_WRITING;
}

// Why what lies at `out` is never replaced.
orvex_result placeRefusal(const std::string& out, ar::OutputPlace place) {
  const std::string at = quoted(out);
  switch (place) {
    case ar::OutputPlace::NamesFolder:
      return fail(nullptr, ORVEX_INVALID_ARGUMENT, at + ": names a folder, not a file");
    case ar::OutputPlace::Folder:
      return fail(nullptr, ORVEX_INVALID_ARGUMENT, at + ": is a directory");
    case ar::OutputPlace::Link:
      return fail(nullptr, ORVEX_INVALID_ARGUMENT,
                  at + ": is a symbolic link, which is neither written through nor replaced");
    case ar::OutputPlace::Special:
      return fail(nullptr, ORVEX_INVALID_ARGUMENT,
                  at + ": is not a regular file (a FIFO, a device or a socket), which is not replaced");
    case ar::OutputPlace::HardLinked:
      return fail(nullptr, ORVEX_INVALID_ARGUMENT,
                  at + ": has other hard links, which would keep the old content; it is not replaced");
    case ar::OutputPlace::ReadOnly:
      return fail(nullptr, ORVEX_READ_ONLY, at + ": is read-only (it has no write permission bit)");
    case ar::OutputPlace::Input:
      return fail(nullptr, ORVEX_INVALID_ARGUMENT, at + ": is the damaged archive itself; salvage into another file");
    // Neither of these two places is a reason to refuse. They are listed so that the switch names
    // them, and they share the general message below with a value outside the enumeration.
    case ar::OutputPlace::Free:
    case ar::OutputPlace::Replaceable:
      break;
  }
  return fail(nullptr, ORVEX_INVALID_ARGUMENT, at + ": cannot be written");
}

// Maps the outcome of a salvage to a result and the thread's message. The path in front of the
// message tells which side failed: the damaged file for opening, reading and finding records, the
// output for its folder, its place and its writing.
orvex_result salvageFailure(const std::string& damaged, const std::string& out, const ar::Salvaged& s) {
  const std::string in = quoted(damaged), at = quoted(out);
  const std::string notWritten = "; " + at + " was not written";
  using F = ar::Salvaged::Failure;
  switch (s.failure) {
    case F::None:
      return ORVEX_OK;
    case F::CannotOpen: {
      ar::Opened why;
      why.failure = ar::OpenFailure::System;
      why.error = s.error;
      return openFailure(damaged, why);
    }
    case F::NoFolder:
      // A missing folder, or a path that runs through something that is not a folder, counts as
      // not found. Other errors, such as a folder without permission, are ORVEX_IO.
      return fail(nullptr, s.error == ENOENT || s.error == ENOTDIR ? ORVEX_NOT_FOUND : ORVEX_IO,
                  at + ": cannot open its folder: " + systemText(s.error));
    case F::Refused:
      return placeRefusal(out, s.place);
    case F::Exists:
      return fail(nullptr, ORVEX_EXISTS, at + ": exists; it is replaced only with ORVEX_SALVAGE_REPLACE");
    case F::NoRecord:
      return fail(nullptr, ORVEX_NOT_AN_ARCHIVE, in + ": holds no intact record" + notWritten);
    case F::Stopped:
      return fail(nullptr, ORVEX_STOPPED, in + ": stopped by the callback" + notWritten);
    case F::ReadFailed:
      return fail(nullptr, ORVEX_IO, in + ": cannot read it again at " + atOffset(s.at) + notWritten);
    case F::CannotCreate: {
      const bool denied = s.error == EACCES || s.error == EPERM || s.error == EROFS;
      return fail(nullptr, denied ? ORVEX_READ_ONLY : ORVEX_IO,
                  at + ": cannot create a file beside it: " + systemText(s.error));
    }
    case F::WriteFailed:
      return fail(nullptr, s.error == ENOMEM ? ORVEX_NO_MEMORY : ORVEX_IO,
                  at + ": cannot write it: " + systemText(s.error));
    case F::Moved:
      return fail(nullptr, ORVEX_IO,
                  at + ": moved: another program moved it or put another file in its place meanwhile; that file "
                       "was kept");
    case F::Came:
      return fail(nullptr, ORVEX_IO,
                  at + ": another program created a file of that name meanwhile; that file was kept");
  }
  return fail(nullptr, ORVEX_IO, at + ": cannot write it");
}

// The report is optional here, unlike in the checks. When given, it works both ways: the callback
// and its user pointer come in through it, and the totals go out through it.
orvex_result salvageFile(const char* damaged, const char* out, unsigned flags, orvex_salvage_report* report) {
  if (report && report->size < kSalvageReportFirst)
    return fail(nullptr, ORVEX_INVALID_ARGUMENT, "the report's size is too small");
  if (!damaged || !*damaged || !out || !*out) return fail(nullptr, ORVEX_INVALID_ARGUMENT, "no path");
  if ((flags & ~ORVEX_SALVAGE_REPLACE) != 0) return fail(nullptr, ORVEX_INVALID_ARGUMENT, "unknown salvage flags");
  threadError().clear();
  orvex_salvage_report full{};
  // Copies no more than both sides have, so a caller with a longer structure does not overrun
  // `full`. Without a report `full` stays zeroed, and so has no callback.
  if (report) std::memcpy(&full, report, std::min(report->size, sizeof full));
  // Lives outside the lambda because item.name points into it. The text a callback sees is
  // replaced at the next step, so a callback that wants to keep a name must copy it.
  std::string name;
  auto onStep = [&](const ar::SalvageStep& step) {
    if (!full.callback) return true;
    name = platform::utf8Name(step.name);
    orvex_salvage_item item{};
    item.step = stepOf(step.kind);
    item.offset = step.offset;
    item.bytes = step.bytes;
    item.name = name.c_str();
    item.name_length = name.size();
    item.cause = causeText(step.cause);
    // A callback returns 0 to go on. Another value becomes false for the engine, whose Stopped
    // outcome salvageFailure reports as ORVEX_STOPPED.
    return full.callback(full.user, &item) == 0;
  };
  const ar::Salvaged salvaged = ar::salvage(damaged, out, (flags & ORVEX_SALVAGE_REPLACE) != 0, onStep);
  full.length = salvaged.length;
  full.base = salvaged.base;
  full.records_kept = salvaged.recordsKept;
  full.bytes_kept = salvaged.bytesKept;
  full.records_lost = salvaged.recordsLost;
  full.ranges_skipped = salvaged.rangesSkipped;
  full.bytes_skipped = salvaged.bytesSkipped;
  // Handed out before the outcome is judged, so the totals reach the caller after a failed or
  // stopped salvage too.
  if (report) handOut(*report, full);
  return salvageFailure(damaged, out, salvaged);
}

}  // namespace

extern "C" {

// Checks through an open handle. Failures land in the handle's own message, except for a missing
// handle, which leaves just the thread's message to write to.
ORVEX_ARCHIVE_API orvex_result orvex_archive_check(orvex_archive* a, orvex_check_report* report) {
  if (!a) return fail(nullptr, ORVEX_INVALID_ARGUMENT, "no handle");
  if (!validReport(report)) return fail(a, ORVEX_INVALID_ARGUMENT, "no report, or its size is too small");
  return guardedCall(a, [&] {
    const records::ChainSurvey survey = surveyOf(a);
    const std::int64_t length = a->memory ? std::int64_t(a->image.ImageLength) : a->file.ArchiveFile->length();
    const std::int64_t base = a->memory ? a->image.BaseOffset : a->file.BaseOffset;
    // Filled before the damage is judged, so ORVEX_DAMAGED comes with a complete report.
    handOut(*report, reportOf(survey, length, base));
    const std::string message = chainDamage(a, survey);
    if (!message.empty()) return fail(a, ORVEX_DAMAGED, message);
    return succeed(a);
  });
}

ORVEX_ARCHIVE_API orvex_result orvex_check_file(const char* path, unsigned flags, orvex_check_report* report) {
  return guardedCall(nullptr, [&] { return checkFile(path, flags, report); });
}

ORVEX_ARCHIVE_API orvex_result orvex_salvage(const char* damaged, const char* out, unsigned flags,
                                             orvex_salvage_report* report) {
  return guardedCall(nullptr, [&] { return salvageFile(damaged, out, flags, report); });
}

}  // extern "C"
