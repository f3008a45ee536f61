// tools/orvex/cat_command.cpp: orvex cat, one entry to standard output through the memory
// archive, over a read-only mapping of the archive file: nothing is copied but the decoded data.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "archive_reading.h"
#include "cli.h"
#include "commands.h"
#include "library_rules.h"
#include "orvex.h"
#include "passwords.h"
#include "records.h"

namespace orvex::cli {
namespace {

const std::string kCatHelp = std::string(
    "Usage: orvex cat ARCHIVE NAME [-p | --password P | --password-file FILE]\n"
    "Writes the bytes of the entry NAME of ARCHIVE (plain or self-extracting) to standard\n"
    "output, as they were added. NAME is the stored name, or the path extract would write it\n"
    "to. When several entries have that name, the last one is written, the one extract leaves\n"
    "on disk; records marked deleted are passed over. The entry is restored in memory and\n"
    "checked against both CRC-32 values before a byte is written. The archive is read through\n"
    "a read-only mapping of the file, so it must be smaller than 2 GiB. -q and -v are\n"
    "accepted and change nothing: only the entry's bytes go to standard output.\n") +
    passwordHelp(PasswordUse::Reading, 20);

// The archive file mapped read-only for the memory archive, unmapped on every way out.
class MappedFile {
 public:
  MappedFile() = default;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile() {
    if (data_) ::munmap(data_, length_);
  }

  // False with `why` set.
  bool map(const std::string& path, std::string& why) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      why = readProblem(path);
      return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0 ||
        st.st_size > std::numeric_limits<int32_t>::max()) {
      why = st.st_size > std::numeric_limits<int32_t>::max()
                ? "too large: the memory archive reads images below 2 GiB"
                : readProblem(path);
      ::close(fd);
      return false;
    }
    void* at = ::mmap(nullptr, std::size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    const int err = errno;
    ::close(fd);  // the mapping stays valid without the descriptor
    if (at == MAP_FAILED) {
      why = std::string("cannot map it: ") + std::strerror(err);
      return false;
    }
    data_ = at;
    length_ = std::size_t(st.st_size);
    return true;
  }

  const std::uint8_t* bytes() const { return static_cast<const std::uint8_t*>(data_); }
  std::size_t length() const { return length_; }

 private:
  void* data_ = nullptr;
  std::size_t length_ = 0;
};

struct MemArchiveSession {
  MemArchiveSession() = default;
  MemArchiveSession(const MemArchiveSession&) = delete;
  MemArchiveSession& operator=(const MemArchiveSession&) = delete;
  ~MemArchiveSession() { Orvex_DLL_MemArchive_Close(); }
};

// Opens the image as a plain archive, or else the records behind its first marker.
bool openImage(const MappedFile& file) {
  if (Orvex_DLL_MemArchive_Read(file.bytes(), int32_t(file.length())) != 0) return true;
  const auto base = findSfxMarker(file.bytes(), file.length());
  return base && *base < file.length() &&
         Orvex_DLL_MemArchive_Read(file.bytes() + *base, int32_t(file.length() - *base)) != 0;
}

bool writeAll(const std::uint8_t* p, std::size_t left, std::string& why) {
  while (left > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      why = std::string("cannot write to standard output: ") + std::strerror(errno);
      return false;
    }
    p += n;
    left -= std::size_t(n);
  }
  return true;
}

}  // namespace

int catCommand(const Args& argv) {
  const char* cmd = "cat";
  auto args = parseArgs(cmd, argv, passwordOptions());
  if (!args) return kExitUsage;
  if (args->help) return std::fputs(kCatHelp.c_str(), stdout), kExitOk;
  if (args->positional.size() != 2) return usageError(cmd, "needs ARCHIVE and NAME");
  const std::string& archive = args->positional[0];
  const std::string& wanted = args->positional[1];
  int status = kExitOk;
  const auto password = passwordFrom(cmd, *args, PasswordUse::Reading, status);
  if (!password) return status;

  MappedFile file;
  std::string why;
  if (!file.map(archive, why)) {
    fileError(cmd, archive, why);
    return kExitFailure;
  }
  if (!openImage(file)) {
    fileError(cmd, archive, readProblem(archive) + codeText(0));
    return kExitFailure;
  }
  MemArchiveSession session;

  // The memory archive walks forward only: find the last match first, then walk to it again.
  std::size_t index = 0, chosen = 0;
  bool found = false, onlyDeleted = false;
  for (int32_t more = Orvex_DLL_MemArchive_FindFirst(); more == ORVEX_FIND_VALID;
       more = Orvex_DLL_MemArchive_FindNext(), ++index) {
    Entry e;
    if (!currentEntry(kMemoryArchive, e)) break;
    if (!nameMatches(wanted, e)) continue;
    if (e.deleted()) {
      onlyDeleted = true;
      continue;
    }
    found = true;
    chosen = index;
  }
  if (!found) {
    fileError(cmd, wanted, onlyDeleted ? "only a record marked deleted has this name" : "not in the archive");
    return kExitFailure;
  }
  Orvex_DLL_MemArchive_FindFirst();
  for (std::size_t i = 0; i < chosen; ++i) Orvex_DLL_MemArchive_FindNext();
  Entry e;
  if (!currentEntry(kMemoryArchive, e)) {
    fileError(cmd, wanted, "its record cannot be read again");
    return kExitFailure;
  }
  const auto bytes = restoreCurrent(kMemoryArchive, e, *password, why);
  if (!bytes || !writeAll(bytes->data(), bytes->size(), why)) {
    fileError(cmd, bytes ? std::string("-") : messageName(e.name), why);
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace orvex::cli
