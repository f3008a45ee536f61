// tools/common/output_files.cpp: safe stored names, folders opened without following links, and
// the one all-or-nothing file writer of the command-line programs.
#include "output_files.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>

#include "cli.h"

namespace orvex::cli {

std::optional<std::vector<std::string>> safeRelativePath(std::u16string_view name, std::string& why) {
  auto isSeparator = [](char16_t c) { return c == u'/' || c == u'\\'; };
  if (name.empty()) {
    why = "the record has no name";
    return std::nullopt;
  }
  if (isSeparator(name.front())) {
    why = "the name is an absolute path";
    return std::nullopt;
  }
  if (isSeparator(name.back())) {
    why = "the name ends with a separator";
    return std::nullopt;
  }
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !isSeparator(name[end])) ++end;
    const std::u16string_view part = name.substr(start, end - start);
    if (part == u"..") {
      why = "the name has a '..' component";
      return std::nullopt;
    }
    if (!part.empty() && part != u".") parts.push_back(toUtf8(part));
    start = end + 1;
  }
  if (parts.empty()) {
    why = "the name names no file";
    return std::nullopt;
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

int openParentFolder(int rootFd, const std::vector<std::string>& parts, std::string& why) {
  int fd = ::dup(rootFd);
  for (std::size_t i = 0; fd >= 0 && i + 1 < parts.size(); ++i) {
    const char* part = parts[i].c_str();
    auto where = [&] {
      std::string quoted(1, '\'');
      return quoted.append(joinPath({parts.begin(), parts.begin() + long(i) + 1})).append(1, '\'');
    };
    int next = ::openat(fd, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT) {
      if (::mkdirat(fd, part, 0777) != 0 && errno != EEXIST) {
        const int err = errno;
        why = "cannot create the folder " + where() + ": " + std::strerror(err);
        ::close(fd);
        return -1;
      }
      next = ::openat(fd, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (next < 0) {
      const int err = errno;
      struct stat st {};
      const bool link = ::fstatat(fd, part, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
      why = link ? "refused: " + where() + " is a symbolic link" : where() + ": " + std::strerror(err);
      ::close(fd);
      return -1;
    }
    ::close(fd);
    fd = next;
  }
  if (fd < 0) why = std::strerror(errno);
  return fd;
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

namespace {

// Blocks the signals that end a command-line program, for as long as it lives.
class BlockedStopSignals {
 public:
  BlockedStopSignals() {
    sigset_t stop;
    sigemptyset(&stop);
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stop, s);
    ::pthread_sigmask(SIG_BLOCK, &stop, &previous_);
  }
  ~BlockedStopSignals() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  BlockedStopSignals(const BlockedStopSignals&) = delete;
  BlockedStopSignals& operator=(const BlockedStopSignals&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace

bool writeFileIn(int dirFd, const std::string& name, const void* bytes, std::size_t length, mode_t mode,
                 std::string& why) {
  struct stat st {};
  if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode)) {
      why = "a folder of that name is in the way";
      return false;
    }
    if (S_ISREG(st.st_mode) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
      why = "a read-only file of that name exists";
      return false;
    }
  }
  // SIGINT, SIGTERM and SIGHUP wait while the temporary file exists: one that ends the process
  // arrives after the rename or the clean-up, so no temporary file outlives a killed write.
  const BlockedStopSignals blocked;
  static unsigned counter = 0;
  std::string temp;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temp = ".orvex-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".tmp";
    fd = ::openat(dirFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    why = std::string("cannot create a file beside it: ") + std::strerror(errno);
    return false;
  }
  auto fail = [&](const char* what) {
    why = std::string(what) + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    ::unlinkat(dirFd, temp.c_str(), 0);
    return false;
  };
  const auto* p = static_cast<const char*>(bytes);
  std::size_t left = length;
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("write failed");
    p += n;
    left -= std::size_t(n);
  }
  if (::fchmod(fd, mode) != 0) return fail("cannot set permissions");
  const int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return fail("close failed");
  if (::renameat(dirFd, temp.c_str(), dirFd, name.c_str()) != 0) return fail("cannot put it in place");
  return true;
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

bool writeInFolderOf(const std::string& path, const void* bytes, std::size_t length, mode_t mode, std::string& why) {
  const auto slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") {
    why = "names a folder, not a file";
    return false;
  }
  const std::string folder = folderOf(path);
  const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) {
    why = "cannot open its folder '" + folder + "': " + std::strerror(errno);
    return false;
  }
  const bool written = writeFileIn(dirFd, name, bytes, length, mode, why);
  ::close(dirFd);
  return written;
}

}  // namespace

bool writeOutputFile(const std::string& path, const void* bytes, std::size_t length, bool force, std::string& why) {
  if (path == "-") {
    if (!writeToFd(STDOUT_FILENO, bytes, length, why)) {
      why = "standard output: " + why;
      return false;
    }
    return true;
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      why = std::strerror(errno);
      return false;
    }
    return writeInFolderOf(path, bytes, length, outputMode(false), why);
  }
  if (S_ISLNK(st.st_mode)) why = "is a symbolic link, which is neither written through nor replaced";
  else if (S_ISDIR(st.st_mode)) why = "is a directory";
  else if (!S_ISREG(st.st_mode)) why = "is not a regular file (a FIFO, a device or a socket), which is not replaced";
  else if (st.st_nlink > 1) why = "has other hard links, which would keep the old content; it is not replaced";
  else if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) why = "is read-only (it has no write permission bit)";
  else if (!force) why = "exists; give --force to replace it";
  else return writeInFolderOf(path, bytes, length, st.st_mode & 07777, why);
  return false;
}

Existing compareExisting(int dirFd, const std::string& name, const void* bytes, std::size_t length) {
  struct stat st {};
  if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? Existing::None : Existing::Different;
  if (!S_ISREG(st.st_mode) || std::uint64_t(st.st_size) != length) return Existing::Different;
  const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Existing::Different;
  const auto* want = static_cast<const std::uint8_t*>(bytes);
  std::uint8_t chunk[65536];
  std::size_t done = 0;
  bool same = true;
  while (same) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      same = n == 0 && done == length;
      break;
    }
    same = done + std::size_t(n) <= length && std::memcmp(chunk, want + done, std::size_t(n)) == 0;
    done += std::size_t(n);
  }
  ::close(fd);
  return same ? Existing::Same : Existing::Different;
}

bool writeWholeFile(const std::string& path, const void* bytes, std::size_t length, std::string& why) {
  return writeInFolderOf(path, bytes, length, outputMode(false), why);
}

}  // namespace orvex::cli
