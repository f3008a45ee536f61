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

std::string& threadError() noexcept {
  thread_local std::string error;
  return error;
}

std::string quoted(const std::string& path) { return "'" + path + "'"; }

std::string systemText(int error) { return error != 0 ? std::strerror(error) : "unknown error"; }

orvex_result fail(orvex_archive* a, orvex_result result, std::string message) {
  (a ? a->error : threadError()) = std::move(message);
  return result;
}

orvex_result succeed(orvex_archive* a) {
  a->error.clear();
  return ORVEX_OK;
}

codec::CipherKey keyOf(const char* password) {
  if (!password || !*password) return {};
  const std::u16string wide = platform::fromNativeName(password);
  return codec::CipherKey::fromPassword(wide.c_str());
}

std::string atOffset(std::int64_t offset) { return "offset " + std::to_string(offset); }

bool hasCurrent(orvex_archive* a) {
  return a->memory ? a->image.isOpen() && a->image.CurrentValid : a->file.isOpen() && a->file.CurrentValid;
}

std::string entryWhere(orvex_archive* a) {
  return (a->memory ? std::string("the image") : quoted(a->path)) + ": the entry at " +
         atOffset(a->cursor().CurrentOffset);
}

orvex_result checkWritable(orvex_archive* a) {
  if (a->memory) return fail(a, ORVEX_READ_ONLY, "an image is read only");
  if (!a->writable) return fail(a, ORVEX_READ_ONLY, quoted(a->path) + ": opened for reading");
  return ORVEX_OK;
}

}  // namespace orvex::handles

namespace {

constexpr unsigned kOpenFlags = ORVEX_ARCHIVE_UPDATE | ORVEX_ARCHIVE_PLAIN | ORVEX_ARCHIVE_SFX | ORVEX_ARCHIVE_CREATE;

// The result of an open that opened nothing.
orvex_result openFailure(const std::string& path, const ar::Opened& why) {
  const std::string where = quoted(path);
  switch (why.failure) {
    case ar::OpenFailure::None:
      break;
    case ar::OpenFailure::BatchRunning:
      return fail(nullptr, ORVEX_IN_USE, where + ": a batch add runs");
    case ar::OpenFailure::System:
    case ar::OpenFailure::WriteFailed:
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
    case ar::OpenFailure::NoRecord:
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
                      std::to_string(why.fileLength) + " bytes)");
  }
  return fail(nullptr, ORVEX_IO, where + ": cannot open");
}

bool validFlags(unsigned flags) {
  const bool both = (flags & ORVEX_ARCHIVE_PLAIN) && (flags & ORVEX_ARCHIVE_SFX);
  const bool create = (flags & ORVEX_ARCHIVE_CREATE) != 0;
  return (flags & ~kOpenFlags) == 0 && !both && !(create && (flags & (ORVEX_ARCHIVE_UPDATE | ORVEX_ARCHIVE_SFX)));
}

