// tools/orvex/adding.cpp: files, folder trees and patterns into an archive handle. Plain files go
// through orvex_archive_add_file under the name the tool chooses, folders and patterns through
// orvex_archive_add_tree, whose events drive the progress line, the per-file report and the
// warnings, and answer Ctrl-C.
#include "adding.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "name_quoting.h"
#include "orvex/orvex_archive.h"
#include "output_files.h"
#include "passwords.h"
#include "progress.h"
#include "records.h"
#include "stop_signals.h"

namespace orvex::cli {

// The table bounds the values of --names and --threads, so addOptionsFrom converts them without a
// check of its own; a new --names word must be added both here and in its chain of comparisons.
const std::vector<OptionSpec> kAddOptionSpecs =
    withOptions({flagOption("--recursive", 'r'), choiceOption("--names", "path|relative|full|bare"),
                 integerOption("--threads", 0, kMostThreads), textOption("--exclude"), textOption("--files-from", 'T'),
                 flagOption("--null")},
                passwordOptions());

const std::vector<OptionSpec> kReplaceOptionSpecs = {flagOption("--update", 'u'), flagOption("--keep-duplicates")};

const char* const kReplaceHelp =
    "  -u, --update      replace only the entries whose file changed: a file of the size and\n"
    "                    CRC-32 of the archive's entry of its name is left out ('unchanged' with\n"
    "                    -v); the others replace their entries\n"
    "  --keep-duplicates\n"
    "                    add beside the entries of the same name, with a warning, and replace\n"
    "                    nothing (extract keeps the last)\n";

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
    "  --exclude PATTERN leave out the files that PATTERN selects, as a NAME selects entries for\n"
    "                    extract: a name, a shell pattern ('*' any characters, '/' included,\n"
    "                    '?' one, [...] one of a set) or a folder (every file below it),\n"
    "                    matched against the stored name and against the path below the FOLDER\n"
    "                    or DIR (the path as given for a FILE); may be given again\n"
    "  -T, --files-from FILE\n"
    "                    read more SOURCEs from FILE, one a line ('-' standard input); each\n"
    "                    is taken as a SOURCE on the command line is, empty lines left out\n"
    "  --null            the lines of -T are separated by NUL bytes (as find -print0 writes)\n"
    "  -q, --quiet       print nothing but errors and warnings\n"
    "  -v, --verbose     a line per added file also on a terminal, above the progress line\n" +
    passwordHelp(PasswordUse::Scrambling, 20) +
    "When stderr is a terminal a progress line shows the files done (of all of them when\n"
    "one SOURCE is given, as the walk that adds them counts them), the bytes and the file.\n"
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

// Gives nullopt with the exit status in `status` when the options clash or no password comes back.
// The clash of --update and --keep-duplicates is looked for before passwordFrom runs, so a wrong
// command line ends before any password is dealt with.
std::optional<AddOptions> addOptionsFrom(std::string_view command, const ParsedArgs& args, int& status) {
  AddOptions options;
  const std::string names = args.value("--names", "path");  // the parser let only these through
  options.names = names == "full"       ? AddOptions::Names::Full
                  : names == "bare"     ? AddOptions::Names::Bare
                  : names == "relative" ? AddOptions::Names::Relative
                                        : AddOptions::Names::Path;
  // The cast loses nothing, because the option table holds the number between 0 and kMostThreads.
  options.threads = int32_t(args.number("--threads", 0));
  options.recursive = args.has("--recursive");
  options.quiet = args.quiet();
  options.verbose = args.verbose();
  if (args.has("--update") && args.has("--keep-duplicates")) {
    status = usageError(command, "--update and --keep-duplicates exclude each other");
    return std::nullopt;
  }
  // Only "add" replaces without being told to. Another command that passes neither flag keeps the
  // default that AddOptions gives the field.
  if (args.has("--update")) options.existing = AddOptions::Existing::Update;
  else if (args.has("--keep-duplicates")) options.existing = AddOptions::Existing::Keep;
  else if (command == "add") options.existing = AddOptions::Existing::Replace;
  // nameFit compares in UTF-16, so the patterns are converted once here and not again for each
  // file.
  for (const std::string& pattern : args.all("--exclude")) options.excludes.push_back(toUtf16(pattern));
  auto password = passwordFrom(command, args, PasswordUse::Scrambling, status);
  if (!password) return std::nullopt;
  options.password = std::move(*password);
  return options;
}

// The first positional argument is not a SOURCE and is stepped over; the test for an empty list
// keeps the start from passing the end. Sources from the command line come first, then those of
// each -T list in the order given. A returned list is never empty; on nullopt `status` holds the
// exit status.
std::optional<std::vector<std::string>> sourceArguments(std::string_view command, const ParsedArgs& args, int& status) {
  std::vector<std::string> sources(args.positional.begin() + (args.positional.empty() ? 0 : 1), args.positional.end());
  const std::vector<std::string> lists = args.all("--files-from");
  if (args.has("--null") && lists.empty()) {
    status = usageError(command, "--null tells how the lists of -T/--files-from are written; give -T FILE");
    return std::nullopt;
  }
  const char separator = args.has("--null") ? '\0' : '\n';
  bool stdinRead = false;
  for (const std::string& list : lists) {
    if (list == "-" && stdinRead) {
      status = usageError(command, "-T - reads standard input once; give it once");
      return std::nullopt;
    }
    // Any file that reads: a pipe or a process substitution as well as a regular file.
    const bool fromStdin = list == "-";
    stdinRead = stdinRead || fromStdin;
    const int fd = fromStdin ? STDIN_FILENO : ::open(list.c_str(), O_RDONLY | O_CLOEXEC);
    std::string bytes;
    // errno is saved at once, since the close further down may change it. A failed open leaves fd
    // negative, which skips both the read loop and the close and goes straight to the report.
    int readError = fd < 0 ? errno : 0;
    char block[65536];
    while (fd >= 0) {
      const ssize_t n = ::read(fd, block, sizeof block);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        readError = n < 0 ? errno : 0;
        break;
      }
      bytes.append(block, std::size_t(n));
    }
    // Standard input belongs to the process, so only a descriptor opened here is closed.
    if (fd >= 0 && !fromStdin) ::close(fd);
    // One unreadable list ends the whole call, and the sources gathered so far are dropped with
    // it, so that no run starts from part of what was asked for.
    if (readError != 0) {
      fileError(command, list, std::string("cannot read the list of SOURCEs: ") + std::strerror(readError));
      status = kExitFailure;
      return std::nullopt;
    }
    // A last line without a separator counts too, because the position is cut to the size when
    // none is found. With "a\n\nb" the ends are 1, 2 and 4: "a" is taken, the empty line at 2 is
    // passed over, "b" is taken, and the next start, 5, ends the loop.
    for (std::size_t at = 0; at < bytes.size();) {
      const std::size_t end = std::min(bytes.find(separator, at), bytes.size());
      if (end > at) sources.push_back(bytes.substr(at, end - at));
      at = end + 1;
    }
  }
  if (sources.empty()) {
    // Without -T the command line itself is wrong, which is a usage error. With -T the command
    // line was right and the lists were empty, so the status is that of a failed run; the comma
    // operator reports it first and then yields the status.
    status = lists.empty() ? usageError(command, "needs at least one SOURCE")
                           : (error(command, "the lists of -T/--files-from name no SOURCE"), kExitFailure);
    return std::nullopt;
  }
  return sources;
}

