// tools/common/output_files.cpp: safe stored names, folders opened without following links, and
// the one all-or-nothing file writer of the command-line programs.
#include "output_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/unpredictable.h"
#include "cli.h"
#include "orvex/orvex_archive.h"
#include "stop_signals.h"

namespace orvex::cli {

std::optional<std::vector<std::string>> safeRelativePath(std::u16string_view name, std::string& why) {
  // The library's rule, the one orvex_extract_block applies: the path it gives, split at '/'.
  const std::string stored = toUtf8(name);
  std::string path(stored.size() + 1, '\0');
  if (orvex_extract_path(stored.c_str(), ORVEX_EXTRACT_SAFE, path.data(), path.size()) != ORVEX_OK) {
    why = orvex_archive_last_error(nullptr);
    return std::nullopt;
  }
  path.resize(std::strlen(path.c_str()));
  std::vector<std::string> parts;
  for (std::size_t start = 0;;) {
    const std::size_t slash = path.find('/', start);
    parts.push_back(path.substr(start, slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts;
}

std::string joinPath(const std::vector<std::string>& parts) {
  std::string path;
  for (const auto& p : parts) path += (path.empty() ? "" : "/") + p;
  return path;
}

bool makeFolders(const std::string& path, std::string& why) {
  for (std::size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    const std::string prefix = path.substr(0, pos);
    if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
      why = "cannot create '" + prefix + "': " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

mode_t currentUmask() {
  // Asked once: reading the mask means setting it, twice a call.
  static const mode_t mask = [] {
    const mode_t m = ::umask(0);
    ::umask(m);
    return m;
  }();
  return mask;
}

mode_t outputMode(bool readOnly) {
  const mode_t mode = 0666 & ~currentUmask();
  return readOnly ? (mode & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
}

std::string temporaryNameBeside(const std::string& name) {
  // ".<name>.orvex.<16 random digits>.tmp", the name cut short when the whole would pass 255.
  static constexpr std::size_t kAdded = 1 + 6 + 1 + 16 + 4;
  static constexpr std::size_t kNameMax = 255;
  const std::size_t kept = name.size() + kAdded > kNameMax ? kNameMax - kAdded : name.size();
  std::string temp(1, '.');
  temp.append(name, 0, kept).append(".orvex.");
  base::appendHex16(temp, base::unpredictableBits());
  return temp + ".tmp";
}

int createTemporaryBeside(int dirFd, const std::string& name, std::string& temp, std::string& why) {
  int fd = -1;
  // A name that is taken (by chance, or planted) is never used: another one is drawn.
  for (int attempt = 0; fd < 0 && attempt < 8; ++attempt) {
    temp = temporaryNameBeside(name);
    fd = ::openat(dirFd, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    why = std::string("cannot create a file beside it: ") + std::strerror(errno);
    temp.clear();
  }
  return fd;
}

namespace {

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether `name` in `dirFd`, not followed, is the file of `st`.
bool names(int dirFd, const std::string& name, const struct stat& st) {
  struct stat now {};
  return ::fstatat(dirFd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(now, st);
}

}  // namespace

bool putInPlace(int dirFd, const std::string& temp, const struct stat& tempFile, const std::string& name,
                const struct stat* existing, bool durable, std::string& why) {
  if (!names(dirFd, temp, tempFile)) {
    why = "its temporary file '" + temp + "' was moved or replaced by another program";
    return false;
  }
  if (existing) {
    struct stat now {};
    if (::fstatat(dirFd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(now, *existing)) {
      why = "moved: another program moved it or put another file in its place meanwhile; that file was kept";
      return false;
    }
    if (::renameat(dirFd, temp.c_str(), dirFd, name.c_str()) != 0) {
      why = std::string("cannot put it in place: ") + std::strerror(errno);
      return false;
    }
  } else {
    // Nothing was there: whatever came meanwhile is another program's, and is not replaced.
    int renamed = ::renameat2(dirFd, temp.c_str(), dirFd, name.c_str(), RENAME_NOREPLACE);
    if (renamed != 0 && errno == EINVAL) {  // a file system without RENAME_NOREPLACE
      struct stat now {};
      renamed = ::fstatat(dirFd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0
                    ? (errno = EEXIST, -1)
                    : ::renameat(dirFd, temp.c_str(), dirFd, name.c_str());
    }
    if (renamed != 0) {
      why = errno == EEXIST ? "another program created a file of that name meanwhile; that file was kept"
                            : std::string("cannot put it in place: ") + std::strerror(errno);
      return false;
    }
  }
  if (durable) ::fsync(dirFd);  // the rename itself on disk
  return true;
}

void removeTemporary(int dirFd, const std::string& temp, const struct stat& tempFile) {
  if (names(dirFd, temp, tempFile)) ::unlinkat(dirFd, temp.c_str(), 0);
}

std::string folderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

namespace {

bool writeToFd(int fd, const void* bytes, std::size_t length, std::string& why) {
  const auto* p = static_cast<const char*>(bytes);
  while (length > 0) {
    const ssize_t n = ::write(fd, p, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      why = std::string("write failed: ") + std::strerror(n < 0 ? errno : ENOSPC);
      return false;
    }
    p += n;
    length -= std::size_t(n);
  }
  return true;
}

// The rules of an OUT that the user names, for what lies at its name: empty when it may be
// replaced (with `force`), else why not.
std::string refusalOf(const struct stat& st, bool force) {
  if (S_ISLNK(st.st_mode)) return "is a symbolic link, which is neither written through nor replaced";
  if (S_ISDIR(st.st_mode)) return "is a directory";
  if (!S_ISREG(st.st_mode)) return "is not a regular file (a FIFO, a device or a socket), which is not replaced";
  if (st.st_nlink > 1) return "has other hard links, which would keep the old content; it is not replaced";
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return "is read-only (it has no write permission bit)";
  if (!force) return "exists; give --force to replace it";
  return {};
}

// The name and the folder of an OUT; false with `why` set when it names a folder.
bool splitOutput(const std::string& path, std::string& folder, std::string& name, std::string& why) {
  const auto slash = path.find_last_of('/');
  name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") {
    why = "names a folder, not a file";
    return false;
  }
  folder = folderOf(path);
  return true;
}

}  // namespace

bool OutputInPieces::begin(const std::string& path, bool force, std::string& why) {
  abandon();
  appended_ = flushStarted_ = 0;
  std::string folder;
  if (!splitOutput(path, folder, name_, why)) return false;
  // The folder is opened once: the look at the name, the temporary file and the rename all
  // happen in it, whatever its path comes to name meanwhile.
  dirFd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd_ < 0) {
    why = "cannot open its folder '" + folder + "': " + std::strerror(errno);
    return false;
  }
  if (::fstatat(dirFd_, name_.c_str(), &existing_, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) {
      why = std::strerror(errno);
      abandon();
      return false;
    }
    replaces_ = false;
    mode_ = outputMode(false);
  } else if (why = refusalOf(existing_, force); why.empty()) {
    replaces_ = true;
    mode_ = existing_.st_mode & 07777;
  } else {
    abandon();
    return false;
  }
  // SIGINT, SIGTERM and SIGHUP wait while the temporary file exists: one that ends the process
  // arrives after the rename or the clean-up, so no temporary file outlives a killed write.
  held_.emplace();
  fd_ = createTemporaryBeside(dirFd_, name_, temp_, why);
  if (fd_ < 0) {
    temp_.clear();
    abandon();
    return false;
  }
  if (::fstat(fd_, &tempFile_) != 0) {
    why = std::string("cannot look at its temporary file: ") + std::strerror(errno);
    ::close(fd_);
    fd_ = -1;
    ::unlinkat(dirFd_, temp_.c_str(), 0);
    temp_.clear();
    abandon();
    return false;
  }
  return true;
}

bool OutputInPieces::append(const void* bytes, std::size_t length, std::string& why) {
  // After a failed append the file is abandoned, so a partial write needs no count.
  if (!writeToFd(fd_, bytes, length, why)) return false;
  appended_ += length;
  return true;
}

void OutputInPieces::startFlush() {
  if (appended_ == flushStarted_) return;
  ::sync_file_range(fd_, off64_t(flushStarted_), off64_t(appended_ - flushStarted_), SYNC_FILE_RANGE_WRITE);
  flushStarted_ = appended_;
}

bool OutputInPieces::finish(std::string& why) {
  auto fail = [&](const char* what) {
    if (what) why = std::string(what) + ": " + std::strerror(errno);
    abandon();
    return false;
  };
  if (::fchmod(fd_, mode_) != 0) return fail("cannot set permissions");
  if (::fsync(fd_) != 0) return fail("cannot flush it to disk");
  const int closed = ::close(fd_);
  fd_ = -1;
  if (closed != 0) return fail("close failed");
  if (!putInPlace(dirFd_, temp_, tempFile_, name_, replaces_ ? &existing_ : nullptr, true, why)) return fail(nullptr);
  temp_.clear();
  abandon();
  return true;
}

void OutputInPieces::abandon() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) removeTemporary(dirFd_, temp_, tempFile_);
  temp_.clear();
  held_.reset();
  if (dirFd_ >= 0) ::close(dirFd_);
  dirFd_ = -1;
}

bool writeOutputFile(const std::string& path, const void* bytes, std::size_t length, bool force, std::string& why) {
  if (path == "-") {
    if (!writeToFd(STDOUT_FILENO, bytes, length, why)) {
      why = "standard output: " + why;
      return false;
    }
    return true;
  }
  OutputInPieces output;
  return output.begin(path, force, why) && output.append(bytes, length, why) && output.finish(why);
}

}  // namespace orvex::cli
