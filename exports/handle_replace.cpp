// exports/handle_replace.cpp: replacing on add. A handle keeps the live records of each stored
// name; an add that replaces writes and links its record first and only then marks the older
// records of its name deleted, so that a failure between the two leaves both and never neither.
// The compaction at close removes what was marked.
#include <cerrno>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/file_source.h"
#include "exports/handle.h"
#include "orvex/orvex_archive.h"
#include "records/record_format.h"

using namespace orvex;
using namespace orvex::handles;
namespace ar = orvex::archive;

namespace orvex::handles {

bool mayDelete(orvex_archive* a) {
  return !a->memory && !a->creating && !a->descriptor && a->file.BaseOffset == 0 && !a->file.Replacing;
}

std::optional<records::EntryHeader> liveHeader(orvex_archive* a, std::int64_t offset) {
  ar::FileSource source(*a->file.ArchiveFile);
  auto h = records::readHeader(source, offset);
  if (!h || (h->Flags & records::FlagDeleted)) return std::nullopt;
  return h;
}

void learnLiveNames(orvex_archive* a) {
  if (a->liveThrough >= 0 && a->liveThrough == a->file.LastRecordOffset) return;
  a->liveByName.clear();
  ar::FileSource source(*a->file.ArchiveFile);
  records::Cursor c;
  bool any = false;
  for (bool valid = records::findFirst(source, a->file.BaseOffset, c); valid; valid = records::findNext(source, c)) {
    any = true;
    if (c.CurrentHeader.Flags & records::FlagDeleted) continue;
    if (c.CurrentHeader.NameLength == 0) continue;
    a->liveByName[records::readNameAsLine(source, c.CurrentOffset, c.CurrentHeader)].push_back(c.CurrentOffset);
    if (c.CurrentHeader.NextOffset == 0) break;
  }
  // An archive without records has its LastRecordOffset where the first one goes, which would
  // read as that record once it is there: such a chain is walked again every time.
  a->liveThrough = any ? a->file.LastRecordOffset : -1;
}

std::optional<std::uint32_t> fileCrc(const std::string& path) {
  auto file = platform::File::open(path, platform::OpenMode::Read);
  if (!file) return std::nullopt;
  std::vector<std::uint8_t> block(1 << 20);
  std::uint32_t crc = 0;
  std::int64_t at = 0;
  for (;;) {
    errno = 0;
    const std::size_t n = file->readAt(at, block.data(), block.size());
    if (n == 0) return errno == 0 ? std::optional<std::uint32_t>(crc) : std::nullopt;
    crc = codec::crc32Continue(crc, codec::ByteView(block.data(), n));
    at += std::int64_t(n);
  }
}

orvex_result afterAdd(orvex_archive* a, bool replace, orvex_add_report& report, std::string& why) {
  // liveByName was made true of the chain before this record (learnLiveNames before the add).
  const std::int64_t added = a->lastAdded;
  a->liveThrough = a->file.LastRecordOffset;
  ar::FileSource source(*a->file.ArchiveFile);
  const auto header = records::readHeader(source, added);
  if (!header || header->NameLength == 0) return ORVEX_OK;
  std::vector<std::int64_t>& live = a->liveByName[records::readNameAsLine(source, added, *header)];
  orvex_result result = ORVEX_OK;
  if (replace && !mayDelete(a)) {
    report.kept = live.size();
  } else if (replace) {
    std::vector<std::int64_t> left;
    for (const std::int64_t older : live) {
      const auto h = liveHeader(a, older);
      if (!h) continue;  // marked deleted meanwhile
      // The mark goes through the cursor, which is put back as it was.
      const records::Cursor saved = a->file;
      records::Cursor& cursor = a->file;
      cursor.CurrentOffset = older;
      cursor.CurrentValid = true;
      cursor.CurrentHeader = *h;
      const bool batch = a->file.BatchRunning;  // a tree add marks between its own writes
      a->file.BatchRunning = false;
      errno = 0;
      const bool marked = ar::deleteCurrent(a->file);
      const int error = errno;
      a->file.BatchRunning = batch;
      cursor = saved;
      if (marked && saved.CurrentValid && saved.CurrentOffset == older) cursor.CurrentHeader.Flags |= records::FlagDeleted;
      if (marked) {
        ++report.replaced;
        continue;
      }
      left.push_back(older);
      if (result == ORVEX_OK) {
        result = ORVEX_IO;
        why = "the older entry of its name at " + atOffset(older) + " cannot be marked deleted" +
              (error ? ": " + systemText(error) : std::string());
      }
    }
    live = std::move(left);
  }
  live.push_back(added);
  return result;
}

}  // namespace orvex::handles

namespace {

constexpr unsigned kAddFlags = ORVEX_ADD_REPLACE | ORVEX_ADD_UPDATE;

template <class Add, class Crc>
orvex_result addAs(orvex_archive* a, const char* name, std::uint64_t size, unsigned flags, orvex_add_report* report,
                   const std::string& what, Add&& add, Crc&& crcOf) {
  orvex_add_report own{};
  orvex_add_report& r = report ? *report : own;
  r = orvex_add_report{};
  if (!a) return fail(nullptr, ORVEX_INVALID_ARGUMENT, "no handle");
  if ((flags & ~kAddFlags) != 0) return fail(a, ORVEX_INVALID_ARGUMENT, "unknown add flags");
  return guardedCall(a, [&] {
    if (const orvex_result c = checkWritable(a); c != ORVEX_OK) return c;
    if (flags == 0) return add();
    learnLiveNames(a);
    if ((flags & ORVEX_ADD_UPDATE) && name && *name && holdsSame(a, platform::fromNativeName(name), size, crcOf))
      return fail(a, ORVEX_UNCHANGED, what + ": the archive holds it unchanged");
    const orvex_result added = add();
    if (added != ORVEX_OK) return added;
    std::string why;
    if (afterAdd(a, true, r, why) != ORVEX_OK)
      return fail(a, ORVEX_IO, quoted(a->path) + ": " + what + " was added, but " + why);
    return succeed(a);
  });
}

}  // namespace

extern "C" {

ORVEX_ARCHIVE_API orvex_result orvex_archive_add_file_as(orvex_archive* a, const char* path, const char* stored_name,
                                                         const char* password, unsigned flags,
                                                         orvex_add_report* report) {
  const std::string what = path ? quoted(path) : std::string("the file");
  std::uint64_t size = 0;
  if (path && *path) {
    const platform::PathInfo info = platform::inspectPath(path);
    if (info.kind == platform::PathKind::RegularFile) size = info.size;
  }
  return addAs(
      a, stored_name, size, flags, report, what,
      [&] { return orvex_archive_add_file(a, path, stored_name, password); },
      [&] { return fileCrc(path); });
}

ORVEX_ARCHIVE_API orvex_result orvex_archive_add_buffer_as(orvex_archive* a, const void* data, size_t size,
                                                           const char* name, const char* password, unsigned flags,
                                                           orvex_add_report* report) {
  const std::string what = "the block" + (name && *name ? " '" + std::string(name) + "'" : "");
  return addAs(
      a, name, size, flags, report, what,
      [&] { return orvex_archive_add_buffer(a, data, size, name, password); },
      [&]() -> std::optional<std::uint32_t> {
        if (!data || size == 0) return std::nullopt;
        return codec::crc32(codec::ByteView(static_cast<const std::uint8_t*>(data), size));
      });
}

}  // extern "C"
