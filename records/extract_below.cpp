// records/extract_below.cpp: the one writer of extracted entries below a folder descriptor.
#include "records/extract_below.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace orvex::records {

// Splits at '/' and '\' alike and drops empty and "." components: "/a//./b\c" gives a, b, c with
// `absolute` set. The leading separator survives only in `absolute`, so the caller has to pass
// that flag on to writeBelow with the parts.
std::optional<std::vector<std::string>> pathBelow(std::string_view name, const BelowRules& rules, bool& absolute,
                                                  std::string& why) {
  auto isSeparator = [](char c) { return c == '/' || c == '\\'; };
  absolute = false;
  if (name.empty()) {
    why = "the record has no name";
    return std::nullopt;
  }
  absolute = isSeparator(name.front());
  if (absolute && rules.noAbsolute) {
    why = "the name is an absolute path";
    return std::nullopt;
  }
  if (isSeparator(name.back())) {
    why = "the name ends with a separator";
    return std::nullopt;
  }
  // No writer makes such a name: the archive file's reader ends a name at its first LF or CR and
  // the memory archive's reads on, so the same archive would extract to other paths from a file
  // and from a pipe.
  if (name.find_first_of("\n\r") != std::string_view::npos) {
    why = std::string("the name holds ") + (name.find('\n') != std::string_view::npos ? "a line feed" : "a carriage return") +
          ", which the archive file's reader and the stream's reader read differently";
    return std::nullopt;
  }
  std::vector<std::string> parts;
  std::size_t start = 0;
  // For "a/b" the parts start at 0 and 2; `start` then becomes 4, past the size of 3, and the loop
  // ends.
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !isSeparator(name[end])) ++end;
    const std::string_view part = name.substr(start, end - start);
    // Only a whole component counts, so "..a" passes. Without noDotDot a ".." stays in the parts
    // and openParent steps up through it.
    if (part == ".." && rules.noDotDot) {
      why = "the name has a '..' component";
      return std::nullopt;
    }
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = end + 1;
  }
  // A name such as "." leaves no parts, and a final ".." leads to a folder, so neither gives
  // writeBelow a file name to use.
  if (parts.empty() || parts.back() == "..") {
    why = "the name names no file";
    return std::nullopt;
  }
  return parts;
}

