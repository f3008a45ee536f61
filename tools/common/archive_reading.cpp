// tools/common/archive_reading.cpp: list, test and extract over the open archive file.
#include "archive_reading.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <optional>

#include "cli.h"
#include "library_rules.h"
#include "name_quoting.h"
#include "output_files.h"
#include "progress.h"
#include "records.h"
#include "records/record_format.h"
#include "stop_signals.h"
#include "unique_fd.h"

namespace orvex::cli {

ArchiveSession::~ArchiveSession() { Orvex_DLL_Archive_Close(); }

bool lockedByOthers(int fd, bool writing) {
  struct flock lock {};
  lock.l_type = writing ? F_WRLCK : F_RDLCK;
  lock.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

namespace {

constexpr const char* kInUse = "in use: another program holds it locked (an add or a compaction in progress?); try again later";

// `bytes` are the file's or the image's, for the reason its first record gives.
std::string noRecordProblem(std::optional<std::size_t> marker, records::RecordSource& bytes) {
  const std::string why = recordProblem(bytes, std::int64_t(marker.value_or(0)));
  if (marker)
    return "a self-extracting file without a valid record behind its marker at offset " +
           std::to_string(*marker - kSfxMarkerSize) + " (damaged" + (why.empty() ? "" : ": " + why) + ")";
  return "not an archive: it does not start with a valid record" + (why.empty() ? "" : " (damaged: " + why + ")");
}

}  // namespace

namespace {

// A file open for reading as a source of records, for the look at what the library refused.
class DescriptorSource final : public records::RecordSource {
 public:
  DescriptorSource(int fd, std::int64_t length) : fd_(fd), length_(length) {}
  std::int64_t length() const noexcept override { return length_; }
  std::size_t readAt(std::int64_t offset, void* buffer, std::size_t size) noexcept override {
    return readFullyAt(fd_, buffer, size, offset);
  }

 private:
  int fd_;
  std::int64_t length_;
};

}  // namespace

std::string readProblem(const std::string& path, bool writing) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? "no such file" : std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return "is a directory, not an archive";
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return std::strerror(errno);
  if (!S_ISREG(st.st_mode)) {
    DescriptorSource nothing(fd.get(), 0);  // a FIFO or a device: no bytes to look at again
    return noRecordProblem(findSfxMarker(fd.get()), nothing);
  }
  // The library says only no. A lock that another program holds on the file now, or one that
  // keeps this look from holding the file still, is the answer.
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  if (lockedByOthers(fd.get(), writing) || ::fcntl(fd.get(), F_OFD_SETLK, &lock) != 0) return kInUse;
  if (::fstat(fd.get(), &st) != 0) return std::strerror(errno);
  if (st.st_size == 0) return "the file is empty";
  // Held still, the file starts with a valid record (or has one behind its marker) as the
  // library requires: then what refused it was another program that held the file at that
  // moment and has let go since (an add or a compaction that has just finished), not its bytes.
  DescriptorSource source(fd.get(), st.st_size);
  records::Cursor cursor;
  const std::optional<std::int64_t> base = records::findSfxBase(source);
  if (records::findFirst(source, 0, cursor) || (base && records::findFirst(source, *base, cursor))) return kInUse;
  return noRecordProblem(base ? std::optional<std::size_t>(std::size_t(*base)) : std::nullopt, source);
}

ArchiveInput::~ArchiveInput() {
  if (fileOpen_) Orvex_DLL_Archive_Close();
  if (memoryOpen_) Orvex_DLL_MemArchive_Close();
  if (mapped_) ::munmap(mapped_, mappedLength_);
  if (lockedFd_ >= 0) ::close(lockedFd_);  // and with it its lock
}

bool ArchiveInput::open(std::string_view command, const std::string& path, bool inMemory) {
  const bool standardInput = path == "-";
  if (standardInput && ::isatty(STDIN_FILENO) == 1) {
    fileError(command, "(standard input)", "is a terminal, which an archive does not come from; redirect a file or a pipe");
    return false;
  }
  const int fd = standardInput ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    fileError(command, path, errno == ENOENT ? "no such file" : std::strerror(errno));
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    fileError(command, path, S_ISDIR(st.st_mode) ? "is a directory, not an archive" : std::strerror(errno));
    if (!standardInput) ::close(fd);
    return false;
  }
  constexpr auto kLimit = std::size_t(std::numeric_limits<int32_t>::max());
  const auto tooLarge = "too large: an archive read into memory must be smaller than 2 GiB";
  if (S_ISREG(st.st_mode)) {
    regularFile_ = !standardInput;
    if (st.st_size == 0) {
      if (!standardInput) ::close(fd);
      return true;  // an archive without entries
    }
    if (!inMemory && !standardInput) {
      ::close(fd);
      const std::u16string wide = toUtf16(path);
      const bool plain = Orvex_DLL_Archive_Read(wide.c_str()) != ORVEX_OPEN_FAILED;
      if (plain || Orvex_DLL_Archive_ReadSFX(wide.c_str()) != ORVEX_OPEN_FAILED) {
        fileOpen_ = true;
        calls_ = &kArchiveFile;
        std::string why;
        if (recordBytes_.openFile(path, !plain, why)) return true;
        fileError(command, path, "cannot open it a second time to read its payloads: " + why);
        return false;
      }
      fileError(command, path, readProblem(path) + codeText(ORVEX_OPEN_FAILED));
      return false;
    }
    if (std::uint64_t(st.st_size) > kLimit) {
      fileError(command, path, tooLarge);
      if (!standardInput) ::close(fd);
      return false;
    }
    // The shared lock that the library's readers take keeps its writers (an add, a compaction)
    // from changing the file under the mapping, where a cut would end this process with SIGBUS.
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
      fileError(command, path, kInUse);
      if (!standardInput) ::close(fd);
      return false;
    }
    void* at = ::mmap(nullptr, std::size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    const int err = errno;
    if (!standardInput) lockedFd_ = fd;  // closed, with its lock, after the unmapping
    if (at == MAP_FAILED) {
      fileError(command, path, std::string("cannot map it: ") + std::strerror(err));
      return false;
    }
    mapped_ = at;
    mappedLength_ = std::size_t(st.st_size);
    return openImage(command, path, static_cast<const std::uint8_t*>(at), mappedLength_);
  }
  // A pipe, a terminal, a device: read to its end.
  std::uint8_t chunk[65536];
  while (true) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      fileError(command, path, std::string("cannot read it: ") + std::strerror(errno));
      if (!standardInput) ::close(fd);
      return false;
    }
    if (n == 0) break;
    if (bytes_.size() + std::size_t(n) > kLimit) {
      fileError(command, path, tooLarge);
      if (!standardInput) ::close(fd);
      return false;
    }
    bytes_.insert(bytes_.end(), chunk, chunk + n);
  }
  if (!standardInput) ::close(fd);
  if (bytes_.empty()) return true;  // an archive without entries
  return openImage(command, path, bytes_.data(), bytes_.size());
}

