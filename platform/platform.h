// platform/platform.h: the thin layer over POSIX that the archive engine calls: paths and code
// pages, files with their open modes, sharing and read-only rule, attributes, folders, and the
// readability test of an address. Depends on nothing else of Orvex.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvex::platform {

// ---- Paths and code pages -----------------------------------------------------------------------

// A library path for the file system: UTF-16 to UTF-8, with every '\' turned into '/'. A lone
// low surrogate U+DC80 to U+DCFF is the byte 0x80 to 0xFF; any other lone surrogate becomes
// U+FFFD.
std::string nativePath(std::u16string_view path);
// UTF-16 to UTF-8 as nativePath gives it, but with every '\' kept: a name, not a path.
std::string utf8Name(std::u16string_view name);
// A name from the file system as UTF-16. A byte that is not valid UTF-8 becomes the lone low
// surrogate U+DC00 + byte, so nativePath gives the name back as it was.
std::u16string fromNativeName(std::string_view name);

// The ANSI code page: Windows-1252 by default (a character it cannot represent becomes '?'), or
// UTF-8 when built with ORVEX_ANSI_CODEPAGE=65001 (a lone surrogate becomes U+FFFD, and a byte
// that is not valid UTF-8 reads as U+FFFD).
std::string toAnsi(std::u16string_view text);
std::u16string fromAnsi(std::string_view bytes);

// A name as an archive stores it, never changed: in the ANSI code page when that holds every
// character, else in UTF-8 with `utf8` set (the record's flag that says so). The UTF-8 form keeps
// a lone low surrogate U+DC80 to U+DCFF as the byte it stands for, as nativePath does, so a
// file-system name that is not UTF-8 is stored as its own bytes; any other lone surrogate, which
// no file-system name gives, becomes U+FFFD. With 1252, a name that it holds is its 1252 bytes
// and `utf8` is clear; with 65001 every name is UTF-8 and `utf8` is set when a byte is not ASCII
// (an ASCII name reads the same in either code page).
struct StoredName {
  std::string bytes;
  bool utf8 = false;
};
StoredName toStoredName(std::u16string_view name);
// A stored name back: UTF-8 when `utf8`, a byte that is not valid UTF-8 becoming the lone
// surrogate U+DC00 + byte (as fromNativeName does); otherwise the ANSI code page.
std::u16string fromStoredName(std::string_view bytes, bool utf8);

// Unicode's simple lower-case mapping of one UTF-16 code unit, whatever the process locale.
char16_t lowerCase(char16_t c) noexcept;
// The C.UTF-8 locale that lowerCase uses, made at load and freed at unload (without it,
// lowerCase falls back to the process locale).
void openLowerCaseLocale() noexcept;
void closeLowerCaseLocale() noexcept;

// ---- What a path is -------------------------------------------------------------------------------

enum class PathKind { Missing, RegularFile, Directory, Other };
// What an Other is.
enum class OtherKind { None, Fifo, Socket, Device };

struct PathInfo {
  PathKind kind = PathKind::Missing;
  std::uint64_t size = 0;
  bool readOnly = false;  // none of the write permission bits
  OtherKind other = OtherKind::None;
  // Which file it is (device and inode), to tell one file under two paths.
  std::uint64_t device = 0, inode = 0;
  bool sameFile(const PathInfo& o) const noexcept {
    return kind != PathKind::Missing && o.kind != PathKind::Missing && device == o.device && inode == o.inode;
  }
};

// Follows symbolic links; a dangling link is Missing, and errno tells why a path is Missing.
PathInfo inspectPath(const std::string& path) noexcept;
// Where the symbolic link `path` leads, as the link says it; nullopt when it is no link.
std::optional<std::string> linkTarget(const std::string& path);

// ---- Attributes -----------------------------------------------------------------------------------

inline constexpr std::uint32_t kAttributeReadOnly = 0x01;
inline constexpr std::uint32_t kAttributeArchive = 0x20;

// 0x01 clears every write permission bit; any other word sets the owner's write bit.
void applyAttributes(const std::string& path, std::uint32_t attributes) noexcept;

// ---- Folders --------------------------------------------------------------------------------------

