// archive/archive.h: the file archive: ArchiveState and the operations on it (opening,
// navigation, entry information, adding, extraction, deletion with compaction, self-extracting
// archives, the batch add). Every operation works on the state it is given, so any number of
// archives can be open at once, each state used by one thread at a time; the flat exports use
// the one process-wide state(). Paths are the file system's bytes (the flat exports' UTF-16
// paths go through platform::nativePath first); names are UTF-16; passwords arrive as cipher
// keys.
// Results are typed; exports/ turns them into the documented numbers.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/record_format.h"
#include "codec/codec.h"
#include "platform/platform.h"

namespace orvex::archive {

// The navigation fields (CurrentOffset, CurrentValid, CurrentHeader) come from Cursor.
struct ArchiveState : records::Cursor {
  std::string ArchivePath;                    // as the opening call gave it
  std::optional<platform::File> ArchiveFile;  // none: no archive is open
  std::int64_t BaseOffset = 0;                // 0, or the offset after the SFX marker
  std::int64_t LastRecordOffset = 0;          // the record whose NextOffset the next append sets
  std::int32_t PendingDeletions = 0;          // marks made since the archive was opened
  // Set while addFiles runs on this state, its callback included.
  bool BatchRunning = false;
  // The threads that read and pack files ahead of the batch add's writes (setBatchThreads).
  std::atomic<std::int32_t> BatchThreads{1};
  // Whether an open that finds no valid first record scans the file for intact records (Opened's
  // intactRecords), to tell a damaged archive from a file that is none. Off for the flat exports.
  bool SurveyFailedOpens = false;
  // Whether an open for update refuses an archive whose chain leaves intact records out of its
  // reach (LostRecords), which the next append would cut off for good. Off for the flat exports.
  bool RefuseLostRecords = false;
  // An archive that createReplacing builds: where it goes at close. The file open meanwhile is
  // the temporary one beside it (ArchivePath names it).
  struct Replacement {
    platform::Folder folder;
    std::string name;       // the archive's name in `folder`
    std::string temporary;  // the file being built, in `folder`
  };
  std::optional<Replacement> Replacing;