namespace {

// The process's umask without changing it: the kernel gives it in /proc/self/status, which no
// other thread's file creation can disturb; read once, as a umask set later does not change
// what the caller asked for at the start.
mode_t processUmask() {
  // The static's initializer runs once even when several threads arrive together; later calls
  // return the stored value.
  static const mode_t mask = [] {
    if (std::FILE* f = std::fopen("/proc/self/status", "re")) {
      // The blank in the sscanf format matches the tab after the colon, and %o reads the digits as
      // octal, so 0022 becomes 18 in decimal.
      char line[256];
      unsigned value = 0;
      bool found = false;
      while (!found && std::fgets(line, sizeof line, f)) found = std::sscanf(line, "Umask: %o", &value) == 1;
      std::fclose(f);
      if (found) return mode_t(value);
    }
    // umask can be read only by setting it, so the second call puts the old value back at once.
    const mode_t m = ::umask(0);
    ::umask(m);
    return m;
  }();
  return mask;
}

// Quotes the first `count` parts for a message: a, b, c with a count of 2 gives 'a/b', the folder
// that the walk had reached.
std::string quotedParts(const std::vector<std::string>& parts, std::size_t count) {
  std::string path(1, '\'');
  for (std::size_t i = 0; i < count; ++i) path.append(i ? "/" : "").append(parts[i]);
  return path.append(1, '\'');
}

// Takes the error number as an argument because cleanup calls made before it may have changed
// errno. Returning Failed lets callers report and return in one statement.
BelowOutcome failWith(std::string& why, int& error, std::string text, int err) {
  error = err;
  why = std::move(text) + ": " + std::strerror(err);
  return BelowOutcome::Failed;
}

// Opens (creating as needed) the folder that holds the last of `parts`, one component at a time
// relative to the one before. -1 with the outcome in `outcome`.
int openParent(int dirFd, const std::vector<std::string>& parts, bool absolute, const BelowRules& rules,
               BelowOutcome& outcome, std::string& why, int& error) {
  // O_DIRECTORY refuses a component that is not a folder. With noLinks, O_NOFOLLOW refuses a link
  // at each component, but not in the starting folder, which is the caller's choice.
  const int folderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (rules.noLinks ? O_NOFOLLOW : 0);
  // The walk closes each descriptor as it moves on, so it starts from one of its own and leaves
  // `dirFd` open for the caller. AT_FDCWD is not a real descriptor and cannot be duplicated, hence
  // the open of ".". An absolute name ignores `dirFd`.
  int fd = absolute              ? ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
           : dirFd == AT_FDCWD ? ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                               : ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    outcome = failWith(why, error, "cannot open the output folder", errno);
    return -1;
  }
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const char* part = parts[i].c_str();
    int next = ::openat(fd, part, folderFlags);
    if (next < 0 && errno == ENOENT) {
      // EEXIST means that something took the name after the failed open; the second openat below
      // decides whether it is a usable folder.
      if (::mkdirat(fd, part, 0777) != 0 && errno != EEXIST) {
        outcome = failWith(why, error, "cannot create the folder " + quotedParts(parts, i + 1), errno);
        ::close(fd);
        return -1;
      }
      next = ::openat(fd, part, folderFlags);
    }
    if (next < 0) {
      // Saved first, because the fstatat below may overwrite errno.
      const int err = errno;
      struct stat st {};
      // The kind of the entry is looked up because errno does not settle it: a refused link can
      // give ENOTDIR, just as a plain file does.
      if (rules.noLinks && ::fstatat(fd, part, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        why = "refused: " + quotedParts(parts, i + 1) + " is a symbolic link";
        error = 0;
        outcome = BelowOutcome::Unsafe;
      } else {
        outcome = failWith(why, error, quotedParts(parts, i + 1), err);
      }
      ::close(fd);
      return -1;
    }
    ::close(fd);
    // Only one folder is open at a time. The last one goes to the caller, who must close it.
    fd = next;
  }
  return fd;
}

// Both numbers are needed, as an inode number is unique only within its device.
bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether the regular file `name` in `dirFd` (never through a link) holds exactly `data`.
bool holdsSame(int dirFd, const std::string& name, const struct stat& st, codec::ByteView data) {
  // A different size settles the answer without opening the file.
  if (!S_ISREG(st.st_mode) || std::uint64_t(st.st_size) != data.size()) return false;
  // O_NONBLOCK keeps the open from waiting for a writer if a FIFO has taken the name since `st`
  // was read; the identity test below then rejects it.
  const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat opened {};
  bool same = ::fstat(fd, &opened) == 0 && sameFile(opened, st);
  std::uint8_t chunk[65536];
  std::size_t done = 0;
  while (same) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The end of the file counts as a match only when all of `data` was compared, so a file that
      // shrank meanwhile differs.
      same = n == 0 && done == data.size();
      break;
    }
    // The length test comes first, so memcmp never reads past `data` when the file has grown. With
    // 70000 bytes, the reads may return 65536, 4464 and then 0.
    same = done + std::size_t(n) <= data.size() && std::memcmp(chunk, data.data() + done, std::size_t(n)) == 0;
    done += std::size_t(n);
  }
  ::close(fd);
  return same;
}

bool writeAll(int fd, codec::ByteView data) {
  const std::uint8_t* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so one is supplied for the caller's message.
      if (n == 0) errno = ENOSPC;
      return false;
    }
    p += n;
    left -= std::size_t(n);
  }
  return true;
}