// Creates every missing directory named before the last '/' of `path`, like mkdir -p of its
// dirname; failures are ignored (the open that follows reports them).
void makeParentDirectories(const std::string& path) noexcept;

// What a walk of a folder tree reports: every entry that is not a folder, and the folders it
// does not enter.
enum class WalkItemKind {
  File,        // not a folder, also after following a link: a regular file, a FIFO, a socket,
               // a device, a link to one of them or to nothing
  Unlistable,  // a folder that exists but cannot be listed (the root too)
  NotEntered,  // a folder that the walk reaches by another path, mostly a link to one
};
struct WalkItem {
  WalkItemKind kind = WalkItemKind::File;
  std::string_view path;      // the root's path, '/' unless it ends in one, and `relative`
  std::string_view relative;  // the path below the root, '/' between folders; empty for the root
  std::string_view name;      // the last component
  int error = 0;              // Unlistable: the errno of the failed listing
};
class WalkVisitor {
 public:
  // One item; false stops the walk.
  virtual bool item(const WalkItem& item) = 0;
  // Asked once for each folder listed; false stops the walk.
  virtual bool keepGoing() { return true; }

 protected:
  ~WalkVisitor() = default;
};

// Walks the folder `root` ("" for the working folder), with every folder below it when
// `recursive`, and reports each item to `visitor`: depth first, each folder's entries in the
// order the system lists them ("." and ".." left out), a folder's items where it stands among its
// parent's entries. A symbolic link counts as what it points to. Each folder (device and inode)
// is entered once, under its own path: a link to a folder inside the root or inside a folder
// already reached through a link, or to a folder that holds one of them (back up), is not
// followed and is reported NotEntered; a link to a folder outside them is followed, once: of
// several links that reach the same folders, the one whose target is nearest the top of the
// file system, then the one nearest the root, then the first in byte order. The whole tree is listed before the first item is reported, so what is reported
// never depends on the order in which the system lists a folder. A root that does not exist
// reports nothing. False when the visitor stopped the walk.
bool walkFolder(const std::string& root, bool recursive, WalkVisitor& visitor);

// An open folder. The steps of a replacement (a file made beside another, the check of what a
// name leads to, the rename) all work relative to it, so they happen in the folder that was
// opened, whatever its path comes to name meanwhile (a folder renamed and a link put in its
// place).
class Folder {
 public:
  // The folder at `path` ("" is the working folder), or nullopt with errno set.
  static std::optional<Folder> open(const std::string& path) noexcept;
  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder();

  int descriptor() const noexcept { return fd_; }
  // The longest file name (one path component, in bytes) that the folder takes.
  std::size_t nameLimit() const noexcept;
  // Renames `from` to `to`, both names in this folder, replacing `to` in one step.
  bool rename(const std::string& from, const std::string& to) noexcept;
  // Removes the name `name` of this folder; a folder is never removed.
  bool remove(const std::string& name) noexcept;
  // fsync of the folder itself, so that a rename in it is on disk.
  bool sync() noexcept;

  // What `name` in this folder is, a symbolic link not followed: the kind, hard links, write
  // bits and identity. nullopt with errno set when it cannot be looked at (other than ENOENT,
  // which is Missing).
  struct NameInfo {
    enum class Kind { Missing, RegularFile, Directory, SymbolicLink, Other } kind = Kind::Missing;
    std::uint64_t links = 0;
    bool readOnly = false;  // none of the write permission bits
    mode_t permissions = 0;
    dev_t device = 0;
    ino_t inode = 0;
  };
  std::optional<NameInfo> lookAt(const std::string& name) const noexcept;
  // Renames `from` to `to`, both in this folder, only while nothing is at `to`: false with
  // EEXIST when something is (also where the file system has no such rename of its own).
  bool renameNoReplace(const std::string& from, const std::string& to) noexcept;

 private:
  explicit Folder(int fd) noexcept : fd_(fd) {}
  int fd_ = -1;
};

// A name for a file that no other user can guess ahead: `prefix`, '.', 16 upper-case
// hexadecimal digits from the system's random source, then `suffix`.
std::string unpredictableName(std::string_view prefix, std::string_view suffix);

// ---- Files ----------------------------------------------------------------------------------------

enum class OpenMode {
  Create,  // read-write, replacing an existing file by an empty one; write-only as a second try
  Update,  // read-write, created empty when missing
  Read,    // read-only, the file must exist and be a regular file
};

