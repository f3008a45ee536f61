// exports/handle_exports.cpp: the handle interface of orvex/orvex_archive.h in
// libOrvex_Packer_U.so. Each handle holds an ArchiveState or a MemArchiveState of its own and
// calls the same archive/ and memarchive/ operations as the flat exports; what is here is the
// argument checks, UTF-8 to the engine's UTF-16 and back, and the one table from the engine's
// answers to named results with their messages. Nothing here is shared between handles: the only
// state outside them is the calling thread's message of its last failed open or close.
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "archive/archive.h"
#include "archive/file_source.h"
#include "exports/boundary.h"
#include "exports/handle.h"
#include "memarchive/mem_archive.h"
#include "memarchive/mem_source.h"
#include "orvex/orvex_archive.h"
#include "records/record_scan.h"

using namespace orvex;
using namespace orvex::handles;
namespace ar = orvex::archive;
namespace mem = orvex::memarchive;

namespace orvex::handles {

// One string per thread, made at the thread's first call and kept until it ends. Threads that open
// archives at the same time therefore do not overwrite each other's messages. The reference is
// meant for the thread that asked for it.
std::string& threadError() noexcept {
  thread_local std::string error;
  return error;
}

std::string quoted(const std::string& path) { return "'" + path + "'"; }

// An error of 0 gets words of its own because strerror would describe it as a success, which makes
// no sense at the end of a failure message.
std::string systemText(int error) { return error != 0 ? std::strerror(error) : "unknown error"; }

orvex_result fail(orvex_archive* a, orvex_result result, std::string message) {
  (a ? a->error : threadError()) = std::move(message);
  return result;
}

// Needs a handle, unlike fail(), because it uses the pointer untested. Calls that work without one
// clear threadError() themselves before they start.
orvex_result succeed(orvex_archive* a) {
  a->error.clear();
  return ORVEX_OK;
}

codec::CipherKey keyOf(const char* password) { return exports::utf8Key(password); }

std::string atOffset(std::int64_t offset) { return "offset " + std::to_string(offset); }

// An open archive is not enough: before the first step the cursor may stand on no record. The
// callers that read CurrentHeader or name the entry in a message ask here first.
bool hasCurrent(orvex_archive* a) {
  return a->memory ? a->image.isOpen() && a->image.CurrentValid : a->file.isOpen() && a->file.CurrentValid;
}

std::string entryWhere(orvex_archive* a) {
  return (a->memory ? std::string("the image") : quoted(a->path)) + ": the entry at " +
         atOffset(a->cursor().CurrentOffset);
}

// The entry borrows the name: it gets the string's own buffer, so changing or destroying that
// string leaves e.name dangling. No allocation takes place.
void fillEntry(const records::EntryHeader& h, std::int64_t offset, const std::string& name, orvex_entry& e) {
  e.name = name.c_str();
  e.name_length = name.size();
  // Sizes are signed 32-bit values in the header, and a damaged one can be negative. Without the
  // clamp, -1 would turn into 18446744073709551615 in the unsigned field; with it the caller sees
  // 0.
  e.original_size = std::uint64_t(std::max(h.OriginalSize, 0));
  e.payload_size = std::uint64_t(std::max(h.PayloadSize, 0));
  e.original_crc = h.OriginalCRC;
  e.payload_crc = h.PayloadCRC;
  e.flags = h.Flags;
  e.attributes = h.Attributes;
  e.offset = offset;
}

// Asks about the image first, since an image has no file to name in the message. On success the
// handle's message is left as it is, so the calling operation has to end with succeed() or fail().
orvex_result checkWritable(orvex_archive* a) {
  if (a->memory) return fail(a, ORVEX_READ_ONLY, "an image is read only");
  if (!a->writable) return fail(a, ORVEX_READ_ONLY, quoted(a->path) + ": opened for reading");
  return ORVEX_OK;
}

// The result of an open that opened nothing.
orvex_result openFailure(const std::string& path, const ar::Opened& why) {
  // Kept in a string because nearly every message begins with it. All messages go to the thread,
  // as a failed open leaves no handle to ask.
  const std::string where = quoted(path);
  switch (why.failure) {
    case ar::OpenFailure::None:
      break;
    case ar::OpenFailure::BatchRunning:
      return fail(nullptr, ORVEX_IN_USE, where + ": a batch add runs");
    case ar::OpenFailure::System:
    case ar::OpenFailure::WriteFailed:
      // Both failures carry an errno value and share one table. A lock, a replaced file, a
      // directory and a non-regular file get words of their own, because the system's text for
      // those values would not tell what happened to the archive. Values not listed become
      // ORVEX_IO with the system's words.
      switch (why.error) {
        case ENOENT:
        case ENOTDIR:
          return fail(nullptr, ORVEX_NOT_FOUND, where + ": " + systemText(why.error));
        case EBUSY:
          return fail(nullptr, ORVEX_IN_USE, where + ": in use: another program holds its lock");
        case ESTALE:
          return fail(nullptr, ORVEX_IN_USE, where + ": in use: replaced by another program while it was opened");
        case EACCES:
        case EPERM:
        case EROFS:
          return fail(nullptr, ORVEX_READ_ONLY, where + ": " + systemText(why.error));
        case EISDIR:
          return fail(nullptr, ORVEX_NOT_AN_ARCHIVE, where + ": is a directory");
        case EINVAL:
          return fail(nullptr, ORVEX_NOT_AN_ARCHIVE, where + ": not a regular file");
        case ENOMEM:
          return fail(nullptr, ORVEX_NO_MEMORY, where + ": " + systemText(why.error));
        default:
          return fail(nullptr, ORVEX_IO, where + ": " + systemText(why.error));
      }
    case ar::OpenFailure::NoMarker:
      return fail(nullptr, ORVEX_NOT_AN_ARCHIVE, where + ": not a self-extracting archive: no SFX marker");
    case ar::OpenFailure::MarkerInProgram:
      return fail(nullptr, ORVEX_INVALID_ARGUMENT,
                  where + ": the program holds the SFX marker at " + atOffset(why.offset) +
                      ", which would hide the archive behind it");
    case ar::OpenFailure::NoRecord:
      // The order narrows the case down: an empty file first, then one with intact records further
      // on, which is a damaged archive, and last a file in which nothing was found. The count is
      // meaningful only when the failed open surveyed the file, which openFile arranges through
      // SurveyFailedOpens.
      if (why.fileLength == 0) return fail(nullptr, ORVEX_NOT_AN_ARCHIVE, where + ": empty file, not an archive");
      if (why.intactRecords > 0)
        return fail(nullptr, ORVEX_DAMAGED,
                    where + ": damaged: no valid record at " + atOffset(why.offset) + ", but " +
                        std::to_string(why.intactRecords) + " intact records further on");
      return fail(nullptr, ORVEX_NOT_AN_ARCHIVE, where + ": not an archive: no valid record at " + atOffset(why.offset) +
                                                     (why.problem.empty() ? "" : " (damaged: " + why.problem + ")"));
    case ar::OpenFailure::CutShort:
      return fail(nullptr, ORVEX_DAMAGED,
                  where + ": damaged: the last record, at " + atOffset(why.offset) + ", runs past the end of the file (" +
                      std::to_string(why.fileLength) +
                      " bytes), and a record written behind it would be read as its payload; orvex_salvage copies "
                      "the intact records out");
    case ar::OpenFailure::LostRecords:
      return fail(nullptr, ORVEX_DAMAGED,
                  where + ": damaged: " + std::to_string(why.intactRecords) + " intact records (" +
                      std::to_string(why.lostBytes) + " bytes) lie beyond the chain's reach, the first at " +
                      atOffset(why.offset) + ", which a write would lose; orvex_salvage recovers them");
  }
  // Reached for None and for a value outside the enumeration, so that a caller who asks for a
  // failure's result never gets ORVEX_OK.
  return fail(nullptr, ORVEX_IO, where + ": cannot open");
}

}  // namespace orvex::handles

