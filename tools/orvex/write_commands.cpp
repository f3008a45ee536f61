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
#include "library_rules.h"
#include "name_quoting.h"
#include "orvex.h"
#include "output_files.h"
#include "records.h"
#include "unique_fd.h"

namespace orvex::cli {
namespace {

const std::string kCreateHelp = std::string(
    "Usage: orvex create ARCHIVE SOURCE... [-r] [--names path|relative|full|bare]\n"
    "                   [--password P] [--threads N] [-q]\n"
    "Creates ARCHIVE and adds every SOURCE to it. An existing ARCHIVE is REPLACED by the new\n"
    "one, as the library's create does.\n") + sourcesHelp();

const std::string kAddHelp = std::string(
    "Usage: orvex add ARCHIVE SOURCE... [--create] [-r] [--names path|relative|full|bare]\n"
    "                [--password P] [--threads N] [-q]\n"
    "Appends every SOURCE to ARCHIVE, a plain or a self-extracting archive; the entries it holds\n"
    "stay as they are. A name the archive already holds is added beside the old entry, and\n"
    "extract keeps the last. A missing ARCHIVE is an error and nothing is created, unless\n"
    "--create is given; an empty file counts as an archive without entries.\n"
    "  --create          make ARCHIVE when it does not exist\n") + sourcesHelp();

const char kDeleteHelp[] =
    "Usage: orvex delete ARCHIVE NAME... [-q]\n"
    "Deletes every entry whose stored name is exactly a NAME (the first column of\n"
    "'orvex list --tsv'), then compacts ARCHIVE: the other records are copied into a temporary\n"
    "file beside it, which takes its place. When that fails, ARCHIVE is kept as it was, the\n"
    "entries only marked deleted (list shows them, extract and test skip them).\n"
    "A NAME that no entry has is an error. The entries of a self-extracting archive cannot be\n"
    "deleted.\n"
    "  -q, --quiet   print nothing but errors\n"
    "Prints each deleted name and a summary; the exit status is 1 on any failure.\n";

const std::string kSfxHelp = std::string(
    "Usage: orvex sfx OUT SOURCE... [--stub PATH] [-r] [--names path|relative|full|bare]\n"
    "                [--password P] [--threads N] [-q]\n"
    "Makes OUT, a program that holds the SOURCEs and extracts them where it runs, also on a\n"
    "machine without Orvex: a copy of the self-extracting stub 'orvex-sfx' with an archive\n"
    "behind it. Run 'OUT -o DIR' to extract, 'OUT -l' to list, 'OUT --help' for more; orvex\n"
    "list, test, extract and cat read it too. OUT is built beside its name and put in place\n"
    "when it is complete (mode 0755 less the umask), replacing an existing file.\n"
    "  --stub PATH       the stub to copy (default: the orvex-sfx beside this orvex, else\n"
    "                    the installed one in " ORVEX_STUB_FROM_BINDIR " from this orvex's folder)\n") + sourcesHelp();

// Why the library could not create `path`, in words.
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
  if (::access(folder.c_str(), W_OK) != 0) return "cannot create it in '" + quotePath(folder) + "': " + std::strerror(errno);
  return "cannot be created (in use by another program?)";
}

// Why the library could not open the existing `path` for appending, in words.
std::string updateProblem(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return "is read-only (it has no write permission bit)";
    if (::access(path.c_str(), W_OK) != 0) return std::strerror(errno);
  }
  return readProblem(path, true);
}

int finish(std::string_view command, const std::string& archive, const AddOutcome& outcome, bool closed) {
  if (!closed) fileError(command, archive, "closing failed" + codeText(0));
  if (outcome.interrupted) {
    reportInterrupted(command, archive, outcome);
    return kExitInterrupted;
  }
  return outcome.failed || !closed ? kExitFailure : kExitOk;
}

// Opens `path` for appending. A missing file is created only when `create`; an empty file is
// an archive without entries. False after a message.
bool openForAppending(std::string_view command, const std::string& path, bool create, bool& hasRecords) {
  hasRecords = false;
  const std::u16string wide = toUtf16(path);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const int err = errno;
    // Update would leave an empty file behind on a missing path, so it is never asked to.
    if (err == ENOENT && create) {
      if (Orvex_DLL_Archive_Create(wide.c_str()) != ORVEX_OPEN_FAILED) return true;
      fileError(command, path, "cannot create: " + createProblem(path) + codeText(0));
      return false;
    }
    fileError(command, path,
              err == ENOENT ? "missing (give --create to make a new archive)" : std::string(std::strerror(err)));
    return false;
  }
  if (S_ISREG(st.st_mode) && st.st_size == 0) {
    if (Orvex_DLL_Archive_Create(wide.c_str()) != ORVEX_OPEN_FAILED) return true;
    fileError(command, path, "cannot write: " + createProblem(path) + codeText(0));
    return false;
  }
  if (Orvex_DLL_Archive_Update(wide.c_str()) != ORVEX_OPEN_FAILED ||
      Orvex_DLL_Archive_UpdateSFX(wide.c_str()) != ORVEX_OPEN_FAILED) {
    hasRecords = true;
    return true;
  }
  fileError(command, path, "cannot append: " + updateProblem(path) + codeText(0));
  return false;
}