orvex_result openFile(const char* path, unsigned flags, orvex_archive** out) {
  if (!out) return fail(nullptr, ORVEX_INVALID_ARGUMENT, "no place for the handle");
  *out = nullptr;
  if (!path || !*path) return fail(nullptr, ORVEX_INVALID_ARGUMENT, "no path");
  if (!validFlags(flags)) return fail(nullptr, ORVEX_INVALID_ARGUMENT, "unknown or conflicting open flags");
  const bool creating = (flags & ORVEX_ARCHIVE_CREATE) != 0;
  const bool update = (flags & ORVEX_ARCHIVE_UPDATE) != 0;
  if (creating) {
    auto* a = new (std::nothrow) orvex_archive;
    if (!a) return fail(nullptr, ORVEX_NO_MEMORY, "no memory for a handle");
    a->path = path;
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
  auto* a = new (std::nothrow) orvex_archive;
  if (!a) return fail(nullptr, ORVEX_NO_MEMORY, "no memory for a handle");
  a->path = path;
  a->writable = update;
  const std::string native = path;
  auto openPlain = update ? ar::openForUpdate : ar::openForReading;
  auto openSfx = update ? ar::openSfxForUpdate : ar::openSfxForReading;
  const bool detect = !(flags & (ORVEX_ARCHIVE_PLAIN | ORVEX_ARCHIVE_SFX));
  // A failed open scans the file for intact records, to tell damage from a file that is none;
  // when the marker is yet to be looked for, only once it is not there either.
  a->file.SurveyFailedOpens = !detect;
  ar::Opened opened = (flags & ORVEX_ARCHIVE_SFX) ? openSfx(a->file, native) : openPlain(a->file, native);
  if (!opened && opened.failure == ar::OpenFailure::NoRecord && detect) {
    // No record at the start: a self-extracting archive has its marker in front of them.
    const ar::Opened sfx = openSfx(a->file, native);
    if (sfx || sfx.failure != ar::OpenFailure::NoMarker) {
      opened = sfx;
    } else if (opened.fileLength > 0) {
      a->file.SurveyFailedOpens = true;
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

orvex_result openImage(const void* image, std::size_t length, unsigned flags, orvex_archive** out) {
  if (!out) return fail(nullptr, ORVEX_INVALID_ARGUMENT, "no place for the handle");
  *out = nullptr;
  if (!image || length == 0) return fail(nullptr, ORVEX_INVALID_ARGUMENT, "no image");
  if (!validFlags(flags) || (flags & ORVEX_ARCHIVE_UPDATE))
    return fail(nullptr, ORVEX_INVALID_ARGUMENT, "unknown or conflicting open flags (an image is read only)");
  if (length > std::size_t(records::kMaxArchiveLength))
    return fail(nullptr, ORVEX_TOO_LARGE, "an image of 2 GiB or more");
  auto* a = new (std::nothrow) orvex_archive;
  if (!a) return fail(nullptr, ORVEX_NO_MEMORY, "no memory for a handle");
  a->memory = true;
  const auto n = static_cast<std::int32_t>(length);
  bool opened = false;
  bool markerFound = true;
  if (!(flags & ORVEX_ARCHIVE_SFX)) opened = mem::open(a->image, image, n);
  if (!opened && !(flags & ORVEX_ARCHIVE_PLAIN)) {
    opened = mem::openSfx(a->image, image, n);
    if (!opened) {
      mem::MemArchiveState probe;
      probe.ImageAddress = static_cast<const std::uint8_t*>(image);
      probe.ImageLength = n;
      mem::MemSource source(probe);
      markerFound = records::findSfxBase(source).has_value();
    }
  }
  if (!opened) {
    delete a;
    if (flags & ORVEX_ARCHIVE_SFX && !markerFound)
      return fail(nullptr, ORVEX_NOT_AN_ARCHIVE, "not a self-extracting image: no SFX marker");
    mem::MemArchiveState probe;
    probe.ImageAddress = static_cast<const std::uint8_t*>(image);
    probe.ImageLength = n;
    mem::MemSource source(probe);
    const std::string problem = records::headerProblem(source, 0);
    return fail(nullptr, ORVEX_NOT_AN_ARCHIVE, "not an archive image: no valid first record" +
                                                   (problem.empty() ? "" : " (damaged: " + problem + ")"));
  }
  *out = a;
  return ORVEX_OK;
}

// The survey of the whole chain, at the end of an iteration.
orvex_result chainEnd(orvex_archive* a) {
  a->started = false;
  records::ChainSurvey survey;
  std::int64_t base = 0;
  if (a->memory) {
    mem::MemSource source(a->image);
    base = a->image.BaseOffset;
    survey = records::surveyChain(source, base);
  } else {
    ar::FileSource source(*a->file.ArchiveFile);
    base = a->file.BaseOffset;
    survey = records::surveyChain(source, base);
  }
  const std::string where = a->memory ? std::string("the image") : quoted(a->path);
  std::string message;
  if (survey.brokenLinkAt >= 0)
    message = where + ": damaged: the chain links to " + atOffset(survey.brokenLinkAt) + ", where no valid record is";
  else if (survey.cutShort)
    message = where + ": damaged: the last record runs past the end (cut short at " + atOffset(survey.chainEnd) + ")";
  if (survey.lostRecords()) {
    message += (message.empty() ? where + ": damaged: " : "; ") + std::to_string(survey.unreachable.size()) +
               " intact records lie beyond the chain's reach, the first at " +
               atOffset(survey.unreachable.front().offset);
  }
  if (!message.empty()) return fail(a, ORVEX_DAMAGED, message);
  a->error.clear();
  return ORVEX_END;
}

void fillEntry(orvex_archive* a, const records::EntryInfo& info, orvex_entry& e) {
  a->name = platform::utf8Name(info.name);
  const records::EntryHeader& h = info.header;
  e.name = a->name.c_str();
  e.name_length = a->name.size();
  e.original_size = std::uint64_t(std::max(h.OriginalSize, 0));
  e.payload_size = std::uint64_t(std::max(h.PayloadSize, 0));
  e.original_crc = h.OriginalCRC;
  e.payload_crc = h.PayloadCRC;
  e.flags = h.Flags;
  e.attributes = h.Attributes;
  e.offset = a->cursor().CurrentOffset;
}

// The result of a restore that failed; `why` is the check's own account, when it gave one.
orvex_result restoreFailure(orvex_archive* a, Status status, const std::string& why) {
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
    default:
      return fail(a, ORVEX_DAMAGED, where + (why.empty() ? "its payload does not restore" : why));
  }
}

// Restores the current entry and hands its bytes to `take(bytes, fileRestored, imageRestored)`.
template <class Take>
orvex_result restore(orvex_archive* a, const char* password, unsigned flags, Take take) {
  if (!a) return fail(nullptr, ORVEX_INVALID_ARGUMENT, "no handle");
  if ((flags & ~ORVEX_READ_NO_CHECK) != 0) return fail(a, ORVEX_INVALID_ARGUMENT, "unknown read flags");
  if (!hasCurrent(a)) return fail(a, ORVEX_INVALID_ARGUMENT, "no current entry");
  const records::EntryHeader& h = a->cursor().CurrentHeader;
  if (h.PayloadSize <= 0 || h.OriginalSize < 0) return fail(a, ORVEX_DAMAGED, entryWhere(a) + ": sizes out of range");
  const bool check = (flags & ORVEX_READ_NO_CHECK) == 0;
  const codec::CipherKey key = keyOf(password);
  std::string why;
  if (a->memory) {
    auto decoded = mem::restoreCurrent(a->image, key, check, &why);
    if (!decoded) return restoreFailure(a, decoded.status(), why);
    return take(decoded->bytes, decoded->unpacked, static_cast<HostBlock*>(nullptr));
  }
  auto restored = ar::restoreCurrent(a->file, key, check, &why);
  if (!restored) return restoreFailure(a, restored.status(), why);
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

ORVEX_ARCHIVE_API const char* orvex_result_text(orvex_result result) {
  switch (result) {
    case ORVEX_OK: return "success";
    case ORVEX_END: return "end of the archive";
    case ORVEX_NOT_FOUND: return "no such file";
    case ORVEX_NOT_AN_ARCHIVE: return "not an archive";
    case ORVEX_DAMAGED: return "damaged archive";
    case ORVEX_IN_USE: return "in use by another program";
    case ORVEX_BAD_PASSWORD: return "wrong password";
    case ORVEX_CRC_MISMATCH: return "CRC-32 mismatch";
    case ORVEX_UNSAFE_NAME: return "unsafe name";
    case ORVEX_EXISTS: return "already exists";
    case ORVEX_TOO_LARGE: return "too large for the format";
    case ORVEX_NO_MEMORY: return "out of memory";
    case ORVEX_IO: return "input/output error";
    case ORVEX_STOPPED: return "stopped";
    case ORVEX_INVALID_ARGUMENT: return "invalid argument";
    case ORVEX_READ_ONLY: return "read only";
    case ORVEX_NAME_REFUSED: return "name refused";
    case ORVEX_TOO_SMALL: return "block too small";
    case ORVEX_UNCHANGED: return "left unchanged: the file holds these bytes already";
  }
  return "unknown result";
}

ORVEX_ARCHIVE_API orvex_result orvex_archive_open(const char* path, unsigned flags, orvex_archive** out) {
  return guardedCall(nullptr, [&] { return openFile(path, flags, out); });
}

ORVEX_ARCHIVE_API orvex_result orvex_archive_open_memory(const void* image, size_t length, unsigned flags,
                                                         orvex_archive** out) {
  return guardedCall(nullptr, [&] { return openImage(image, length, flags, out); });
}

ORVEX_ARCHIVE_API orvex_result orvex_archive_close(orvex_archive* a) {
  if (!a) return ORVEX_OK;
  const orvex_result result = guardedCall(nullptr, [&] {
    threadError().clear();
    if (a->memory) {
      mem::close(a->image);
      return ORVEX_OK;
    }
    switch (ar::closeWithOutcome(a->file)) {
      case ar::CloseOutcome::Done:
      case ar::CloseOutcome::NotOpen:
        return ORVEX_OK;
      case ar::CloseOutcome::LostRecords:
        return fail(nullptr, ORVEX_DAMAGED,
                    quoted(a->path) + ": not compacted: intact records lie beyond the chain's reach (kept as it was)");
      case ar::CloseOutcome::ReadOnly:
        return fail(nullptr, ORVEX_READ_ONLY, quoted(a->path) + ": not compacted: the file is read only");
      case ar::CloseOutcome::Failed:
        break;
    }
    if (a->creating)
      return fail(nullptr, ORVEX_IO,
                  quoted(a->path) + ": the new archive could not be put in place (what was there is kept): " +
                      systemText(errno));
    return fail(nullptr, ORVEX_IO, quoted(a->path) + ": not compacted (kept as it was): " + systemText(errno));
  });
  delete a;
  return result;
}

ORVEX_ARCHIVE_API const char* orvex_archive_last_error(const orvex_archive* a) {
  return a ? a->error.c_str() : threadError().c_str();
}

ORVEX_ARCHIVE_API orvex_result orvex_archive_next(orvex_archive* a, orvex_entry* entry) {
  if (!a) return fail(nullptr, ORVEX_INVALID_ARGUMENT, "no handle");
  if (!entry) return fail(a, ORVEX_INVALID_ARGUMENT, "no entry to fill");
  return guardedCall(a, [&] {
    const bool first = !a->started;
    a->started = true;
    bool found;
    if (a->memory) found = first ? mem::findFirst(a->image) : mem::findNext(a->image);
    else found = first ? ar::findFirst(a->file) : ar::findNext(a->file);
    if (!found) return chainEnd(a);
    const auto info = a->memory ? mem::currentInfo(a->image) : ar::currentInfo(a->file);
    if (!info) return chainEnd(a);
    fillEntry(a, *info, *entry);
    return succeed(a);
  });
}

ORVEX_ARCHIVE_API orvex_result orvex_archive_read_entry(orvex_archive* a, void* destination, size_t capacity,
                                                        const char* password, unsigned flags) {
  if (a && a->cursor().CurrentValid && std::size_t(std::max(a->cursor().CurrentHeader.OriginalSize, 0)) > capacity)
    return fail(a, ORVEX_TOO_SMALL, entryWhere(a) + ": " + std::to_string(a->cursor().CurrentHeader.OriginalSize) +
                                        " bytes do not fit in " + std::to_string(capacity));
  if (a && !destination && capacity != 0) return fail(a, ORVEX_INVALID_ARGUMENT, "no block");
  return guardedCall(a, [&] {
    return restore(a, password, flags, [&](codec::ByteView bytes, HostBlock&, HostBlock*) {
      if (bytes.size() > capacity)
        return fail(a, ORVEX_TOO_SMALL, entryWhere(a) + ": its bytes do not fit in the block");
      if (!bytes.empty()) std::memcpy(destination, bytes.data(), bytes.size());
      return succeed(a);
    });
  });
}

ORVEX_ARCHIVE_API orvex_result orvex_archive_read_entry_alloc(orvex_archive* a, void** out, size_t* size,
                                                              const char* password, unsigned flags) {
  if (a && (!out || !size)) return fail(a, ORVEX_INVALID_ARGUMENT, "no place for the block");
  if (out) *out = nullptr;
  if (size) *size = 0;
  return guardedCall(a, [&] {
    return restore(a, password, flags, [&](codec::ByteView bytes, HostBlock& unpacked, HostBlock* payload) {
      HostBlock block;
      if (bytes.empty()) return succeed(a);
      if (!unpacked.empty() && bytes.data() == unpacked.data()) {
        block = std::move(unpacked);  // the codec's block, handed over as it is
      } else if (payload && bytes.data() >= payload->data() && bytes.data() < payload->data() + payload->size()) {
        // A stored entry, unscrambled in the payload read for it: moved to the front of it.
        std::memmove(payload->data(), bytes.data(), bytes.size());
        block = std::move(*payload);
      } else {
        block = HostBlock::allocate(bytes.size());
        if (block.empty()) return fail(a, ORVEX_NO_MEMORY, entryWhere(a) + ": no memory for its block");
        std::memcpy(block.data(), bytes.data(), bytes.size());
      }
      *size = bytes.size();
      *out = block.release();
      return succeed(a);
    });
  });
}

ORVEX_ARCHIVE_API void orvex_free(void* block) { std::free(block); }

ORVEX_ARCHIVE_API orvex_result orvex_archive_add_buffer(orvex_archive* a, const void* data, size_t size,
                                                        const char* name, const char* password) {
  if (!a) return fail(nullptr, ORVEX_INVALID_ARGUMENT, "no handle");
  if (!data || size == 0) return fail(a, ORVEX_INVALID_ARGUMENT, "no data");
  return guardedCall(a, [&] {
    if (const orvex_result r = checkWritable(a); r != ORVEX_OK) return r;
    if (size > std::size_t(records::kMaxArchiveLength))
      return fail(a, ORVEX_TOO_LARGE, "a block of 2 GiB or more");
    const std::u16string stored = name ? platform::fromNativeName(name) : std::u16string();
    const codec::ByteView block(static_cast<const std::uint8_t*>(data), size);
    const auto added = ar::addBlock(a->file, block, stored, keyOf(password));
    if (!added) return addFailure(a, added.status(), "the block" + (name && *name ? " '" + std::string(name) + "'" : ""));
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
    const platform::PathInfo info = platform::inspectPath(path);
    if (info.kind == platform::PathKind::Missing) return fail(a, ORVEX_NOT_FOUND, what + ": " + systemText(ENOENT));
    if (info.kind != platform::PathKind::RegularFile) return fail(a, ORVEX_IO, what + ": not a regular file");
    if (info.size > std::uint64_t(records::kMaxArchiveLength))
      return fail(a, ORVEX_TOO_LARGE, what + ": 2 GiB or more");
    if (info.size == 0) return fail(a, ORVEX_IO, what + ": an empty file cannot be an entry");
    std::optional<std::u16string> stored;
    if (stored_name) stored = platform::fromNativeName(stored_name);
    const auto added = ar::addFile(a->file, path, stored, keyOf(password));
    if (!added) {
      if (added.status() == Status::CannotRead) {
        const int error = errno;
        return fail(a, ORVEX_IO, what + ": cannot read it: " + systemText(error));
      }
      return addFailure(a, added.status(), what);
    }
    return succeed(a);
  });
}

ORVEX_ARCHIVE_API orvex_result orvex_archive_delete_current(orvex_archive* a) {
  if (!a) return fail(nullptr, ORVEX_INVALID_ARGUMENT, "no handle");
  return guardedCall(a, [&] {
    if (const orvex_result r = checkWritable(a); r != ORVEX_OK) return r;
    if (!hasCurrent(a)) return fail(a, ORVEX_INVALID_ARGUMENT, "no current entry");
    if (a->creating)
      return fail(a, ORVEX_READ_ONLY, quoted(a->path) + ": the entries of an archive being created are not deleted");
    if (a->file.BaseOffset != 0)
      return fail(a, ORVEX_READ_ONLY, quoted(a->path) + ": the entries of a self-extracting archive are not deleted");
    if (a->file.CurrentHeader.Flags & records::FlagDeleted)
      return fail(a, ORVEX_INVALID_ARGUMENT, entryWhere(a) + ": marked deleted already");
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