  bool isOpen() const noexcept { return ArchiveFile.has_value(); }
};

// The process-wide state of the flat exports, there from the start (no archive open); unload
// closes and empties it.
ArchiveState& state() noexcept;
void load() noexcept;
void unload() noexcept;

// The handle that the flat opening exports return: non-zero while an archive is open.
std::intptr_t handle() noexcept;

// Why an opening operation opened nothing.
enum class OpenFailure {
  None,
  BatchRunning,  // a batch add runs on the state (a call from its callback)
  System,        // the file could not be opened or created: `error` is the errno
  NoMarker,      // a self-extracting open found no SFX marker
  NoRecord,      // no valid record at `offset`, the base (an empty file too)
  CutShort,      // an open for update: the chain's last record, at `offset`, runs past the end
  LostRecords,   // an open for update with RefuseLostRecords: `intactRecords` intact records (of
                 // `lostBytes` bytes, the first at `offset`) lie out of the chain's reach
  WriteFailed,   // createSfx: the padding and marker could not be written (`error`)
  MarkerInProgram,  // createInFile: the program holds an SFX marker, at `offset`
};
struct Opened {
  OpenFailure failure = OpenFailure::None;
  int error = 0;
  std::int64_t offset = 0;
  std::int64_t fileLength = 0;     // NoRecord, CutShort: the file's length
  std::int64_t intactRecords = 0;  // NoRecord with SurveyFailedOpens: intact records in the file
  std::int64_t lostBytes = 0;      // LostRecords: their bytes
  std::string problem;             // NoRecord: why the header there is none, when it tells (else empty)
  explicit operator bool() const noexcept { return failure == OpenFailure::None; }
};

// ---- Opening and closing --------------------------------------------------------------------
// Each opening operation first closes an open archive as close() does. While a batch add runs
// (a call from its callback), every opening operation, close() and deleteCurrent() refuse and
// change nothing, so the batch goes on in the archive it started in.

Opened create(ArchiveState& s, std::string path);
Opened openForReading(ArchiveState& s, std::string path);
Opened openForUpdate(ArchiveState& s, std::string path);
Opened createSfx(ArchiveState& s, std::string path);
Opened openSfxForReading(ArchiveState& s, std::string path);
Opened openSfxForUpdate(ArchiveState& s, std::string path);
// A new, empty archive for `path`, built under a temporary name beside it and put in its place
// in one step at close, replacing what is there; until then `path` stays as it was, and a
// failed or abandoned build leaves it so. Refused like Create: a folder (EISDIR) and a file
// without write permission (EACCES), both as System failures; a missing folder is ENOENT.
// Records are never marked deleted in it.
Opened createReplacing(ArchiveState& s, std::string path);

// A new archive in the file open for reading and writing at `fd` (it stays the caller's; the
// state works on a duplicate, locked as create locks): a plain archive in an empty file (EEXIST
// for one that is not), or, with `sfx`, a self-extracting one behind the program the file holds
// (padding and the marker are appended). `path` names it in messages. Close closes the
// duplicate and nothing else. System failures: EBADF, EINVAL (not a regular file), EACCES (not
// open for writing), EPERM (read-only), EBUSY (locked by another), EEXIST; WriteFailed for the
// marker; MarkerInProgram when the program holds a marker already, which readers would take for
// the archive's.
Opened createInFile(ArchiveState& s, int fd, std::string path, bool sfx);

// Closes the open archive, compacting it when marks are pending. false when none was open, a batch
// add runs, or the compaction failed (the archive then stays as it was).
bool close(ArchiveState& s);

// What close did, for the callers that tell why a compaction was not done.
enum class CloseOutcome {
  Done,          // closed, compacted when marks were pending
  NotOpen,       // nothing was open, or a batch add runs
  LostRecords,   // the archive holds intact records its chain does not reach: kept as it was
  ReadOnly,      // the file has no write permission: kept as it was
  DamagedRecord, // a live record that the chain reaches has sizes out of range or runs past
                 // the end of the file: kept as it was
  Failed,        // a step of the compaction, or of putting a new archive in its place, failed
                 // (`errno` tells which): the archive kept as it was, the new one removed
};
CloseOutcome closeWithOutcome(ArchiveState& s);

// ---- Navigation -----------------------------------------------------------------------------

bool findFirst(ArchiveState& s) noexcept;
bool findNext(ArchiveState& s) noexcept;

// The current record's header words and name; nullopt when no record is current.
std::optional<records::EntryInfo> currentInfo(ArchiveState& s);
// CRC-32 of the current record's payload as stored; 0 when there is none or it cannot be read.
std::uint32_t currentPayloadCrc(ArchiveState& s) noexcept;

// ---- Deletion -------------------------------------------------------------------------------

// Marks the current record deleted: its flag word is the only thing written. The rest of the
// header is read again first, since an append may have linked a record behind it after the
// cursor read it. false (and nothing changed) when no record is current, a batch add runs, the
// record is already marked or no longer the one the cursor read, the archive is self-extracting
// or the mark cannot be written.
bool deleteCurrent(ArchiveState& s) noexcept;

// ---- Adding ---------------------------------------------------------------------------------

enum class PayloadForm { Packed, Stored };

// A record ready to be appended: everything but its name, made without touching ArchiveState,
// so that it can be prepared on any thread.
struct PreparedEntry {
  records::EntryHeader header;  // NameLength is set when the record is appended
  HostBlock payload;   // payload.size() bytes
  PayloadForm form = PayloadForm::Packed;
};

// Reads a whole regular file and packs it. CannotRead (missing, not a regular file, empty,
// 2 GiB or more, unreadable), NoMemory (the file's buffer), CodecFailed.
Result<PreparedEntry> prepareFile(const std::string& source, const codec::CipherKey& key);
// Packs a caller's block (kept unchanged). NoMemory (the stored copy), CodecFailed.
Result<PreparedEntry> prepareBlock(codec::ByteView data, const codec::CipherKey& key);

// Appends a prepared record under `name` (no name field when !hasName) and links it into the
// chain; the name sets FlagUtf8Name when it is stored in UTF-8. Every write is checked: on a
// failure the archive is put back as it was and the result is WriteFailed. NotOpen, ReadOnly (an
// archive opened for reading), NameRefused (the name holds LF, CR or NUL: nothing is written) or
// WriteFailed.
Result<PayloadForm> appendEntry(ArchiveState& s, PreparedEntry& entry, std::u16string_view name, bool hasName);

// The part of a path after its last '\' or '/' (all of it when it has neither).
std::u16string fileNamePart(const std::u16string& path);

// The name a file's record gets by NameMode: 1 the source as given, -1 none, any other value the
// part after the last separator.
std::optional<std::u16string> chooseFileName(const std::u16string& source, std::int32_t nameMode);

// Adds a file under `name` (no name field for nullopt); `prepared` is its entry when it was
// already read and packed ahead (the batch add with threads), otherwise the file is read and
// packed here. A name that cannot be stored is NameRefused before the file is read.
Result<PayloadForm> addFile(ArchiveState& s, const std::string& source, const std::optional<std::u16string>& name,
                            const codec::CipherKey& key, Result<PreparedEntry>* prepared = nullptr);
Result<PayloadForm> addBlock(ArchiveState& s, codec::ByteView data, const std::u16string& name, const codec::CipherKey& key);

// ---- Tree add ---------------------------------------------------------------------------------
// The walk of a folder and the adds of what it found, in the walk's order, shared by the flat
// batch add and the handle interface's tree add: one walk, one loop of adds.

// What the walk of a folder found: every file whose name fits the pattern, and, whatever their
// names, the folders that it could not list or did not enter.
struct TreeItem {
  platform::WalkItemKind kind = platform::WalkItemKind::File;
  std::string path;      // the folder, a '/' unless it ends in one, and `relative`
  std::string relative;  // the path below the folder; empty for the folder itself
  std::string name;      // the last component
  int error = 0;         // Unlistable: the errno of the failed listing
};
// Walks `folder` ("" for the working folder), with the folders below it when `recursive`, and
// keeps the files whose names fit `pattern` (the batch add's rule, name_filter.h) in the walk's
// order.
std::vector<TreeItem> walkTree(const std::string& folder, bool recursive, std::u16string_view pattern);

// A file to add: what to read and the name to store it under (no name field for nullopt).
struct TreeFile {
  std::string source;
  std::optional<std::u16string> name;
};

// The caller's side of addTreeFiles, always called on the caller's thread.
class TreeSink {
 public:
  enum class Answer { GoOn, Skip, Stop };
  // Before file `index` is read: whether it goes in (Skip: not read, no after call), or whether
  // the whole add stops here.
  virtual Answer before(std::size_t index) = 0;
  // After the add of file `index`: its result, and the errno of a read that failed (0 when
  // unknown). false stops the whole add.
  virtual bool after(std::size_t index, const Result<PayloadForm>& result, int readError) = 0;