namespace {

// ---- Sources -------------------------------------------------------------------------------

// A path as the default naming splits it, as tar does: `dropped` is what the stored name leaves
// out (a leading '/', everything up to the last '..' component, leading '.' components), `kept`
// the rest.
struct PathSplit {
  std::string dropped, kept;
};

// The first loop looks at whole components, so a name such as "..a" is not taken for "..", and the
// last ".." found sets the cut. For "../a/../b.txt" the cut moves to 2 and then to 7, and the
// second loop steps over the '/' to 8: dropped is "../a/../", kept is "b.txt". The two parts
// joined always give the path back.
PathSplit splitLeading(const std::string& path) {
  std::size_t cut = 0;
  for (std::size_t i = 0; i < path.size();) {
    const std::size_t end = std::min(path.find('/', i), path.size());
    if (path.compare(i, end - i, "..") == 0) cut = end;
    i = end + 1;
  }
  // Takes off any mix of slashes and "." components at the cut, so "/usr/include" keeps
  // "usr/include" and ".//src" keeps "src". A dot-file such as ".profile" stays whole, as its dot
  // is followed by neither a '/' nor the end. The path "." keeps nothing, which addTree relies on
  // for its prefix.
  while (cut < path.size()) {
    if (path[cut] == '/') ++cut;
    else if (path.compare(cut, 2, "./") == 0) cut += 2;
    else if (cut + 1 == path.size() && path[cut] == '.') ++cut;
    else break;
  }
  return {path.substr(0, cut), path.substr(cut)};
}

// A command-line argument sorted: a plain file, or a tree (a FOLDER, or DIR/PATTERN) for the
// library's tree add.
struct Source {
  std::string arg;        // as the user gave it
  bool tree = false;
  bool folder = false;    // tree: a FOLDER argument ('*.*')
  std::string treeFolder; // tree: the folder to walk, as given ("" for the working folder)
  std::string pattern;    // tree: the name pattern
};

bool hasWildcard(std::string_view name) { return name.find_first_of("*?|") != std::string_view::npos; }

// What exists on disk goes before how the argument looks: a folder is a tree even when its name
// holds a '*', and a regular file with such a name is added as that one file. Links are followed
// by stat. A missing path without wildcards stays a plain file, so that addFile reports the
// failure.
Source classify(const std::string& arg) {
  Source s;
  s.arg = arg;
  struct stat st {};
  const bool exists = ::stat(arg.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    s.tree = s.folder = true;
    s.treeFolder = arg;
    s.pattern = "*.*";
    return s;
  }
  const auto slash = arg.rfind('/');
  const std::string_view last = slash == std::string::npos ? std::string_view(arg) : std::string_view(arg).substr(slash + 1);
  if ((!exists || !S_ISREG(st.st_mode)) && hasWildcard(last)) {
    s.tree = true;
    s.treeFolder = slash == std::string::npos ? std::string() : arg.substr(0, slash + 1);
    s.pattern = std::string(last);
  }
  return s;
}

// The library's message for a failure about `path`, without the "'path': " in front of it.
std::string causeAbout(const char* message, const std::string& path) {
  // A null message becomes an empty one. The path is taken off because fileError is given it
  // again, and it would otherwise stand twice in the line.
  const std::string m = message ? message : "";
  const std::string front = "'" + path + "': ";
  return m.compare(0, front.size(), front) == 0 ? m.substr(front.size()) : m;
}

// The file that the new archive replaces (create and sfx), or nothing.
bool isReplaced(const std::string& path, const struct stat* replaced) {
  // Device and inode are compared, not the text of the path, so the archive is recognised through
  // a link or another spelling too. A path that stat cannot read counts as a different file, and
  // the add itself then reports it.
  struct stat st {};
  return replaced && ::stat(path.c_str(), &st) == 0 && st.st_dev == replaced->st_dev && st.st_ino == replaced->st_ino;
}

// Warnings about stored names, the first few of each kind in full, then only counted, so that a
// tree of thousands of files does not bury its errors.
class NameWarnings {
 public:
  // kKinds is the number of kinds and sizes the arrays, so it must stay last; a new kind also
  // needs its words in summarize, in the same position.
  enum Kind { Duplicate, Unsafe, kKinds };
  explicit NameWarnings(std::string_view command) : command_(command) {}