// A plain archive, or else the records behind the image's first marker.
bool ArchiveInput::openImage(std::string_view command, const std::string& path, const std::uint8_t* image,
                             std::size_t length) {
  const auto marker = findSfxMarker(image, length);
  if (Orvex_DLL_MemArchive_Read(image, int32_t(length)) != ORVEX_OPEN_FAILED) {
    recordBytes_.useImage(image, length);
  } else if (marker && *marker < length &&
             Orvex_DLL_MemArchive_Read(image + *marker, int32_t(length - *marker)) != ORVEX_OPEN_FAILED) {
    recordBytes_.useImage(image + *marker, length - *marker, std::int64_t(*marker));
  } else {
    ArchiveBytes bytes;
    bytes.useImage(image, length);
    fileError(command, path, noRecordProblem(marker, bytes) + codeText(ORVEX_OPEN_FAILED));
    return false;
  }
  memoryOpen_ = true;
  calls_ = &kMemoryArchive;
  return true;
}

namespace {

// One row of list. The name stays as the library gave it and is quoted only as it is printed;
// the header and the totals row carry their text in `label` instead.
struct ListRow {
  std::u16string name;
  std::string original, packed, ratio, method, password, deleted, attributes, crc;
  std::string label;
};

// The aligned table of list: the widths come from the header and the first rows, which are held
// back until they are known; every later row is printed as it comes.
class ListTable {
 public:
  // Rows held back to find the widths, and the names they may hold between them (UTF-16 units):
  // an archive with no more is printed as one block, and long names are never gathered.
  static constexpr std::size_t kLookAhead = 1024;
  static constexpr std::size_t kLookAheadNames = std::size_t(512) << 10;

