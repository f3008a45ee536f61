// tools/orvex/adding.cpp: files, folder trees and patterns into the open archive. Plain files go
// through Orvex_DLL_Archive_Compress, folders and patterns through Orvex_DLL_Archive_AddFiles,
// whose callback drives the progress line and the per-file report and answers Ctrl-C.
#include "adding.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "library_rules.h"
#include "name_quoting.h"
#include "orvex.h"
#include "output_files.h"
#include "passwords.h"
#include "progress.h"
#include "records.h"
#include "results.h"
#include "stop_signals.h"

namespace orvex::cli {

const std::vector<OptionSpec> kAddOptionSpecs =
    withOptions({flagOption("--recursive", 'r'), choiceOption("--names", "path|relative|full|bare"),
                 integerOption("--threads", 0, kMostThreads)},
                passwordOptions());

std::string sourcesHelp() {
  return
    "SOURCE is one of:\n"
    "  FILE           a regular file, added as one entry\n"
    "  FOLDER         every file in FOLDER, dot-files included, and with -r every file of the\n"
    "                 tree below it; the same as 'FOLDER/*.*'. A link counts as what it points\n"
    "                 to, and each folder is stored once, under its own path: a link to a folder\n"
    "                 of the tree (or up to one that holds it) is not followed and is told once\n"
    "                 on stderr; a link to a folder outside the tree is followed once\n"
    "  'DIR/PATTERN'  every file in DIR whose name fits PATTERN, and with -r in every folder\n"
    "                 below DIR, whatever the folders' names. Quote it: the shell must pass it\n"
    "                 on unexpanded. '*' stands for any characters, '?' for one, '|' separates\n"
    "                 alternatives; the part of a name before its last '.' and the part after\n"
    "                 it are matched apart, and case does not matter. Examples:\n"
    "                   'src/*.*'        every file, also names without a '.' and dot-files\n"
    "                   'src/*'          only names without a '.', such as README\n"
    "                   'src/*.c|h'      the .c and the .h files\n"
    "                   'logs/day??.txt' day01.txt, but not day1.txt\n"
    "                   'data*.csv'      data.csv and data01.csv, not mydata.csv\n"
    "                 Folders themselves are not stored.\n"
    "Options:\n"
    "  -r, --recursive   walk the folders below each FOLDER or DIR too\n"
    "  --names path      (the default) every file under its path as given on the command line,\n"
    "                    or as the walk built it below a FOLDER or DIR ('src/sub/a.txt' for\n"
    "                    'src'), less what tar leaves out too: a leading '/' or './' and\n"
    "                    everything up to a '..' ('/usr/include' gives 'usr/include/stdio.h')\n"
    "  --names relative  files found in a FOLDER or by a PATTERN are named by their path below\n"
    "                    that folder ('sub/a.txt'); a FILE given as a relative path keeps it,\n"
    "                    an absolute one keeps only its file name\n"
    "  --names full      every file under its path as given or as the walk built it\n"
    "                    ('FOLDER/sub/a.txt'); extract refuses absolute names and '..'\n"
    "  --names bare      every file under its file name alone\n"
    "  --threads N       read and pack files of a FOLDER or PATTERN on N threads, 0 to 1024\n"
    "                    (default 0: one per processor; never more than there are files, nor\n"
    "                    more than four per processor); the archive is the same whatever N is\n"
    "  -q, --quiet       print nothing but errors and warnings\n"
    "  -v, --verbose     a line per added file also on a terminal, above the progress line\n" +
    passwordHelp(PasswordUse::Scrambling, 20) +
    "When stderr is a terminal a progress line shows the files done (of all of them when\n"
    "only whole folders are added, which are counted first), the bytes and the current file.\n"
    "Otherwise, or when stdout is not a terminal, each added file gives one tab-separated line\n"
    "on stdout: name, original size, size in the archive, ratio, and 'packed' or 'stored'\n"
    "(kept as it is when LZMA cannot shrink it).\n"
    "Exit status: 0 when every SOURCE went in. A file that a FOLDER or PATTERN finds but an\n"
    "archive cannot hold does not change that: it is skipped with a warning, and a count of\n"
    "them follows at the end. Such are empty files, FIFOs, sockets, devices, links to nothing,\n"
    "files of 2 GiB or more, names with a line feed and paths with a '\\' (the library reads\n"
    "it as a folder separator). 1 when a SOURCE did not go in whole: a FILE that is missing,\n"
    "cannot be read or is of one of those kinds, a FOLDER or DIR that is missing or cannot be\n"
    "listed, a PATTERN that fits no file, or a file or folder that a walk found but could not\n"
    "read (no permission, an I/O error, gone meanwhile); the other files still go in, and\n"
    "create and sfx keep an existing ARCHIVE or OUT as it was.\n"
    "Ctrl-C (or SIGTERM or SIGHUP) stops after the file being added: add keeps the entries\n"
    "added so far and closes the archive properly; create and sfx keep an existing ARCHIVE or\n"
    "OUT as it was. The exit status is then 128 + the signal's number (130 for Ctrl-C). A\n"
    "second one ends at once, leaving no temporary file.\n";
}

std::optional<AddOptions> addOptionsFrom(std::string_view command, const ParsedArgs& args, int& status) {
  AddOptions options;
  const std::string names = args.value("--names", "path");  // the parser let only these through
  options.names = names == "full"       ? AddOptions::Names::Full
                  : names == "bare"     ? AddOptions::Names::Bare
                  : names == "relative" ? AddOptions::Names::Relative
                                        : AddOptions::Names::Path;
  options.threads = int32_t(args.number("--threads", 0));
  options.recursive = args.has("--recursive");
  options.quiet = args.quiet();
  options.verbose = args.verbose();
  auto password = passwordFrom(command, args, PasswordUse::Scrambling, status);
  if (!password) return std::nullopt;
  options.password = std::move(*password);
  return options;
}

namespace {

// ---- Sources -------------------------------------------------------------------------------

// A path as the default naming splits it, as tar does: `dropped` is what the stored name leaves
// out (a leading '/', everything up to the last '..' component, leading '.' components), `kept`
// the rest, which names the same file from inside the folder `dropped`.
struct PathSplit {
  std::string dropped, kept;
};

PathSplit splitLeading(const std::string& path) {
  std::size_t cut = 0;
  for (std::size_t i = 0; i < path.size();) {
    const std::size_t end = std::min(path.find('/', i), path.size());
    if (path.compare(i, end - i, "..") == 0) cut = end;
    i = end + 1;
  }
  while (cut < path.size()) {
    if (path[cut] == '/') ++cut;
    else if (path.compare(cut, 2, "./") == 0) cut += 2;
    else if (cut + 1 == path.size() && path[cut] == '.') ++cut;
    else break;
  }
  return {path.substr(0, cut), path.substr(cut)};
}

struct Source {
  std::string arg;         // as the user gave it
  PathSplit split;         // --names path: the library is given split.kept from inside split.dropped
  bool batch = false;      // handed to the batch add
  bool folder = false;     // batch: made from a FOLDER argument
  std::string batchPath;   // batch: FOLDER/PATTERN
  std::string baseFolder;  // batch: the folder part with its separator, as the library splits it
  bool countable = false;  // batch: '*.*', so the tool can count the files itself
};

bool hasWildcard(std::string_view name) { return name.find_first_of("*?|") != std::string_view::npos; }

// Sorts a command-line argument into a plain file or a batch; nullopt with `why` when the
// library cannot walk it.
std::optional<Source> classify(const std::string& arg, std::string& why) {
  Source s;
  s.arg = arg;
  struct stat st {};
  if (::stat(arg.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    // The library splits its argument at '|' and reads '\' as a separator and a leading '"' as
    // a quote, so such a folder cannot be named to it.
    if (arg.find_first_of("|\\") != std::string::npos || arg.front() == '"') {
      why = "the library cannot walk a folder whose path holds '|' or '\\' or starts with '\"'";
      return std::nullopt;
    }
    s.batch = s.folder = s.countable = true;
    s.baseFolder = arg.back() == '/' ? arg : arg + "/";
    s.batchPath = s.baseFolder + "*.*";
    return s;
  }
  const auto slash = arg.find_last_of("/\\");
  const std::string_view last = slash == std::string::npos ? std::string_view(arg) : std::string_view(arg).substr(slash + 1);
  if ((::stat(arg.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) && hasWildcard(last)) {
    s.batch = true;
    s.batchPath = arg;
    s.baseFolder = splitBatchPath(arg).baseFolder;
    s.countable = last == "*.*";
  }
  return s;
}

// ---- Reporting -----------------------------------------------------------------------------

// Why the library refuses (-2) to store a record under `name`, in words, or "" when it takes it.
std::string nameCause(std::u16string_view name) {
  if (nameCanBeStored(name)) return {};
  const char16_t c = name[name.find_first_of(std::u16string_view(u"\n\r\0", 3))];
  return std::string("its name holds ") + (c == u'\n' ? "a line feed" : c == u'\r' ? "a carriage return" : "a NUL") +
         ", which an entry name cannot hold";
}

// Why the library refused `path` with -2, in words (it does not say), and what that means for a
// file that a walk found: one that the format cannot hold is skipped, a folder that the walk
// stores under another path was passed over, and one that could not be read is a failure.
struct Problem {
  enum Kind { Unreadable, CannotHold, WalkedElsewhere };
  Kind kind;
  std::string why;
};

Problem sourceProblem(const std::string& path, const std::u16string& storedName) {
  if (std::string why = nameCause(storedName); !why.empty()) return {Problem::CannotHold, std::move(why)};
  if (path.find('\\') != std::string::npos)
    return {Problem::CannotHold, "its name holds '\\', which the library reads as a folder separator"};
  struct stat st {}, link {};
  const bool isLink = ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
  auto target = [&] {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
    return n > 0 ? " ('" + quotePath(std::string(buffer, std::size_t(n))) + "')" : std::string();
  };
  if (::stat(path.c_str(), &st) != 0) {
    if (isLink && errno == ENOENT) return {Problem::CannotHold, "is a symbolic link to nothing" + target()};
    return {Problem::Unreadable, std::strerror(errno)};
  }
  if (S_ISDIR(st.st_mode)) {
    // The walk hands on a folder it cannot list, so that its failure is told, and one that it
    // reaches by another path, mostly a link into the tree.
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return {Problem::Unreadable, std::string("a folder that cannot be read: ") + std::strerror(errno)};
    ::closedir(dir);
    if (isLink) return {Problem::WalkedElsewhere, "a link to a folder that this walk stores under another path" + target()};
    return {Problem::WalkedElsewhere, "a folder that this walk stores under another path"};
  }
  if (!S_ISREG(st.st_mode))
    return {Problem::CannotHold, std::string("is not a regular file (") +
                                     (S_ISFIFO(st.st_mode)   ? "a FIFO"
                                      : S_ISSOCK(st.st_mode) ? "a socket"
                                                             : "a device") +
                                     ")"};
  if (st.st_size == 0) return {Problem::CannotHold, "is empty (an entry holds at least one byte)"};
  if (st.st_size >= (off_t(1) << 31)) return {Problem::CannotHold, "is 2 GiB or larger (an entry holds less)"};
  if (::access(path.c_str(), R_OK) != 0) return {Problem::Unreadable, std::string("unreadable: ") + std::strerror(errno)};
  return {Problem::Unreadable, "cannot be read (in use by a program that is writing it?)"};
}

// Warnings about stored names, the first few of each kind in full, then only counted, so that a
// tree of thousands of files does not bury its errors.
class NameWarnings {
 public:
  enum Kind { Duplicate, Unsafe, kKinds };
  explicit NameWarnings(std::string_view command) : command_(command) {}

  void warn(Kind kind, const std::string& file, const std::string& text) {
    if (counts_[kind]++ < kShown) fileError(command_, file, "warning: " + text);
  }
  void summarize() const {
    static const char* const kWhat[kKinds] = {"named like an earlier entry", "named so that extract will refuse them"};
    for (int k = 0; k < kKinds; ++k)
      if (counts_[k] > kShown)
        error(command_, "warning: " + std::to_string(counts_[k] - kShown) + " more entries " + kWhat[k]);
  }

 private:
  static constexpr std::size_t kShown = 3;
  std::string_view command_;
  std::size_t counts_[kKinds] = {};
};

// ---- The run -------------------------------------------------------------------------------

class AddRun {
 public:
  AddRun(std::string_view command, const std::string& archivePath, const AddOptions& options, bool hasRecords,
         const std::string& replacing)
      : command_(command),
        options_(options),
        archive_(fileIdOf(archivePath)),
        replaced_(replacing.empty() ? FileId{} : fileIdOf(replacing)),
        progress_(!options.quiet),
        lines_(!options.quiet && (options.verbose || !(progress_.enabled() && ::isatty(STDOUT_FILENO) == 1))),
        hasRecords_(hasRecords),
        warnings_(command) {
    if (hasRecords) collectExistingNames();
  }
  AddRun(const AddRun&) = delete;
  AddRun& operator=(const AddRun&) = delete;
  ~AddRun() {
    if (home_ >= 0) ::close(home_);
  }

  // Every source in turn, until the end or Ctrl-C.
  AddOutcome run(const std::vector<std::string>& args) {
    catchStopSignals();
    std::vector<Source> sources;
    for (const auto& arg : args) {
      std::string why;
      if (auto s = classify(arg, why)) sources.push_back(std::move(*s));
      else {
        fileError(command_, arg, why);
        outcome_.failed = true;
      }
    }
    if (options_.names == AddOptions::Names::Path)
      for (Source& s : sources) nameByPath(s);
    if (progress_.enabled()) countAll(sources);
    Orvex_DLL_Archive_SetThreads(options_.threads);
    for (std::size_t i = 0; i < sources.size() && !outcome_.interrupted; ++i) {
      if (gStopRequested) {
        outcome_.interrupted = true;
        break;
      }
      if (sources[i].batch) addBatch(sources[i]);
      else addFile(sources[i]);
    }
    progress_.clear();
    warnings_.summarize();
    if (skipped_ > 0)
      error(command_, "warning: skipped " + std::to_string(skipped_) + (skipped_ == 1 ? " file" : " files") +
                          " the format cannot hold");
    outcome_.filesDone = filesDone_;
    outcome_.totalFiles = totalFiles_;
    if (!lines_ && !options_.quiet && !outcome_.interrupted)
      std::printf("added %zu %s: %s -> %s (%s)\n", outcome_.added, outcome_.added == 1 ? "file" : "files",
                  humanSize(bytesDone_).c_str(), humanSize(packedBytes_).c_str(),
                  ratioText(bytesDone_, packedBytes_).c_str());
    return outcome_;
  }

  // The AddFiles callback, through the one run that is active.
  static int32_t callback(const char16_t* path, int32_t value) {
    AddRun& run = *active_;
    const std::u16string wide = path ? path : u"";
    const std::string file = toUtf8(wide);
    if (value == ORVEX_ADD_STARTING) {  // before the add; every result after it is non-zero
      run.showProgress(run.shownPrefix_ + file);
      return ORVEX_CALLBACK_GO_ON;
    }
    run.finished(file, run.shownPrefix_, value, run.expectedBatchName(wide), true);
    return gStopRequested ? ORVEX_CALLBACK_STOP : ORVEX_CALLBACK_GO_ON;
  }

 private:
  void collectExistingNames() {
    // Also puts the last valid record of the chain current, which is the one new records follow.
    if (Orvex_DLL_Archive_FindFirst() != ORVEX_FIND_VALID) return;
    std::size_t steps = 0;
    while (true) {
      Entry e;
      if (currentEntry(kArchiveFile, e)) stored_.insert(e.name);
      if (Orvex_DLL_Archive_FindNext() != ORVEX_FIND_VALID) break;
      ++steps;
    }
    positionOn(steps);
  }

  // Makes the record `steps` links behind the first one current.
  static void positionOn(std::size_t steps) {
    Orvex_DLL_Archive_FindFirst();
    for (std::size_t i = 0; i < steps; ++i) Orvex_DLL_Archive_FindNext();
  }

  // Adding leaves the current record alone, so one step per added record keeps the newest one
  // current without walking the chain again.
  bool stepToNewest(Entry& e) {
    if (!(hasRecords_ ? Orvex_DLL_Archive_FindNext() : Orvex_DLL_Archive_FindFirst())) {
      // The chain took another way than through the record that was current (a damaged tail):
      // find its last valid record from the start.
      if (Orvex_DLL_Archive_FindFirst() != ORVEX_FIND_VALID) return false;
      std::size_t steps = 0;
      while (Orvex_DLL_Archive_FindNext() == ORVEX_FIND_VALID) ++steps;
      positionOn(steps);
    }
    hasRecords_ = true;
    return currentEntry(kArchiveFile, e);
  }

  void countAll(const std::vector<Source>& sources) {
    Tally tally;
    for (const Source& s : sources) {
      if (!s.batch) {
        ++tally.files;
        struct stat st {};
        if (::stat(s.arg.c_str(), &st) == 0 && S_ISREG(st.st_mode)) tally.bytes += std::uint64_t(st.st_size);
        continue;
      }
      if (!s.countable) return;  // a pattern: only the library knows what fits
      progress_.show("counting the files of", quotePath(s.arg));
      const std::string folder = s.baseFolder.empty() ? "." : s.baseFolder;
      if (!countFiles(folder, options_.recursive, archive_, tally, gStopRequested)) return;
    }
    totalFiles_ = tally.files;
    totalBytes_ = tally.bytes;
  }

  void showProgress(const std::string& file) {
    if (!progress_.enabled()) return;
    std::string status;
    if (totalFiles_) {
      const std::uint64_t done = std::min<std::uint64_t>(filesDone_, *totalFiles_);
      const std::uint64_t percent =
          *totalBytes_ > 0 ? std::min<std::uint64_t>(100, bytesDone_ * 100 / *totalBytes_)
                           : (*totalFiles_ > 0 ? done * 100 / *totalFiles_ : 100);
      constexpr std::size_t kWidth = 10;
      const std::size_t filled = std::size_t(percent * kWidth / 100);
      status.append(std::to_string(percent)).append("% [").append(filled, '#').append(kWidth - filled, '.');
      status.append("] ").append(std::to_string(done)).append("/").append(std::to_string(*totalFiles_));
      status.append(" files ").append(humanSize(bytesDone_));
    } else {
      status = std::to_string(filesDone_) + " files " + humanSize(bytesDone_);
    }
    progress_.show(status, quotePath(file));
  }

  // The default naming gives the library each path from inside the folder its name leaves out, so
  // that the library's own "path as given" (NameMode 1, pathMode 1) is the stored name.
  static void nameByPath(Source& s) {
    s.split = splitLeading(s.arg);
    if (!s.batch) return;
    if (s.folder) s.batchPath = (s.split.kept.empty() || s.split.kept.back() == '/' ? s.split.kept : s.split.kept + "/") + "*.*";
    else s.batchPath = s.split.kept;
  }

  // Enters the folder a source's name leaves out, for the duration of its add; false after a
  // message. leaveFolder() goes back.
  bool enterFolder(const Source& s) {
    if (s.split.dropped.empty()) return true;
    if (home_ < 0) home_ = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (home_ >= 0 && ::chdir(s.split.dropped.c_str()) == 0) return true;
    progress_.clear();
    fileError(command_, s.arg, "cannot enter '" + quotePath(s.split.dropped) + "': " + std::strerror(errno));
    outcome_.failed = true;
    return false;
  }
  void leaveFolder(const Source& s) {
    if (!s.split.dropped.empty() && ::fchdir(home_) != 0) {
      fileError(command_, s.arg, std::string("cannot go back to the working folder: ") + std::strerror(errno));
      std::exit(kExitFailure);  // every later relative path would name the wrong file
    }
  }

  // Whether a FILE argument is stored under its path (NameMode 1) rather than its file name.
  bool keepsPath(const std::string& arg) const {
    return options_.names == AddOptions::Names::Path || options_.names == AddOptions::Names::Full ||
           (options_.names == AddOptions::Names::Relative && (arg.empty() || arg.front() != '/'));
  }

  std::u16string expectedFileName(const Source& s) const {
    const std::u16string wide = toUtf16(options_.names == AddOptions::Names::Path ? s.split.kept : s.arg);
    if (keepsPath(s.arg)) return wide;
    const auto cut = wide.find_last_of(u"/\\");
    return cut == std::u16string::npos ? wide : wide.substr(cut + 1);
  }

  std::u16string expectedBatchName(const std::u16string& path) const {
    switch (options_.names) {
      case AddOptions::Names::Path:
      case AddOptions::Names::Full: return path;
      case AddOptions::Names::Relative: return path.substr(std::min(path.size(), batchBase_.size()));
      case AddOptions::Names::Bare: break;
    }
    const auto cut = path.find_last_of(u"/\\");
    return cut == std::u16string::npos ? path : path.substr(cut + 1);
  }

  // After each add: the error, or the record read back, checked and reported.
  // `file` is the path the library was given, `prefix` the folder it was given in (messages show
  // prefix + file).
  void finished(const std::string& file, const std::string& prefix, int32_t result, const std::u16string& expected,
                bool inBatch) {
    ++filesDone_;
    const std::string shown = prefix + file;
    if (result != ORVEX_ADD_PACKED && result != ORVEX_ADD_STORED) {
      progress_.clear();
      // The open archive is locked against reading, so a walk that meets it cannot add it.
      if (inBatch && result == ORVEX_ADD_CANNOT_READ && isTheArchive(file)) {
        if (!options_.quiet) fileError(command_, shown, "skipped: it is the archive itself");
        return;
      }
      if (result != ORVEX_ADD_CANNOT_READ) {
        fileError(command_, shown, resultWords(ResultFamily::Add, result) + codeText(result));
        outcome_.failed = true;
        return;
      }
      const Problem problem = sourceProblem(file, expected);
      if (inBatch && problem.kind == Problem::WalkedElsewhere) {
        ++passedOver_;
        if (!options_.quiet) fileError(command_, shown, "skipped: " + problem.why);
      } else if (inBatch && problem.kind == Problem::CannotHold) {
        skip(shown, problem.why);
      } else {
        fileError(command_, shown, problem.why + codeText(result));
        outcome_.failed = true;
      }
      return;
    }
    ++outcome_.added;
    Entry e;
    if (!stepToNewest(e)) {
      progress_.clear();
      fileError(command_, shown, "added, but its record cannot be read back");
      outcome_.failed = true;
      return;
    }
    bytesDone_ += std::uint64_t(std::max(e.originalSize, 0));
    packedBytes_ += std::uint64_t(std::max(e.payloadSize, 0));
    const bool duplicate = !stored_.insert(e.name).second;
    std::string unsafeWhy;
    const bool unsafe = !safeRelativePath(e.name, unsafeWhy);
    if (duplicate || unsafe) progress_.clear();
    if (duplicate)
      warnings_.warn(NameWarnings::Duplicate, shown,
                     "the archive already holds an entry named '" + displayName(e.name) + "'; extract keeps the last");
    if (unsafe) warnings_.warn(NameWarnings::Unsafe, shown, "extract will refuse it: " + unsafeWhy);
    if (lines_) {
      progress_.clear();
      std::printf("%s\t%d\t%d\t%s\t%s\n", displayName(e.name).c_str(), e.originalSize, e.payloadSize,
                  ratioText(std::uint64_t(std::max(e.originalSize, 0)), std::uint64_t(std::max(e.payloadSize, 0))).c_str(),
                  result == ORVEX_ADD_PACKED ? "packed" : "stored");
      std::fflush(stdout);  // a reader of a pipe sees each file as it is done
    }
  }

  // A file of a walk that the format cannot hold: told, counted, and passed over.
  void skip(const std::string& shown, const std::string& why) {
    fileError(command_, shown, "warning: skipped: " + why);
    ++skipped_;
  }

  bool isTheArchive(const std::string& path) const {
    const FileId id = fileIdOf(path);
    return id == archive_ || id == replaced_;
  }

  void addFile(const Source& s) {
    if (isTheArchive(s.arg)) {
      progress_.clear();
      fileError(command_, s.arg, "is the archive itself");
      outcome_.failed = true;
      ++filesDone_;
      return;
    }
    const std::u16string expected = expectedFileName(s);
    if (const std::string why = nameCause(expected); !why.empty()) {
      progress_.clear();
      fileError(command_, s.arg, "refused: " + why);
      outcome_.failed = true;
      ++filesDone_;
      return;
    }
    showProgress(s.arg);
    if (!enterFolder(s)) return;
    const std::string& given = options_.names == AddOptions::Names::Path ? s.split.kept : s.arg;
    const int32_t result =
        Orvex_DLL_Archive_Compress(toUtf16(given).c_str(), keepsPath(s.arg) ? 1 : 0, options_.password.c_str());
    finished(given, s.split.dropped, result, expected, false);
    leaveFolder(s);
  }

  void addBatch(const Source& s) {
    const int32_t pathMode = options_.names == AddOptions::Names::Path || options_.names == AddOptions::Names::Full ? 1
                             : options_.names == AddOptions::Names::Relative                                       ? 2
                                                                                                                   : 0;
    batchBase_ = toUtf16(s.baseFolder);
    const std::uint64_t before = filesDone_ - passedOver_;
    if (!enterFolder(s)) return;
    shownPrefix_ = s.split.dropped.empty() || s.split.dropped.back() == '/' ? s.split.dropped : s.split.dropped + "/";
    active_ = this;
    const int32_t result = Orvex_DLL_Archive_AddFiles(toUtf16(s.batchPath).c_str(), options_.recursive ? 1 : 0,
                                                      pathMode, options_.password.c_str(), &AddRun::callback);
    active_ = nullptr;
    shownPrefix_.clear();
    leaveFolder(s);
    if (result == ORVEX_ADDFILES_STOPPED) {  // only the callback's answer to Ctrl-C stops a batch
      outcome_.interrupted = true;
      return;
    }
    if (filesDone_ - passedOver_ != before) return;  // some file was found
    progress_.clear();
    const std::string folder = s.baseFolder.empty() ? "." : s.baseFolder;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
      fileError(command_, s.arg, "cannot read the folder '" + quotePath(folder) + "': " + std::strerror(errno));
    } else {
      ::closedir(dir);
      fileError(command_, s.arg, s.folder ? "holds no file (folders themselves are not stored)"
                                          : "no file fits the pattern" +
                                                std::string(options_.recursive ? "" : " (add -r to look below it)"));
    }
    outcome_.failed = true;
  }

  static inline AddRun* active_ = nullptr;

  std::string_view command_;
  const AddOptions& options_;
  FileId archive_;
  FileId replaced_;  // the file the new archive replaces
  Progress progress_;
  bool lines_;
  bool hasRecords_;
  NameWarnings warnings_;
  AddOutcome outcome_;
  std::set<std::u16string> stored_;  // names in the archive, old and new
  std::u16string batchBase_;
  std::string shownPrefix_;  // the folder the current batch runs in, in front of its paths in messages
  int home_ = -1;            // the working folder, to come back to after entering another
  std::optional<std::uint64_t> totalFiles_, totalBytes_;
  std::uint64_t filesDone_ = 0, bytesDone_ = 0, packedBytes_ = 0;
  std::uint64_t skipped_ = 0;     // files of walks that the format cannot hold
  std::uint64_t passedOver_ = 0;  // folders of walks stored under another path
};

}  // namespace

AddOutcome addSources(std::string_view command, const std::string& archivePath,
                      const std::vector<std::string>& sources, const AddOptions& options, bool hasRecords,
                      const std::string& replacing) {
  AddRun run(command, archivePath, options, hasRecords, replacing);
  return run.run(sources);
}

void reportInterrupted(std::string_view command, const std::string& archive, const AddOutcome& outcome,
                       std::string_view fate) {
  reportStopped(command, archive, outcome.filesDone, outcome.totalFiles, fate);
}

std::string keptEntriesText(const AddOutcome& outcome) {
  return "the " + std::to_string(outcome.added) +
         (outcome.added == 1 ? " entry added so far stays" : " entries added so far stay") +
         " in the archive, which was closed properly";
}

}  // namespace orvex::cli