namespace {

constexpr unsigned kOpenFlags = ORVEX_ARCHIVE_UPDATE | ORVEX_ARCHIVE_PLAIN | ORVEX_ARCHIVE_SFX | ORVEX_ARCHIVE_CREATE;

// CREATE goes with PLAIN or alone: a new archive is writable without UPDATE and has no program in
// front of it. So CREATE|PLAIN and UPDATE|SFX pass, while PLAIN|SFX, CREATE|UPDATE and CREATE|SFX
// are refused.
bool validFlags(unsigned flags) {
  const bool both = (flags & ORVEX_ARCHIVE_PLAIN) && (flags & ORVEX_ARCHIVE_SFX);
  const bool create = (flags & ORVEX_ARCHIVE_CREATE) != 0;
  return (flags & ~kOpenFlags) == 0 && !both && !(create && (flags & (ORVEX_ARCHIVE_UPDATE | ORVEX_ARCHIVE_SFX)));
}

// Opens or creates, and gives the caller a handle only when that worked. `*out` is cleared as soon
// as it is known to exist, so after a later failure the caller holds NULL and not an old pointer.
orvex_result openFile(const char* path, unsigned flags, orvex_archive** out) {
  if (!out) return fail(nullptr, ORVEX_INVALID_ARGUMENT, "no place for the handle");
  *out = nullptr;
  if (!path || !*path) return fail(nullptr, ORVEX_INVALID_ARGUMENT, "no path");
  if (!validFlags(flags)) return fail(nullptr, ORVEX_INVALID_ARGUMENT, "unknown or conflicting open flags");
  const bool creating = (flags & ORVEX_ARCHIVE_CREATE) != 0;
  const bool update = (flags & ORVEX_ARCHIVE_UPDATE) != 0;
  // Creating leaves early: there is nothing to detect or survey in an archive that is yet to be
  // written, and validFlags has already ruled out UPDATE and SFX beside it.
  if (creating) {
    auto* a = new (std::nothrow) orvex_archive;
    if (!a) return fail(nullptr, ORVEX_NO_MEMORY, "no memory for a handle");
    a->path = path;
    // Both are set because checkWritable looks at `writable` alone, while the delete and the close
    // look at `creating` to refuse or to word their messages.
    a->writable = a->creating = true;
    const ar::Opened opened = ar::createReplacing(a->file, path);
    if (!opened) {
      delete a;
      return openFailure(path, opened);
    }
    *out = a;
    return ORVEX_OK;
  }
  // An update open creates no file: one that is not there is reported, not made.
  if (update && platform::inspectPath(path).kind == platform::PathKind::Missing)
    return fail(nullptr, ORVEX_NOT_FOUND, quoted(path) + ": " + systemText(ENOENT));
  // The nothrow form gives NULL instead of an exception, so the message can say that it was the
  // handle that found no memory.
  auto* a = new (std::nothrow) orvex_archive;
  if (!a) return fail(nullptr, ORVEX_NO_MEMORY, "no memory for a handle");
  a->path = path;
  a->writable = update;
  const std::string native = path;
  // The two pointers settle reading or updating once. The opens below then differ only in whether
  // a marker is looked for, and the second attempt cannot slip into another mode than the first.
  auto openPlain = update ? ar::openForUpdate : ar::openForReading;
  auto openSfx = update ? ar::openSfxForUpdate : ar::openSfxForReading;
  const bool detect = !(flags & (ORVEX_ARCHIVE_PLAIN | ORVEX_ARCHIVE_SFX));
  // A failed open scans the file for intact records, to tell damage from a file that is none;
  // when the marker is yet to be looked for, only where the records start once it is found or
  // known not to be there.
  a->file.SurveyFailedOpens = !detect;
  // An update is refused when intact records lie beyond the chain, since a write would lose them.
  // A reading open accepts such a file, and the damage is told at the end of the iteration or by a
  // check.
  a->file.RefuseLostRecords = update;
  ar::Opened opened = (flags & ORVEX_ARCHIVE_SFX) ? openSfx(a->file, native) : openPlain(a->file, native);
  // Only the absence of a record leads to a second attempt. A lock, a missing permission or a
  // damaged chain is already the final answer, and looking for a marker would hide it.
  if (!opened && opened.failure == ar::OpenFailure::NoRecord && detect) {
    // No record at the start: a self-extracting archive has its marker in front of them. When
    // the marker is there, the records behind it are surveyed as for SFX.
    a->file.SurveyFailedOpens = true;
    const ar::Opened sfx = openSfx(a->file, native);
    // Once a marker is found, the self-extracting open has the last word, even when it failed.
    // Without a marker the plain open is run again, now with the survey switched on, to learn
    // whether intact records lie further on. An empty file is left out because its first answer
    // already says all there is.
    if (sfx || sfx.failure != ar::OpenFailure::NoMarker) {
      opened = sfx;
    } else if (opened.fileLength > 0) {
      opened = openPlain(a->file, native);
    }
  }
  if (!opened) {
    const orvex_result result = openFailure(path, opened);
    delete a;
    return result;
  }
  *out = a;
  return ORVEX_OK;
}

// Opens an image in place: only its address and length are passed on here. When both ways of
// opening fail, a second part works out why, since mem::open and mem::openSfx answer just yes or
// no.
orvex_result openImage(const void* image, std::size_t length, unsigned flags, orvex_archive** out) {
  if (!out) return fail(nullptr, ORVEX_INVALID_ARGUMENT, "no place for the handle");
  *out = nullptr;
  if (!image || length == 0) return fail(nullptr, ORVEX_INVALID_ARGUMENT, "no image");
  if (!validFlags(flags) || (flags & ORVEX_ARCHIVE_UPDATE))
    return fail(nullptr, ORVEX_INVALID_ARGUMENT, "unknown or conflicting open flags (an image is read only)");
  static_assert(ORVEX_ARCHIVE_MAX_IMAGE == std::size_t(records::kMaxArchiveLength), "orvex_archive.h's limit");
  // Has to come before the narrowing to a 32-bit length below, which would turn a larger length
  // into a wrong or negative one.
  if (length > ORVEX_ARCHIVE_MAX_IMAGE) return fail(nullptr, ORVEX_TOO_LARGE, "an image of 2 GiB or more");
  auto* a = new (std::nothrow) orvex_archive;
  if (!a) return fail(nullptr, ORVEX_NO_MEMORY, "no memory for a handle");
  a->memory = true;
  const auto n = static_cast<std::int32_t>(length);
  bool opened = false;
  // SFX rules out the first attempt and PLAIN the second. With neither, the records are looked for
  // at the start and then behind a marker, the same order as for a file.
  if (!(flags & ORVEX_ARCHIVE_SFX)) opened = mem::open(a->image, image, n);
  if (!opened && !(flags & ORVEX_ARCHIVE_PLAIN)) opened = mem::openSfx(a->image, image, n);
  if (opened) {
    *out = a;
    return ORVEX_OK;
  }
  delete a;
  // The failed handle is gone, so the reasons are looked for through a bare state that holds
  // nothing but the image's address and length, which is what this source is built on.
  mem::MemArchiveState probe;
  probe.ImageAddress = static_cast<const std::uint8_t*>(image);
  probe.ImageLength = n;
  mem::MemSource source(probe);
  // For PLAIN no marker is searched here, so the base below is 0. For SFX a missing marker is the
  // whole reason, and the function ends right after this.
  const std::optional<std::int64_t> marker =
      (flags & ORVEX_ARCHIVE_PLAIN) ? std::nullopt : records::findSfxBase(source);
  if ((flags & ORVEX_ARCHIVE_SFX) && !marker)
    return fail(nullptr, ORVEX_NOT_AN_ARCHIVE, "not a self-extracting image: no SFX marker");
  // As for a file: the image is scanned for intact records where they were to start, behind the
  // marker when there is one, to tell damage from bytes that are no archive. A self-extracting
  // image opened as PLAIN is none.
  const bool sfxImage = (flags & ORVEX_ARCHIVE_PLAIN) && records::findSfxBase(source).has_value();
  if (!sfxImage) {
    const std::int64_t base = marker.value_or(0);
    // The opens found no valid record at this base, so intact records can turn up only as
    // unreachable ones. A single one is enough to call the image damaged.
    const std::size_t intact = records::surveyChain(source, base).unreachable.size();
    if (intact > 0)
      return fail(nullptr, ORVEX_DAMAGED,
                  "the image: damaged: no valid record at " + atOffset(base) + ", but " + std::to_string(intact) +
                      " intact records further on");
  }
  // The last resort: what is wrong with the header at the base, when headerProblem can name it. An
  // empty answer leaves the message without the part in brackets.
  const std::string problem = records::headerProblem(source, marker.value_or(0));
  return fail(nullptr, ORVEX_NOT_AN_ARCHIVE, "not an archive image: no valid first record" +
                                                 (problem.empty() ? "" : " (damaged: " + problem + ")"));
}

// Notes the record that the walk reached.
void walked(orvex_archive* a) {
  const records::Cursor& c = a->cursor();
  // The record must start exactly where the one before it ended. With the base at 0 and a first
  // record whose payload starts at 50 and has 100 bytes, walkCovered becomes 150: a next record at
  // 150 keeps the walk whole, one at 180 ends that. Later records do not restore it; a new walk
  // does.
  if (c.CurrentOffset != a->walkCovered) a->walkWhole = false;
  // A negative payload size counts as none, so a damaged header cannot move the covered end
  // backwards.
  a->walkCovered = c.CurrentHeader.payloadOffset(c.CurrentOffset) + std::max<std::int64_t>(c.CurrentHeader.PayloadSize, 0);
  a->walkLastAt = c.CurrentOffset;
  a->walkLast = c.CurrentHeader;
}

// Whether the walk that just ended covered the whole file, gap for gap as the survey would: its
// records lie back to back from the base to the end, and the last one links nowhere.
bool walkCoveredAll(orvex_archive* a) {
  const std::int64_t length = a->memory ? std::int64_t(a->image.ImageLength) : a->file.ArchiveFile->length();
  // All four conditions are needed. walkLastAt is -1 after a walk without records, a covered end
  // short of the length means trailing bytes, and a last record that still links somewhere means
  // that the chain broke instead of ending.
  return a->walkWhole && a->walkLastAt >= 0 && a->walkCovered == length &&
         !records::nextCandidate(a->walkLastAt, a->walkLast, length);
}

// The end of an iteration: ORVEX_END, or ORVEX_DAMAGED with what the survey of the chain found.
orvex_result chainEnd(orvex_archive* a) {
  // Reset before anything can fail, so whatever the result, the next call of orvex_archive_next
  // starts over at the first entry.
  a->started = false;
  // The shortcut for a whole archive: the walk has already seen every byte from the base on, so a
  // second pass over the file is saved.
  if (walkCoveredAll(a)) {
    a->error.clear();
    return ORVEX_END;
  }
  // The walk left a gap or stopped early. That need not be damage: bytes without intact records in
  // them can give an empty message, and then the iteration ends normally.
  const std::string message = chainDamage(a, surveyOf(a));
  if (!message.empty()) return fail(a, ORVEX_DAMAGED, message);
  a->error.clear();
  return ORVEX_END;
}

// The current entry's name in UTF-8, made from its stored bytes as the engine's readers take
// them (without the engine's UTF-16 on the way).
void readCurrentName(orvex_archive* a) {
  const records::Cursor& c = a->cursor();
  const records::EntryHeader& h = c.CurrentHeader;
  // Cleared explicitly, as the string still holds the previous entry's name.
  if (h.NameLength == 0) {
    a->name.clear();
  } else if (a->memory) {
    // The validity test placed the whole name field inside the image.
    const auto* field = reinterpret_cast<const char*>(a->image.ImageAddress + c.CurrentOffset + records::kHeaderSize);
    a->name = records::storedNameAsUtf8(records::storedNameInField(std::string_view(field, h.NameLength)), h.Flags);
  } else {
    // A file's name field has to be read through a source, while the image's was used where it
    // lies. Both ways end in storedNameAsUtf8 with the entry's flags, so the same record gives the
    // same name from a file and from memory.
    ar::FileSource source(*a->file.ArchiveFile);
    a->name = records::storedNameAsUtf8(records::storedNameAsLine(source, c.CurrentOffset, h), h.Flags);
  }
}

// The name has to be read first, because fillEntry puts a pointer to its buffer into the entry.
// The pointer lasts until the handle's name is changed, so a caller must copy a name it wants to
// keep beyond the next step.
void fillCurrent(orvex_archive* a, orvex_entry& e) {
  readCurrentName(a);
  fillEntry(a->cursor().CurrentHeader, a->cursor().CurrentOffset, a->name, e);
}

// The result of a restore that failed; `why` is the check's own account, when it gave one.
orvex_result restoreFailure(orvex_archive* a, Status status, const std::string& why) {
  // The place is put in front of whatever follows: the check's own account when there is one, else
  // a general sentence for the status. A wrong password keeps its own opening words, with the
  // account in brackets behind them.
  const std::string where = entryWhere(a) + ": ";
  switch (status) {
    case Status::NothingDone:
      return fail(a, ORVEX_INVALID_ARGUMENT, "no current entry");
    case Status::NoMemory:
      return fail(a, ORVEX_NO_MEMORY, where + (why.empty() ? "no memory to restore it" : why));
    case Status::InputEnds:
      return fail(a, ORVEX_DAMAGED, where + (why.empty() ? "its payload runs past the end" : why));
    case Status::CrcMismatch:
      return fail(a, ORVEX_CRC_MISMATCH, where + (why.empty() ? "CRC-32 mismatch" : why));
    case Status::BadPassword:
      return fail(a, ORVEX_BAD_PASSWORD,
                  where + "wrong password (" + (why.empty() ? "the restored bytes do not match" : why) + ")");
    // A status without a case of its own is put down to the data, so the caller sees a damaged
    // entry and not an internal condition.
    default:
      return fail(a, ORVEX_DAMAGED, where + (why.empty() ? "its payload does not restore" : why));
  }
}

// Restores the current entry and hands its bytes to `take(bytes, fileRestored, imageRestored)`.
template <class Take>
orvex_result restore(orvex_archive* a, const char* password, unsigned flags, Take take) {
  // The common path of both read functions: it checks the arguments and the header, restores the
  // entry, and leaves the delivery to `take`. The bytes are a view into what is local here or into
  // the image, so `take` must copy or move them before it returns.
  if (!a) return fail(nullptr, ORVEX_INVALID_ARGUMENT, "no handle");
  if ((flags & ~ORVEX_READ_NO_CHECK) != 0) return fail(a, ORVEX_INVALID_ARGUMENT, "unknown read flags");
  if (!hasCurrent(a)) return fail(a, ORVEX_INVALID_ARGUMENT, "no current entry");
  const records::EntryHeader& h = a->cursor().CurrentHeader;
  // A payload of 0 bytes is refused but an original size of 0 is not: an entry that restores to
  // nothing still has a payload. Sizes of 0 restored from 20 go on, while 100 restored from 0 end
  // here.
  if (h.PayloadSize <= 0 || h.OriginalSize < 0) return fail(a, ORVEX_DAMAGED, entryWhere(a) + ": sizes out of range");
  const bool check = (flags & ORVEX_READ_NO_CHECK) == 0;
  const codec::CipherKey key = keyOf(password);
  std::string why;
  if (a->memory) {
    auto decoded = mem::restoreCurrent(a->image, key, check, &why);
    if (!decoded) return restoreFailure(a, decoded.status(), why);
    // For an image there is no payload block to offer: the payload lies in the caller's memory and
    // must not be taken over or changed. The null pointer tells `take` so.
    return take(decoded->bytes, decoded->unpacked, static_cast<HostBlock*>(nullptr));
  }
  auto restored = ar::restoreCurrent(a->file, key, check, &why);
  if (!restored) return restoreFailure(a, restored.status(), why);
  // The block read for the payload is offered as well, because the bytes of a stored entry may lie
  // inside it, and taking it over saves a second block of the same size.
  return take(restored->decoded.bytes, restored->decoded.unpacked, &restored->payload);
}

// The result of an add that failed.
orvex_result addFailure(orvex_archive* a, Status status, const std::string& what) {
  switch (status) {
    case Status::NotOpen:
      return fail(a, ORVEX_INVALID_ARGUMENT, "no archive open");
    case Status::ReadOnly:
      return fail(a, ORVEX_READ_ONLY, quoted(a->path) + ": opened for reading");
    case Status::NameRefused:
      return fail(a, ORVEX_NAME_REFUSED, what + ": a name with LF, CR or NUL cannot be stored");
    case Status::NoMemory:
      return fail(a, ORVEX_NO_MEMORY, what + ": no memory to pack it");
    case Status::CannotRead:
      return fail(a, ORVEX_IO, what + ": cannot read it");
    case Status::WriteFailed:
      return fail(a, ORVEX_IO, quoted(a->path) + ": cannot write the entry (the archive is as it was)");
    default:
      return fail(a, ORVEX_IO, what + ": cannot pack it");
  }
}

}  // namespace

