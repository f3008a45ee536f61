// tools/orvex/archive_commands.cpp: orvex create, list, extract and test, archive files through
// the archive functions of libOrvex_Packer_U.so.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <set>

#include "cli.h"
#include "commands.h"
#include "orvex.h"

namespace orvex::cli {
namespace {

const char kCreateHelp[] =
    "Usage: orvex create ARCHIVE FILE... [--password P] [--names full|bare] [-q]\n"
    "Creates ARCHIVE and adds each FILE as one entry. An existing ARCHIVE is REPLACED by the\n"
    "new one, as the library's create does.\n"
    "  --password P   scramble every entry with P (obfuscation, not strong encryption)\n"
    "  --names bare   store each file's name without its folders (the default)\n"
    "  --names full   store each FILE exactly as given; extract refuses names that are\n"
    "                 absolute or hold a '..' component\n"
    "  -q, --quiet    print nothing but errors and warnings\n"
    "Prints one tab-separated line per added file: name, original size, size in the archive,\n"
    "ratio, and 'packed' or 'stored' (kept as it is when LZMA cannot shrink it).\n"
    "A file that cannot be added (missing, empty, not a regular file, 2 GiB or larger) is\n"
    "reported and the others are still added; the exit status is then 1.\n";

const char kListHelp[] =
    "Usage: orvex list ARCHIVE [--tsv]\n"
    "Lists every record of ARCHIVE, deleted ones included, with a header line and a line of\n"
    "totals: original size, size in the archive, ratio, packed or stored, whether a password\n"
    "scrambles it, whether it is marked deleted, the attribute word (0x20 archive, 0x01\n"
    "read-only) and the CRC-32 of the original bytes, then the name.\n"
    "  --tsv   tab-separated lines for scripts, no header and no totals, in the columns\n"
    "          name, original, packed, ratio, method, password, deleted, attributes, crc32\n"
    "Control characters in names show as '?'.\n";

const char kExtractHelp[] =
    "Usage: orvex extract ARCHIVE [-o DIR] [--password P] [--deleted] [-q] [NAME...]\n"
    "Extracts every entry of ARCHIVE, or the entries named NAME, below DIR (default: the\n"
    "current folder, created when missing) under their stored names, '/' and '\\' both\n"
    "separating folders. A name that is empty, absolute or holds a '..' component, or whose\n"
    "path below DIR passes through a symbolic link, is refused; the other entries go on.\n"
    "Each entry is checked before anything is written: the CRC-32 of its payload and of\n"
    "its restored bytes must match the record. A file is written whole or not at all and\n"
    "replaces an existing file, except a read-only one. An entry stored read-only becomes a\n"
    "file without write permission.\n"
    "  -o, --output DIR  the folder to extract into\n"
    "  --password P      the password of the scrambled entries\n"
    "  --deleted         also extract records marked deleted (skipped by default)\n"
    "  -q, --quiet       print nothing but errors\n"
    "Prints each extracted path. The exit status is 1 when any entry failed or a NAME is not\n"
    "in the archive.\n";

const char kTestHelp[] =
    "Usage: orvex test ARCHIVE [--password P] [--deleted]\n"
    "Checks every entry of ARCHIVE in memory, writing nothing: the CRC-32 of its payload as\n"
    "stored, then the restored bytes and their CRC-32. Prints 'OK NAME' or\n"
    "'FAILED NAME: cause' per entry; the exit status is 1 when any failed.\n"
    "  --password P   the password of the scrambled entries\n"
    "  --deleted      also test records marked deleted (skipped by default)\n";

const std::vector<OptionSpec> kCreateOptions = {
    {"--password", 0, true}, {"--names", 0, true}, {"--quiet", 'q', false}};
const std::vector<OptionSpec> kListOptions = {{"--tsv", 0, false}};
const std::vector<OptionSpec> kExtractOptions = {
    {"--output", 'o', true}, {"--password", 0, true}, {"--deleted", 0, false}, {"--quiet", 'q', false}};
const std::vector<OptionSpec> kTestOptions = {{"--password", 0, true}, {"--deleted", 0, false}};

std::string codeText(int32_t code) { return " (code " + std::to_string(code) + ")"; }

std::string hex8(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", v);
  return text;
}

// A transient status line on stderr, drawn only when stderr is a terminal, so that pipes and
// logs never see it. It is wiped before anything else is printed.
class Progress {
 public:
  explicit Progress(bool wanted) : enabled_(wanted && ::isatty(STDERR_FILENO) == 1) {}
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  ~Progress() { clear(); }

