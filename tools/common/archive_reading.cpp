// tools/common/archive_reading.cpp: list, test and extract over the open archive file.
#include "archive_reading.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "cli.h"
#include "name_quoting.h"
#include "output_files.h"
#include "passwords.h"
#include "progress.h"
#include "records.h"
#include "stop_signals.h"
#include "unique_fd.h"

namespace orvex::cli {

ArchiveInput::~ArchiveInput() { orvex_archive_close(handle_); }

namespace {

constexpr const char* kInUse = "in use: another program holds it locked (an add or a compaction in progress?); try again later";

// The cause of a refused open in the tool's words: the library's message without the path it
// starts with, which the tool's own message names already.
std::string openCause(orvex_result result, const std::string& path) {
  if (result == ORVEX_NOT_FOUND) return "no such file";
  if (result == ORVEX_IN_USE) return kInUse;
  std::string message = orvex_archive_last_error(nullptr);
  const std::string quoted = "'" + path + "': ";
  if (message.compare(0, quoted.size(), quoted) == 0) message.erase(0, quoted.size());
  return message.empty() ? orvex_result_text(result) : message;
}

}  // namespace

bool ArchiveInput::open(std::string_view command, const std::string& path) {
  path_ = path;
  const bool standardInput = path == "-";
  if (standardInput && ::isatty(STDIN_FILENO) == 1) {
    fileError(command, "(standard input)", "is a terminal, which an archive does not come from; redirect a file or a pipe");
    return false;
  }
  // What kind of file it is decides who reads it: the library opens a regular file by its path
  // (and tells why it refuses it), the tool reads anything else to its end.
  struct stat st {};
  if ((standardInput ? ::fstat(STDIN_FILENO, &st) : ::stat(path.c_str(), &st)) != 0) {
    fileError(command, path, errno == ENOENT ? "no such file" : std::strerror(errno));
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    fileError(command, path, "is a directory, not an archive");
    return false;
  }
  if (S_ISREG(st.st_mode) && !standardInput) {
    regularFile_ = true;
    if (st.st_size == 0) return true;  // an archive without entries
    const orvex_result r = orvex_archive_open(path.c_str(), ORVEX_ARCHIVE_READ, &handle_);
    if (r == ORVEX_OK) return true;
    fileError(command, path, openCause(r, path));
    return false;
  }
  const int fd = standardInput ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    fileError(command, path, std::strerror(errno));
    return false;
  }
  // Standard input, a pipe, a terminal, a device: read to its end.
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
    if (bytes_.size() + std::size_t(n) > ORVEX_ARCHIVE_MAX_IMAGE) {
      fileError(command, path, "too large: an archive read into memory must be smaller than 2 GiB");
      if (!standardInput) ::close(fd);
      return false;
    }
    bytes_.insert(bytes_.end(), chunk, chunk + n);
  }
  if (!standardInput) ::close(fd);
  if (bytes_.empty()) return true;  // an archive without entries
  return openImage(command, path);
}

// A plain archive, or else the records behind the image's marker.
bool ArchiveInput::openImage(std::string_view command, const std::string& path) {
  const orvex_result r = orvex_archive_open_memory(bytes_.data(), bytes_.size(), ORVEX_ARCHIVE_READ, &handle_);
  if (r != ORVEX_OK) {
    fileError(command, path, openCause(r, path));
    return false;
  }
  return true;
}

void ArchiveInput::adopt(orvex_archive* handle, const std::string& path, unsigned flags) {
  orvex_archive_close(handle_);
  handle_ = handle;
  path_ = path;
  flags_ = flags;
  regularFile_ = true;
}

orvex_archive* ArchiveInput::openAnother(std::string& why) const {
  orvex_archive* another = nullptr;
  const orvex_result r = bytes_.empty()
                             ? orvex_archive_open(path_.c_str(), flags_, &another)
                             : orvex_archive_open_memory(bytes_.data(), bytes_.size(), ORVEX_ARCHIVE_READ, &another);
  if (r != ORVEX_OK) why = "cannot open it again for another thread: " + openCause(r, path_);
  return another;
}

