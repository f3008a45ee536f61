// archive/archive_state.cpp: ArchiveState with opening, closing, navigation, entry information
// and the payload CRC, on the state each call is given; the process-wide state of the flat
// exports. Reads use positioned reads, so the file position that appends use is
// never moved by them: noting and restoring it is implicit.
#include <cerrno>
#include <memory>

#include "archive/archive.h"
#include "archive/compaction.h"
#include "archive/file_source.h"
#include "records/record_scan.h"

namespace orvex::archive {
namespace {

// Constant-initialised, so the state is there before load and whatever load does, and never
// destroyed: the engine's unload may run after the program's static objects are gone (a program
// that links the engine statically), and it empties the state itself.
union StateStorage {
  ArchiveState state;
  constexpr StateStorage() : state() {}
  ~StateStorage() {}
};
// Clang before 15 cannot evaluate libstdc++'s string constructor at compile time (it writes a
// union member that is not active), so there the storage is initialised like any static object.
#if defined(__clang__) && __clang_major__ < 15
StateStorage gStorage;
#else
constinit StateStorage gStorage;
#endif
ArchiveState& gState = gStorage.state;

// Takes a freshly opened file into the state, with every number at 0.
void adopt(ArchiveState& s, platform::File file, std::string path) {
  s.ArchiveFile.emplace(std::move(file));
  s.ArchivePath = std::move(path);
  s.BaseOffset = s.LastRecordOffset = s.CurrentOffset = 0;
  s.CurrentValid = false;
  s.PendingDeletions = 0;
}

// Closes the file and empties the state; CurrentHeader stays.
void resetClosed(ArchiveState& s) {
  s.ArchiveFile.reset();
  s.ArchivePath.clear();
  s.BaseOffset = s.LastRecordOffset = s.CurrentOffset = 0;
  s.CurrentValid = false;
  s.PendingDeletions = 0;
  s.Replacing.reset();
}

}  // namespace

ArchiveState& state() noexcept { return gState; }

void load() noexcept { setBatchThreads(gState, 1); }

void unload() noexcept {
  // Files are already closed by the platform's unload: nothing of Close runs, no compaction.
  resetClosed(gState);
  std::string().swap(gState.ArchivePath);
  gState.CurrentHeader = {};
}

std::intptr_t handle() noexcept { return reinterpret_cast<std::intptr_t>(&gState); }

namespace {

// Puts the archive that createReplacing built in its place: its mode, flushed, still under the
// temporary name, renamed over the archive's name, the rename flushed. Removed on a failure.
CloseOutcome putInPlace(ArchiveState& s) {
  ArchiveState::Replacement& r = *s.Replacing;
  platform::File& file = *s.ArchiveFile;
  const bool done = file.setPermissions(platform::newFileMode()) && file.sync() &&
                    file.isNamed(r.folder, r.temporary) && r.folder.rename(r.temporary, r.name);
  const int error = errno;
  if (done) r.folder.sync();
  else if (file.isNamed(r.folder, r.temporary)) r.folder.remove(r.temporary);
  file.close();
  s.Replacing.reset();
  errno = error;
  return done ? CloseOutcome::Done : CloseOutcome::Failed;
}

}  // namespace

CloseOutcome closeWithOutcome(ArchiveState& s) {
  if (!s.isOpen() || batchRunning(s)) return CloseOutcome::NotOpen;
  CloseOutcome result = CloseOutcome::Done;
  if (s.Replacing) {
    result = putInPlace(s);
  } else if (s.PendingDeletions != 0) {
    result = compactAndClose(s);
  } else {
    s.ArchiveFile->close();
  }
  const int error = errno;
  resetClosed(s);
  errno = error;
  return result;
}

bool close(ArchiveState& s) { return closeWithOutcome(s) == CloseOutcome::Done; }

bool findFirst(ArchiveState& s) noexcept {
  if (!s.isOpen()) return false;
  FileSource source(*s.ArchiveFile);
  return records::findFirst(source, s.BaseOffset, s);
}

bool findNext(ArchiveState& s) noexcept {
  if (!s.isOpen()) return false;
  FileSource source(*s.ArchiveFile);
  return records::findNext(source, s);
}

std::optional<records::EntryInfo> currentInfo(ArchiveState& s) {
  if (!s.isOpen() || !s.CurrentValid) return std::nullopt;
  records::EntryInfo info{s.CurrentHeader, {}};
  if (s.CurrentHeader.NameLength != 0) {
    FileSource source(*s.ArchiveFile);
    info.name = records::readNameAsLine(source, s.CurrentOffset, s.CurrentHeader);
  }
  return info;
}

std::uint32_t currentPayloadCrc(ArchiveState& s) noexcept {
  if (!s.isOpen() || !s.CurrentValid || s.CurrentHeader.PayloadSize <= 0) return 0;
  // Piece by piece: the CRC needs no buffer of the whole payload.
  std::size_t left = std::size_t(s.CurrentHeader.PayloadSize);
  const std::size_t pieceSize = std::min<std::size_t>(left, 1 << 20);
  std::unique_ptr<std::uint8_t[]> piece(new (std::nothrow) std::uint8_t[pieceSize]);
  if (!piece) return 0;
  std::int64_t at = s.CurrentHeader.payloadOffset(s.CurrentOffset);
  std::uint32_t crc = 0;
  while (left > 0) {
    const std::size_t want = std::min(left, pieceSize);
    if (s.ArchiveFile->readAt(at, piece.get(), want) != want) return 0;
    crc = codec::crc32Continue(crc, codec::ByteView(piece.get(), want));
    at += std::int64_t(want);
    left -= want;
  }
  return crc;
}

// ---- Opening --------------------------------------------------------------------------------

namespace {
Opened failed(OpenFailure failure, int error = 0, std::int64_t offset = 0) {
  Opened why;
  why.failure = failure;
  why.error = error;
  why.offset = offset;
  return why;
}
}  // namespace

Opened create(ArchiveState& s, std::string path) {
  if (batchRunning(s)) return failed(OpenFailure::BatchRunning);
  close(s);
  auto file = platform::File::open(path, platform::OpenMode::Create);
  if (!file) return failed(OpenFailure::System, errno);
  adopt(s, std::move(*file), std::move(path));
  return {};
}

namespace {

// Starts a self-extracting archive in `file` behind the program it holds.
Opened startSfx(ArchiveState& s, std::optional<platform::File> file, std::string path) {
  // The stub stays as it is; zero padding to a multiple of 8 and the marker follow it. A failed
  // write cuts the file back and opens nothing.
  const std::int64_t stubLength = file->length();
  const std::uint8_t zeros[8] = {};
  if (!file->writeAt(stubLength, {{zeros, records::sfxPadding(stubLength)},
                                  {records::kSfxMarkerHead, records::kSfxMarkerHalf},
                                  {records::kSfxMarkerTail, records::kSfxMarkerHalf}})) {
    const int error = errno;
    file->truncate(stubLength);
    return failed(OpenFailure::WriteFailed, error, stubLength);
  }
  const std::int64_t base = file->length();
  file->seek(base);
  adopt(s, std::move(*file), std::move(path));
  s.BaseOffset = s.LastRecordOffset = s.CurrentOffset = base;
  return {};
}

}  // namespace

Opened createSfx(ArchiveState& s, std::string path) {
  if (batchRunning(s)) return failed(OpenFailure::BatchRunning);
  close(s);
  auto file = platform::File::open(path, platform::OpenMode::Update);
  if (!file) return failed(OpenFailure::System, errno);
  return startSfx(s, std::move(file), std::move(path));
}

Opened createInFile(ArchiveState& s, int fd, std::string path, bool sfx) {
  if (batchRunning(s)) return failed(OpenFailure::BatchRunning);
  close(s);
  auto file = platform::File::adopt(fd);
  if (!file) return failed(OpenFailure::System, errno);
  if (sfx) {
    // A marker inside the program would be found first, and the records behind it never.
    FileSource source(*file);
    if (const auto hidden = records::findSfxBase(source)) {
      Opened why = failed(OpenFailure::MarkerInProgram, 0, *hidden - std::int64_t(records::kSfxMarkerSize));
      why.fileLength = source.length();
      return why;
    }
    return startSfx(s, std::move(file), std::move(path));
  }
  if (file->length() != 0) return failed(OpenFailure::System, EEXIST);
  adopt(s, std::move(*file), std::move(path));
  return {};
}

Opened createReplacing(ArchiveState& s, std::string path) {
  if (batchRunning(s)) return failed(OpenFailure::BatchRunning);
  close(s);
  const std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string folderPath = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  if (name.empty()) return failed(OpenFailure::System, EISDIR);
  const platform::PathInfo there = platform::inspectPath(path);
  if (there.kind == platform::PathKind::Directory) return failed(OpenFailure::System, EISDIR);
  if (there.kind == platform::PathKind::RegularFile && there.readOnly) return failed(OpenFailure::System, EACCES);
  auto folder = platform::Folder::open(folderPath);
  if (!folder) return failed(OpenFailure::System, errno);
  auto temp = createTemporaryBeside(*folder, name);
  if (!temp) return failed(OpenFailure::System, errno);
  adopt(s, std::move(temp->file), folderPath + temp->name);
  s.Replacing.emplace(ArchiveState::Replacement{std::move(*folder), name, std::move(temp->name)});
  return {};
}

// Opens and requires a valid record at `base` (found by `locateBase` for self-extracting files).
template <class LocateBase>
Opened openExisting(ArchiveState& s, std::string path, platform::OpenMode mode, LocateBase locateBase) {
  if (batchRunning(s)) return failed(OpenFailure::BatchRunning);
  close(s);
  auto file = platform::File::open(path, mode);
  if (!file) return failed(OpenFailure::System, errno);
  adopt(s, std::move(*file), std::move(path));
  FileSource source(*s.ArchiveFile);
  const std::optional<std::int64_t> base = locateBase(source);
  if (!base) {
    resetClosed(s);
    return failed(OpenFailure::NoMarker);
  }
  s.BaseOffset = *base;
  s.CurrentOffset = *base;
  if (!findFirst(s)) {
    Opened why = failed(OpenFailure::NoRecord, 0, *base);
    why.fileLength = source.length();
    why.problem = records::headerProblem(source, *base);
    if (s.SurveyFailedOpens) why.intactRecords = std::int64_t(records::surveyChain(source, *base).unreachable.size());
    resetClosed(s);
    return why;
  }
  s.LastRecordOffset = mode == platform::OpenMode::Read ? 0 : *base;
  if (mode != platform::OpenMode::Read) {
    // The walk of Update: the last valid record of the chain takes the next link.
    records::Cursor walk;
    walk.CurrentOffset = *base;
    while (records::findNext(source, walk)) s.LastRecordOffset = walk.CurrentOffset;
    // A last record that runs past the end of the file was cut short: the next record would be
    // written over the rest of its payload, and the chain would then lead into the new bytes.
    const auto last = records::readHeader(source, s.LastRecordOffset);
    if (!last || s.LastRecordOffset + last->extent() > source.length()) {
      Opened why = failed(OpenFailure::CutShort, 0, s.LastRecordOffset);
      why.fileLength = source.length();
      resetClosed(s);
      return why;
    }
    if (s.RefuseLostRecords) {
      const records::ChainSurvey survey = records::surveyChain(source, *base);
      if (survey.lostRecords()) {
        Opened why = failed(OpenFailure::LostRecords, 0, survey.unreachable.front().offset);
        why.fileLength = source.length();
        why.intactRecords = std::int64_t(survey.unreachable.size());
        why.lostBytes = survey.lostBytes();
        resetClosed(s);
        return why;
      }
    }
    s.ArchiveFile->seek(s.ArchiveFile->length());
  }
  s.CurrentOffset = *base;
  s.CurrentValid = false;
  return {};
}

namespace {
std::optional<std::int64_t> plainBase(records::RecordSource&) { return 0; }
std::optional<std::int64_t> sfxBase(records::RecordSource& source) { return records::findSfxBase(source); }
}  // namespace

Opened openForReading(ArchiveState& s, std::string path) {
  return openExisting(s, std::move(path), platform::OpenMode::Read, plainBase);
}
Opened openForUpdate(ArchiveState& s, std::string path) {
  return openExisting(s, std::move(path), platform::OpenMode::Update, plainBase);
}
Opened openSfxForReading(ArchiveState& s, std::string path) {
  return openExisting(s, std::move(path), platform::OpenMode::Read, sfxBase);
}
Opened openSfxForUpdate(ArchiveState& s, std::string path) {
  return openExisting(s, std::move(path), platform::OpenMode::Update, sfxBase);
}

}  // namespace orvex::archive