  void show(std::string text) {
    if (!enabled_) return;
    winsize ws{};
    // A line longer than the terminal would wrap, and the wipe clears only the last row.
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1 && text.size() >= ws.ws_col)
      text.resize(ws.ws_col - 1u);
    std::fprintf(stderr, "\r\033[K%s", text.c_str());
    std::fflush(stderr);
    shown_ = true;
  }
  void clear() {
    if (!shown_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    shown_ = false;
  }

 private:
  bool enabled_;
  bool shown_ = false;
};

// ---- Records -------------------------------------------------------------------------------

struct Entry {
  std::u16string name;
  std::uint32_t originalCrc = 0;
  std::uint32_t payloadCrc = 0;
  std::int32_t originalSize = 0;
  std::int32_t payloadSize = 0;
  std::uint32_t flags = 0;
  std::uint32_t attributes = 0;

  bool packed() const { return (flags & ORVEX_FLAG_COMPRESSED) != 0; }
  bool scrambled() const { return (flags & ORVEX_FLAG_PASSWORD) != 0; }
  bool deleted() const { return (flags & ORVEX_FLAG_DELETED) != 0; }
};

// The current record. The Name slot belongs to the library, which resizes and reuses the block
// it finds there, so one ArchiveInfo serves the whole run and the name is copied out at once.
bool currentEntry(Entry& e) {
  static OrvexArchiveInfo info{};
  if (Orvex_DLL_Archive_GetArchiveInfo(&info) != 1) return false;
  e.name = info.Name ? info.Name : u"";
  e.originalCrc = info.OriginalCRC;
  e.payloadCrc = info.PayloadCRC;
  e.originalSize = info.OriginalSize;
  e.payloadSize = info.PayloadSize;
  e.flags = info.Flags;
  e.attributes = info.Attributes;
  return true;
}

// The library keeps one open archive per process; this closes it on every way out.
struct ArchiveSession {
  ArchiveSession() = default;
  ArchiveSession(const ArchiveSession&) = delete;
  ArchiveSession& operator=(const ArchiveSession&) = delete;
  ~ArchiveSession() { Orvex_DLL_Archive_Close(); }
};

// A stored name for messages and listings: UTF-8, control characters as '?'.
std::string displayName(std::u16string_view name) {
  std::string text = toUtf8(name);
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return text;
}

std::string messageName(std::u16string_view name) { return name.empty() ? "(no name)" : displayName(name); }

std::string folderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Why Read refused `path`, in words. The library says only 0.
std::string readProblem(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return std::string(errno == ENOENT ? "missing: " : "cannot be reached: ") + std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return "is a directory, not an archive";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string("unreadable: ") + std::strerror(errno);
  ::close(fd);
  if (st.st_size == 0) return "not an archive: the file is empty (an archive without entries)";
  return "not an archive: it does not start with a valid record (or a program is writing it)";
}

bool openForReading(std::string_view command, const std::string& path) {
  if (Orvex_DLL_Archive_Read(toUtf16(path).c_str()) != 0) return true;
  fileError(command, path, readProblem(path) + codeText(0));
  return false;
}

// ---- Safe names ----------------------------------------------------------------------------

// The path below the output folder that a stored name stands for, one component per element, or
// nullopt with `why` set when the name must not be extracted. Both '/' and '\' separate, as they
// do for the library; empty and "." components are dropped.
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

// ---- Restoring into memory -----------------------------------------------------------------

std::string extractResultText(int32_t code) {
  switch (code) {
    case 0: return "no record is current" + codeText(code);
    case -1: return "out of memory for the payload, or its size field is invalid" + codeText(code);
    case -2: return "the payload is cut short by the end of the archive" + codeText(code);
    case -3: return "the payload cannot be decoded: it is damaged or the password is wrong" + codeText(code);
    default: return "unexpected result" + codeText(code);
  }
}

// Restores the current record into memory and checks it: the payload's CRC-32 as it lies in the
// archive against PayloadCRC first, then the restored bytes against OriginalCRC. Returns the
// bytes, or nullopt with `why` set. Nothing touches the disk here.
std::optional<std::vector<std::uint8_t>> restoreCurrent(const Entry& e, const std::u16string& password,
                                                        std::string& why) {
  if (e.originalSize <= 0) {
    why = "the record gives an invalid original size of " + std::to_string(e.originalSize);
    return std::nullopt;
  }
  if (e.scrambled() && password.empty()) {
    why = "the entry is scrambled with a password; give it with --password";
    return std::nullopt;
  }
  // A stored payload holds exactly the original bytes behind its 4-byte magic.
  if (!e.packed() && e.payloadSize - 4 != e.originalSize) {
    why = "the record's sizes disagree (" + std::to_string(e.payloadSize) + " payload bytes for " +
          std::to_string(e.originalSize) + " original bytes)";
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes;
  try {
    bytes.resize(std::size_t(e.originalSize));
  } catch (const std::bad_alloc&) {
    why = "out of memory for " + std::to_string(e.originalSize) + " bytes";
    return std::nullopt;
  }
  const auto payloadCrc = static_cast<std::uint32_t>(Orvex_DLL_Archive_GetCRC());
  // The library unscrambles whenever it is given a password, flag or not, so an entry added
  // without one gets none: one --password then serves archives that mix both kinds.
  const std::u16string noPassword;
  const int32_t result =
      Orvex_DLL_Archive_ExtractMem(bytes.data(), e.originalSize, (e.scrambled() ? password : noPassword).c_str());
  if (payloadCrc != e.payloadCrc) {
    // GetCRC gives 0 for a payload it cannot read whole; the extraction names that case.
    why = result == -2 ? extractResultText(result)
                       : "damaged: the payload's CRC-32 is " + hex8(payloadCrc) + ", the record says " +
                             hex8(e.payloadCrc);
    return std::nullopt;
  }
  if (result != 1) {
    why = extractResultText(result);
    return std::nullopt;
  }
  const auto restoredCrc = static_cast<std::uint32_t>(crc32_z(0, bytes.data(), bytes.size()));
  if (restoredCrc != e.originalCrc) {
    why = "the restored bytes have CRC-32 " + hex8(restoredCrc) + ", the record says " + hex8(e.originalCrc) +
          (e.scrambled() ? " (a wrong password?)" : " (damaged)");
    return std::nullopt;
  }
  return bytes;
}

// ---- Writing below the output folder -------------------------------------------------------

mode_t currentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// Opens the folder below `rootFd` that holds the last of `parts`, creating missing folders.
// Every step is opened relative to the one before without following symbolic links, so no link
// that is already there can lead the output out of the root. Returns -1 with `why` set.
int openParentFolder(int rootFd, const std::vector<std::string>& parts, std::string& why) {
  int fd = ::dup(rootFd);
  for (std::size_t i = 0; fd >= 0 && i + 1 < parts.size(); ++i) {
    const char* part = parts[i].c_str();
    int next = ::openat(fd, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT) {
      if (::mkdirat(fd, part, 0777) != 0 && errno != EEXIST) {
        why = "cannot create the folder '" + joinPath({parts.begin(), parts.begin() + long(i) + 1}) +
              "': " + std::strerror(errno);
        ::close(fd);
        return -1;
      }
      next = ::openat(fd, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (next < 0) {
      const int err = errno;
      struct stat st {};
      const bool link = ::fstatat(fd, part, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
      const std::string where = "'" + joinPath({parts.begin(), parts.begin() + long(i) + 1}) + "'";
      why = link ? "refused: " + where + " is a symbolic link" : where + ": " + std::strerror(err);
      ::close(fd);
      return -1;
    }
    ::close(fd);
    fd = next;
  }
  if (fd < 0) why = std::strerror(errno);
  return fd;
}

// Writes `bytes` as `name` in the folder `dirFd`, all or nothing: a temporary file beside it is
// written, flushed and renamed over the name. A symbolic link of that name is replaced, never
// written through. `readOnly` (attribute 0x01) leaves the file without write bits; otherwise
// the owner may write it, as the library applies the attribute word.
bool writeEntryFile(int dirFd, const std::string& name, const std::vector<std::uint8_t>& bytes, bool readOnly,
                    std::string& why) {
  struct stat st {};
  if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode)) {
      why = "a folder of that name is in the way";
      return false;
    }
    // The library refuses to replace a file without write bits; so does this.
    if (S_ISREG(st.st_mode) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
      why = "a read-only file of that name exists";
      return false;
    }
  }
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
  const auto* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("write failed");
    p += n;
    left -= std::size_t(n);
  }
  mode_t mode = 0666 & ~currentUmask();
  mode = readOnly ? (mode & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
  if (::fchmod(fd, mode) != 0) return fail("cannot set permissions");
  if (::fsync(fd) != 0) return fail("cannot flush");
  const int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return fail("close failed");
  if (::renameat(dirFd, temp.c_str(), dirFd, name.c_str()) != 0) return fail("cannot put it in place");
  return true;
}

// mkdir -p for the output folder the user named.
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

// ---- create helpers ------------------------------------------------------------------------

std::string compressResultWords(int32_t code) {
  switch (code) {
    case -1: return "out of memory";
    case -2: return "cannot be read";
    case -3: return "the codec failed or the archive could not be written";
    default: return "unexpected result";
  }
}

// Why Compress refused `path` with -2, in words; the library does not say.
std::string sourceProblem(const std::string& path) {
  if (path.find('\\') != std::string::npos)
    return "its name holds '\\', which the library reads as a folder separator";
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return "is a directory";
  if (!S_ISREG(st.st_mode)) return "is not a regular file";
  if (st.st_size == 0) return "is empty (an entry holds at least one byte)";
  if (st.st_size >= (off_t(1) << 31)) return "is 2 GiB or larger";
  if (::access(path.c_str(), R_OK) != 0) return std::string("unreadable: ") + std::strerror(errno);
  return "cannot be read (in use by a program that is writing it?)";
}

std::string createProblem(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return "is a directory";
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return "is read-only (it has no write permission bit)";
    if (::access(path.c_str(), W_OK) != 0) return std::strerror(errno);
  } else if (errno != ENOENT) {
    return std::strerror(errno);
  }
  const std::string folder = folderOf(path);
  if (::access(folder.c_str(), W_OK) != 0) return "cannot create it in '" + folder + "': " + std::strerror(errno);
  return "cannot be created (in use by another program?)";
}

// The name the library derives from `source`: all of it, or the part after its last separator.
std::u16string expectedName(const std::u16string& source, bool full) {
  if (full) return source;
  const auto cut = source.find_last_of(u"/\\");
  return cut == std::u16string::npos ? source : source.substr(cut + 1);
}

void warning(std::string_view command, std::string_view file, const std::string& text) {
  fileError(command, file, "warning: " + text);
}

}  // namespace

int createCommand(const Args& argv) {
  const char* cmd = "create";
  auto args = parseArgs(cmd, argv, kCreateOptions);
  if (!args) return kExitUsage;
  if (args->help) return std::fputs(kCreateHelp, stdout), kExitOk;
  if (args->positional.size() < 2) return usageError(cmd, "needs ARCHIVE and at least one FILE");
  const std::string names = args->value("--names", "bare");
  if (names != "bare" && names != "full") return usageError(cmd, "--names takes 'full' or 'bare', not '" + names + "'");
  const bool full = names == "full";
  const bool quiet = args->has("--quiet");
  const std::string& archive = args->positional[0];
  const std::u16string password = toUtf16(args->value("--password"));

  if (Orvex_DLL_Archive_Create(toUtf16(archive).c_str()) == 0) {
    fileError(cmd, archive, "cannot create: " + createProblem(archive) + codeText(0));
    return kExitFailure;
  }
  ArchiveSession session;
  struct stat archiveStat {};
  const bool haveArchiveStat = ::stat(archive.c_str(), &archiveStat) == 0;

  Progress progress(!quiet);
  std::set<std::u16string> stored;
  bool failed = false;
  bool anyAdded = false;
  const std::size_t count = args->positional.size() - 1;
  for (std::size_t i = 1; i <= count; ++i) {
    const std::string& file = args->positional[i];
    progress.show("adding [" + std::to_string(i) + "/" + std::to_string(count) + "] " + file);
    struct stat st {};
    if (haveArchiveStat && ::stat(file.c_str(), &st) == 0 && st.st_dev == archiveStat.st_dev &&
        st.st_ino == archiveStat.st_ino) {
      progress.clear();
      fileError(cmd, file, "is the archive itself");
      failed = true;
      continue;
    }
    const std::u16string source = toUtf16(file);
    const int32_t result = Orvex_DLL_Archive_Compress(source.c_str(), full ? 1 : 0, password.c_str());
    progress.clear();
    if (result != 1 && result != 2) {
      fileError(cmd, file, (result == -2 ? sourceProblem(file) : compressResultWords(result)) + codeText(result));
      failed = true;
      continue;
    }
    // Adding leaves the current record alone, so stepping once per added record keeps the
    // newest one current and its sizes at hand without walking the chain again.
    Entry e;
    const bool stepped = (anyAdded ? Orvex_DLL_Archive_FindNext() : Orvex_DLL_Archive_FindFirst()) == 1;
    anyAdded = true;
    if (!stepped || !currentEntry(e)) {
      e.name = expectedName(source, full);
      fileError(cmd, file, "added, but its record cannot be read back");
      failed = true;
      continue;
    }
    if (e.name != expectedName(source, full))
      warning(cmd, file, "stored as '" + displayName(e.name) + "': the archive's code page lacks some of its characters");
    if (!stored.insert(e.name).second)
      warning(cmd, file, "the archive already holds an entry named '" + displayName(e.name) + "'; extract keeps the last");
    std::string why;
    if (!safeRelativePath(e.name, why)) warning(cmd, file, "extract will refuse it: " + why);
    if (!quiet)
      std::printf("%s\t%d\t%d\t%s\t%s\n", displayName(e.name).c_str(), e.originalSize, e.payloadSize,
                  ratioText(std::uint64_t(e.originalSize), std::uint64_t(e.payloadSize)).c_str(),
                  result == 1 ? "packed" : "stored");
  }
  if (Orvex_DLL_Archive_Close() != 1) {
    fileError(cmd, archive, "closing failed" + codeText(0));
    failed = true;
  }
  return failed ? kExitFailure : kExitOk;
}

int listCommand(const Args& argv) {
  const char* cmd = "list";
  auto args = parseArgs(cmd, argv, kListOptions);
  if (!args) return kExitUsage;
  if (args->help) return std::fputs(kListHelp, stdout), kExitOk;
  if (args->positional.size() != 1) return usageError(cmd, "needs exactly one ARCHIVE");
  const std::string& archive = args->positional[0];
  if (!openForReading(cmd, archive)) return kExitFailure;
  ArchiveSession session;

  struct Row {
    std::string name, original, packed, ratio, method, password, deleted, attributes, crc;
  };
  std::vector<Row> rows;
  std::uint64_t totalOriginal = 0, totalPacked = 0;
  std::size_t deleted = 0;
  for (int32_t found = Orvex_DLL_Archive_FindFirst(); found == 1; found = Orvex_DLL_Archive_FindNext()) {
    Entry e;
    if (!currentEntry(e)) break;
    char attributes[16];
    std::snprintf(attributes, sizeof attributes, "0x%02x", e.attributes);
    rows.push_back({displayName(e.name), std::to_string(e.originalSize), std::to_string(e.payloadSize),
                    ratioText(std::uint64_t(std::max(e.originalSize, 0)), std::uint64_t(std::max(e.payloadSize, 0))),
                    e.packed() ? "packed" : "stored", e.scrambled() ? "yes" : "no", e.deleted() ? "yes" : "no",
                    attributes, hex8(e.originalCrc)});
    totalOriginal += std::uint64_t(std::max(e.originalSize, 0));
    totalPacked += std::uint64_t(std::max(e.payloadSize, 0));
    deleted += e.deleted() ? 1 : 0;
  }

  if (args->has("--tsv")) {
    for (const auto& r : rows)
      std::printf("%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", r.name.c_str(), r.original.c_str(), r.packed.c_str(),
                  r.ratio.c_str(), r.method.c_str(), r.password.c_str(), r.deleted.c_str(), r.attributes.c_str(),
                  r.crc.c_str());
    return kExitOk;
  }
  // The aligned table puts the name last, where its length bends no other column.
  std::string summary = std::to_string(rows.size()) + (rows.size() == 1 ? " entry" : " entries");
  if (deleted) summary += ", " + std::to_string(deleted) + " deleted";
  const Row header{"Name", "Original", "Packed", "Ratio", "Method", "Password", "Deleted", "Attr", "CRC-32"};
  const Row totals{summary, std::to_string(totalOriginal), std::to_string(totalPacked),
                   ratioText(totalOriginal, totalPacked), "", "", "", "", ""};
  std::size_t w[8] = {};
  for (const Row* r : {&header, &totals}) {
    const std::string* cells[8] = {&r->original, &r->packed, &r->ratio, &r->method,
                                   &r->password, &r->deleted, &r->attributes, &r->crc};
    for (int c = 0; c < 8; ++c) w[c] = std::max(w[c], cells[c]->size());
  }
  for (const auto& r : rows) {
    const std::string* cells[8] = {&r.original, &r.packed, &r.ratio, &r.method,
                                   &r.password, &r.deleted, &r.attributes, &r.crc};
    for (int c = 0; c < 8; ++c) w[c] = std::max(w[c], cells[c]->size());
  }
  auto print = [&](const Row& r) {
    std::printf("%*s  %*s  %*s  %-*s  %-*s  %-*s  %-*s  %-*s  %s\n", int(w[0]), r.original.c_str(), int(w[1]),
                r.packed.c_str(), int(w[2]), r.ratio.c_str(), int(w[3]), r.method.c_str(), int(w[4]),
                r.password.c_str(), int(w[5]), r.deleted.c_str(), int(w[6]), r.attributes.c_str(), int(w[7]),
                r.crc.c_str(), r.name.c_str());
  };
  print(header);
  for (const auto& r : rows) print(r);
  print(totals);
  return kExitOk;
}

int extractCommand(const Args& argv) {
  const char* cmd = "extract";
  auto args = parseArgs(cmd, argv, kExtractOptions);
  if (!args) return kExitUsage;
  if (args->help) return std::fputs(kExtractHelp, stdout), kExitOk;
  if (args->positional.empty()) return usageError(cmd, "needs an ARCHIVE");
  const std::string& archive = args->positional[0];
  const std::vector<std::string> wanted(args->positional.begin() + 1, args->positional.end());
  const std::string folder = args->value("--output", ".");
  const std::u16string password = toUtf16(args->value("--password"));
  const bool quiet = args->has("--quiet");
  const bool withDeleted = args->has("--deleted");

  if (!openForReading(cmd, archive)) return kExitFailure;
  ArchiveSession session;
  std::string why;
  if (folder.empty() || !makeFolders(folder, why)) {
    fileError(cmd, folder, folder.empty() ? "the output folder is empty" : why);
    return kExitFailure;
  }
  const int root = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) {
    fileError(cmd, folder, std::string("cannot open the output folder: ") + std::strerror(errno));
    return kExitFailure;
  }