// A temporary file beside `name`, never one that exists already, mode 0600 while it is written.
int createTemporary(int dirFd, const std::string& name, std::string& temp) {
  // ".<name>.orvex.<16 random digits>.tmp", the name cut short when the whole would pass 255.
  static constexpr std::size_t kAdded = 1 + 6 + 1 + 16 + 4;
  static constexpr std::size_t kNameMax = 255;
  // kAdded is 28, so at most 227 bytes of the name are kept. A name of 250 bytes is cut to 227,
  // and the temporary name is then exactly 255 bytes long.
  const std::size_t kept = name.size() + kAdded > kNameMax ? kNameMax - kAdded : name.size();
  std::string prefix(1, '.');
  prefix.append(name, 0, kept).append(".orvex");
  int fd = -1;
  // Only a name already taken is worth another try with new digits; any other error ends the loop
  // at once with its errno intact.
  for (int attempt = 0; fd < 0 && attempt < 8; ++attempt) {
    temp = platform::unpredictableName(prefix, ".tmp");
    fd = ::openat(dirFd, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  return fd;
}

// The file written through a temporary one and renamed over `name`, which then leads to `existing`
// (nullptr: to nothing, and a file that came meanwhile is not replaced).
BelowOutcome writeWhole(int dirFd, const std::string& name, codec::ByteView data, mode_t mode,
                        const struct stat* existing, bool durable, std::string& why, int& error) {
  std::string temp;
  int fd = createTemporary(dirFd, name, temp);
  if (fd < 0) return failWith(why, error, "cannot create a file beside it", errno);
  struct stat tempFile {};
  // Saves errno before the cleanup can change it, and removes the temporary name only while it
  // still leads to the file created here. With a null `what`, the `why` and `error` already set by
  // the caller are kept.
  auto fail = [&](const char* what) {
    const int err = errno;
    if (fd >= 0) ::close(fd);
    struct stat now {};
    if (::fstatat(dirFd, temp.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(now, tempFile))
      ::unlinkat(dirFd, temp.c_str(), 0);
    return what ? failWith(why, error, what, err) : BelowOutcome::Failed;
  };
  // `fail` cannot serve here: without the identity in `tempFile` it would not recognise the file
  // and would leave it behind.
  if (::fstat(fd, &tempFile) != 0) {
    const int err = errno;
    ::close(fd);
    ::unlinkat(dirFd, temp.c_str(), 0);
    return failWith(why, error, "cannot look at its temporary file", err);
  }
  if (!writeAll(fd, data)) return fail("write failed");
  // The mode is set only after the data is written, so until then the file stays private to its
  // owner. Unlike the mode given to open, fchmod's is not reduced by the umask.
  if (::fchmod(fd, mode) != 0) return fail("cannot set permissions");
  // Flushed before the rename, so that after a crash the final name does not lead to data that
  // never reached the disk.
  if (durable && ::fsync(fd) != 0) return fail("cannot flush it to disk");
  const int closed = ::close(fd);
  // The descriptor is given up even if close failed; -1 keeps `fail` from closing it a second
  // time.
  fd = -1;
  if (closed != 0) return fail("close failed");
  struct stat now {};
  // The rename works by name, so the name must still lead to the file just written. If it does
  // not, there is nothing of ours there to remove, and the return bypasses `fail`.
  if (::fstatat(dirFd, temp.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(now, tempFile)) {
    why = "its temporary file '" + temp + "' was moved or replaced by another program";
    error = 0;
    return BelowOutcome::Failed;
  }
  int renamed;
  if (existing) {
    // `existing` is what writeBelow saw when it decided to replace; a different file there now was
    // never judged by its rules, so it is kept.
    if (::fstatat(dirFd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(now, *existing)) {
      why = "moved: another program moved it or put another file in its place meanwhile; that file was kept";
      error = 0;
      return fail(nullptr);
    }
    renamed = ::renameat(dirFd, temp.c_str(), dirFd, name.c_str());
  } else {
    renamed = ::renameat2(dirFd, temp.c_str(), dirFd, name.c_str(), RENAME_NOREPLACE);
    // The fallback looks first and renames only when the name is not found. Setting EEXIST by hand
    // sends a taken name into the same branch below as the kernel's own refusal.
    if (renamed != 0 && errno == EINVAL)  // a file system without RENAME_NOREPLACE
      renamed = ::fstatat(dirFd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0
                    ? (errno = EEXIST, -1)
                    : ::renameat(dirFd, temp.c_str(), dirFd, name.c_str());
    if (renamed != 0 && errno == EEXIST) {
      why = "another program created a file of that name meanwhile; that file was kept";
      error = EEXIST;
      return fail(nullptr);
    }
  }
  if (renamed != 0) return fail("cannot put it in place");
  // The rename is done by now, so the new file stays in place even when this reports Failed.
  if (durable && ::fsync(dirFd) != 0) return failWith(why, error, "cannot flush its folder to disk", errno);
  return BelowOutcome::Written;
}

// The file written where it is, truncated first; without noLinks a link at the name is followed.
BelowOutcome writeInPlace(int dirFd, const std::string& name, codec::ByteView data, mode_t mode,
                          const BelowRules& rules, std::string& why, int& error) {
  // The mode 0600 applies only to a file created here; an existing one keeps its bits until the
  // fchmod. O_EXCL makes the call fail if a file appeared after writeBelow found none.
  const int fd = ::openat(dirFd, name.c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (rules.noLinks ? O_NOFOLLOW : 0) |
                              (rules.noOverwrite ? O_EXCL : 0),
                          0600);
  if (fd < 0) return failWith(why, error, "cannot create it", errno);
  bool ok = writeAll(fd, data);
  // `err` keeps the first failure. The close below runs in any case, but its error counts only
  // when all before it succeeded.
  int err = errno;
  if (ok && ::fchmod(fd, mode) != 0) ok = false, err = errno;
  if (ok && rules.durable && ::fsync(fd) != 0) ok = false, err = errno;
  if (::close(fd) != 0 && ok) ok = false, err = errno;
  if (!ok) return failWith(why, error, "write failed", err);
  if (rules.durable) ::fsync(dirFd);
  return BelowOutcome::Written;
}

}  // namespace

mode_t extractedMode(std::uint32_t attributes) {
  // With a umask of 022 this is 0644, and attribute 0x01 turns it into 0444. Otherwise the owner's
  // write bit is set even if the umask would clear it.
  const mode_t mode = 0666 & ~processUmask();
  return (attributes & 0x01u) ? (mode & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
}

BelowOutcome writeBelow(int dirFd, const std::vector<std::string>& parts, bool absolute, codec::ByteView data,
                        std::uint32_t attributes, const BelowRules& rules, std::string& why, int& error) {
  error = 0;
  why.clear();
  BelowOutcome outcome = BelowOutcome::Failed;
  const int parent = openParent(dirFd, parts, absolute, rules, outcome, why, error);
  if (parent < 0) return outcome;
  const std::string& name = parts.back();
  struct stat st {};
  // A link at the name is looked at itself, not its target, so the folder and read-only tests
  // below do not apply to it.
  const bool exists = ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (!exists && errno != ENOENT) {
    outcome = failWith(why, error, "cannot look at it", errno);
  } else if (exists && rules.keepSame && holdsSame(parent, name, st, data)) {
    // Tested before the read-only and overwrite cases, so a file that already holds the data
    // counts as Unchanged even when it could not be replaced.
    outcome = BelowOutcome::Unchanged;
  } else if (exists && S_ISDIR(st.st_mode)) {
    why = "a folder of that name is in the way";
    error = EISDIR;
    outcome = BelowOutcome::Failed;
  } else if (exists && S_ISREG(st.st_mode) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    why = "a read-only file of that name exists";
    outcome = BelowOutcome::ReadOnly;
  } else if (exists && rules.noOverwrite) {
    why = "a different file of that name exists";
    outcome = BelowOutcome::Exists;
  } else {
    const mode_t mode = extractedMode(attributes);
    // `st` goes along so that writeWhole can tell whether the name still leads to the entry judged
    // above. Its rename replaces a link at the name, whereas writeInPlace without noLinks writes
    // through it.
    outcome = rules.whole ? writeWhole(parent, name, data, mode, exists ? &st : nullptr, rules.durable, why, error)
                          : writeInPlace(parent, name, data, mode, rules, why, error);
  }
  ::close(parent);
  return outcome;
}

}  // namespace orvex::records
