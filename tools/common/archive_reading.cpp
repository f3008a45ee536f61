// tools/common/archive_reading.cpp: list, test and extract over the open archive file.
#include "archive_reading.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli.h"
#include "library_rules.h"
#include "output_files.h"
#include "progress.h"
#include "records.h"

namespace orvex::cli {

ArchiveSession::~ArchiveSession() { Orvex_DLL_Archive_Close(); }

bool lockedByOthers(int fd, bool writing) {
  struct flock lock {};
  lock.l_type = writing ? F_WRLCK : F_RDLCK;
  lock.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

std::string readProblem(const std::string& path, bool writing) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return std::string(errno == ENOENT ? "missing: " : "cannot be reached: ") + std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return "is a directory, not an archive";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::string("unreadable: ") + std::strerror(errno);
  if (S_ISREG(st.st_mode) && lockedByOthers(fd, writing)) {
    ::close(fd);
    return "in use: another program holds it locked (an add or a compaction in progress?); try again later";
  }
  const auto marker = findSfxMarker(fd);
  ::close(fd);
  if (st.st_size == 0) return "not an archive: the file is empty (an archive without entries)";
  if (marker)
    return "a self-extracting file without a valid record behind its marker at offset " +
           std::to_string(*marker - kSfxMarkerSize) + " (no entries, or damaged)";
  return "not an archive: it does not start with a valid record (or a program is writing it)";
}

bool openForReading(std::string_view command, const std::string& path) {
  const std::u16string wide = toUtf16(path);
  if (Orvex_DLL_Archive_Read(wide.c_str()) != ORVEX_OPEN_FAILED ||
      Orvex_DLL_Archive_ReadSFX(wide.c_str()) != ORVEX_OPEN_FAILED)
    return true;
  fileError(command, path, readProblem(path) + codeText(0));
  return false;
}

int listRecords(bool tsv, bool rowsOnly) {
  struct Row {
    std::string name, original, packed, ratio, method, password, deleted, attributes, crc;
  };
  std::vector<Row> rows;
  std::uint64_t totalOriginal = 0, totalPacked = 0;
  std::size_t deleted = 0;
  for (int32_t found = Orvex_DLL_Archive_FindFirst(); found == ORVEX_FIND_VALID; found = Orvex_DLL_Archive_FindNext()) {
    Entry e;
    if (!currentEntry(kArchiveFile, e)) break;
    char attributes[16];
    std::snprintf(attributes, sizeof attributes, "0x%02x", e.attributes);
    const auto original = std::uint64_t(std::max(e.originalSize, 0));
    const auto packed = std::uint64_t(std::max(e.payloadSize, 0));
    rows.push_back({displayName(e.name), std::to_string(e.originalSize), std::to_string(e.payloadSize),
                    ratioText(original, packed), e.packed() ? "packed" : "stored", e.scrambled() ? "yes" : "no",
                    e.deleted() ? "yes" : "no", attributes, hex8(e.originalCrc)});
    totalOriginal += original;
    totalPacked += packed;
    deleted += e.deleted() ? 1 : 0;
  }

  if (tsv) {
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
  auto cellsOf = [](const Row& r) {
    return std::vector<const std::string*>{&r.original, &r.packed,  &r.ratio,      &r.method,
                                           &r.password, &r.deleted, &r.attributes, &r.crc};
  };
  std::size_t w[8] = {};
  auto widen = [&](const Row& r) {
    const auto cells = cellsOf(r);
    for (int c = 0; c < 8; ++c) w[c] = std::max(w[c], cells[c]->size());
  };
  widen(header);
  widen(totals);
  for (const auto& r : rows) widen(r);
  auto print = [&](const Row& r) {
    std::printf("%*s  %*s  %*s  %-*s  %-*s  %-*s  %-*s  %-*s  %s\n", int(w[0]), r.original.c_str(), int(w[1]),
                r.packed.c_str(), int(w[2]), r.ratio.c_str(), int(w[3]), r.method.c_str(), int(w[4]),
                r.password.c_str(), int(w[5]), r.deleted.c_str(), int(w[6]), r.attributes.c_str(), int(w[7]),
                r.crc.c_str(), r.name.c_str());
  };
  if (!rowsOnly) print(header);
  for (const auto& r : rows) print(r);
  if (!rowsOnly) print(totals);
  return kExitOk;
}

int testRecords(std::string_view command, const std::string& archive, const std::u16string& password,
                bool withDeleted, Verbosity verbosity) {
  std::size_t tested = 0, failures = 0;
  for (int32_t more = Orvex_DLL_Archive_FindFirst(); more == ORVEX_FIND_VALID; more = Orvex_DLL_Archive_FindNext()) {
    Entry e;
    if (!currentEntry(kArchiveFile, e)) break;
    if (e.deleted() && !withDeleted) {
      if (verbosity == Verbosity::Verbose) std::printf("skipped %s: marked deleted\n", messageName(e.name).c_str());
      continue;
    }
    ++tested;
    std::string why;
    if (restoreCurrent(kArchiveFile, e, password, why)) {
      if (verbosity != Verbosity::Quiet) std::printf("OK %s\n", messageName(e.name).c_str());
    } else {
      std::printf("FAILED %s: %s\n", messageName(e.name).c_str(), why.c_str());
      ++failures;
    }
  }
  std::fflush(stdout);
  if (failures) {
    fileError(command, archive, std::to_string(failures) + " of " + std::to_string(tested) + " entries failed");
    return kExitFailure;
  }
  return kExitOk;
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

int extractRecords(std::string_view command, const ExtractRequest& request) {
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

  // Extraction goes through ExtractMem, not Extract: the bytes are checked against OriginalCRC
  // before anything reaches the disk, so a damaged entry never replaces a good file, and the
  // tool itself places the file (relative to a folder opened without following links, then an
  // atomic rename), where Extract would create folders and write through any link on the path.
  const auto& wanted = request.wanted;
  std::vector<int> found(wanted.size(), 0);
  std::vector<bool> onlyDeleted(wanted.size(), false);
  bool failed = false;
  const bool quiet = request.verbosity == Verbosity::Quiet;
  Progress progress(!quiet);
  ParentFolders folders(root);
  for (int32_t more = Orvex_DLL_Archive_FindFirst(); more == ORVEX_FIND_VALID; more = Orvex_DLL_Archive_FindNext()) {
    Entry e;
    if (!currentEntry(kArchiveFile, e)) break;
    if (!wanted.empty()) {
      bool match = false;
      for (std::size_t i = 0; i < wanted.size(); ++i) {
        if (!nameMatches(wanted[i], e)) continue;
        match = true;
        if (e.deleted() && !request.withDeleted) onlyDeleted[i] = true;
        else ++found[i];
      }
      if (!match) continue;
    }
    if (e.deleted() && !request.withDeleted) {
      if (request.verbosity == Verbosity::Verbose) std::printf("skipped %s: marked deleted\n", messageName(e.name).c_str());
      continue;
    }
    const std::string shown = messageName(e.name);
    std::string problem;
    const auto parts = safeRelativePath(e.name, problem);
    if (!parts) {
      fileError(command, shown, "refused: " + problem);
      failed = true;
      continue;
    }
    progress.show("extracting", shown);
    const auto bytes = restoreCurrent(kArchiveFile, e, request.password, problem);
    const int parent = bytes ? folders.open(*parts, problem) : -1;
    const bool written =
        parent >= 0 && writeFileIn(parent, parts->back(), bytes->data(), bytes->size(),
                                   outputMode((e.attributes & ORVEX_ATTR_READONLY) != 0), problem);
    progress.clear();
    if (!written) {
      fileError(command, shown, problem);
      failed = true;
      continue;
    }
    if (!quiet) std::printf("%s\n", joinPath(*parts).c_str());
  }
  folders.close();
  ::close(root);
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (found[i]) continue;
    fileError(command, wanted[i], onlyDeleted[i] ? "only a record marked deleted has this name (add --deleted)"
                                                 : "not in the archive");
    failed = true;
  }
  return failed ? kExitFailure : kExitOk;
}

}  // namespace orvex::cli