  // Extraction goes through ExtractMem, not Extract: the bytes are checked against OriginalCRC
  // before anything reaches the disk, so a damaged entry never replaces a good file, and the
  // tool itself places the file (relative to a folder opened without following links, then an
  // atomic rename), where Extract would create folders and write through any link on the path.
  std::vector<int> found(wanted.size(), 0);
  std::vector<bool> onlyDeleted(wanted.size(), false);
  bool failed = false;
  Progress progress(!quiet);
  for (int32_t more = Orvex_DLL_Archive_FindFirst(); more == 1; more = Orvex_DLL_Archive_FindNext()) {
    Entry e;
    if (!currentEntry(e)) break;
    std::string problem;
    const auto parts = safeRelativePath(e.name, problem);
    if (!wanted.empty()) {
      const std::string raw = toUtf8(e.name);
      const std::string normal = parts ? joinPath(*parts) : raw;
      bool match = false;
      for (std::size_t i = 0; i < wanted.size(); ++i) {
        if (wanted[i] != raw && wanted[i] != normal) continue;
        match = true;
        if (e.deleted() && !withDeleted) onlyDeleted[i] = true;
        else ++found[i];
      }
      if (!match) continue;
    }
    if (e.deleted() && !withDeleted) continue;
    const std::string shown = messageName(e.name);
    if (!parts) {
      fileError(cmd, shown, "refused: " + problem);
      failed = true;
      continue;
    }
    progress.show("extracting " + shown);
    const auto bytes = restoreCurrent(e, password, problem);
    int parent = bytes ? openParentFolder(root, *parts, problem) : -1;
    const bool written = parent >= 0 && writeEntryFile(parent, parts->back(), *bytes,
                                                       (e.attributes & ORVEX_ATTR_READONLY) != 0, problem);
    if (parent >= 0) ::close(parent);
    progress.clear();
    if (!written) {
      fileError(cmd, shown, problem);
      failed = true;
      continue;
    }
    if (!quiet) std::printf("%s\n", joinPath(*parts).c_str());
  }
  ::close(root);
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (found[i]) continue;
    fileError(cmd, wanted[i], onlyDeleted[i] ? "only a record marked deleted has this name (add --deleted)"
                                             : "not in the archive");
    failed = true;
  }
  return failed ? kExitFailure : kExitOk;
}