RestoredEntry::RestoredEntry(RestoredEntry&& other) noexcept
    : block_(std::exchange(other.block_, nullptr)), size_(std::exchange(other.size_, 0)) {}

RestoredEntry& RestoredEntry::operator=(RestoredEntry&& other) noexcept {
  if (this != &other) {
    orvex_free(block_);
    block_ = std::exchange(other.block_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

RestoredEntry::~RestoredEntry() { orvex_free(block_); }

std::optional<RestoredEntry> restoreCurrent(orvex_archive* archive, const Entry& e, const std::u16string& password,
                                            std::string& why, orvex_result* result) {
  if (result) *result = ORVEX_INVALID_ARGUMENT;
  if (e.originalSize <= 0) {
    why = "the record gives an invalid original size of " + std::to_string(e.originalSize);
    return std::nullopt;
  }
  if (e.scrambled() && password.empty()) {
    why = "the entry is scrambled with a password; give it with --password";
    return std::nullopt;
  }
  const std::string key = e.scrambled() ? toUtf8(password) : std::string();
  void* block = nullptr;
  std::size_t size = 0;
  const orvex_result r = orvex_archive_read_entry_alloc(archive, &block, &size, key.c_str(), 0);
  if (result) *result = r;
  if (r == ORVEX_OK) return RestoredEntry(block, size);
  // The message names the archive and the record's offset, then the cause: the entry's name
  // goes in front of it instead.
  why = orvex_archive_last_error(archive);
  static constexpr std::string_view kAt = ": the entry at offset ";
  if (const auto at = why.find(kAt); at != std::string::npos) {
    if (const auto cause = why.find(": ", at + kAt.size()); cause != std::string::npos) why.erase(0, cause + 2);
  }
  if (why.empty()) why = orvex_result_text(r);
  return std::nullopt;
}

ReadPassword readPassword(const ArchiveInput& input, const std::u16string& given) {
  ReadPassword pw;
  pw.password = pw.given = given;
  pw.mayAsk = given.empty() && !input.fromStandardInput() && ::isatty(STDIN_FILENO) == 1 &&
              ::isatty(STDERR_FILENO) == 1;
  return pw;
}

std::optional<RestoredEntry> restoreAsking(std::string_view command, orvex_archive* archive, const Entry& e,
                                           ReadPassword& pw, std::string& why) {
  if (e.scrambled() && pw.password.empty() && pw.mayAsk && !pw.asked) {
    pw.asked = true;
    for (int tries = 0; tries < 3; ++tries) {
      const auto typed = askEntryPassword(command, messageName(e.name));
      if (!typed) break;
      orvex_result r = ORVEX_OK;
      auto bytes = restoreCurrent(archive, e, *typed, why, &r);
      if (r != ORVEX_BAD_PASSWORD) {
        pw.password = *typed;
        return bytes;
      }
      if (tries < 2) error(command, "wrong password for " + messageName(e.name) + "; try again");
    }
    return std::nullopt;  // `why` says what the last try found, or no password was typed
  }
  return restoreCurrent(archive, e, pw.password, why);
}

std::size_t readerThreads(std::int64_t wanted, std::size_t jobs) {
  // The processors this process may run on (taskset and cpusets narrow them), else all of them.
  cpu_set_t set;
  CPU_ZERO(&set);
  const int allowed = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
  const std::size_t processors = allowed > 0 ? std::size_t(allowed) : std::max(1u, std::thread::hardware_concurrency());
  std::size_t n = wanted > 0 ? std::size_t(wanted) : processors;
  // Under an address-space limit (ulimit -v) the default takes one thread per 256 MiB of it: each
  // worker reserves a stack and holds entries ahead, and a reader that fits on one thread must
  // not fail for lack of memory because the machine has many processors.
  struct rlimit space {};
  if (wanted <= 0 && ::getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY)
    n = std::min<std::size_t>(n, std::max<std::size_t>(1, std::size_t(space.rlim_cur >> 28)));
  n = std::min({n, processors * 4, std::max<std::size_t>(jobs, 1)});
  return std::max<std::size_t>(n, 1);
}

namespace {

// Whether restoring a scrambled entry again could come out otherwise than with the password the
// command started with: the terminal may be asked, or has given another.
bool mayHelp(const ReadPassword& pw) { return (pw.mayAsk && !pw.asked) || pw.password != pw.given; }

// Restores chosen entries on worker threads, each with a read handle of its own over the same
// archive, ahead of the one thread that reports (and writes) them in archive order. Workers take
// the next job as they come free, so a large entry holds up only its own thread; they stay at
// most 32 jobs per thread and 256 MiB of restored bytes ahead of the reader (always one: the
// next it waits for), which rides over a slow write without holding the archive in memory.
class AheadRestorer {
 public:
  struct Job {
    std::size_t ordinal;  // its place in the walk
    std::int64_t offset;  // where its record starts, to know it again
    std::uint64_t size;   // its original size
    bool scrambled;
  };
  struct Done {
    std::optional<RestoredEntry> bytes;
    std::string why;
    bool again = false;  // it failed for the worker's sake (memory, its handle): the reader retries
  };

  AheadRestorer(const ArchiveInput& input, std::vector<Job> jobs, const std::u16string& password, std::size_t threads)
      : input_(input), jobs_(std::move(jobs)), password_(password), done_(jobs_.size()), ready_(jobs_.size(), false) {
    window_ = threads * 32;
    // A thread the system cannot give means a cap on memory or processes: then none work, and
    // the reader restores every entry itself, as on one thread.
    try {
      for (std::size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      stop();
    }
  }
  // Whether any worker runs; without one the reader restores every entry itself.
  bool working() const { return !workers_.empty(); }
  AheadRestorer(const AheadRestorer&) = delete;
  AheadRestorer& operator=(const AheadRestorer&) = delete;
  ~AheadRestorer() { stop(); }

  std::size_t size() const { return jobs_.size(); }

  // The result of job k, in order: each k once, counting up from 0.
  Done take(std::size_t k) {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_cv_.wait(lock, [&] { return ready_[k]; });
    Done d = std::move(done_[k]);
    held_ -= jobs_[k].size;
    taken_ = k + 1;
    lock.unlock();
    wake_.notify_all();
    return d;
  }

 private:
  static constexpr std::uint64_t kBudget = std::uint64_t(256) << 20;  // restored bytes held ahead

  void stop() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : workers_) t.join();
    workers_.clear();
  }

  void work() {
    // The stop signals go to the reporting thread, which answers them at its safe points.
    sigset_t stops;
    sigemptyset(&stops);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, sig);
    ::pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    std::string why;
    orvex_archive* handle = input_.openAnother(why);
    std::size_t at = 0;  // entries this handle has stepped over
    bool walked = false;
    Entry e;
    while (true) {
      std::size_t k;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] {
          return stopping_ || next_ >= jobs_.size() ||
                 (next_ < taken_ + window_ && (next_ == taken_ || held_ + jobs_[next_].size <= kBudget));
        });
        if (stopping_ || next_ >= jobs_.size()) break;
        k = next_++;
        held_ += jobs_[k].size;
      }
      Done d;
      if (!handle) {
        d.why = why;
        d.again = true;
      } else {
        // Forward to the job's entry: jobs are taken in walk order, so never back.
        bool there = walked && at == jobs_[k].ordinal + 1;
        while (!there && at <= jobs_[k].ordinal) {
          if (nextEntry("", handle, e, true) != Step::Entry) break;
          walked = true;
          there = at++ == jobs_[k].ordinal;
        }
        orvex_result r = ORVEX_OK;
        if (!there || e.offset != jobs_[k].offset) d.again = true;
        else d.bytes = restoreCurrent(handle, e, password_, d.why, &r);
        d.again = d.again || r == ORVEX_NO_MEMORY;
      }
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        done_[k] = std::move(d);
        ready_[k] = true;
      }
      ready_cv_.notify_all();
    }
    orvex_archive_close(handle);
  }

  const ArchiveInput& input_;
  const std::vector<Job> jobs_;
  const std::u16string password_;
  std::vector<Done> done_;
  std::vector<bool> ready_;
  std::size_t window_ = 2;
  std::size_t next_ = 0;   // the next job to take
  std::size_t taken_ = 0;  // the jobs handed over
  std::uint64_t held_ = 0; // original bytes of the jobs taken by workers and not handed over
  bool stopping_ = false;
  std::mutex mutex_;
  std::condition_variable wake_, ready_cv_;
  std::vector<std::thread> workers_;
};

}  // namespace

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

