// archive/batch_add.cpp: the folder walk and the ordered adds of what it found, which the flat
// batch add (addFiles) and the handle interface's tree add share. The walk (platform::walkFolder)
// collects every fitting file first, depth first in the order the system lists each folder; then
// each file is added with the single-file add, the caller's sink asked before and told after.
// With more than one thread, files are read and packed ahead on worker threads while the
// caller's thread asks the sink and writes every record in the list's order, so the archive's
// bytes are those of a run on one thread.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "archive/archive.h"
#include "archive/name_filter.h"

namespace orvex::archive {
namespace {

// The prefix of a folder's children: the folder and a '/', unless it is empty or already ends
// with a separator.
std::u16string childPrefix(const std::u16string& folder) {
  if (folder.empty() || folder.back() == u'/' || folder.back() == u'\\') return folder;
  return folder + u'/';
}

// Collects the walk's items: every file that fits the pattern, and, whatever their names, the
// folders that it could not list or did not enter (a link to a folder that the walk stores under
// its own path), so that the caller tells the host about them instead of passing over them.
class Collector final : public platform::WalkVisitor {
 public:
  Collector(const NameFilter& filter, std::vector<TreeItem>& items) : filter_(filter), items_(items) {}

  bool item(const platform::WalkItem& item) override {
    if (item.kind == platform::WalkItemKind::File && !filter_.fits(platform::fromNativeName(item.name))) return true;
    items_.push_back({item.kind, std::string(item.path), std::string(item.relative), std::string(item.name), item.error});
    return true;
  }

 private:
  const NameFilter& filter_;
  std::vector<TreeItem>& items_;
};

std::u16string storedName(const std::u16string& path, const std::u16string& base, std::int32_t pathMode) {
  if (pathMode == 1) return path;
  if (pathMode == 2) return path.substr(base.size());
  return fileNamePart(path);
}

// Reads and packs the files offered to it on worker threads, at most `window` files ahead of the
// one the caller takes next. The window is several files per thread: with one file per thread, a
// worker that finished a small file would wait for the large one before it to be taken, and the
// threads would mostly take turns. Once the payloads that wait to be taken hold kWaitingBytes,
// no further file is started, so large files keep memory near one file per thread.
constexpr std::size_t kFilesAheadPerThread = 8;
constexpr std::size_t kThreadsPerProcessor = 4;
constexpr std::size_t kWaitingBytes = std::size_t(64) << 20;

class Prefetcher {
 public:
  Prefetcher(const std::vector<TreeFile>& files, const codec::CipherKey& key, std::size_t threads)
      : files_(files), key_(key), window_(threads * kFilesAheadPerThread) {
    try {
      for (std::size_t t = 0; t < threads; ++t) workers_.emplace_back([this] { work(); });
    } catch (...) {
      // No more threads to be had: those that started do the work.
    }
  }
  ~Prefetcher() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    room_.notify_all();
    for (std::thread& t : workers_) t.join();
  }
  Prefetcher(const Prefetcher&) = delete;
  Prefetcher& operator=(const Prefetcher&) = delete;

  bool running() const noexcept { return !workers_.empty(); }
  std::size_t window() const noexcept { return window_; }

  // Hands file `index` to the workers; the files offered are taken in the order of offering.
  void offer(std::size_t index) {
    {
      std::lock_guard lock(mutex_);
      offered_.push_back(index);
    }
    room_.notify_one();
  }
  // No file is offered after this one.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    room_.notify_all();
  }