  explicit ListTable(bool rowsOnly) : rowsOnly_(rowsOnly) { ahead_.reserve(64); }

  void add(ListRow row) {
    if (printing_) return print(row);
    heldNames_ += row.name.size();
    ahead_.push_back(std::move(row));
    if (ahead_.size() == kLookAhead || heldNames_ >= kLookAheadNames) start(nullptr);
  }

  void finish(const ListRow& totals) {
    if (!printing_) start(&totals);
    if (!rowsOnly_) print(totals);
  }

 private:
  static std::vector<const std::string*> cellsOf(const ListRow& r) {
    return {&r.original, &r.packed, &r.ratio, &r.method, &r.password, &r.deleted, &r.attributes, &r.crc};
  }
  void widen(const ListRow& r) {
    const auto cells = cellsOf(r);
    for (int c = 0; c < 8; ++c) w_[c] = std::max(w_[c], cells[c]->size());
  }
  // The widths from the header, the rows held back and, when the walk ended meanwhile, the totals.
  void start(const ListRow* totals) {
    const ListRow header{{}, "Original", "Packed", "Ratio", "Method", "Password", "Deleted", "Attr", "CRC-32", "Name"};
    widen(header);
    if (totals) widen(*totals);
    for (const auto& r : ahead_) widen(r);
    printing_ = true;
    if (!rowsOnly_) print(header);
    for (const auto& r : ahead_) print(r);
    std::vector<ListRow>().swap(ahead_);
  }
  void print(const ListRow& r) const {
    std::printf("%*s  %*s  %*s  %-*s  %-*s  %-*s  %-*s  %-*s  ", int(w_[0]), r.original.c_str(), int(w_[1]),
                r.packed.c_str(), int(w_[2]), r.ratio.c_str(), int(w_[3]), r.method.c_str(), int(w_[4]),
                r.password.c_str(), int(w_[5]), r.deleted.c_str(), int(w_[6]), r.attributes.c_str(), int(w_[7]),
                r.crc.c_str());
    if (r.label.empty()) writeQuotedName(stdout, r.name);
    else std::fputs(r.label.c_str(), stdout);
    std::putchar('\n');
  }

  bool rowsOnly_;
  bool printing_ = false;
  std::vector<ListRow> ahead_;
  std::size_t heldNames_ = 0;
  std::size_t w_[8] = {};
};

}  // namespace

int listRecords(const ArchiveCalls& archive, bool tsv, bool rowsOnly, NameSelection* selection) {
  if (selection) selection->prepare(archive);
  std::uint64_t totalOriginal = 0, totalPacked = 0;
  std::size_t entries = 0, deleted = 0;
  // The aligned table puts the name last, where its length bends no other column.
  ListTable table(rowsOnly);
  bool unreported = false;
  for (int32_t found = archive.findFirst(); found == ORVEX_FIND_VALID; found = archive.findNext()) {
    Entry e;
    if (!reportedEntry("list", archive, e)) {
      unreported = true;
      break;
    }
    if (selection && !selection->selects(e)) continue;
    char attributes[16];
    std::snprintf(attributes, sizeof attributes, "0x%02x", e.attributes);
    const auto original = std::uint64_t(std::max(e.originalSize, 0));
    const auto packed = std::uint64_t(std::max(e.payloadSize, 0));
    ListRow row{std::move(e.name), std::to_string(e.originalSize), std::to_string(e.payloadSize),
                ratioText(original, packed), e.packed() ? "packed" : "stored", e.scrambled() ? "yes" : "no",
                e.deleted() ? "yes" : "no", attributes, hex8(e.originalCrc), {}};
    totalOriginal += original;
    totalPacked += packed;
    ++entries;
    deleted += e.deleted() ? 1 : 0;
    if (tsv) {
      writeQuotedName(stdout, row.name);
      std::printf("\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", row.original.c_str(), row.packed.c_str(), row.ratio.c_str(),
                  row.method.c_str(), row.password.c_str(), row.deleted.c_str(), row.attributes.c_str(),
                  row.crc.c_str());
    } else {
      table.add(std::move(row));
    }
  }
  if (tsv) return unreported ? kExitFailure : kExitOk;
  std::string summary = std::to_string(entries) + (entries == 1 ? " entry" : " entries");
  if (deleted) summary += ", " + std::to_string(deleted) + " deleted";
  table.finish({{}, std::to_string(totalOriginal), std::to_string(totalPacked), ratioText(totalOriginal, totalPacked),
                "", "", "", "", "", summary});
  return unreported ? kExitFailure : kExitOk;
}