 protected:
  ~TreeSink() = default;
};

// How far before() runs ahead of the adds. JustInTime: before(i) comes right before file i is
// written, after it was read ahead on worker threads (its Skip then drops what was read): the
// flat batch add, whose callback sees (path, 0) and (path, result) in turn. Ahead: before(i)
// comes before file i is read, and with worker threads up to a window of files ahead of the
// add being written; only the files it lets go on are read.
enum class Deciding { JustInTime, Ahead };

// Adds `files` in their order with addFile; `threads` read and pack them ahead (1: all on the
// caller's thread; at most the files and a few per processor). true when every file was
// offered, false when the sink stopped the add: no record is written after that, and a file
// read ahead but not yet written is dropped.
bool addTreeFiles(ArchiveState& s, const std::vector<TreeFile>& files, const codec::CipherKey& key,
                  std::size_t threads, Deciding deciding, TreeSink& sink);

// The threads that `asked` means: 0 or less, one per processor.
std::size_t treeThreads(std::int32_t asked) noexcept;

// ---- Batch add ------------------------------------------------------------------------------

using AddCallback = std::int32_t (*)(const char16_t* path, std::int32_t value);
// The result codes a callback sees after each add.
using AddResultCode = std::int32_t (*)(const Result<PayloadForm>&);

// Adds the files of a folder that fit a pattern; the count, or -1 when the callback stopped it.
// Each call walks into a list of its own and names each entry itself. A call made while a batch
// runs (from its callback) adds nothing and returns 0, leaving the running batch as it was.
std::int32_t addFiles(ArchiveState& s, const std::u16string& path, bool recursive, std::int32_t pathMode, const codec::CipherKey& key,
                      AddCallback callback, AddResultCode codeOf);

// True while addFiles runs on `s`, its callback included.
bool batchRunning(const ArchiveState& s) noexcept;

// The number of threads that read and pack files ahead of the batch add's writes: 1 at load
// (everything on the caller's thread); 0 or less means the number of processors.
void setBatchThreads(ArchiveState& s, std::int32_t threads) noexcept;
std::int32_t batchThreads(const ArchiveState& s) noexcept;

// ---- Extraction -----------------------------------------------------------------------------

// The current record's data to a file at `path` or into `destination`. NothingDone (no record
// current), NoMemory (the payload buffer), InputEnds (the payload is cut short), CodecFailed,
// CannotCreate, WriteFailed, OutputTooSmall (capacity).
// The current record's data restored: `decoded.bytes` lie in `decoded` or, for a stored entry, in
// `payload` (the payload as read, unscrambled where it lies). Both CRC-32 words and the original
// size are checked unless !check (records::decodeChecked). NothingDone (no record current),
// NoMemory, InputEnds (the payload runs past the end of the file: nothing is allocated for it),
// CodecFailed, CrcMismatch, BadPassword.
struct Restored {
  HostBlock payload;
  records::Decoded decoded;
};
Result<Restored> restoreCurrent(ArchiveState& s, const codec::CipherKey& key, bool check, std::string* why = nullptr);

Result<bool> extractToFile(ArchiveState& s, const std::u16string& path, const codec::CipherKey& key);
Result<bool> extractToMemory(ArchiveState& s, void* destination, std::int32_t capacity, const codec::CipherKey& key);

}  // namespace orvex::archive