int listRecords(orvex_archive* archive, bool tsv, bool rowsOnly, NameSelection* selection) {
  if (selection) selection->prepare(archive);
  std::uint64_t totalOriginal = 0, totalPacked = 0;
  std::size_t entries = 0, deleted = 0;
  // The aligned table puts the name last, where its length bends no other column.
  ListTable table(rowsOnly);
  bool unreported = false;
  for (Entry e;;) {
    const Step step = nextEntry("list", archive, e);
    if (step != Step::Entry) {
      unreported = step == Step::Failed;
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

int listJson(orvex_archive* archive, NameSelection* selection) {
  if (selection) selection->prepare(archive);
  std::fputs("{\"entries\": [", stdout);
  std::uint64_t totalOriginal = 0, totalPacked = 0;
  std::size_t count = 0, deleted = 0;
  bool unreported = false;
  for (Entry e;;) {
    const Step step = nextEntry("list", archive, e);
    if (step != Step::Entry) {
      unreported = step == Step::Failed;
      break;
    }
    if (selection && !selection->selects(e)) continue;
    const auto original = std::uint64_t(std::max(e.originalSize, 0));
    const auto packed = std::uint64_t(std::max(e.payloadSize, 0));
    char numbers[320];
    std::snprintf(numbers, sizeof numbers,
                  "\"original_size\": %d, \"packed_size\": %d, \"ratio\": %s, \"method\": \"%s\", "
                  "\"password\": %s, \"deleted\": %s, \"attributes\": %u, \"original_crc32\": \"%s\", "
                  "\"payload_crc32\": \"%s\", \"flags\": %u, \"offset\": %s",
                  e.originalSize, e.payloadSize,
                  original ? (std::to_string(double(packed) / double(original))).c_str() : "null",
                  e.packed() ? "packed" : "stored", e.scrambled() ? "true" : "false", e.deleted() ? "true" : "false",
                  e.attributes, hex8(e.originalCrc).c_str(), hex8(e.payloadCrc).c_str(), e.flags,
                  e.offset >= 0 ? std::to_string(e.offset).c_str() : "null");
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

int testRecords(std::string_view command, const ArchiveInput& input, const std::string& archive,
                const std::u16string& password, bool withDeleted, Verbosity verbosity, NameSelection* selection,
                std::int64_t threads) {
  orvex_archive* handle = input.handle();
  if (selection) selection->prepare(handle);
  auto tests = [&](const Entry& e) { return !e.deleted() || withDeleted; };
  // With more than one thread: the entries to test, found by a walk first, go to the workers.
  std::optional<AheadRestorer> ahead;
  if (threads != 1 && handle) {
    std::vector<AheadRestorer::Job> jobs;
    NameSelection counting = selection ? *selection : NameSelection({});
    std::size_t ordinal = 0;
    Entry e;
    for (; nextEntry(command, handle, e, true) == Step::Entry; ++ordinal)
      if ((!selection || counting.selects(e)) && tests(e))
        jobs.push_back({ordinal, e.offset, std::uint64_t(std::max(e.originalSize, 0)), e.scrambled()});
    rewind(handle);
    const std::size_t n = readerThreads(threads, jobs.size());
    if (n > 1) ahead.emplace(input, std::move(jobs), password, n);
    if (ahead && !ahead->working()) ahead.reset();
  }
  ReadPassword pw = readPassword(input, password);
  std::size_t tested = 0, failures = 0;
  bool unreported = false;
  for (Entry e;;) {
    const Step step = nextEntry(command, handle, e);
    if (step != Step::Entry) {
      unreported = step == Step::Failed;
      break;
    }
    if (selection && !selection->selects(e)) continue;
    if (!tests(e)) {
      if (verbosity == Verbosity::Verbose) printEntryLine(stdout, "skipped ", e.name, ": marked deleted\n");
      continue;
    }
    std::string why;
    bool ok;
    std::optional<AheadRestorer::Done> d;
    if (ahead && tested < ahead->size()) d = ahead->take(tested);
    // A worker restored with the password the command started with: a scrambled entry it could
    // not restore is done here again once the terminal may give or has given another, and so
    // is one that failed for the worker's own sake.
    if (d && !d->again && !(e.scrambled() && !d->bytes && mayHelp(pw))) {
      ok = d->bytes.has_value();
      why = std::move(d->why);
    } else {
      ok = restoreAsking(command, handle, e, pw, why).has_value();
    }
    ++tested;
    if (ok) {
      if (verbosity != Verbosity::Quiet) printEntryLine(stdout, "OK ", e.name, "\n");
    } else {
      printEntryLine(stdout, "FAILED ", e.name, ": " + why + "\n");
      ++failures;
    }
  }
  ahead.reset();
  std::fflush(stdout);
  if (failures) {
    const std::string summary = std::to_string(failures) + " of " + std::to_string(tested) + " entries failed";
    if (archive.empty()) error(command, summary);  // the self-extracting program, named already
    else fileError(command, archive, summary);
    return kExitFailure;
  }
  return unreported ? kExitFailure : kExitOk;
}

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
    // Ctrl-C typed with a line break behind it can find the line ready as ppoll starts: then
    // ppoll returns the line and the signal stays held. It still comes first, as typed.
    sigset_t pending;
    if (::sigpending(&pending) == 0)
      for (const int sig : {SIGINT, SIGTERM, SIGHUP})
        if (sigismember(&pending, sig) == 1) return LineRead::Stopped;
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

namespace {

// Writes a restored entry as `path` below `root`, with the stop signals held while the library
// has a temporary file there.
orvex_result putInPlace(int root, const std::string& path, const RestoredEntry& bytes, std::uint32_t attributes,
                        unsigned flags) {
  const HeldSignals held;
  return orvex_extract_block(root, path.c_str(), bytes.data(), bytes.size(), attributes, flags);
}

}  // namespace

int extractRecords(std::string_view command, const ArchiveInput& input, const ExtractRequest& request) {
  const std::string& folder = request.folder;
  orvex_archive* handle = input.handle();
  std::string why;
  if (folder.empty() || !makeFolders(folder, why)) {
    fileError(command, folder, folder.empty() ? "the output folder is empty" : why);
    return kExitFailure;
  }
  const UniqueFd root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid()) {
    fileError(command, folder, std::string("cannot open the output folder: ") + std::strerror(errno));
    return kExitFailure;
  }

  // Each entry is restored and checked in memory before anything reaches the disk, so a damaged
  // entry never replaces a good file; then the library writes it below the folder, opened one
  // component at a time without following links, whole or not at all.
  const auto& wanted = request.wanted;
  NameSelection selection(wanted);
  selection.prepare(handle);
  std::vector<int> found(wanted.size(), 0);
  std::vector<bool> onlyDeleted(wanted.size(), false);
  bool failed = false;
  const bool quiet = request.verbosity == Verbosity::Quiet;
  Progress progress(!quiet);
  auto overwrite = request.overwrite;  // Ask turns into Replace or Keep after "all" or "none"
  bool asking = request.mayAsk && ::isatty(STDIN_FILENO) == 1 && ::isatty(STDERR_FILENO) == 1;
  bool replaceOne = false;
  // The last record of each path that this run extracts: an earlier record of the same name is
  // passed over, so the last entry of a name is what stays, as add warns when it stores a name
  // twice, and a second run over the same folder finds every file the same.
  std::map<std::string, std::size_t> lastOf;
  std::vector<AheadRestorer::Job> candidates;  // selected records with a safe name
  std::vector<std::string> candidatePaths;
  std::size_t ordinal = 0;
  std::uint64_t refusedNames = 0;  // selected records whose names are refused, reported in turn
  bool unreported = false;
  for (Entry e;; ++ordinal) {
    const Step step = nextEntry(command, handle, e);
    if (step != Step::Entry) {
      unreported = step == Step::Failed;
      break;
    }
    if (e.deleted() && !request.withDeleted) continue;
    bool match = wanted.empty();
    for (std::size_t i = 0; !match && i < wanted.size(); ++i) match = selection.fit(i, e) != NameFit::None;
    std::string ignored;
    if (!match) continue;
    if (const auto parts = safeRelativePath(e.name, ignored)) {
      const std::string path = joinPath(*parts);
      lastOf[path] = ordinal;
      candidates.push_back({ordinal, e.offset, std::uint64_t(std::max(e.originalSize, 0)), e.scrambled()});
      candidatePaths.push_back(path);
    } else {
      ++refusedNames;
    }
  }
  // The files this run goes through, for the message of a stop signal: done are those before the
  // one at hand.
  const std::uint64_t targets = lastOf.size() + refusedNames;
  // With more than one thread, the records that will be written are restored ahead.
  std::optional<AheadRestorer> ahead;
  if (request.threads != 1 && !unreported && handle) {
    std::vector<AheadRestorer::Job> jobs;
    for (std::size_t i = 0; i < candidates.size(); ++i)
      if (lastOf[candidatePaths[i]] == candidates[i].ordinal) jobs.push_back(candidates[i]);
    const std::size_t n = readerThreads(request.threads, jobs.size());
    if (n > 1) ahead.emplace(input, std::move(jobs), request.password, n);
    if (ahead && !ahead->working()) ahead.reset();
  }
  std::vector<std::string>().swap(candidatePaths);
  std::size_t restored = 0;  // jobs handed over
  std::uint64_t started = 0;
  bool stopped = false;
  ordinal = 0;
  const unsigned safe = ORVEX_EXTRACT_SAFE | ORVEX_EXTRACT_KEEP_SAME;
  ReadPassword pw = readPassword(input, request.password);
  pw.mayAsk = pw.mayAsk && request.mayAsk;
  // Without the names of every record, the last of each is not known: nothing is extracted.
  for (Entry e; !unreported; ++ordinal) {
    const Step step = nextEntry(command, handle, e);
    if (step != Step::Entry) {
      unreported = step == Step::Failed;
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
    const std::string path = joinPath(*parts);
    if (lastOf[path] != ordinal) {
      if (request.verbosity == Verbosity::Verbose) std::printf("skipped %s: a later entry has this name\n", shown.c_str());
      continue;
    }
    ++started;
    progress.show("extracting", shown);
    std::optional<RestoredEntry> bytes;
    std::optional<AheadRestorer::Done> d;
    if (ahead && restored < ahead->size()) d = ahead->take(restored++);
    if (d && !d->again && !(e.scrambled() && !d->bytes && mayHelp(pw))) {
      bytes = std::move(d->bytes);
      problem = std::move(d->why);
    } else {
      if (e.scrambled() && pw.password.empty() && pw.mayAsk && !pw.asked) progress.clear();  // for the question
      bytes = restoreAsking(command, handle, e, pw, problem);
    }
    if (!bytes) {
      progress.clear();
      entryError(command, e.name, problem);
      failed = true;
      continue;
    }
    // A file that differs is left alone unless it is to be replaced; one that holds these bytes
    // already is left as it is, and counts as written.
    const bool replacing = overwrite == ExtractRequest::Overwrite::Replace;
    orvex_result r = putInPlace(root.get(), path, *bytes, e.attributes, safe | (replacing ? 0u : ORVEX_EXTRACT_NO_OVERWRITE));
    progress.clear();
    if (r == ORVEX_READ_ONLY && overwrite == ExtractRequest::Overwrite::Keep) r = ORVEX_EXISTS;
    if (r == ORVEX_EXISTS && !replacing) {
      if (overwrite == ExtractRequest::Overwrite::Ask && asking) {
        switch (askOverwrite(path)) {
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
        if (request.verbosity == Verbosity::Verbose) std::printf("kept %s\n", quotePath(path).c_str());
        continue;
      }
      r = putInPlace(root.get(), path, *bytes, e.attributes, safe);
    }
    if (r != ORVEX_OK && r != ORVEX_UNCHANGED) {
      entryError(command, e.name, orvex_archive_last_error(nullptr));
      failed = true;
      continue;
    }
    if (!quiet) std::printf("%s\n", quotePath(path).c_str());
  }
  ahead.reset();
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