extern "C" {

// There is no handle yet, so NULL goes to guardedCall and an allocation failure is reported in the
// thread's message.
ORVEX_ARCHIVE_API orvex_result orvex_archive_open(const char* path, unsigned flags, orvex_archive** out) {
  return guardedCall(nullptr, [&] { return openFile(path, flags, out); });
}

ORVEX_ARCHIVE_API orvex_result orvex_archive_open_memory(const void* image, size_t length, unsigned flags,
                                                         orvex_archive** out) {
  return guardedCall(nullptr, [&] { return openImage(image, length, flags, out); });
}

ORVEX_ARCHIVE_API orvex_result orvex_archive_close(orvex_archive* a) {
  // Closing nothing succeeds, so a host can close unconditionally after a failed open, which left
  // it NULL.
  if (!a) return ORVEX_OK;
  // The outcome is written to the thread's message and not to the handle's, because the handle is
  // gone when the caller gets to ask for it.
  const orvex_result result = guardedCall(nullptr, [&] {
    threadError().clear();
    if (a->memory) {
      mem::close(a->image);
      return ORVEX_OK;
    }
    // For a file, closing can still do work: compacting, or putting a new archive in place. Most
    // failures here therefore mean that this work was left undone and the file kept, not that the
    // file stayed open.
    switch (ar::closeWithOutcome(a->file)) {
      case ar::CloseOutcome::Done:
      case ar::CloseOutcome::NotOpen:
        return ORVEX_OK;
      case ar::CloseOutcome::LostRecords:
        return fail(nullptr, ORVEX_DAMAGED,
                    quoted(a->path) + ": not compacted: intact records lie beyond the chain's reach (kept as it was)");
      case ar::CloseOutcome::ReadOnly:
        return fail(nullptr, ORVEX_READ_ONLY, quoted(a->path) + ": not compacted: the file is read only");
      case ar::CloseOutcome::DamagedRecord:
        return fail(nullptr, ORVEX_DAMAGED,
                    quoted(a->path) +
                        ": not compacted: a record the chain reaches has sizes out of range or runs past the end "
                        "of the file or into the record it links to (kept as it was)");
      case ar::CloseOutcome::Failed:
        break;
    }
    // The same failure has two meanings. For a new archive it never took its place, so nothing the
    // caller added is to be found at the path; for an existing one only the compacting is missing.
    if (a->creating)
      return fail(nullptr, ORVEX_IO,
                  quoted(a->path) + ": the new archive could not be put in place (what was there is kept): " +
                      systemText(errno));
    return fail(nullptr, ORVEX_IO, quoted(a->path) + ": not compacted (kept as it was): " + systemText(errno));
  });
  // Deleted whatever the outcome, so a failed close cannot be repeated and the pointer must not be
  // used again.
  delete a;
  return result;
}

// Never gives NULL: without a failure the text is empty. The pointer belongs to the handle's or
// the thread's string and lasts until that string is changed, so a host should copy it before the
// next call.
ORVEX_ARCHIVE_API const char* orvex_archive_last_error(const orvex_archive* a) {
  return a ? a->error.c_str() : threadError().c_str();
}

// One step of the iteration. `started` chooses between the first entry and the next, and chainEnd
// clears it again, so a loop that runs to ORVEX_END can be repeated on the same handle without
// reopening.
ORVEX_ARCHIVE_API orvex_result orvex_archive_next(orvex_archive* a, orvex_entry* entry) {
  if (!a) return fail(nullptr, ORVEX_INVALID_ARGUMENT, "no handle");
  if (!entry) return fail(a, ORVEX_INVALID_ARGUMENT, "no entry to fill");
  return guardedCall(a, [&] {
    const bool first = !a->started;
    a->started = true;
    // A new walk starts its account at the base and not at 0, or the program in front of a
    // self-extracting archive would count as a gap.
    if (first) {
      a->walkCovered = a->memory ? a->image.BaseOffset : a->file.BaseOffset;
      a->walkWhole = true;
      a->walkLastAt = -1;
    }
    bool found;
    if (a->memory) found = first ? mem::findFirst(a->image) : mem::findNext(a->image);
    else found = first ? ar::findFirst(a->file) : ar::findNext(a->file);
    // No further record is not yet a normal end: the chain may have broken here. chainEnd decides
    // between ORVEX_END and ORVEX_DAMAGED.
    if (!found) return chainEnd(a);
    walked(a);
    fillCurrent(a, *entry);
    return succeed(a);
  });
}

ORVEX_ARCHIVE_API orvex_result orvex_archive_read_entry(orvex_archive* a, void* destination, size_t capacity,
                                                        const char* password, unsigned flags) {
  // Compares the header's size before anything is restored, so a block that is too small costs no
  // decoding and the message can give the needed size. With an entry of 5000 bytes and a capacity
  // of 4096 the call ends here. A missing handle is passed over and reported by restore.
  if (a && a->cursor().CurrentValid && std::size_t(std::max(a->cursor().CurrentHeader.OriginalSize, 0)) > capacity)
    return fail(a, ORVEX_TOO_SMALL, entryWhere(a) + ": " + std::to_string(a->cursor().CurrentHeader.OriginalSize) +
                                        " bytes do not fit in " + std::to_string(capacity));
  // A NULL block is accepted with a capacity of 0, which is all that an entry of 0 bytes needs.
  if (a && !destination && capacity != 0) return fail(a, ORVEX_INVALID_ARGUMENT, "no block");
  return guardedCall(a, [&] {
    return restore(a, password, flags, [&](codec::ByteView bytes, HostBlock&, HostBlock*) {
      // The earlier test relied on the size that the header claims; this one counts the bytes that
      // really came out, before they are written to the caller's block.
      if (bytes.size() > capacity)
        return fail(a, ORVEX_TOO_SMALL, entryWhere(a) + ": its bytes do not fit in the block");
      // An empty entry skips the copy because the destination may be NULL then, and memcpy must
      // not be given a null pointer even for 0 bytes.
      if (!bytes.empty()) std::memcpy(destination, bytes.data(), bytes.size());
      return succeed(a);
    });
  });
}

ORVEX_ARCHIVE_API orvex_result orvex_archive_read_entry_alloc(orvex_archive* a, void** out, size_t* size,
                                                              const char* password, unsigned flags) {
  if (a && (!out || !size)) return fail(a, ORVEX_INVALID_ARGUMENT, "no place for the block");
  // Cleared before the entry is restored, so after a failure the caller finds NULL and 0 and has
  // nothing to release.
  if (out) *out = nullptr;
  if (size) *size = 0;
  return guardedCall(a, [&] {
    return restore(a, password, flags, [&](codec::ByteView bytes, HostBlock& unpacked, HostBlock* payload) {
      HostBlock block;
      // An empty entry succeeds without a block: `*out` stays NULL and `*size` 0. A host must
      // therefore go by the result and not take NULL for a failure.
      if (bytes.empty()) return succeed(a);
      // Handing a block over works only when the bytes begin at its very start, since the caller
      // receives the block's own address. Hence the comparison of the two addresses and not just a
      // test that the block exists.
      if (!unpacked.empty() && bytes.data() == unpacked.data()) {
        block = std::move(unpacked);  // the codec's block, handed over as it is
      } else if (payload && bytes.data() >= payload->data() && bytes.data() < payload->data() + payload->size()) {
        // A stored entry, unscrambled in the payload read for it: moved to the front of it.
        std::memmove(payload->data(), bytes.data(), bytes.size());
        // The move above allows for overlap, as both ranges lie in one block. With 92 bytes
        // starting at byte 8 of a block of 100, they end up at 0 to 91, and the caller is told 92,
        // the block being a little larger than needed.
        block = std::move(*payload);
      } else {
        // The bytes lie in memory that cannot be given away, such as the caller's own image, so
        // they are copied into a new block.
        block = HostBlock::allocate(bytes.size());
        if (block.empty()) return fail(a, ORVEX_NO_MEMORY, entryWhere(a) + ": no memory for its block");
        std::memcpy(block.data(), bytes.data(), bytes.size());
      }
      *size = bytes.size();
      *out = block.release();
      // release() has detached the block, so from here it belongs to the caller and the local
      // `block` no longer frees it.
      return succeed(a);
    });
  });
}

ORVEX_ARCHIVE_API orvex_result orvex_archive_add_buffer(orvex_archive* a, const void* data, size_t size,
                                                        const char* name, const char* password) {
  if (!a) return fail(nullptr, ORVEX_INVALID_ARGUMENT, "no handle");
  if (!data || size == 0) return fail(a, ORVEX_INVALID_ARGUMENT, "no data");
  return guardedCall(a, [&] {
    // Comes before the first use of a->file, which holds no open archive when the handle stands
    // for an image.
    if (const orvex_result r = checkWritable(a); r != ORVEX_OK) return r;
    if (size > std::size_t(records::kMaxArchiveLength))
      return fail(a, ORVEX_TOO_LARGE, "a block of 2 GiB or more");
    // A missing name and an empty one are the same here: both store the block with an empty name.
    const std::u16string stored = name ? platform::fromNativeName(name) : std::u16string();
    const codec::ByteView block(static_cast<const std::uint8_t*>(data), size);
    const auto added = ar::addBlock(a->file, block, stored, keyOf(password));
    if (!added) {
      const std::string what = "the block" + (name && *name ? " '" + std::string(name) + "'" : "");
      // Answered here and not in addFailure, because nameRefusal looks at the name itself and can
      // say which character is in the way.
      if (added.status() == Status::NameRefused) return fail(a, ORVEX_NAME_REFUSED, what + ": " + nameRefusal(stored));
      return addFailure(a, added.status(), what);
    }
    // After a successful add the chain's last record is the new one. Its offset is kept so that
    // later steps, such as marking older entries of the same name, can find it.
    a->lastAdded = a->file.LastRecordOffset;
    return succeed(a);
  });
}

ORVEX_ARCHIVE_API orvex_result orvex_archive_add_file(orvex_archive* a, const char* path, const char* stored_name,
                                                      const char* password) {
  if (!a) return fail(nullptr, ORVEX_INVALID_ARGUMENT, "no handle");
  if (!path || !*path) return fail(a, ORVEX_INVALID_ARGUMENT, "no path");
  return guardedCall(a, [&] {
    if (const orvex_result r = checkWritable(a); r != ORVEX_OK) return r;
    const std::string what = quoted(path);
    // NULL and "" differ here: without a stored name the optional stays empty and the choice is
    // left to addFile, while "" is passed on as a name that was given.
    std::optional<std::u16string> stored;
    if (stored_name) stored = platform::fromNativeName(stored_name);
    // The file is looked at before it is read, so an unsuitable one is refused with its reason and
    // without packing work. `false` says that the caller named this file and that no tree walk
    // found it.
    if (auto [code, why] = sourceRefusal(path, stored ? &*stored : nullptr, false); code != ORVEX_OK)
      return fail(a, code, what + ": " + why);
    // ArchiveFile can be used here because checkWritable has turned image handles away. The
    // archive is recognised by the file and not by the text of its name alone being compared here.
    if (a->file.ArchiveFile->ownPath(path)) return fail(a, ORVEX_IN_USE, what + ": it is the archive itself");
    const auto added = ar::addFile(a->file, path, stored, keyOf(password));
    if (!added) {
      if (added.status() == Status::CannotRead) {
        // Copied at once, since building the message strings below calls library functions that
        // may change errno.
        const int error = errno;
        // A file that another opener's lock keeps from being read is in use, as the tree add says.
        if (error == EBUSY) return fail(a, ORVEX_IN_USE, what + ": cannot read it: another program holds it locked");
        return fail(a, ORVEX_IO, what + ": cannot read it: " + systemText(error));
      }
      if (added.status() == Status::NameRefused)
        return fail(a, ORVEX_NAME_REFUSED, what + ": " + nameRefusal(stored.value_or(std::u16string())));
      return addFailure(a, added.status(), what);
    }
    a->lastAdded = a->file.LastRecordOffset;
    return succeed(a);
  });
}

// Deleting only marks the current record; its bytes stay in the file for now. The tests run from
// the handle to the archive to the record, so the first reason that applies is the one reported.
ORVEX_ARCHIVE_API orvex_result orvex_archive_delete_current(orvex_archive* a) {
  if (!a) return fail(nullptr, ORVEX_INVALID_ARGUMENT, "no handle");
  return guardedCall(a, [&] {
    if (const orvex_result r = checkWritable(a); r != ORVEX_OK) return r;
    if (!hasCurrent(a)) return fail(a, ORVEX_INVALID_ARGUMENT, "no current entry");
    if (a->creating || a->descriptor)
      return fail(a, ORVEX_READ_ONLY, quoted(a->path) + ": the entries of an archive being created are not deleted");
    // A base other than 0 means that something stands in front of the records, which is what marks
    // a self-extracting archive here.
    if (a->file.BaseOffset != 0)
      return fail(a, ORVEX_READ_ONLY, quoted(a->path) + ": the entries of a self-extracting archive are not deleted");
    // The mark is looked up in the header that the cursor holds, so a second delete of the same
    // entry is reported and writes nothing.
    if (a->file.CurrentHeader.Flags & records::FlagDeleted)
      return fail(a, ORVEX_INVALID_ARGUMENT, entryWhere(a) + ": marked deleted already");
    // Cleared because a failure need not come from the system. If errno is still 0 afterwards, the
    // message ends without a system text instead of showing one left over from an earlier call.
    errno = 0;
    if (!ar::deleteCurrent(a->file)) {
      const int error = errno;
      return fail(a, ORVEX_IO,
                  entryWhere(a) + ": cannot mark it deleted" + (error ? ": " + systemText(error) : std::string()));
    }
    return succeed(a);
  });
}

}  // extern "C"
