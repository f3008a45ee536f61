// tools/orvex/write_commands.cpp: orvex create, add, delete and sfx, the commands that write
// archives through libOrvex_Packer_U.so.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "adding.h"
#include "archive_reading.h"
#include "chain_check.h"
#include "cli.h"
#include "commands.h"
#include "name_quoting.h"
#include "orvex/orvex_archive.h"
#include "output_files.h"
#include "records.h"
#include "stop_signals.h"
#include "unique_fd.h"

namespace orvex::cli {
namespace {

// tar and zip users read an ARCHIVE of '-' as standard output or input; these commands write an
// archive file in place, so '-' is refused rather than made into a file of that name ('./-').
bool refusedDash(const char* cmd, const std::string& path, const char* what) {
  if (path != "-") return false;
  usageError(cmd, std::string(what) + " '-': this command writes an archive file in place, not standard input or "
                                      "output (give ./- for a file named '-')");
  return true;
}

const std::string kCreateHelp = std::string(
    "Usage: orvex create ARCHIVE SOURCE... [-r] [--names path|relative|full|bare]\n"
    "                   [--exclude PATTERN]... [-T FILE [--null]]\n"
    "                   [-p | --password P | --password-file FILE] [--threads N] [-q]\n"
    "Creates ARCHIVE and adds every SOURCE to it. The new archive is built under a temporary\n"
    "name beside ARCHIVE and replaces an existing ARCHIVE (keeping its permissions) only when\n"
    "every SOURCE went in; when one failed or a signal stopped the work, an existing ARCHIVE is\n"
    "kept as it was, and without one the entries that went in stay. An ARCHIVE that is not a\n"
    "regular file (a FIFO, a device) or has no write permission bit is refused; a symbolic link\n"
    "is followed and its target replaced.\n") + sourcesHelp();

const std::string kAddHelp = std::string(
    "Usage: orvex add ARCHIVE SOURCE... [--create] [-u | --keep-duplicates] [-r]\n"
    "                [--names path|relative|full|bare] [--exclude PATTERN]... [-T FILE [--null]]\n"
    "                [-p | --password P | --password-file FILE] [--threads N] [-q]\n"
    "Appends every SOURCE to ARCHIVE, a plain or a self-extracting archive. A file stored under\n"
    "a name the archive holds replaces that entry: the new entry is written first, then the\n"
    "older ones of its name are marked deleted and the archive is compacted at the end\n"
    "('replaced NAME' with -v). A self-extracting archive's entries are never deleted: there\n"
    "the new entry goes beside the old one with a warning, and extract keeps the last. A\n"
    "missing ARCHIVE is an error and nothing is created, unless --create is given; an empty\n"
    "file counts as an archive without entries.\n"
    "  --create          make ARCHIVE when it does not exist\n") + kReplaceHelp + sourcesHelp();

const std::string kDeleteHelp = std::string(
    "Usage: orvex delete ARCHIVE NAME... [-y] [-q]\n"
    "Deletes every entry that a NAME selects, then compacts ARCHIVE: the other records are\n"
    "copied into a temporary file beside it, which takes its place. When that fails, ARCHIVE\n"
    "is kept as it was, the entries only marked deleted (list shows them, extract and test\n"
    "skip them); a file that another program put at its name meanwhile is left there.\n"
    "A NAME is a stored name (the first column of 'orvex list --tsv', in its printed form), the\n"
    "path extract writes it to, a shell pattern ('*' any characters, '/' included, '?' one,\n"
    "[...] one of a set, matched against the whole name) or a folder ('sub' or 'sub/': every\n"
    "entry below it). When a pattern or a folder selects more than one entry, delete lists\n"
    "them and asks on a terminal; elsewhere it deletes nothing without --yes.\n"
    "A NAME that selects no entry is an error. The entries of a self-extracting archive\n"
    "cannot be deleted.\n") +
    kDashNameHelp +
    "  -y, --yes     delete what a pattern or a folder selects without asking\n"
    "  -q, --quiet   print nothing but errors\n"
    "Prints each deleted name and a summary; the exit status is 1 on any failure.\n";

const std::string kSfxHelp = std::string(
    "Usage: orvex sfx OUT SOURCE... [--stub PATH] [-r] [--names path|relative|full|bare]\n"
    "                [--exclude PATTERN]... [-T FILE [--null]]\n"
    "                [-p | --password P | --password-file FILE] [--threads N] [-q]\n"
    "Makes OUT, a program that holds the SOURCEs and extracts them where it runs, also on a\n"
    "machine without Orvex: a copy of the self-extracting stub 'orvex-sfx' with an archive\n"
    "behind it. Run 'OUT -o DIR' to extract, 'OUT -l' to list, 'OUT --help' for more; orvex\n"
    "list, test, extract and cat read it too. OUT is built beside its name and put in place\n"
    "when it is complete (mode 0755 less the umask), replacing an existing file only when every\n"
    "SOURCE went in (else it stays as it was), as create does.\n"
    "  --stub PATH       the stub to copy (default: the orvex-sfx beside this orvex, else\n"
    "                    the installed one in " ORVEX_STUB_FROM_BINDIR " from this orvex's folder)\n") + sourcesHelp();

// The library's message for a failure about `path`, without the "'path': " in front of it.
std::string causeAbout(const char* message, const std::string& path) {
  const std::string m = message ? message : "";
  const std::string front = "'" + path + "': ";
  return m.compare(0, front.size(), front) == 0 ? m.substr(front.size()) : m;
}

// Closes the handle, the close's writes held together against a stop signal; false after a
// message naming the cause.
bool closeArchive(std::string_view command, const std::string& path, orvex_archive* archive) {
  const HeldSignals held;  // the close writes the last bytes out
  const orvex_result r = orvex_archive_close(archive);
  if (r == ORVEX_OK) return true;
  fileError(command, path, "closing failed: " + causeAbout(orvex_archive_last_error(nullptr), path) + codeText(r));
  return false;
}

int finish(std::string_view command, const std::string& archive, const AddOutcome& outcome, bool closed) {
  // A signal held back while the close wrote or compacted the archive stops the command too: the
  // work is whole, and the exit status says that a signal came.
  if (outcome.interrupted || gStopRequested) {
    reportInterrupted(command, archive, outcome, keptEntriesText(outcome));
    return stoppedStatus();
  }
  return outcome.failed || !closed ? kExitFailure : kExitOk;
}

// A file that a command builds under a temporary name in the folder of its final name and puts
// in place with one rename when it is complete, so that the file it replaces stays whole until
// then and a failed or stopped command leaves it as it was. A second stop signal removes the
// temporary file, and so does the destructor unless it was put in place.
class FileBeside {
 public:
  FileBeside() = default;
  FileBeside(const FileBeside&) = delete;
  FileBeside& operator=(const FileBeside&) = delete;
  ~FileBeside() { discard(); }