  // The entry of the `turn`-th file offered, waiting until a worker has made it, with the errno
  // of a read that failed.
  Result<PreparedEntry> take(std::size_t turn, int& readError) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return done_.count(turn) != 0; });
    auto node = done_.extract(turn);
    Result<PreparedEntry> entry = std::move(node.mapped().first);
    readError = node.mapped().second;
    if (entry) waitingBytes_ -= entry->payload.size();
    taken_ = turn + 1;
    lock.unlock();
    // One file taken makes room for one more: waking every worker would only have the others
    // go back to sleep, and with more threads than free processors they would push the
    // caller's thread, which writes every record, off its processor.
    room_.notify_one();
    return entry;
  }

 private:
  void work() {
    while (true) {
      std::unique_lock lock(mutex_);
      room_.wait(lock, [&] {
        return stop_ || (closed_ && nextToClaim_ >= offered_.size()) ||
               (nextToClaim_ < offered_.size() && nextToClaim_ < taken_ + window_ &&
                (waitingBytes_ < kWaitingBytes || nextToClaim_ == taken_));
      });
      if (stop_ || nextToClaim_ >= offered_.size()) return;
      const std::size_t turn = nextToClaim_++;
      const std::size_t index = offered_[turn];
      lock.unlock();
      Result<PreparedEntry> entry = Status::NoMemory;
      int error = 0;
      try {
        errno = 0;
        entry = prepareFile(files_[index].source, key_);
        if (!entry) error = errno;
      } catch (...) {
        entry = Status::NoMemory;
      }
      lock.lock();
      if (entry) waitingBytes_ += entry->payload.size();
      done_.emplace(turn, std::make_pair(std::move(entry), error));
      lock.unlock();
      ready_.notify_all();
    }
  }

  const std::vector<TreeFile>& files_;
  const codec::CipherKey key_;
  const std::size_t window_;
  std::mutex mutex_;
  std::condition_variable ready_, room_;
  std::vector<std::size_t> offered_;
  std::size_t nextToClaim_ = 0, taken_ = 0, waitingBytes_ = 0;
  bool stop_ = false, closed_ = false;
  std::map<std::size_t, std::pair<Result<PreparedEntry>, int>> done_;
  std::vector<std::thread> workers_;
};

// The flat batch add's sink: the host's callback with (path, 0) before each add and (path,
// result) after it; only the answer after an add can stop the batch.
class CallbackSink final : public TreeSink {
 public:
  CallbackSink(const std::vector<std::u16string>& paths, AddCallback callback, AddResultCode codeOf)
      : paths_(paths), callback_(callback), codeOf_(codeOf) {}
  Answer before(std::size_t index) override {
    if (callback_) callback_(paths_[index].c_str(), 0);
    return Answer::GoOn;
  }
  bool after(std::size_t index, const Result<PayloadForm>& result, int) override {
    if (result) ++added;
    return !(callback_ && callback_(paths_[index].c_str(), codeOf_(result)) != 0);
  }
  std::int32_t added = 0;

 private:
  const std::vector<std::u16string>& paths_;
  AddCallback callback_;
  AddResultCode codeOf_;
};

}  // namespace

std::vector<TreeItem> walkTree(const std::string& folder, bool recursive, std::u16string_view pattern) {
  std::vector<TreeItem> items;
  const NameFilter filter(pattern);
  Collector collector(filter, items);
  platform::walkFolder(folder, recursive, collector);
  return items;
}

std::size_t treeThreads(std::int32_t asked) noexcept {
  if (asked > 0) return std::size_t(asked);
  return std::max(1u, std::thread::hardware_concurrency());
}