  void warn(Kind kind, const std::string& file, const std::string& text) {
    // The count goes on after the third warning has been printed: with five of a kind, three
    // appear in full and summarize tells of 2 more.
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
  // The members are set in the order of their declaration, and lines_ asks progress_, so progress_
  // must stay declared before it. Each added file gets its own line unless a progress line runs
  // and stdout is a terminal; -v brings the lines back, and -q turns them off in every case.
  AddRun(std::string_view command, orvex_archive* archive, const AddOptions& options, const struct stat* replaced)
      : command_(command),
        archive_(archive),
        options_(options),
        password_(toUtf8(options.password)),
        replacedFile_(replaced),
        progress_(!options.quiet),
        lines_(!options.quiet && (options.verbose || !(progress_.enabled() && ::isatty(STDOUT_FILENO) == 1))),
        warnings_(command) {
    // Replacing, the library finds the older entries of each name itself.
    if (options.existing == AddOptions::Existing::Keep) collectExistingNames();
  }
  AddRun(const AddRun&) = delete;
  AddRun& operator=(const AddRun&) = delete;

  // Every source in turn, until the end or Ctrl-C.
  AddOutcome run(const std::vector<std::string>& args) {
    catchStopSignals();
    std::vector<Source> sources;
    // Every argument is sorted before the first one is added, since the number of sources decides
    // whether a total can be shown.
    for (const auto& arg : args) sources.push_back(classify(arg));
    // One source: its count is the whole run's, from the tree add's first event.
    single_ = sources.size() == 1;
    // A single plain file is the whole run. With several sources the total stays empty, because
    // the count of one tree would not be that of the run, and the progress line then shows no
    // percentage.
    if (single_ && !sources[0].tree) totalFiles_ = 1;
    for (std::size_t i = 0; i < sources.size() && !outcome_.interrupted; ++i) {
      // Answers a signal that came while a plain file was being added; a stop inside a tree comes
      // back through addTree, which sets the same field.
      if (gStopRequested) {
        outcome_.interrupted = true;
        break;
      }
      if (sources[i].tree) addTree(sources[i]);
      else addFile(sources[i]);
    }
    progress_.clear();
    warnings_.summarize();
    if (skipped_ > 0)
      error(command_, "warning: skipped " + std::to_string(skipped_) + (skipped_ == 1 ? " file" : " files") +
                          " the format cannot hold");
    outcome_.filesDone = filesDone_;
    outcome_.totalFiles = totalFiles_;
    // The closing sum stands in for the per-file lines, so a run prints one or the other. After a
    // stop it is left out, as reportInterrupted then gives the counts.
    if (!lines_ && !options_.quiet && !outcome_.interrupted) {
      std::string more;
      if (replaced_ > 0) more += ", " + std::to_string(replaced_) + " replaced";
      if (unchanged_ > 0) more += ", " + std::to_string(unchanged_) + " unchanged left out";
      std::printf("added %zu %s: %s -> %s (%s)%s\n", outcome_.added, outcome_.added == 1 ? "file" : "files",
                  humanSize(bytesDone_).c_str(), humanSize(packedBytes_).c_str(),
                  ratioText(bytesDone_, packedBytes_).c_str(), more.c_str());
    }
    return outcome_;
  }

 private:
  // The names the archive holds, for the warning about a name added twice.
  void collectExistingNames() {
    // Walks the handle to its end before anything is added. The names are converted just as
    // added() converts them, so that equal names compare equal in the set.
    orvex_entry e{};
    while (orvex_archive_next(archive_, &e) == ORVEX_OK) stored_.insert(toUtf16({e.name, e.name_length}));
  }

  void showProgress(const std::string& file) {
    if (!progress_.enabled()) return;
    std::string status;
    if (totalFiles_) {
      // The walk can meet more files than were counted at its start, so the number shown is held
      // at the total.
      const std::uint64_t done = std::min<std::uint64_t>(filesDone_, *totalFiles_);
      // Bytes measure the work better than files do, so files count only when the total of bytes
      // is 0, and a total of no files shows as 100. With 300 of 1200 bytes done, percent is 25 and
      // two of the ten places are filled: "25% [##........]".
      const std::uint64_t percent =
          totalBytes_ > 0 ? std::min<std::uint64_t>(100, bytesDone_ * 100 / totalBytes_)
                          : (*totalFiles_ > 0 ? done * 100 / *totalFiles_ : 100);
      constexpr std::size_t kWidth = 10;
      // percent is at most 100 on each way above, so filled is at most kWidth and the subtraction
      // for the dots cannot wrap around.
      const std::size_t filled = std::size_t(percent * kWidth / 100);
      status.append(std::to_string(percent)).append("% [").append(filled, '#').append(kWidth - filled, '.');
      status.append("] ").append(std::to_string(done)).append("/").append(std::to_string(*totalFiles_));
      status.append(" files ").append(humanSize(bytesDone_));
    } else {
      status = std::to_string(filesDone_) + " files " + humanSize(bytesDone_);
    }
    progress_.show(status, quotePath(file));
  }

  // The name a FILE argument is stored under.
  std::string fileName(const std::string& arg) const {
    const auto bare = [&] {
      const auto cut = arg.rfind('/');
      return cut == std::string::npos ? arg : arg.substr(cut + 1);
    };
    // For "../in/a.txt", Path gives "in/a.txt", Full and Relative keep the argument as it is, and
    // Bare gives "a.txt". For "/in/a.txt", Path gives "in/a.txt", and Relative falls back to
    // "a.txt", since no folder is given that the path could be relative to.
    switch (options_.names) {
      case AddOptions::Names::Path: return splitLeading(arg).kept;
      case AddOptions::Names::Full: return arg;
      case AddOptions::Names::Relative: return !arg.empty() && arg.front() == '/' ? bare() : arg;
      case AddOptions::Names::Bare: break;
    }
    return bare();
  }

  // Whether --exclude leaves out the file stored as `stored` and found as `found` (its path below
  // the FOLDER or DIR, or a FILE as given).
  bool excluded(std::string_view stored, std::string_view found) const {
    // The stored name and the path found can differ, under --names bare for one, and a pattern
    // that fits either leaves the file out. An empty side is not tried, so a pattern cannot select
    // a file by a name it does not have.
    if (options_.excludes.empty()) return false;
    Entry byName, byPath;
    byName.name = toUtf16(stored);
    byPath.name = toUtf16(found);
    for (const std::u16string& pattern : options_.excludes)
      if ((!stored.empty() && nameFit(pattern, byName) != NameFit::None) ||
          (!found.empty() && nameFit(pattern, byPath) != NameFit::None))
        return true;
    return false;
  }

  // "replaced NAME" or "unchanged NAME" with -v, above the progress line.
  void told(const char* what, std::u16string_view name) {
    // Needs -v and gives way to -q. The progress line is cleared first, since both may share one
    // terminal.
    if (!options_.verbose || options_.quiet) return;
    progress_.clear();
    std::printf("%s %s\n", what, quoteName(name).c_str());
    std::fflush(stdout);
  }

  void unchanged(std::string_view stored) {
    ++unchanged_;
    told("unchanged", toUtf16(stored));
  }

  // After each add that went in: the record as written, counted and reported, with the older
  // entries of its name that the add replaced, or kept beside it.
  void added(const std::string& shown, const orvex_entry& e, std::uint64_t replaced = 0, std::uint64_t kept = 0) {
    // Runs only after a record went in, so the byte sums leave out failed, excluded and unchanged
    // files, and the ratio at the end is that of the added ones alone.
    ++outcome_.added;
    bytesDone_ += e.original_size;
    packedBytes_ += e.payload_size;
    const std::u16string name = toUtf16({e.name, e.name_length});
    if (replaced > 0) {
      ++replaced_;
      told("replaced", name);
    }
    // With Keep the set answers: insert fails for a name that was in the archive at the start or
    // was added earlier in this run, and otherwise notes the name for later files. In the other
    // modes the set is not filled, and the library's count of entries it left beside the new one
    // decides.
    const bool duplicate = options_.existing == AddOptions::Existing::Keep ? !stored_.insert(name).second : kept > 0;
    std::string unsafeWhy;
    // The same check of the name that extract's refusal goes by, made now so that the user hears
    // of it while the files can still be added under other names. It is a warning only: the entry
    // stays in.
    const bool unsafe = !safeRelativePath(name, unsafeWhy);
    if (duplicate || unsafe) progress_.clear();
    if (duplicate)
      warnings_.warn(NameWarnings::Duplicate, shown,
                     "the archive already holds an entry named '" + quoteName(name) + "'; extract keeps the last" +
                         (kept > 0 ? " (a self-extracting archive's entries are never deleted, so it stays)" : ""));
    if (unsafe) warnings_.warn(NameWarnings::Unsafe, shown, "extract will refuse it: " + unsafeWhy);
    if (lines_) {
      progress_.clear();
      std::printf("%s\t%llu\t%llu\t%s\t%s\n", quoteName(name).c_str(), static_cast<unsigned long long>(e.original_size),
                  static_cast<unsigned long long>(e.payload_size), ratioText(e.original_size, e.payload_size).c_str(),
                  (e.flags & ORVEX_ENTRY_COMPRESSED) ? "packed" : "stored");
      std::fflush(stdout);  // a reader of a pipe sees each file as it is done
    }
  }

  // Records the failure and returns, so the run goes on with the next file or source; callers
  // return its call to leave early.
  void failed(const std::string& shown, const std::string& why) {
    progress_.clear();
    fileError(command_, shown, why);
    outcome_.failed = true;
  }

  // The file is counted as done before any check, so each way out leaves the progress right. The
  // exclusion comes first, so that an excluded file causes no failure. Naming the archive itself
  // is a failure here, as the user asked for that file, while a tree that merely meets it passes
  // it over.
  void addFile(const Source& s) {
    ++filesDone_;
    const std::string name = fileName(s.arg);
    if (excluded(name, s.arg)) return;
    if (isReplaced(s.arg, replacedFile_)) return failed(s.arg, "is the archive itself");
    showProgress(s.arg);
    // Extraction reads a '\' as a folder separator (safeRelativePath), so such a name would come
    // back as another file; the tree add refuses it the same way.
    if (name.find('\\') != std::string::npos)
      return failed(s.arg, "refused: its name holds '\\', which the library reads as a folder separator");
    orvex_add_report report{};
    const orvex_result r =
        orvex_archive_add_file_as(archive_, s.arg.c_str(), name.c_str(), password_.c_str(), addFlags(), &report);
    // The answer to ORVEX_ADD_UPDATE for a file whose entry already matches; it is neither an add
    // nor a failure, so it is taken out before the test for errors.
    if (r == ORVEX_UNCHANGED) return unchanged(name);
    if (r != ORVEX_OK) {
      const std::string cause = causeAbout(orvex_archive_last_error(archive_), s.arg);
      return failed(s.arg, (r == ORVEX_NAME_REFUSED ? "refused: " + cause : cause) + codeText(r));
    }
    // The report holds only the counts of older entries, so the sizes, flags and name shown are
    // read back from the record just written.
    orvex_entry e{};
    if (orvex_archive_last_added(archive_, &e) != ORVEX_OK) return failed(s.arg, "added, but its record cannot be read back");
    added(s.arg, e, report.replaced, report.kept);
  }

  // addTree builds the same choice from the ORVEX_TREE flags, so a new mode must be added in both
  // places. Keep gives 0: a plain add beside what is there.
  unsigned addFlags() const {
    switch (options_.existing) {
      case AddOptions::Existing::Replace: return ORVEX_ADD_REPLACE;
      case AddOptions::Existing::Update: return ORVEX_ADD_UPDATE;
      case AddOptions::Existing::Keep: break;
    }
    return 0;
  }

  // The tree add's events: the progress line, the per-file report, the notes, and Ctrl-C.
  static orvex_tree_answer event(const orvex_tree_event* e, void* user) {
    // The bridge from the C callback to the object: `user` is the pointer that addTree passed, and
    // the AddRun must not move during the call.
    return static_cast<AddRun*>(user)->onEvent(*e);
  }

  // Keeps two counts for each file: filesDone_ for the progress line and found_ for addTree's
  // question whether the tree held anything. A BEFORE event that lets the file go on counts
  // nothing, because its AFTER event will; one that skips it counts at once.
  orvex_tree_answer onEvent(const orvex_tree_event& e) {
    const std::string shown = e.path;
    // Taken from the first event, of whatever kind, and before the exclusion test, so that the
    // total is known even when the first file is left out.
    if (single_ && !totalFiles_) {
      totalFiles_ = e.total_files;
      totalBytes_ = e.total_bytes;
    }
    if (excluded(e.stored_name ? e.stored_name : "", e.relative)) {
      // Left out as if the walk had not met it: no note, no failure, never read.
      ++filesDone_;
      // Counted as found, so a tree whose files are all excluded does not fail as holding none.
      ++found_;
      return e.kind == ORVEX_TREE_BEFORE ? ORVEX_TREE_SKIP : ORVEX_TREE_GO_ON;
    }
    switch (e.kind) {
      case ORVEX_TREE_BEFORE:
        if (isReplaced(shown, replacedFile_)) {
          ++filesDone_;
          ++found_;
          passedOver(shown, "it is the archive itself");
          return ORVEX_TREE_SKIP;
        }
        showProgress(shown);
        break;
      case ORVEX_TREE_AFTER:
        ++filesDone_;
        ++found_;
        if (e.result != ORVEX_OK) failed(shown, std::string(e.message) + codeText(e.result));
        else if (!e.entry) failed(shown, "added, but its record cannot be read back");
        else added(shown, *e.entry, e.replaced, e.kept);
        showProgress(shown);
        break;
      case ORVEX_TREE_NOTE:
        ++filesDone_;
        switch (e.note) {
          case ORVEX_TREE_NOTE_ARCHIVE:
            ++found_;
            passedOver(shown, e.message);
            break;
          // found_ stays as it is, because this tells of a folder and not of a file: a tree with
          // nothing else in it is still reported as holding no file.
          case ORVEX_TREE_NOTE_NOT_FOLLOWED:
            passedOver(shown, e.message);
            break;
          case ORVEX_TREE_NOTE_UNCHANGED:
            ++found_;
            unchanged(e.stored_name ? e.stored_name : "");
            break;
          // A warning, printed even with -q, that does not mark the run as failed. As found_
          // grows, a folder holding nothing but empty files passes too; skipped_ feeds the count
          // at the end of the run.
          case ORVEX_TREE_NOTE_CANNOT_HOLD:
            ++found_;
            progress_.clear();
            fileError(command_, shown, std::string("warning: skipped: ") + e.message);
            ++skipped_;
            break;
          // Any other note means that a file or folder was met but could not be taken, so the run
          // fails while the walk goes on.
          default:
            ++found_;
            failed(shown, std::string(e.message) + codeText(e.result));
            break;
        }
        break;
    }
    // Read after the event has been handled, so a file just added is counted and reported before
    // the walk stops. On a BEFORE event the stop comes before that file is added.
    return gStopRequested ? ORVEX_TREE_STOP : ORVEX_TREE_GO_ON;
  }

  // A folder stored under another path, or the archive itself: told unless -q, and no failure.
  void passedOver(const std::string& shown, const std::string& why) {
    if (options_.quiet) return;
    progress_.clear();
    fileError(command_, shown, "skipped: " + why);
  }

  void addTree(const Source& s) {
    orvex_tree_options o;
    // Sets every option to its default first, so the fields not assigned below hold defined
    // values.
    orvex_tree_options_init(&o);
    o.flags = (options_.recursive ? ORVEX_TREE_RECURSIVE : 0u) |
              (options_.existing == AddOptions::Existing::Replace  ? ORVEX_TREE_REPLACE
               : options_.existing == AddOptions::Existing::Update ? ORVEX_TREE_UPDATE
                                                                   : 0u);
    o.password = password_.c_str();
    o.threads = options_.threads;
    // Declared outside the switch because o.name_prefix points into it, and it must live until the
    // tree add returns.
    std::string prefix;
    switch (options_.names) {
      case AddOptions::Names::Path:
        // The folder's path as given, less what tar leaves out, in front of the path below it.
        prefix = splitLeading(s.treeFolder).kept;
        // "src" becomes "src/", so that "sub/a.txt" is stored as "src/sub/a.txt". For "." nothing
        // was kept and the prefix stays empty; a slash there would make each name absolute, which
        // extract refuses.
        if (!prefix.empty() && prefix.back() != '/') prefix += '/';
        o.names = ORVEX_TREE_NAMES_RELATIVE;
        break;
      case AddOptions::Names::Full: o.names = ORVEX_TREE_NAMES_FULL; break;
      case AddOptions::Names::Relative: o.names = ORVEX_TREE_NAMES_RELATIVE; break;
      case AddOptions::Names::Bare: o.names = ORVEX_TREE_NAMES_BARE; break;
    }
    o.name_prefix = prefix.c_str();
    // Starts again for each tree, or files of an earlier source would hide that this one found
    // none.
    found_ = 0;
    orvex_tree_counts counts{};
    const orvex_result r =
        orvex_archive_add_tree(archive_, s.treeFolder.c_str(), s.pattern.c_str(), &o, &AddRun::event, this, &counts);
    if (r == ORVEX_STOPPED) {  // only the callback's answer to Ctrl-C stops a tree
      outcome_.interrupted = true;
      return;
    }
    // An empty folder means the working folder; "." gives the message something to name, and is
    // also the path that causeAbout looks for.
    const std::string folder = s.treeFolder.empty() ? "." : s.treeFolder;
    if (r != ORVEX_OK) {
      return failed(s.arg, "cannot read the folder '" + quotePath(folder) +
                               "': " + causeAbout(orvex_archive_last_error(archive_), folder));
    }
    // Found, not added: a tree whose files were all unchanged, skipped or failed has been reported
    // file by file and needs no message of its own.
    if (found_ > 0) return;  // some file was found
    failed(s.arg, s.folder ? "holds no file (folders themselves are not stored)"
                           : "no file fits the pattern" + std::string(options_.recursive ? "" : " (add -r to look below it)"));
  }

  std::string_view command_;
  orvex_archive* archive_;
  // A reference, so the caller's options must outlive the run.
  const AddOptions& options_;
  // The UTF-8 form of the password, kept here because the library calls take a pointer into it.
  const std::string password_;
  const struct stat* replacedFile_;
  Progress progress_;
  bool lines_;
  NameWarnings warnings_;
  AddOutcome outcome_;
  // Filled only when existing is Keep.
  std::set<std::u16string> stored_;  // names in the archive, old and new
  bool single_ = false;              // one SOURCE: the tree add's count is the run's
  // Empty while no total is known; showProgress and the report of a stop then give the number done
  // alone.
  std::optional<std::uint64_t> totalFiles_;
  std::uint64_t totalBytes_ = 0;
  // filesDone_ counts every file dealt with, whatever became of it, while the two byte sums count
  // added files only.
  std::uint64_t filesDone_ = 0, bytesDone_ = 0, packedBytes_ = 0;
  std::uint64_t found_ = 0;    // files the current tree found (folders stored elsewhere left out)
  std::uint64_t skipped_ = 0;  // files of walks that the format cannot hold
  std::uint64_t replaced_ = 0, unchanged_ = 0;  // adds that replaced entries; files left out by -u
};

}  // namespace

// The outcome carries both failure and interruption, and neither closes or removes the archive:
// what becomes of it is left to the caller, which also words it for reportInterrupted. `replaced`
// may be null when no existing file is being replaced.
AddOutcome addSources(std::string_view command, orvex_archive* archive, const std::vector<std::string>& sources,
                      const AddOptions& options, const struct stat* replaced) {
  AddRun run(command, archive, options, replaced);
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