int listJson(RecordWalk walk, NameSelection* selection) {
  const ArchiveCalls& archive = walk.calls();
  if (selection) selection->prepare(archive);
  std::fputs("{\"entries\": [", stdout);
  std::uint64_t totalOriginal = 0, totalPacked = 0;
  std::size_t count = 0, deleted = 0;
  bool unreported = false;
  for (int32_t found = walk.first(); found == ORVEX_FIND_VALID; found = walk.next()) {
    Entry e;
    if (!reportedEntry("list", archive, e)) {
      unreported = true;
      break;
    }
    if (selection && !selection->selects(e)) continue;
    const auto original = std::uint64_t(std::max(e.originalSize, 0));
    const auto packed = std::uint64_t(std::max(e.payloadSize, 0));
    const auto offset = walk.recordOffset(e);
    char numbers[320];
    std::snprintf(numbers, sizeof numbers,
                  "\"original_size\": %d, \"packed_size\": %d, \"ratio\": %s, \"method\": \"%s\", "
                  "\"password\": %s, \"deleted\": %s, \"attributes\": %u, \"original_crc32\": \"%s\", "
                  "\"payload_crc32\": \"%s\", \"flags\": %u, \"offset\": %s",
                  e.originalSize, e.payloadSize,
                  original ? (std::to_string(double(packed) / double(original))).c_str() : "null",
                  e.packed() ? "packed" : "stored", e.scrambled() ? "true" : "false", e.deleted() ? "true" : "false",
                  e.attributes, hex8(e.originalCrc).c_str(), hex8(e.payloadCrc).c_str(), e.flags,
                  offset ? std::to_string(*offset).c_str() : "null");
    std::fputs(count ? ",\n  {\"name\": " : "\n  {\"name\": ", stdout);
    writeJsonString(stdout, e.name);
    std::printf(", %s}", numbers);
    ++count;
    deleted += e.deleted() ? 1 : 0;
    totalOriginal += original;
    totalPacked += packed;
  }
  const std::string end = std::string(count ? "\n], " : "], ") + "\"count\": " + std::to_string(count) +
                          ", \"deleted\": " + std::to_string(deleted) + ", \"original_size\": " +
                          std::to_string(totalOriginal) + ", \"packed_size\": " + std::to_string(totalPacked) + "}\n";
  std::fputs(end.c_str(), stdout);
  return unreported ? kExitFailure : kExitOk;
}

int testRecords(std::string_view command, RecordWalk walk, const std::string& archive,
                const std::u16string& password, bool withDeleted, Verbosity verbosity, NameSelection* selection) {
  if (selection) selection->prepare(walk.calls());
  std::size_t tested = 0, failures = 0;
  bool unreported = false;
  for (int32_t more = walk.first(); more == ORVEX_FIND_VALID; more = walk.next()) {
    Entry e;
    if (!reportedEntry(command, walk.calls(), e)) {
      unreported = true;
      break;
    }
    if (selection && !selection->selects(e)) continue;
    if (e.deleted() && !withDeleted) {
      if (verbosity == Verbosity::Verbose) printEntryLine(stdout, "skipped ", e.name, ": marked deleted\n");
      continue;
    }
    ++tested;
    std::string why;
    if (restoreCurrent(walk, e, password, why)) {
      if (verbosity != Verbosity::Quiet) printEntryLine(stdout, "OK ", e.name, "\n");
    } else {
      printEntryLine(stdout, "FAILED ", e.name, ": " + why + "\n");
      ++failures;
    }
  }
  std::fflush(stdout);
  if (failures) {
    const std::string summary = std::to_string(failures) + " of " + std::to_string(tested) + " entries failed";
    if (archive.empty()) error(command, summary);  // the self-extracting program, named already
    else fileError(command, archive, summary);
    return kExitFailure;
  }
  return unreported ? kExitFailure : kExitOk;
}