  // Looks at `path` and makes the temporary file, 0600 and empty. An existing file of that name
  // must be a regular file with a write permission bit, which is then locked as the library's
  // writers lock an archive until it is replaced; a symbolic link is followed, so that its target
  // is replaced and the link stays. False after a message.
  bool prepare(std::string_view command, const std::string& path) {
    command_ = command;
    shown_ = path;
    std::string target = path;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      char* resolved = ::realpath(path.c_str(), nullptr);
      if (!resolved) return fail("is a symbolic link to nothing (" + std::string(std::strerror(errno)) + ")");
      target = resolved;
      std::free(resolved);
    }
    const auto slash = target.find_last_of('/');
    name_ = slash == std::string::npos ? target : target.substr(slash + 1);
    folder_ = folderOf(target);
    if (name_.empty() || name_ == "." || name_ == "..") return fail("names a folder, not a file");
    dir_.reset(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir_.valid()) return fail("cannot open its folder: " + std::string(std::strerror(errno)));
    if (::fstatat(dir_.get(), name_.c_str(), &old_, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISDIR(old_.st_mode)) return fail("is a directory");
      if (!S_ISREG(old_.st_mode)) return fail("is not a regular file (a FIFO, a device or a socket), so it is not replaced");
      if ((old_.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return fail("is read-only (it has no write permission bit)");
      existing_.reset(::openat(dir_.get(), name_.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      if (!existing_.valid()) return fail(std::strerror(errno));
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      if (::fcntl(existing_.get(), F_OFD_SETLK, &lock) != 0)
        return fail("in use by another process (it holds the file locked)");
    } else if (errno != ENOENT) {
      return fail(std::strerror(errno));
    }
    std::string why;
    temp_.reset(createTemporaryBeside(dir_.get(), name_, tempName_, why));
    if (!temp_.valid()) return fail(why + " (in '" + quotePath(folder_) + "')");
    if (::fstat(temp_.get(), &tempFile_) != 0) return fail(std::string("cannot look at its temporary file: ") + std::strerror(errno));
    tempPath_ = folder_ + "/" + tempName_;
    setScratchFile(tempPath_);
    return true;
  }

  bool existed() const { return existing_.valid(); }
  // The file that the new one will replace, for the walk to pass over; null when there is none.
  const struct stat* replaced() const { return existed() ? &old_ : nullptr; }
  const std::string& tempPath() const { return tempPath_; }
  int fd() const { return temp_.get(); }

  // Whether the temporary name still names the file made by prepare, once the library has opened
  // it by its path.
  bool stillOurs() const {
    struct stat byName {};
    return ::fstatat(dir_.get(), tempName_.c_str(), &byName, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(byName.st_mode) &&
           byName.st_dev == tempFile_.st_dev && byName.st_ino == tempFile_.st_ino;
  }

  // Puts the file in place with `mode`, or with the replaced file's permission bits (and, when
  // this user may, its owner) when `mode` is 0, flushed with its folder. Right before the rename
  // the name must still lead to the file that prepare locked (or still to nothing), and the
  // temporary name to the file prepare made: a file that another program put at either is left
  // there. False after a message; the temporary file is then gone.
  bool commit(mode_t mode = 0) {
    if (!stillOurs())
      return fail("its temporary file '" + quotePath(tempPath_) + "' is gone or was replaced by another program");
    if (mode == 0) mode = existed() ? (old_.st_mode & 07777) : (0666 & ~currentUmask());
    if (existed() && (old_.st_uid != ::geteuid() || old_.st_gid != ::getegid()))
      (void)!::fchown(temp_.get(), old_.st_uid, old_.st_gid);  // best effort, as an editor keeps it
    if (::fchmod(temp_.get(), mode) != 0) return fail("cannot set its permissions: " + std::string(std::strerror(errno)));
    if (::fsync(temp_.get()) != 0) return fail("cannot flush it to disk: " + std::string(std::strerror(errno)));
    const HeldSignals held;  // the rename and forgetting the scratch file go together
    std::string why;
    if (!putInPlace(dir_.get(), tempName_, tempFile_, name_, existed() ? &old_ : nullptr, true, why)) return fail(why);
    tempName_.clear();
    setScratchFile("");
    return true;
  }

  // Removes the temporary file, when its name still leads to it.
  void discard() {
    if (tempName_.empty()) return;
    const HeldSignals held;
    removeTemporary(dir_.get(), tempName_, tempFile_);
    tempName_.clear();
    setScratchFile("");
  }

 private:
  bool fail(const std::string& why) {
    fileError(command_, shown_, why);
    discard();
    return false;
  }

  std::string_view command_;
  std::string shown_, folder_, name_, tempName_, tempPath_;
  UniqueFd dir_, existing_, temp_;
  struct stat old_ {}, tempFile_ {};
};

// What create and sfx do with the file they built: it takes the place of the old one when every
// source went in; when something failed or a signal stopped the work, an existing file is kept
// as it was and the new one removed, and without one the entries that went in stay. Returns the
// exit status.
int settle(std::string_view command, const std::string& path, FileBeside& file, const AddOutcome& outcome,
           bool closed, mode_t mode) {
  const bool complete = closed && !outcome.failed && !outcome.interrupted && outcome.added > 0;
  if (complete || (closed && !file.existed() && outcome.added > 0)) {
    if (!file.commit(mode)) return kExitFailure;
    if (outcome.interrupted) {
      reportInterrupted(command, path, outcome, keptEntriesText(outcome));
      return stoppedStatus();
    }
    return complete ? kExitOk : kExitFailure;
  }
  file.discard();
  const std::string fate = file.existed() ? "the existing file was kept as it was" : "nothing was written";
  if (outcome.interrupted) {
    reportInterrupted(command, path, outcome, fate);
    return stoppedStatus();
  }
  const char* why = !closed ? "it could not be finished" : outcome.added == 0 ? "nothing was added" : "not every SOURCE went in";
  fileError(command, path, std::string(why) + ", so " + fate);
  return kExitFailure;
}

// Opens `path` for appending: an archive, plain or self-extracting; an empty file, which is an
// archive without entries; a missing one only when `create`. nullptr after a message.
orvex_archive* openForAppending(std::string_view command, const std::string& path, bool create) {
  struct stat st {};
  const bool missing = ::stat(path.c_str(), &st) != 0;
  if (missing && (errno != ENOENT || !create)) {
    // An update never creates a file, so a missing path is told here.
    fileError(command, path,
              errno == ENOENT ? "no such file (give --create to make a new archive)" : std::string(std::strerror(errno)));
    return nullptr;
  }
  orvex_archive* archive = nullptr;
  if (missing || (S_ISREG(st.st_mode) && st.st_size == 0)) {
    // A new archive in the file itself, which the tool opens (and makes when it is missing).
    const UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | (missing ? O_CREAT | O_EXCL : 0), 0666));
    if (!fd.valid()) {
      fileError(command, path, std::string(missing ? "cannot create: " : "cannot write: ") + std::strerror(errno));
      return nullptr;
    }
    const orvex_result r = orvex_archive_open_fd(fd.get(), path.c_str(), ORVEX_ARCHIVE_CREATE, &archive);
    if (r == ORVEX_OK) return archive;
    fileError(command, path, "cannot write: " + causeAbout(orvex_archive_last_error(nullptr), path) + codeText(r));
    return nullptr;
  }
  const orvex_result r = orvex_archive_open(path.c_str(), ORVEX_ARCHIVE_UPDATE, &archive);
  if (r == ORVEX_OK) return archive;
  fileError(command, path, "cannot append: " + causeAbout(orvex_archive_last_error(nullptr), path) + codeText(r));
  return nullptr;
}

// Writes all of `length` bytes to `fd`; false with `why` set.
bool writeAllTo(int fd, const std::uint8_t* p, std::size_t length, std::string& why) {
  while (length > 0) {
    const ssize_t n = ::write(fd, p, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      why = std::strerror(n < 0 ? errno : ENOSPC);
      return false;
    }
    p += n;
    length -= std::size_t(n);
  }
  return true;
}

// Where the stub is looked for: beside this program (the build tree), then in the installed
// libexec folder, found from this program's folder so that a moved installation still works.
std::vector<std::string> stubPlaces() {
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {"orvex-sfx"};
  self[n] = '\0';
  const std::string folder = folderOf(self);
  return {folder + "/orvex-sfx", folder + "/" ORVEX_STUB_FROM_BINDIR "/orvex-sfx"};
}

// The first of the stub places that exists, or the last one for the message.
std::string defaultStub() {
  const auto places = stubPlaces();
  for (const auto& place : places)
    if (::access(place.c_str(), F_OK) == 0) return place;
  return places.back();
}

}  // namespace

int createCommand(const Args& argv) {
  const char* cmd = "create";
  auto args = parseArgs(cmd, argv, kAddOptionSpecs);
  if (!args) return kExitUsage;
  if (args->help) return std::fputs(kCreateHelp.c_str(), stdout), kExitOk;
  if (args->positional.empty() || (args->positional.size() < 2 && !args->has("--files-from")))
    return usageError(cmd, "needs ARCHIVE and at least one SOURCE");
  int status = kExitUsage;
  const auto options = addOptionsFrom(cmd, *args, status);
  if (!options) return status;
  const auto sources = sourceArguments(cmd, *args, status);
  if (!sources) return status;
  const std::string& archive = args->positional[0];
  if (refusedDash(cmd, archive, "ARCHIVE")) return kExitUsage;

  catchStopSignals();
  FileBeside file;
  if (!file.prepare(cmd, archive)) return kExitFailure;
  orvex_archive* handle = nullptr;
  if (const orvex_result r = orvex_archive_open_fd(file.fd(), file.tempPath().c_str(), ORVEX_ARCHIVE_CREATE, &handle);
      r != ORVEX_OK) {
    fileError(cmd, file.tempPath(),
              "cannot create the new archive: " + causeAbout(orvex_archive_last_error(nullptr), file.tempPath()) +
                  codeText(r));
    return kExitFailure;
  }
  const AddOutcome outcome =
      addSources(cmd, handle, *sources, *options, file.replaced());
  const bool closed = closeArchive(cmd, archive, handle);
  return settle(cmd, archive, file, outcome, closed, 0);
}

int addCommand(const Args& argv) {
  const char* cmd = "add";
  auto args = parseArgs(cmd, argv, withOptions(withOptions(kAddOptionSpecs, {flagOption("--create")}), kReplaceOptionSpecs));
  if (!args) return kExitUsage;
  if (args->help) return std::fputs(kAddHelp.c_str(), stdout), kExitOk;
  if (args->positional.empty() || (args->positional.size() < 2 && !args->has("--files-from")))
    return usageError(cmd, "needs ARCHIVE and at least one SOURCE");
  int status = kExitUsage;
  const auto options = addOptionsFrom(cmd, *args, status);
  if (!options) return status;
  const auto sources = sourceArguments(cmd, *args, status);
  if (!sources) return status;
  const std::string& archive = args->positional[0];
  if (refusedDash(cmd, archive, "ARCHIVE")) return kExitUsage;

  if (refuseDamagedChain(cmd, archive)) return kExitFailure;
  orvex_archive* handle = openForAppending(cmd, archive, args->has("--create"));
  if (!handle) return kExitFailure;
  const AddOutcome outcome = addSources(cmd, handle, *sources, *options);
  const bool closed = closeArchive(cmd, archive, handle);
  return finish(cmd, archive, outcome, closed);
}

int deleteCommand(const Args& argv) {
  const char* cmd = "delete";
  auto args = parseArgs(cmd, argv, {flagOption("--yes", 'y')});
  if (!args) return kExitUsage;
  if (args->help) return std::fputs(kDeleteHelp.c_str(), stdout), kExitOk;
  if (args->positional.size() < 2) return usageError(cmd, "needs ARCHIVE and at least one NAME");
  const bool quiet = args->quiet();
  const std::string& archive = args->positional[0];
  if (refusedDash(cmd, archive, "ARCHIVE")) return kExitUsage;
  const std::vector<std::string> names(args->positional.begin() + 1, args->positional.end());
  std::vector<std::u16string> wanted;
  for (const auto& n : names) wanted.push_back(unquoteName(n));

  // The file as it was before, for the sizes in the summary and to tell, when the compaction
  // fails, whether another file now has the archive's name.
  struct stat before {};
  if (::stat(archive.c_str(), &before) != 0) {
    fileError(cmd, archive, errno == ENOENT ? "no such file" : std::strerror(errno));
    return kExitFailure;
  }
  if (S_ISREG(before.st_mode) && before.st_size == 0) {  // an archive without entries
    for (const auto& name : wanted) entryError(cmd, name, "not in the archive");
    return kExitFailure;
  }
  orvex_archive* handle = nullptr;
  if (const orvex_result r = orvex_archive_open(archive.c_str(), ORVEX_ARCHIVE_UPDATE, &handle); r != ORVEX_OK) {
    const std::string cause = causeAbout(orvex_archive_last_error(nullptr), archive);
    // A damaged chain is refused with what it holds and the way to the records it would lose.
    if (r == ORVEX_DAMAGED && refuseDamagedChain(cmd, archive)) return kExitFailure;
    if (r == ORVEX_IN_USE)
      fileError(cmd, archive, "in use: another program holds it locked (an add or a compaction in progress?); try again later");
    else
      fileError(cmd, archive, std::string(r == ORVEX_READ_ONLY ? "cannot open it for writing: " : "cannot open: ") + cause + codeText(r));
    return kExitFailure;
  }
  // The handle is closed on every way out; the close that compacts is the one below.
  struct Closer {
    orvex_archive*& handle;
    ~Closer() { orvex_archive_close(handle); }
  } closer{handle};
  orvex_check_report report{};
  report.size = sizeof report;
  if (const orvex_result r = orvex_archive_check(handle, &report); r != ORVEX_OK && r != ORVEX_DAMAGED) {
    fileError(cmd, archive, "cannot check its chain: " + causeAbout(orvex_archive_last_error(handle), archive) + codeText(r));
    return kExitFailure;
  }
  if (report.base != 0) {
    fileError(cmd, archive, "is a self-extracting archive: its entries cannot be deleted");
    return kExitFailure;
  }
  // A chain that the open let pass may still reach a record cut short, which the compaction
  // would lose with the records behind it.
  if (refuseDamagedChain(cmd, archive, report)) return kExitFailure;

  // First the entries the NAMEs select, then, once a pattern or folder that selects several is
  // confirmed, the marks.
  std::vector<std::size_t> found(wanted.size(), 0);
  std::vector<bool> alreadyDeleted(wanted.size(), false);
  std::vector<std::int64_t> selected;  // the records to mark, by offset, in the chain's order
  std::vector<std::u16string> selectedNames;
  std::vector<std::size_t> broad;  // NAMEs that select more than one entry by a pattern or a folder
  std::vector<std::size_t> broadHits(wanted.size(), 0);
  NameSelection selection(wanted);
  selection.prepare(handle);
  Entry e;
  Step step;
  while ((step = nextEntry(cmd, handle, e)) == Step::Entry) {
    bool match = false;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
      const NameFit fit = selection.fit(i, e);
      if (fit == NameFit::None) continue;
      match = true;
      if (e.deleted()) alreadyDeleted[i] = true;
      else ++found[i];
      if (!e.deleted() && fit != NameFit::Exact) ++broadHits[i];
    }
    if (match && !e.deleted()) {
      selected.push_back(e.offset);
      selectedNames.push_back(e.name);
    }
  }
  if (step == Step::Failed) return kExitFailure;
  for (std::size_t i = 0; i < wanted.size(); ++i)
    if (broadHits[i] > 1) broad.push_back(i);
  if (!broad.empty() && !args->has("--yes")) {
    for (const std::size_t i : broad)
      entryError(cmd, wanted[i], "selects " + std::to_string(broadHits[i]) + " entries");
    std::fprintf(stderr, "These %zu entries would be deleted:\n", selectedNames.size());
    for (const auto& name : selectedNames) std::fprintf(stderr, "  %s\n", messageName(name).c_str());
    if (::isatty(STDIN_FILENO) != 1 || ::isatty(STDERR_FILENO) != 1) {
      fileError(cmd, archive, "nothing was deleted: give --yes to delete them");
      return kExitFailure;
    }
    std::fputs("Delete them? [y/N] ", stderr);
    char answer[16] = {};
    if (!std::fgets(answer, sizeof answer, stdin) || (answer[0] != 'y' && answer[0] != 'Y')) {
      fileError(cmd, archive, "nothing was deleted");
      return kExitFailure;
    }
  }