// An open file. Others may read it but not write it while it is open: an open-file-description
// lock, shared for Read and exclusive otherwise, is taken before anything is truncated. A file
// with no write permission bit is refused by Create and Update. Reads go through a small cache;
// writes go straight to the file, so the length always includes everything written. Every open
// file is in a process-wide table that unload closes.
class File {
 public:
  // The open file, or nullopt with errno set. A path that names another file once the lock is
  // held (it was replaced meanwhile) is opened again, once; ESTALE when it changes again.
  static std::optional<File> open(const std::string& path, OpenMode mode) noexcept;
  // A new file `name` in `folder`, of mode 0600, for this process alone: it must not exist yet
  // (O_CREAT | O_EXCL | O_NOFOLLOW, relative to the folder), and it is locked as Create locks.
  // Anything of that name (a file, a link, a FIFO) fails the call with EEXIST.
  static std::optional<File> createPrivate(const Folder& folder, const std::string& name) noexcept;

  // The regular file open for reading and writing at `fd`, which stays the caller's: the File
  // works on a duplicate of it (the same open file description) and locks it as Create locks;
  // close gives the lock up.
  // nullopt with errno set: EBADF, EINVAL (not a regular file), EACCES (not open for writing),
  // EPERM (no write permission bit: read-only), EBUSY (another holds its lock).
  static std::optional<File> adopt(int fd) noexcept;

  File(File&&) noexcept;
  File& operator=(File&&) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  bool isOpen() const noexcept;
  bool writable() const noexcept;
  std::int64_t length() const noexcept;

  // Reads up to `size` bytes at `offset`; fewer at the end of the file or on an error.
  std::size_t readAt(std::int64_t offset, void* buffer, std::size_t size) noexcept;

  // Writes all of the pieces back to back at `offset`, or returns false.
  struct Piece {
    const void* data;
    std::size_t size;
  };
  bool writeAt(std::int64_t offset, std::initializer_list<Piece> pieces) noexcept;

  // The read/write position of the archive code's appends.
  std::int64_t position() const noexcept;
  void seek(std::int64_t offset) noexcept;

  bool truncate(std::int64_t length) noexcept;
  bool sync() noexcept;          // fsync
  bool close() noexcept;         // false when the close reported an error
  int descriptor() const noexcept;

  // 0x20 (archive), plus 0x01 when the file has no write permission bit.
  std::uint32_t attributes() const noexcept;
  // `path` when it names this open file itself; when it is a symbolic link to this file, the
  // link's target with every link resolved. nullopt when it names another file or none.
  std::optional<std::string> ownPath(const std::string& path) const noexcept;
  // Whether `name` in `folder`, not followed when it is a link, is this open file itself.
  bool isNamed(const Folder& folder, const std::string& name) const noexcept;
  // The permission bits, to give a replacement file the same.
  mode_t permissions() const noexcept;
  bool setPermissions(mode_t mode) noexcept;

  struct Handle;

 private:
  explicit File(std::unique_ptr<Handle> handle) noexcept;
  std::unique_ptr<Handle> handle_;
};

// Points where tests step in between two system calls; all empty outside tests.
struct TestHooks {
  void (*beforeLock)(const std::string& path) = nullptr;  // File::open, between open and lock
  // Compaction: its records copied, before the new file's mode, its flush, the last check of
  // the names and the rename.
  void (*beforeReplace)() = nullptr;
};
TestHooks& testHooks() noexcept;

// The mode a new file gets from open(2) with 0666: 0666 less the process's umask, read without
// changing it (from /proc/self/status; 0644 when that cannot be read).
mode_t newFileMode() noexcept;

// Flushes and closes every file that is still open (at unload).
void closeAllFiles() noexcept;

// Deletes a file; a read-only file (no write bits) is refused.
bool removeFile(const std::string& path) noexcept;

// ---- Addresses ------------------------------------------------------------------------------------

// Whether the process can read the byte at `address`, tested without risking a fault.
bool canReadByte(const void* address) noexcept;

// ---- Load and unload ------------------------------------------------------------------------------

void load() noexcept;
void unload() noexcept;

}  // namespace orvex::platform