namespace {

// The folder of the last entry stays open for the next, which is most often in the same folder.
// It was opened relative to the root without following links, so it stays the folder it was.
class ParentFolders {
 public:
  explicit ParentFolders(int root) : root_(root) {}
  ParentFolders(const ParentFolders&) = delete;
  ParentFolders& operator=(const ParentFolders&) = delete;
  ~ParentFolders() { close(); }

  // The open folder that holds the last of `parts`; -1 with `why` set.
  int open(const std::vector<std::string>& parts, std::string& why) {
    std::vector<std::string> folder(parts.begin(), parts.end() - 1);
    if (fd_ >= 0 && folder == folder_) return fd_;
    close();
    fd_ = openParentFolder(root_, parts, why);
    if (fd_ >= 0) folder_ = std::move(folder);
    return fd_;
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    folder_.clear();
  }

 private:
  int root_;
  int fd_ = -1;
  std::vector<std::string> folder_;
};

}  // namespace

bool standardInputTwice(std::string_view command, const std::string& archive, const ParsedArgs& args) {
  if (archive != "-" || !args.has("--password-file") || args.value("--password-file") != "-") return false;
  usageError(command, "standard input cannot carry both the archive and the password file");
  return true;
}

std::vector<OptionSpec> overwriteOptions() {
  return {flagOption("--overwrite", 'f'), flagOption("--keep", 'k'), flagOption("--no-clobber", 'n'),
          flagOption("--keep-old-files")};
}

const char kOverwriteHelp[] =
    "An existing file that holds other bytes than the entry is asked about on a terminal\n"
    "(yes, no, all, none); elsewhere, or after Ctrl-D at the question, it is kept and\n"
    "reported, and the exit status is 1. A read-only file is reported without asking.\n"
    "  -f, --overwrite   replace existing files without asking (a read-only one stays)\n"
    "  -k, --keep        keep existing files without asking or a word (also -n,\n"
    "                    --no-clobber, --keep-old-files)\n";

std::optional<ExtractRequest::Overwrite> overwriteFrom(std::string_view command, const ParsedArgs& args) {
  const bool keep = args.has("--keep") || args.has("--no-clobber") || args.has("--keep-old-files");
  if (args.has("--overwrite") && keep) {
    usageError(command, "-f (--overwrite) and -k (--keep) exclude each other");
    return std::nullopt;
  }
  return args.has("--overwrite") ? ExtractRequest::Overwrite::Replace
         : keep                  ? ExtractRequest::Overwrite::Keep
                                 : ExtractRequest::Overwrite::Ask;
}

namespace {

enum class Answer { Yes, No, All, None, EndOfInput, Stopped };

// One line from the terminal on standard input, read as it comes (the terminal hands over a whole
// line at a time). A stop signal that catchStopSignals caught ends the wait, which a read
// restarted after the handler would not: the signals are held but while ppoll waits.
enum class LineRead { Line, EndOfInput, Stopped };
LineRead readAnswerLine(std::string& line) {
  const HeldSignals held;
  sigset_t waiting;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &waiting);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) sigdelset(&waiting, sig);
  while (true) {
    if (gStopRequested) return LineRead::Stopped;
    struct pollfd in {STDIN_FILENO, POLLIN, 0};
    if (::ppoll(&in, 1, nullptr, &waiting) < 0) {
      if (errno == EINTR) continue;
      return LineRead::EndOfInput;
    }
    char chunk[256];
    const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return LineRead::EndOfInput;
    line.assign(chunk, std::size_t(n));
    return LineRead::Line;
  }
}