int testCommand(const Args& argv) {
  const char* cmd = "test";
  auto args = parseArgs(cmd, argv, kTestOptions);
  if (!args) return kExitUsage;
  if (args->help) return std::fputs(kTestHelp, stdout), kExitOk;
  if (args->positional.size() != 1) return usageError(cmd, "needs exactly one ARCHIVE");
  const std::string& archive = args->positional[0];
  const std::u16string password = toUtf16(args->value("--password"));
  const bool withDeleted = args->has("--deleted");
  if (!openForReading(cmd, archive)) return kExitFailure;
  ArchiveSession session;

  std::size_t tested = 0, failures = 0;
  for (int32_t more = Orvex_DLL_Archive_FindFirst(); more == 1; more = Orvex_DLL_Archive_FindNext()) {
    Entry e;
    if (!currentEntry(e)) break;
    if (e.deleted() && !withDeleted) continue;
    ++tested;
    std::string why;
    if (restoreCurrent(e, password, why)) {
      std::printf("OK %s\n", messageName(e.name).c_str());
    } else {
      std::printf("FAILED %s: %s\n", messageName(e.name).c_str(), why.c_str());
      ++failures;
    }
  }
  std::fflush(stdout);
  if (failures) {
    fileError(cmd, archive, std::to_string(failures) + " of " + std::to_string(tested) + " entries failed");
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace orvex::cli
