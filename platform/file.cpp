// platform/file.cpp: files in the three open modes, with sharing emulated by open-file-description
// locks, the read-only rule, a small read cache, and the table of open files that unload closes.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cstdio>
#include <mutex>
#include <vector>

#include "base/unpredictable.h"
#include "platform/platform.h"

namespace orvex::platform {

namespace {

constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;
constexpr std::size_t kCacheSize = 64 * 1024;

}  // namespace

struct File::Handle {
  int fd = -1;
  bool writable = false;
  std::int64_t length = 0;
  std::int64_t position = 0;
  bool adopted = false;  // a duplicate of a caller's descriptor: its lock is given up at close
  // The read cache: bytes [cacheOffset, cacheOffset + cacheLength) of the file.
  std::unique_ptr<std::uint8_t[]> cache;
  std::int64_t cacheOffset = 0;
  std::size_t cacheLength = 0;
  // The table of open files.
  Handle* prev = nullptr;
  Handle* next = nullptr;
};

namespace {

// The table of open files: every handle with an open descriptor. Worker threads of a batch add
// open source files, so it has a lock of its own.
constinit std::mutex gTableLock;
constinit File::Handle* gTable = nullptr;

void enlist(File::Handle* h) {
  std::lock_guard lock(gTableLock);
  h->next = gTable;
  if (gTable) gTable->prev = h;
  gTable = h;
}

void delist(File::Handle* h) {
  std::lock_guard lock(gTableLock);
  if (h->prev) h->prev->next = h->next;
  else if (gTable == h) gTable = h->next;
  if (h->next) h->next->prev = h->prev;
  h->prev = h->next = nullptr;
}

bool lockWholeFile(int fd, bool exclusive) {
  struct flock lock {};
  lock.l_type = exclusive ? F_WRLCK : F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

bool isReadOnlyMode(mode_t mode) { return (mode & kWriteBits) == 0; }

// Refuses, like the reference platform, to write or replace a file marked read-only.
bool refuseReadOnly(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && isReadOnlyMode(st.st_mode)) {
    errno = EACCES;
    return true;
  }
  return false;
}

int fail(int fd, int error) {
  if (fd >= 0) ::close(fd);
  errno = error;
  return -1;
}

// Whether `path` still names the file open at `fd`: a file renamed over the path between the
// open and the lock (a compaction putting its new archive in place) leaves `fd` on the old one.
bool stillNamedBy(int fd, const std::string& path) {
  struct stat open {}, named {};
  return ::fstat(fd, &open) == 0 && ::stat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
         open.st_ino == named.st_ino;
}

// Opens with the lock taken; for Create, truncation comes only after the lock is held.
int openLockedOnce(const std::string& path, OpenMode mode, bool& writable) {
  int fd = -1;
  writable = mode != OpenMode::Read;
  switch (mode) {
    case OpenMode::Read: {
      // Never block on a FIFO: the kind is checked before and after the open.
      struct stat st {};
      if (::stat(path.c_str(), &st) != 0) return -1;
      if (!S_ISREG(st.st_mode)) return fail(-1, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
      fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
      break;
    }
    case OpenMode::Update:
    case OpenMode::Create:
      if (refuseReadOnly(path)) return -1;
      fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
      if (fd < 0 && mode == OpenMode::Create && errno != ENOENT)
        fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);  // an existing file, write only
      break;
  }
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(fd, errno);
  if (!S_ISREG(st.st_mode)) return fail(fd, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  if (writable && isReadOnlyMode(st.st_mode)) return fail(fd, EACCES);
  if (testHooks().beforeLock) testHooks().beforeLock(path);
  if (!lockWholeFile(fd, writable)) return fail(fd, EBUSY);
  if (!stillNamedBy(fd, path)) return fail(fd, ESTALE);
  if (mode == OpenMode::Create && ::ftruncate(fd, 0) != 0) return fail(fd, errno);
  // Regular files ignore O_NONBLOCK, but clear it all the same.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// A lock taken on a file that was replaced meanwhile is worth nothing: the path is opened again,
// once. A second replacement in that moment fails the open with ESTALE.
int openLocked(const std::string& path, OpenMode mode, bool& writable) {
  const int fd = openLockedOnce(path, mode, writable);
  if (fd >= 0 || errno != ESTALE) return fd;
  return openLockedOnce(path, mode, writable);
}

}  // namespace

TestHooks& testHooks() noexcept {
  static constinit TestHooks hooks;
  return hooks;
}

std::optional<File> File::open(const std::string& path, OpenMode mode) noexcept {
  if (path.empty()) {
    errno = ENOENT;
    return std::nullopt;
  }
  bool writable = false;
  const int fd = openLocked(path, mode, writable);
  if (fd < 0) return std::nullopt;
  auto handle = std::unique_ptr<Handle>(new (std::nothrow) Handle);
  if (!handle) {
    ::close(fd);
    errno = ENOMEM;
    return std::nullopt;
  }
  handle->fd = fd;
  handle->writable = writable;
  struct stat st {};
  handle->length = ::fstat(fd, &st) == 0 ? st.st_size : 0;
  enlist(handle.get());
  return File(std::move(handle));
}

std::optional<File> File::createPrivate(const Folder& folder, const std::string& name) noexcept {
  if (name.empty() || folder.descriptor() < 0) {
    errno = ENOENT;
    return std::nullopt;
  }
  const int dir = folder.descriptor();
  const int fd = ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::nullopt;
  // Nobody else has seen the file yet: a lock that cannot be had means a broken system.
  if (!lockWholeFile(fd, true)) {
    ::unlinkat(dir, name.c_str(), 0);
    fail(fd, EBUSY);
    return std::nullopt;
  }
  auto handle = std::unique_ptr<Handle>(new (std::nothrow) Handle);
  if (!handle) {
    ::unlinkat(dir, name.c_str(), 0);
    fail(fd, ENOMEM);
    return std::nullopt;
  }
  handle->fd = fd;
  handle->writable = true;
  enlist(handle.get());
  return File(std::move(handle));
}

std::optional<File> File::adopt(int fd) noexcept {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return std::nullopt;
  }
  if ((flags & O_ACCMODE) != O_RDWR) {
    errno = EACCES;
    return std::nullopt;
  }
  if (isReadOnlyMode(st.st_mode)) {  // refused as Create and Update refuse it, even for root
    errno = EPERM;
    return std::nullopt;
  }
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return std::nullopt;
  if (!lockWholeFile(own, true)) {
    fail(own, EBUSY);
    return std::nullopt;
  }
  auto handle = std::unique_ptr<Handle>(new (std::nothrow) Handle);
  if (!handle) {
    fail(own, ENOMEM);
    return std::nullopt;
  }
  handle->fd = own;
  handle->writable = true;
  handle->adopted = true;
  handle->length = st.st_size;
  enlist(handle.get());
  return File(std::move(handle));
}

bool File::isNamed(const Folder& folder, const std::string& name) const noexcept {
  struct stat open {}, named {};
  return isOpen() && ::fstat(handle_->fd, &open) == 0 &&
         ::fstatat(folder.descriptor(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(named.st_mode) &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

std::optional<std::string> File::ownPath(const std::string& path) const noexcept {
  if (!isOpen()) return std::nullopt;
  struct stat named {};
  if (::lstat(path.c_str(), &named) != 0) return std::nullopt;
  try {
    std::string own = path;
    if (S_ISLNK(named.st_mode)) {
      char* real = ::realpath(path.c_str(), nullptr);
      if (!real) return std::nullopt;
      own = real;
      std::free(real);
    }
    if (!stillNamedBy(handle_->fd, own)) return std::nullopt;
    return own;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<Folder> Folder::open(const std::string& path) noexcept {
  const int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  return Folder(fd);
}

Folder::Folder(Folder&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}
Folder::~Folder() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t Folder::nameLimit() const noexcept {
  const long limit = ::fpathconf(fd_, _PC_NAME_MAX);
  return limit > 0 ? std::size_t(limit) : 255;
}

bool Folder::rename(const std::string& from, const std::string& to) noexcept {
  return ::renameat(fd_, from.c_str(), fd_, to.c_str()) == 0;
}

bool Folder::remove(const std::string& name) noexcept { return ::unlinkat(fd_, name.c_str(), 0) == 0; }

bool Folder::sync() noexcept { return ::fsync(fd_) == 0; }

std::optional<Folder::NameInfo> Folder::lookAt(const std::string& name) const noexcept {
  struct stat st {};
  NameInfo info;
  if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return info;
    return std::nullopt;
  }
  using Kind = NameInfo::Kind;
  info.kind = S_ISREG(st.st_mode)   ? Kind::RegularFile
              : S_ISDIR(st.st_mode) ? Kind::Directory
              : S_ISLNK(st.st_mode) ? Kind::SymbolicLink
                                    : Kind::Other;
  info.links = std::uint64_t(st.st_nlink);
  info.readOnly = isReadOnlyMode(st.st_mode);
  info.permissions = st.st_mode & 07777;
  info.device = st.st_dev;
  info.inode = st.st_ino;
  return info;
}

bool Folder::renameNoReplace(const std::string& from, const std::string& to) noexcept {
  if (::renameat2(fd_, from.c_str(), fd_, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL) return false;
  // A file system without RENAME_NOREPLACE: looked at right before a plain rename.
  struct stat st {};
  if (::fstatat(fd_, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return false;
  }
  return ::renameat(fd_, from.c_str(), fd_, to.c_str()) == 0;
}

std::string unpredictableName(std::string_view prefix, std::string_view suffix) {
  std::string name(prefix);
  name += '.';
  base::appendHex16(name, base::unpredictableBits());
  name += suffix;
  return name;
}

File::File(std::unique_ptr<Handle> handle) noexcept : handle_(std::move(handle)) {}
File::File(File&&) noexcept = default;
File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::move(other.handle_);
  }
  return *this;
}
File::~File() { close(); }

bool File::isOpen() const noexcept { return handle_ && handle_->fd >= 0; }
bool File::writable() const noexcept { return isOpen() && handle_->writable; }
std::int64_t File::length() const noexcept { return isOpen() ? handle_->length : 0; }
std::int64_t File::position() const noexcept { return handle_ ? handle_->position : 0; }
void File::seek(std::int64_t offset) noexcept {
  if (handle_) handle_->position = offset;
}
int File::descriptor() const noexcept { return isOpen() ? handle_->fd : -1; }

std::size_t File::readAt(std::int64_t offset, void* buffer, std::size_t size) noexcept {
  if (!isOpen() || offset < 0 || size == 0) return 0;
  Handle& h = *handle_;
  auto* out = static_cast<std::uint8_t*>(buffer);
  // Whatever lies wholly in the cache comes from it, also a larger read (a record that the
  // refill for its header already brought in).
  if (h.cacheLength > 0 && offset >= h.cacheOffset &&
      offset + std::int64_t(size) <= h.cacheOffset + std::int64_t(h.cacheLength)) {
    std::memcpy(out, h.cache.get() + (offset - h.cacheOffset), size);
    return size;
  }
  // Small reads (headers, magics, names) come from the cache, refilled a block at a time.
  if (size <= kCacheSize / 4) {
    const bool hit = h.cacheLength > 0 && offset >= h.cacheOffset &&
                     offset + std::int64_t(size) <= h.cacheOffset + std::int64_t(h.cacheLength);
    if (!hit && offset < h.length) {
      if (!h.cache) h.cache.reset(new (std::nothrow) std::uint8_t[kCacheSize]);
      if (h.cache) {
        ssize_t n;
        do n = ::pread(h.fd, h.cache.get(), kCacheSize, offset);
        while (n < 0 && errno == EINTR);
        h.cacheOffset = offset;
        h.cacheLength = n > 0 ? std::size_t(n) : 0;
      }
    }
    if (h.cache && offset >= h.cacheOffset && offset < h.cacheOffset + std::int64_t(h.cacheLength)) {
      const std::size_t from = std::size_t(offset - h.cacheOffset);
      const std::size_t n = std::min(size, h.cacheLength - from);
      std::memcpy(out, h.cache.get() + from, n);
      return n;  // short only at the end of the file
    }
  }
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(h.fd, out + done, size - done, offset + std::int64_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += std::size_t(n);
  }
  return done;
}

bool File::writeAt(std::int64_t offset, std::initializer_list<Piece> pieces) noexcept {
  if (!writable() || offset < 0) {
    errno = EBADF;
    return false;
  }
  Handle& h = *handle_;
  h.cacheLength = 0;  // whatever was cached may be stale now
  iovec vec[8];
  std::size_t count = 0, total = 0;
  for (const Piece& p : pieces) {
    if (p.size == 0) continue;
    if (count == std::size(vec)) return errno = EINVAL, false;
    vec[count++] = {const_cast<void*>(p.data), p.size};
    total += p.size;
  }
  std::size_t first = 0;
  std::int64_t at = offset;
  while (first < count) {
    const ssize_t n = ::pwritev(h.fd, vec + first, int(count - first), at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      // What was written still counts for the length, so a caller can cut it back.
      h.length = std::max(h.length, at);
      return false;
    }
    at += n;
    std::size_t left = std::size_t(n);
    while (first < count && left >= vec[first].iov_len) left -= vec[first++].iov_len;
    if (first < count) {
      vec[first].iov_base = static_cast<std::uint8_t*>(vec[first].iov_base) + left;
      vec[first].iov_len -= left;
    }
  }
  h.length = std::max(h.length, offset + std::int64_t(total));
  return true;
}

bool File::truncate(std::int64_t length) noexcept {
  if (!writable()) return false;
  handle_->cacheLength = 0;
  if (::ftruncate(handle_->fd, length) != 0) return false;
  handle_->length = length;
  return true;
}

bool File::sync() noexcept { return isOpen() && ::fsync(handle_->fd) == 0; }

bool File::close() noexcept {
  if (!handle_) return true;
  delist(handle_.get());
  bool ok = true;
  if (handle_->fd >= 0) {
    // The caller's descriptor shares the open file description, and with it the lock, which
    // would outlive this close.
    if (handle_->adopted) {
      struct flock unlock {};
      unlock.l_type = F_UNLCK;
      unlock.l_whence = SEEK_SET;
      ::fcntl(handle_->fd, F_OFD_SETLK, &unlock);
    }
    ok = ::close(handle_->fd) == 0;
  }
  handle_.reset();
  return ok;
}

std::uint32_t File::attributes() const noexcept {
  struct stat st {};
  if (!isOpen() || ::fstat(handle_->fd, &st) != 0) return kAttributeArchive;
  return kAttributeArchive | (isReadOnlyMode(st.st_mode) ? kAttributeReadOnly : 0);
}

mode_t File::permissions() const noexcept {
  struct stat st {};
  if (!isOpen() || ::fstat(handle_->fd, &st) != 0) return 0666;
  return st.st_mode & 07777;
}

bool File::setPermissions(mode_t mode) noexcept { return isOpen() && ::fchmod(handle_->fd, mode) == 0; }

mode_t newFileMode() noexcept {
  // umask(2) would set the mask to read it, a race with every other thread that creates a file.
  mode_t mask = 022;
  if (FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[128];
    while (std::fgets(line, sizeof line, status)) {
      unsigned value = 0;
      if (std::sscanf(line, "Umask: %o", &value) == 1) {
        mask = mode_t(value) & 0777;
        break;
      }
    }
    std::fclose(status);
  }
  return 0666 & ~mask;
}

void closeAllFiles() noexcept {
  std::lock_guard lock(gTableLock);
  // Writes are never held back, so closing is all the flushing there is.
  for (File::Handle* h = gTable; h; h = h->next) {
    if (h->fd >= 0) ::close(h->fd);
    h->fd = -1;
  }
}

bool removeFile(const std::string& path) noexcept {
  if (refuseReadOnly(path)) return false;
  return ::unlink(path.c_str()) == 0;
}

PathInfo inspectPath(const std::string& path) noexcept {
  struct stat st {};
  PathInfo info;
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return info;
  info.kind = S_ISREG(st.st_mode)   ? PathKind::RegularFile
              : S_ISDIR(st.st_mode) ? PathKind::Directory
                                    : PathKind::Other;
  info.size = S_ISREG(st.st_mode) ? std::uint64_t(st.st_size) : 0;
  info.readOnly = isReadOnlyMode(st.st_mode);
  info.other = S_ISFIFO(st.st_mode)                          ? OtherKind::Fifo
               : S_ISSOCK(st.st_mode)                        ? OtherKind::Socket
               : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? OtherKind::Device
                                                             : OtherKind::None;
  info.device = std::uint64_t(st.st_dev);
  info.inode = std::uint64_t(st.st_ino);
  return info;
}

std::optional<std::string> linkTarget(const std::string& path) {
  std::string target(256, '\0');
  while (true) {
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return std::nullopt;
    if (std::size_t(n) < target.size()) {
      target.resize(std::size_t(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

void applyAttributes(const std::string& path, std::uint32_t attributes) noexcept {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return;
  const mode_t mode = (attributes & kAttributeReadOnly) ? (st.st_mode & ~kWriteBits) : (st.st_mode | S_IWUSR);
  ::chmod(path.c_str(), mode & 07777);
}

void makeParentDirectories(const std::string& path) noexcept {
  const std::size_t last = path.rfind('/');
  if (last == std::string::npos || last == 0) return;
  std::string prefix;
  prefix.reserve(last);
  for (std::size_t i = 0; i < last; ++i) {
    if (path[i] == '/' && i > 0 && path[i - 1] != '/') ::mkdir(prefix.c_str(), 0777);
    prefix += path[i];
  }
  ::mkdir(prefix.c_str(), 0777);
}

}  // namespace orvex::platform