std::string baseName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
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
  if (args->positional.size() < 2) return usageError(cmd, "needs ARCHIVE and at least one SOURCE");
  int status = kExitUsage;
  const auto options = addOptionsFrom(cmd, *args, status);
  if (!options) return status;
  const std::string& archive = args->positional[0];

  if (Orvex_DLL_Archive_Create(toUtf16(archive).c_str()) == 0) {
    fileError(cmd, archive, "cannot create: " + createProblem(archive) + codeText(0));
    return kExitFailure;
  }
  ArchiveSession session;
  const AddOutcome outcome =
      addSources(cmd, archive, {args->positional.begin() + 1, args->positional.end()}, *options, false);
  return finish(cmd, archive, outcome, Orvex_DLL_Archive_Close() == ORVEX_CLOSE_DONE);
}

int addCommand(const Args& argv) {
  const char* cmd = "add";
  auto args = parseArgs(cmd, argv, withOptions(kAddOptionSpecs, {flagOption("--create")}));
  if (!args) return kExitUsage;
  if (args->help) return std::fputs(kAddHelp.c_str(), stdout), kExitOk;
  if (args->positional.size() < 2) return usageError(cmd, "needs ARCHIVE and at least one SOURCE");
  int status = kExitUsage;
  const auto options = addOptionsFrom(cmd, *args, status);
  if (!options) return status;
  const std::string& archive = args->positional[0];

  bool hasRecords = false;
  if (refuseLostRecords(cmd, archive)) return kExitFailure;
  if (!openForAppending(cmd, archive, args->has("--create"), hasRecords)) return kExitFailure;
  ArchiveSession session;
  const AddOutcome outcome =
      addSources(cmd, archive, {args->positional.begin() + 1, args->positional.end()}, *options, hasRecords);
  return finish(cmd, archive, outcome, Orvex_DLL_Archive_Close() == ORVEX_CLOSE_DONE);
}

int deleteCommand(const Args& argv) {
  const char* cmd = "delete";
  auto args = parseArgs(cmd, argv, {});
  if (!args) return kExitUsage;
  if (args->help) return std::fputs(kDeleteHelp, stdout), kExitOk;
  if (args->positional.size() < 2) return usageError(cmd, "needs ARCHIVE and at least one NAME");
  const bool quiet = args->quiet();
  const std::string& archive = args->positional[0];
  const std::vector<std::string> names(args->positional.begin() + 1, args->positional.end());
  std::vector<std::u16string> wanted;
  for (const auto& n : names) wanted.push_back(unquoteName(n));

  struct stat before {};
  if (::stat(archive.c_str(), &before) != 0) {
    // Update would leave an empty file behind on a missing path.
    fileError(cmd, archive, readProblem(archive));
    return kExitFailure;
  }
  if (S_ISREG(before.st_mode) && before.st_size == 0) {  // an archive without entries
    for (const auto& name : wanted) entryError(cmd, name, "not in the archive");
    return kExitFailure;
  }
  if (refuseLostRecords(cmd, archive)) return kExitFailure;
  const std::u16string wide = toUtf16(archive);
  if (Orvex_DLL_Archive_Update(wide.c_str()) == ORVEX_OPEN_FAILED) {
    const bool sfx = Orvex_DLL_Archive_ReadSFX(wide.c_str()) != ORVEX_OPEN_FAILED;
    Orvex_DLL_Archive_Close();
    fileError(cmd, archive,
              (sfx ? "is a self-extracting archive: its entries cannot be deleted" : "cannot open: " + updateProblem(archive)) +
                  codeText(0));
    return kExitFailure;
  }
  ArchiveSession session;

  std::vector<std::size_t> found(wanted.size(), 0);
  std::vector<bool> alreadyDeleted(wanted.size(), false);
  std::size_t marked = 0;
  bool failed = false;
  for (int32_t more = Orvex_DLL_Archive_FindFirst(); more == ORVEX_FIND_VALID; more = Orvex_DLL_Archive_FindNext()) {
    Entry e;
    if (!currentEntry(kArchiveFile, e)) break;
    bool match = false;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
      if (wanted[i] != e.name) continue;
      match = true;
      if (e.deleted()) alreadyDeleted[i] = true;
      else ++found[i];
    }
    if (!match || e.deleted()) continue;
    const int32_t r = Orvex_DLL_Archive_DeleteRecord();
    if (r != ORVEX_DELETE_MARKED) {
      entryError(cmd, e.name, "cannot mark it deleted" + codeText(r));
      failed = true;
      continue;
    }
    ++marked;
    if (!quiet) std::printf("deleted %s\n", messageName(e.name).c_str());
  }
  // With records marked, Close compacts and reports how that went; without, it only closes.
  const int32_t closed = Orvex_DLL_Archive_Close();
  if (marked > 0 && closed == ORVEX_CLOSE_DONE) {
    struct stat after {};
    const bool sized = ::stat(archive.c_str(), &after) == 0;
    if (!quiet)
      std::printf("%zu %s deleted; the archive was compacted%s\n", marked, marked == 1 ? "entry" : "entries",
                  sized ? (": " + std::to_string(before.st_size) + " -> " + std::to_string(after.st_size) + " bytes").c_str()
                        : "");
  } else if (marked > 0) {
    fileError(cmd, archive,
              "compaction failed: the archive was kept as it was, its " + std::to_string(marked) +
                  (marked == 1 ? " entry" : " entries") + " only marked deleted (extract and test skip them)" +
                  codeText(closed));
    failed = true;
  }
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (found[i]) continue;
    entryError(cmd, wanted[i],
               alreadyDeleted[i] ? "only an entry already marked deleted has this name" : "not in the archive");
    failed = true;
  }
  return failed ? kExitFailure : kExitOk;
}