// Asks whether to replace the file at `path`: yes or no for this one, all or none for this one
// and the rest; the end of input (Ctrl-D), where nobody answers, or a stop signal.
Answer askOverwrite(const std::string& path) {
  while (true) {
    std::fprintf(stderr, "replace %s? [y]es, [n]o, [A]ll, [N]one: ", quotePath(path).c_str());
    std::fflush(stderr);
    std::string line;
    const LineRead got = readAnswerLine(line);
    if (got != LineRead::Line) {
      std::fputc('\n', stderr);
      return got == LineRead::Stopped ? Answer::Stopped : Answer::EndOfInput;
    }
    const std::string a = line.substr(0, line.find_first_of("\r\n"));
    if (a == "y" || a == "Y" || a == "yes") return Answer::Yes;
    if (a == "n" || a == "no") return Answer::No;
    if (a == "A" || a == "all") return Answer::All;
    if (a == "N" || a == "none") return Answer::None;
  }
}

}  // namespace

int extractRecords(std::string_view command, RecordWalk walk, const ExtractRequest& request) {
  const std::string& folder = request.folder;
  std::string why;
  if (folder.empty() || !makeFolders(folder, why)) {
    fileError(command, folder, folder.empty() ? "the output folder is empty" : why);
    return kExitFailure;
  }
  const int root = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) {
    fileError(command, folder, std::string("cannot open the output folder: ") + std::strerror(errno));
    return kExitFailure;
  }

  // Extraction restores in memory (restoreCurrent), not through Extract: the bytes are checked
  // against OriginalCRC before anything reaches the disk, so a damaged entry never replaces a
  // good file, and the tool itself places the file (relative to a folder opened without following
  // links, then an atomic rename), where Extract would create folders and write through any link
  // on the path.
  const auto& wanted = request.wanted;
  NameSelection selection(wanted);
  selection.prepare(walk.calls());
  std::vector<int> found(wanted.size(), 0);
  std::vector<bool> onlyDeleted(wanted.size(), false);
  bool failed = false;
  const bool quiet = request.verbosity == Verbosity::Quiet;
  Progress progress(!quiet);
  ParentFolders folders(root);
  auto overwrite = request.overwrite;  // Ask turns into Replace or Keep after "all" or "none"
  bool asking = request.mayAsk && ::isatty(STDIN_FILENO) == 1 && ::isatty(STDERR_FILENO) == 1;
  bool replaceOne = false;
  // The last record of each path that this run extracts: an earlier record of the same name is
  // passed over, so the last entry of a name is what stays, as add warns when it stores a name
  // twice, and a second run over the same folder finds every file the same.
  std::map<std::string, std::size_t> lastOf;
  std::size_t ordinal = 0;
  std::uint64_t refusedNames = 0;  // selected records whose names are refused, reported in turn
  bool unreported = false;
  for (int32_t more = walk.calls().findFirst(); more == ORVEX_FIND_VALID; more = walk.calls().findNext(), ++ordinal) {
    Entry e;
    if (!reportedEntry(command, walk.calls(), e)) {
      unreported = true;
      break;
    }
    if (e.deleted() && !request.withDeleted) continue;
    bool match = wanted.empty();
    for (std::size_t i = 0; !match && i < wanted.size(); ++i) match = selection.fit(i, e) != NameFit::None;
    std::string ignored;
    if (!match) continue;
    if (const auto parts = safeRelativePath(e.name, ignored)) lastOf[joinPath(*parts)] = ordinal;
    else ++refusedNames;
  }
  // The files this run goes through, for the message of a stop signal: done are those before the
  // one at hand.
  const std::uint64_t targets = lastOf.size() + refusedNames;
  std::uint64_t started = 0;
  bool stopped = false;
  ordinal = 0;
  // Without the names of every record, the last of each is not known: nothing is extracted.
  for (int32_t more = unreported ? ORVEX_FIND_NONE : walk.first(); more == ORVEX_FIND_VALID;
       more = walk.next(), ++ordinal) {
    Entry e;
    if (!reportedEntry(command, walk.calls(), e)) {
      unreported = true;
      break;
    }
    if (!wanted.empty()) {
      bool match = false;
      for (std::size_t i = 0; i < wanted.size(); ++i) {
        if (selection.fit(i, e) == NameFit::None) continue;
        match = true;
        if (e.deleted() && !request.withDeleted) onlyDeleted[i] = true;
        else ++found[i];
      }
      if (!match) continue;
    }
    if (e.deleted() && !request.withDeleted) {
      if (request.verbosity == Verbosity::Verbose) printEntryLine(stdout, "skipped ", e.name, ": marked deleted\n");
      continue;
    }
    if (gStopRequested) {
      stopped = true;
      break;
    }
    const std::string shown = messageName(e.name);
    std::string problem;
    const auto parts = safeRelativePath(e.name, problem);
    if (!parts) {
      ++started;
      entryError(command, e.name, "refused: " + problem);
      failed = true;
      continue;
    }
    if (lastOf[joinPath(*parts)] != ordinal) {
      if (request.verbosity == Verbosity::Verbose) std::printf("skipped %s: a later entry has this name\n", shown.c_str());
      continue;
    }
    ++started;
    progress.show("extracting", shown);
    const auto bytes = restoreCurrent(walk, e, request.password, problem);
    const int parent = bytes ? folders.open(*parts, problem) : -1;
    if (parent >= 0) {
      const Existing there = compareExisting(parent, parts->back(), bytes->data(), bytes->size());
      if (there == Existing::Same) {
        progress.clear();
        if (!quiet) std::printf("%s\n", quotePath(joinPath(*parts)).c_str());
        continue;
      }
      if (there == Existing::Different && overwrite != ExtractRequest::Overwrite::Replace) {
        progress.clear();
        // A file that the writer would refuse is reported as such, never asked about.
        if (const std::string refusal = replacementRefusal(parent, parts->back());
            !refusal.empty() && overwrite != ExtractRequest::Overwrite::Keep) {
          entryError(command, e.name, refusal);
          failed = true;
          continue;
        }
        if (overwrite == ExtractRequest::Overwrite::Ask && asking) {
          switch (askOverwrite(joinPath(*parts))) {
            case Answer::Yes: replaceOne = true; break;
            case Answer::No: replaceOne = false; break;
            case Answer::All: overwrite = ExtractRequest::Overwrite::Replace; break;
            case Answer::None: overwrite = ExtractRequest::Overwrite::Keep; break;
            // After the end of input this file and the rest go as where no terminal answers.
            case Answer::EndOfInput: asking = false; break;
            case Answer::Stopped: stopped = true; break;
          }
          if (stopped) {
            --started;  // this file is not done
            break;
          }
        }
        if (overwrite == ExtractRequest::Overwrite::Ask && !asking) {
          entryError(command, e.name,
                     "kept: a different file of that name exists (--overwrite replaces it, --keep keeps it "
                     "without a word)");
          failed = true;
          continue;
        }
        if (overwrite == ExtractRequest::Overwrite::Keep || (overwrite == ExtractRequest::Overwrite::Ask && !replaceOne)) {
          if (request.verbosity == Verbosity::Verbose) std::printf("kept %s\n", quotePath(joinPath(*parts)).c_str());
          continue;
        }
      }
    }
    const bool written =
        parent >= 0 && writeFileIn(parent, parts->back(), bytes->data(), bytes->size(),
                                   outputMode((e.attributes & ORVEX_ATTR_READONLY) != 0), problem);
    progress.clear();
    if (!written) {
      entryError(command, e.name, problem);
      failed = true;
      continue;
    }
    if (!quiet) std::printf("%s\n", quotePath(joinPath(*parts)).c_str());
  }
  folders.close();
  ::close(root);
  if (stopped) {
    progress.clear();
    std::fflush(stdout);
    reportStopped(command, request.archive, started, targets,
                  "the files written so far stay, each whole; the rest was not extracted");
    return stoppedStatus();
  }
  if (unreported) return kExitFailure;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (found[i]) continue;
    entryError(command, wanted[i], onlyDeleted[i] ? "only a record marked deleted has this name (add --deleted)"
                                                 : "not in the archive");
    failed = true;
  }
  return failed ? kExitFailure : kExitOk;
}

}  // namespace orvex::cli