bool addTreeFiles(ArchiveState& s, const std::vector<TreeFile>& files, const codec::CipherKey& key,
                  std::size_t threads, Deciding deciding, TreeSink& sink) {
  // Threads help only when there is more than one file to read and an archive to write to, and
  // no more of them than files, nor than a few per processor, whatever the host asked for.
  const std::size_t processors = std::max(1u, std::thread::hardware_concurrency());
  threads = std::min({threads, files.size(), kThreadsPerProcessor * processors});
  std::optional<Prefetcher> ahead;
  if (threads > 1 && files.size() > 1 && s.isOpen() && s.ArchiveFile->writable()) ahead.emplace(files, key, threads);
  if (ahead && !ahead->running()) ahead.reset();

  // order[turn]: the file written at that turn; `asked` files have had their before() call.
  std::vector<std::size_t> order;
  std::size_t asked = 0;
  bool stopped = false;
  if (ahead && deciding == Deciding::JustInTime) {
    for (std::size_t i = 0; i < files.size(); ++i) ahead->offer(i);
    ahead->close();
  }
  // Asks before() until `want` files go in, the list ends or the sink stops.
  auto decide = [&](std::size_t want) {
    while (!stopped && order.size() < want && asked < files.size()) {
      const std::size_t index = asked++;
      switch (sink.before(index)) {
        case TreeSink::Answer::GoOn:
          order.push_back(index);
          if (ahead) ahead->offer(index);
          break;
        case TreeSink::Answer::Skip:
          break;
        case TreeSink::Answer::Stop:
          stopped = true;
          break;
      }
    }
    if (ahead && (stopped || asked == files.size())) ahead->close();
  };

  for (std::size_t turn = 0;; ++turn) {
    int readError = 0;
    std::size_t index = 0;
    Result<PreparedEntry> prepared = Status::NothingDone;
    if (deciding == Deciding::Ahead) {
      decide(turn + (ahead ? ahead->window() : 1));
      if (stopped) return false;
      if (turn >= order.size()) break;
      index = order[turn];
      if (ahead) prepared = ahead->take(turn, readError);
    } else {
      if (turn >= files.size()) break;
      index = turn;
      const TreeSink::Answer answer = sink.before(index);
      if (answer == TreeSink::Answer::Stop) return false;
      // Read ahead already: taken whatever the answer, so that the next turn finds its own file.
      if (ahead) prepared = ahead->take(turn, readError);
      if (answer == TreeSink::Answer::Skip) continue;
    }
    const TreeFile& file = files[index];
    errno = 0;
    const Result<PayloadForm> result = addFile(s, file.source, file.name, key, ahead ? &prepared : nullptr);
    if (!result && !ahead) readError = errno;
    if (!sink.after(index, result, readError)) return false;
  }
  return true;
}

void setBatchThreads(ArchiveState& s, std::int32_t threads) noexcept {
  if (threads <= 0) threads = static_cast<std::int32_t>(std::max(1u, std::thread::hardware_concurrency()));
  s.BatchThreads.store(threads, std::memory_order_relaxed);
}

std::int32_t batchThreads(const ArchiveState& s) noexcept { return s.BatchThreads.load(std::memory_order_relaxed); }

// Set while a batch runs, so that a batch started from its callback is refused, and so are the
// opening, closing and deleting calls that would move the batch to another archive.
bool batchRunning(const ArchiveState& s) noexcept { return s.BatchRunning; }

std::int32_t addFiles(ArchiveState& s, const std::u16string& path, bool recursive, std::int32_t pathMode,
                      const codec::CipherKey& key, AddCallback callback, AddResultCode codeOf) {
  if (!s.isOpen() || s.BatchRunning) return 0;
  if (callback && !platform::canReadByte(reinterpret_cast<const void*>(callback))) callback = nullptr;
  struct Running {
    ArchiveState& s;
    explicit Running(ArchiveState& state) noexcept : s(state) { s.BatchRunning = true; }
    ~Running() { s.BatchRunning = false; }
  } running(s);

  const BatchPath split = splitBatchPath(path);
  // The paths as UTF-16, for the callback: the base folder as given, then each item below it.
  const std::u16string& base = split.baseFolder;
  const std::u16string prefix = childPrefix(base);
  std::vector<std::u16string> paths;
  std::vector<TreeFile> files;
  for (const TreeItem& item : walkTree(platform::nativePath(base), recursive, split.pattern)) {
    paths.push_back(item.relative.empty() ? (base.empty() ? u"." : base) : prefix + platform::fromNativeName(item.relative));
    files.push_back({platform::nativePath(paths.back()), storedName(paths.back(), base, pathMode)});
  }
  CallbackSink sink(paths, callback, codeOf);
  if (!addTreeFiles(s, files, key, std::size_t(std::max(1, batchThreads(s))), Deciding::JustInTime, sink)) return -1;
  return sink.added;
}

}  // namespace orvex::archive