int sfxCommand(const Args& argv) {
  const char* cmd = "sfx";
  auto args = parseArgs(cmd, argv, withOptions(kAddOptionSpecs, {textOption("--stub")}));
  if (!args) return kExitUsage;
  if (args->help) return std::fputs(kSfxHelp.c_str(), stdout), kExitOk;
  if (args->positional.size() < 2) return usageError(cmd, "needs OUT and at least one SOURCE");
  int status = kExitUsage;
  const auto options = addOptionsFrom(cmd, *args, status);
  if (!options) return status;
  const std::string& out = args->positional[0];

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
  // The first marker at a multiple of 8 wins, so one inside the stub would hide the archive.
  if (const auto marker = findSfxMarker(stub->data(), stub->size())) {
    fileError(cmd, stubPath,
              "the stub holds the marker 'LZMASFX!' at offset " + std::to_string(*marker - kSfxMarkerSize) +
                  ", which would hide the archive behind it (a self-extracting file is no stub)");
    return kExitFailure;
  }
  struct stat st {};
  if (::stat(out.c_str(), &st) == 0 &&
      (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0))) {
    fileError(cmd, out, S_ISDIR(st.st_mode) ? "is a directory" : "is read-only (it has no write permission bit)");
    return kExitFailure;
  }

  // OUT is built under a temporary name in its folder and renamed when complete.
  const std::string folder = folderOf(out);
  const std::string name = baseName(out);
  const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (name.empty() || !dir.valid()) {
    fileError(cmd, out, name.empty() ? "names a folder, not a file" : "cannot open its folder: " + std::string(std::strerror(errno)));
    return kExitFailure;
  }
  const int dirFd = dir.get();
  const std::string tempName = "." + name + ".orvex-" + std::to_string(::getpid()) + ".tmp";
  const std::string tempPath = folder + "/" + tempName;
  if (!writeFileIn(dirFd, tempName, stub->data(), stub->size(), 0755 & ~currentUmask(), why)) {
    fileError(cmd, out, why);
    return kExitFailure;
  }
  if (Orvex_DLL_Archive_CreateSFX(toUtf16(tempPath).c_str()) == 0) {
    fileError(cmd, tempPath, "cannot open it to append the archive" + codeText(0));
    ::unlinkat(dirFd, tempName.c_str(), 0);
    return kExitFailure;
  }
  AddOutcome outcome;
  bool closed = false;
  {
    ArchiveSession session;
    outcome = addSources(cmd, tempPath, {args->positional.begin() + 1, args->positional.end()}, *options, false);
    closed = Orvex_DLL_Archive_Close() == ORVEX_CLOSE_DONE;
  }
  if (outcome.added == 0 || !closed) {
    if (outcome.interrupted) reportInterrupted(cmd, out, outcome);
    ::unlinkat(dirFd, tempName.c_str(), 0);
    fileError(cmd, out, std::string(closed ? "nothing was added" : "closing failed") + ", so it was not written");
    return outcome.interrupted ? kExitInterrupted : kExitFailure;
  }
  if (::renameat(dirFd, tempName.c_str(), dirFd, name.c_str()) != 0) {
    fileError(cmd, out, std::string("cannot put it in place: ") + std::strerror(errno));
    ::unlinkat(dirFd, tempName.c_str(), 0);
    return kExitFailure;
  }
  if (!options->quiet && ::stat(out.c_str(), &st) == 0)
    std::printf("%s: a self-extracting archive of %zu %s, %s (the program %s)\n", quotePath(out).c_str(), outcome.added,
                outcome.added == 1 ? "entry" : "entries", humanSize(std::uint64_t(st.st_size)).c_str(),
                humanSize(stub->size()).c_str());
  return finish(cmd, out, outcome, true);
}

}  // namespace orvex::cli