  // The marks and the compaction that the close runs are one piece of work: a stop signal waits
  // until it is done, so that no compaction is cut short and no temporary file stays. (Until
  // here nothing was changed, so a signal before simply ends the program.)
  catchStopSignals();
  HeldSignals held;
  std::size_t marked = 0;
  bool failed = false;
  std::size_t next = 0;  // the first of `selected` not met yet
  while (next < selected.size() && (step = nextEntry(cmd, handle, e)) == Step::Entry) {
    if (e.offset != selected[next]) continue;
    ++next;
    if (const orvex_result r = orvex_archive_delete_current(handle); r != ORVEX_OK) {
      entryError(cmd, e.name,
                 "cannot mark it deleted: " + causeAbout(orvex_archive_last_error(handle), archive) + codeText(r));
      failed = true;
      continue;
    }
    ++marked;
    if (!quiet) std::printf("deleted %s\n", messageName(e.name).c_str());
  }
  if (next < selected.size()) {
    if (step != Step::Failed) error(cmd, "the archive changed while it was open: not every selected entry was met again");
    failed = true;
  }
  // With records marked, the close compacts and reports how that went; without, it only closes.
  const orvex_result closed = orvex_archive_close(handle);
  handle = nullptr;
  if (marked > 0 && closed == ORVEX_OK) {
    struct stat after {};
    const bool sized = ::stat(archive.c_str(), &after) == 0;
    if (!quiet)
      std::printf("%zu %s deleted; the archive was compacted%s\n", marked, marked == 1 ? "entry" : "entries",
                  sized ? (": " + std::to_string(before.st_size) + " -> " + std::to_string(after.st_size) + " bytes").c_str()
                        : "");
  } else if (marked > 0) {
    const std::string entries = std::to_string(marked) + (marked == 1 ? " entry" : " entries");
    // The compaction replaces only the file it opened, and only under its name: another file
    // there now means another program moved the archive or put a file in its place meanwhile.
    struct stat now {};
    const bool moved = ::stat(archive.c_str(), &now) != 0 || now.st_dev != before.st_dev || now.st_ino != before.st_ino;
    const std::string why =
        moved ? "moved: another program moved it or put another file in its place while it was compacted; both "
                "files were kept, the archive that was opened with its " + entries
              : causeAbout(orvex_archive_last_error(nullptr), archive) + "; its " + entries;
    fileError(cmd, archive, "compaction failed: " + why + " only marked deleted (extract and test skip them)" + codeText(closed));
    failed = true;
  } else if (closed != ORVEX_OK) {
    fileError(cmd, archive, "closing failed: " + causeAbout(orvex_archive_last_error(nullptr), archive) + codeText(closed));
    failed = true;
  }
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (found[i]) continue;
    entryError(cmd, wanted[i],
               alreadyDeleted[i] ? "only an entry already marked deleted has this name" : "not in the archive");
    failed = true;
  }
  held.release();  // a signal that came meanwhile is taken now
  if (gStopRequested) {
    fileError(cmd, archive, stopCause() + " came while deleting; the deletion was finished first");
    return stoppedStatus();
  }
  return failed ? kExitFailure : kExitOk;
}

int sfxCommand(const Args& argv) {
  const char* cmd = "sfx";
  auto args = parseArgs(cmd, argv, withOptions(kAddOptionSpecs, {textOption("--stub")}));
  if (!args) return kExitUsage;
  if (args->help) return std::fputs(kSfxHelp.c_str(), stdout), kExitOk;
  if (args->positional.empty() || (args->positional.size() < 2 && !args->has("--files-from")))
    return usageError(cmd, "needs OUT and at least one SOURCE");
  int status = kExitUsage;
  const auto options = addOptionsFrom(cmd, *args, status);
  if (!options) return status;
  const auto sources = sourceArguments(cmd, *args, status);
  if (!sources) return status;
  const std::string& out = args->positional[0];
  if (refusedDash(cmd, out, "OUT")) return kExitUsage;

  const std::string stubPath = args->has("--stub") ? args->value("--stub") : defaultStub();
  std::string why;
  const auto stub = readWholeFile(stubPath, why);
  if (!stub) {
    fileError(cmd, stubPath, "cannot read the stub: " + why + (args->has("--stub") ? "" : " (give one with --stub PATH)"));
    return kExitFailure;
  }
  if (stub->empty()) {
    fileError(cmd, stubPath, "the stub is empty");
    return kExitFailure;
  }
  // OUT is built under a temporary name in its folder and renamed when complete.
  catchStopSignals();
  FileBeside file;
  if (!file.prepare(cmd, out)) return kExitFailure;
  if (!writeAllTo(file.fd(), stub->data(), stub->size(), why)) {
    fileError(cmd, file.tempPath(), "cannot write the stub: " + why);
    return kExitFailure;
  }
  orvex_archive* handle = nullptr;
  if (const orvex_result r = orvex_archive_open_fd(file.fd(), file.tempPath().c_str(),
                                                   ORVEX_ARCHIVE_CREATE | ORVEX_ARCHIVE_SFX, &handle);
      r != ORVEX_OK) {
    // The library refuses a program that holds the marker already: readers would take the
    // records behind it for the archive's.
    if (r == ORVEX_INVALID_ARGUMENT)
      fileError(cmd, stubPath,
                "the stub holds the marker 'LZMASFX!': " + causeAbout(orvex_archive_last_error(nullptr), file.tempPath()) +
                    " (a self-extracting file is no stub)");
    else
      fileError(cmd, file.tempPath(),
              "cannot open it to append the archive: " + causeAbout(orvex_archive_last_error(nullptr), file.tempPath()) +
                  codeText(r));
    return kExitFailure;
  }
  const AddOutcome outcome =
      addSources(cmd, handle, *sources, *options, file.replaced());
  const bool closed = closeArchive(cmd, out, handle);
  const int result = settle(cmd, out, file, outcome, closed, 0755 & ~currentUmask());
  if (result != kExitOk) return result;
  struct stat st {};
  if (!options->quiet && ::stat(out.c_str(), &st) == 0)
    std::printf("%s: a self-extracting archive of %zu %s, %s (the program %s)\n", quotePath(out).c_str(), outcome.added,
                outcome.added == 1 ? "entry" : "entries", humanSize(std::uint64_t(st.st_size)).c_str(),
                humanSize(stub->size()).c_str());
  return kExitOk;
}

}  // namespace orvex::cli
