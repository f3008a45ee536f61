// archive/salvage.cpp: the salvage of a damaged archive file. The records come from the scanner
// of records/, which tries every offset, so it finds the records that a broken link or a damaged
// header cut off from the chain; they are copied straight from the damaged file into the
// temporary file, one buffer of about a megabyte at a time.
#include "archive/salvage.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "archive/compaction.h"
#include "archive/file_source.h"
#include "records/record_scan.h"

namespace orvex::archive {
namespace {

using Kind = platform::Folder::NameInfo::Kind;

// The rules of the new archive's name, for what lies there now.
OutputPlace placeOf(const platform::Folder::NameInfo& info, const platform::File& input, const platform::Folder& folder,
                    const std::string& name) {
  switch (info.kind) {
    case Kind::Missing: return OutputPlace::Free;
    case Kind::Directory: return OutputPlace::Folder;
    case Kind::SymbolicLink: return OutputPlace::Link;
    case Kind::Other: return OutputPlace::Special;
    case Kind::RegularFile: break;
  }
  if (input.isNamed(folder, name)) return OutputPlace::Input;
  if (info.links > 1) return OutputPlace::HardLinked;
  if (info.readOnly) return OutputPlace::ReadOnly;
  return OutputPlace::Replaceable;
}

SalvageStep::Cause damageOf(std::int64_t length, std::int64_t offset, const records::EntryHeader& h) {
  if (h.PayloadSize < 5) return SalvageStep::Cause::PayloadSize;
  if (h.payloadOffset(offset) + h.PayloadSize > length) return SalvageStep::Cause::PayloadPastEnd;
  return SalvageStep::Cause::PayloadCrc;
}

bool sameFile(const platform::Folder::NameInfo& a, const platform::Folder::NameInfo& b) {
  return a.kind == b.kind && a.device == b.device && a.inode == b.inode;
}

}  // namespace

Salvaged salvage(const std::string& damaged, const std::string& out, bool replace,
                 const std::function<bool(const SalvageStep&)>& onStep) {
  Salvaged r;
  auto fail = [&](Salvaged::Failure failure, int error = 0) {
    r.failure = failure;
    r.error = error;
    return r;
  };
  const std::size_t slash = out.rfind('/');
  const std::string name = slash == std::string::npos ? out : out.substr(slash + 1);
  const std::string folderPath = slash == std::string::npos ? std::string() : out.substr(0, slash + 1);
  if (name.empty() || name == "." || name == "..") {
    r.place = OutputPlace::NamesFolder;
    return fail(Salvaged::Failure::Refused);
  }
  auto input = platform::File::open(damaged, platform::OpenMode::Read);
  if (!input) return fail(Salvaged::Failure::CannotOpen, errno);
  // Opened once: the look at the name, the temporary file and the rename all happen in it,
  // whatever its path comes to name meanwhile.
  auto folder = platform::Folder::open(folderPath);
  if (!folder) return fail(Salvaged::Failure::NoFolder, errno);
  const auto seen = folder->lookAt(name);
  if (!seen) return fail(Salvaged::Failure::NoFolder, errno);
  r.place = placeOf(*seen, *input, *folder, name);
  if (r.place != OutputPlace::Free && r.place != OutputPlace::Replaceable) return fail(Salvaged::Failure::Refused);
  if (r.place == OutputPlace::Replaceable && !replace) return fail(Salvaged::Failure::Exists);

  FileSource source(*input);
  r.length = source.length();
  r.base = records::findRecordsBase(source);
  const std::vector<records::FoundRecord> found = records::scanRecords(source, 0, r.length);
  auto isFound = [&](std::int64_t offset) {
    const auto it = std::lower_bound(found.begin(), found.end(), offset,
                                     [](const records::FoundRecord& f, std::int64_t at) { return f.offset < at; });
    return it != found.end() && it->offset == offset;
  };

  // The records of the chain that are not intact, to name what was lost.
  records::Cursor cursor;
  for (bool valid = records::findFirst(source, r.base, cursor); valid; valid = records::findNext(source, cursor)) {
    if (isFound(cursor.CurrentOffset)) continue;
    SalvageStep lost;
    lost.kind = SalvageStep::Kind::Lost;
    lost.offset = cursor.CurrentOffset;
    lost.bytes = cursor.CurrentHeader.extent();
    lost.cause = damageOf(r.length, cursor.CurrentOffset, cursor.CurrentHeader);
    lost.name = records::readNameAsLine(source, cursor.CurrentOffset, cursor.CurrentHeader);
    ++r.recordsLost;
    if (!onStep(lost)) return fail(Salvaged::Failure::Stopped);
  }
  // The bytes before the base are the stub's, unless a record was found among them.
  std::int64_t covered = std::min<std::int64_t>(r.base, found.empty() ? r.base : found.front().offset);
  auto skipped = [&](std::int64_t from, std::int64_t to) {
    if (to <= from) return true;
    ++r.rangesSkipped;
    r.bytesSkipped += to - from;
    SalvageStep step;
    step.kind = SalvageStep::Kind::Skipped;
    step.cause = SalvageStep::Cause::NoRecord;
    step.offset = from;
    step.bytes = to - from;
    return onStep(step);
  };
  for (const records::FoundRecord& f : found) {
    if (!skipped(covered, f.offset)) return fail(Salvaged::Failure::Stopped);
    SalvageStep kept;
    kept.offset = f.offset;
    kept.bytes = f.header.extent();
    kept.name = records::readNameAsLine(source, f.offset, f.header);
    ++r.recordsKept;
    r.bytesKept += kept.bytes;
    if (!onStep(kept)) return fail(Salvaged::Failure::Stopped);
    covered = std::max(covered, f.offset + kept.bytes);
  }
  if (!skipped(covered, r.length)) return fail(Salvaged::Failure::Stopped);
  if (found.empty()) return fail(Salvaged::Failure::NoRecord);
  SalvageStep writing;
  writing.kind = SalvageStep::Kind::Writing;
  writing.bytes = r.bytesKept;
  if (!onStep(writing)) return fail(Salvaged::Failure::Stopped);

  auto temp = createTemporaryBeside(*folder, name);
  if (!temp) return fail(Salvaged::Failure::CannotCreate, errno);
  auto abandon = [&](Salvaged::Failure failure, int error = 0) {
    if (temp->file.isNamed(*folder, temp->name)) folder->remove(temp->name);
    temp->file.close();
    return fail(failure, error);
  };
  {
    RecordWriter writer(temp->file);
    for (std::size_t i = 0; i < found.size(); ++i) {
      const std::int64_t extent = found[i].header.extent();
      std::uint8_t* record = writer.room(std::size_t(extent));
      if (!record) return abandon(Salvaged::Failure::WriteFailed, errno ? errno : ENOMEM);
      if (input->readAt(found[i].offset, record, std::size_t(extent)) != std::size_t(extent)) {
        r.at = found[i].offset;
        return abandon(Salvaged::Failure::ReadFailed);
      }
      // Each record leads to the one written behind it; the last ends the chain.
      storeLE32(record, i + 1 < found.size() ? std::uint32_t(extent) : 0);
      writer.commit(std::size_t(extent));
    }
    if (!writer.flush()) return abandon(Salvaged::Failure::WriteFailed, errno);
  }
  const mode_t mode = r.place == OutputPlace::Replaceable ? seen->permissions : (platform::newFileMode() | S_IWUSR);
  if (!temp->file.setPermissions(mode) || !temp->file.sync()) return abandon(Salvaged::Failure::WriteFailed, errno);
  // Right before the rename: the temporary name still leads to the new file, and the name to
  // what was there (or to nothing). A file moved onto either meanwhile is another program's.
  if (!temp->file.isNamed(*folder, temp->name)) return abandon(Salvaged::Failure::Moved);
  bool renamed;
  if (r.place == OutputPlace::Replaceable) {
    const auto now = folder->lookAt(name);
    if (!now || !sameFile(*now, *seen)) return abandon(Salvaged::Failure::Moved);
    renamed = folder->rename(temp->name, name);
  } else {
    renamed = folder->renameNoReplace(temp->name, name);
    if (!renamed && errno == EEXIST) return abandon(Salvaged::Failure::Came);
  }
  if (!renamed) return abandon(Salvaged::Failure::WriteFailed, errno);
  folder->sync();  // the rename itself on disk
  temp->file.close();
  return r;
}

}  // namespace orvex::archive
