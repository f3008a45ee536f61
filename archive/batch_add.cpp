// archive/batch_add.cpp: the folder scan and batch add. The walk (platform::walkFolder) collects
// every fitting file first, depth first in the order the system lists each folder; then each
// file is added with the single-file add under the name its path mode chooses, the callback told
// before and after.
// With more than one thread, files are read and packed ahead on worker threads while the
// caller's thread calls the callback and writes every record in the list's order, so the
// archive's bytes are those of a run on one thread.
#include <algorithm>
#include <atomic>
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
// its own path). Their adds fail with CannotRead, so the callback tells the host about them
// instead of the walk passing over them in silence.
class Collector final : public platform::WalkVisitor {
 public:
  Collector(const std::u16string& base, const NameFilter& filter, std::vector<std::u16string>& list)
      : base_(base), prefix_(childPrefix(base)), filter_(filter), list_(list) {}

  bool item(const platform::WalkItem& item) override {
    if (item.kind == platform::WalkItemKind::File && !filter_.fits(platform::fromNativeName(item.name))) return true;
    if (item.relative.empty()) list_.push_back(base_.empty() ? u"." : base_);
    else list_.push_back(prefix_ + platform::fromNativeName(item.relative));
    return true;
  }

 private:
  const std::u16string& base_;
  const std::u16string prefix_;
  const NameFilter& filter_;
  std::vector<std::u16string>& list_;
};

void walk(const std::u16string& base, bool recursive, const NameFilter& filter, std::vector<std::u16string>& list) {
  Collector collector(base, filter, list);
  platform::walkFolder(platform::nativePath(base), recursive, collector);
}

std::u16string storedName(const std::u16string& path, const std::u16string& base, std::int32_t pathMode) {
  if (pathMode == 1) return path;
  if (pathMode == 2) return path.substr(base.size());
  return fileNamePart(path);
}

// Reads and packs the listed files on worker threads, at most `window` files ahead of the one
// the caller takes next. The window is several files per thread: with one file per thread, a
// worker that finished a small file would wait for the large one before it to be taken, and the
// threads would mostly take turns. Once the payloads that wait to be taken hold kWaitingBytes,
// no further file is started, so large files keep memory near one file per thread.
constexpr std::size_t kFilesAheadPerThread = 8;
constexpr std::size_t kThreadsPerProcessor = 4;
constexpr std::size_t kWaitingBytes = std::size_t(64) << 20;

class Prefetcher {
 public:
  Prefetcher(const std::vector<std::u16string>& files, const codec::CipherKey& key, std::size_t threads)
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

  // The entry of file `index`, waiting until a worker has made it. Files are taken in order.
  Result<PreparedEntry> take(std::size_t index) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return done_.count(index) != 0; });
    Result<PreparedEntry> entry = std::move(done_.at(index));
    done_.erase(index);
    if (entry) waitingBytes_ -= entry->payload.size();
    taken_ = index + 1;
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
        return stop_ || nextToClaim_ >= files_.size() ||
               (nextToClaim_ < taken_ + window_ && (waitingBytes_ < kWaitingBytes || nextToClaim_ == taken_));
      });
      if (stop_ || nextToClaim_ >= files_.size()) return;
      const std::size_t index = nextToClaim_++;
      lock.unlock();
      Result<PreparedEntry> entry = Status::NoMemory;
      try {
        entry = prepareFile(platform::nativePath(files_[index]), key_);
      } catch (...) {
        entry = Status::NoMemory;
      }
      lock.lock();
      if (entry) waitingBytes_ += entry->payload.size();
      done_.emplace(index, std::move(entry));
      lock.unlock();
      ready_.notify_all();
    }
  }

  const std::vector<std::u16string>& files_;
  const codec::CipherKey key_;
  const std::size_t window_;
  std::mutex mutex_;
  std::condition_variable ready_, room_;
  std::size_t nextToClaim_ = 0, taken_ = 0, waitingBytes_ = 0;
  bool stop_ = false;
  std::map<std::size_t, Result<PreparedEntry>> done_;
  std::vector<std::thread> workers_;
};

}  // namespace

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
  std::vector<std::u16string> list;
  walk(split.baseFolder, recursive, NameFilter(split.pattern), list);

  // Threads help only when there is more than one file to read and an archive to write to, and
  // no more of them than files, nor than a few per processor, whatever the host asked for.
  const std::size_t processors = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t threads = std::min({std::size_t(batchThreads(s)), list.size(), kThreadsPerProcessor * processors});
  std::optional<Prefetcher> ahead;
  if (threads > 1 && list.size() > 1 && s.ArchiveFile->writable()) ahead.emplace(list, key, threads);
  if (ahead && !ahead->running()) ahead.reset();

  std::int32_t added = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::u16string& file = list[i];
    const std::u16string name = storedName(file, split.baseFolder, pathMode);
    if (callback) callback(file.c_str(), 0);
    Result<PreparedEntry> prepared = ahead ? ahead->take(i) : Result<PreparedEntry>(Status::NothingDone);
    const Result<PayloadForm> result = addFile(s, platform::nativePath(file), name, key, ahead ? &prepared : nullptr);
    if (result) ++added;
    if (callback && callback(file.c_str(), codeOf(result)) != 0) return -1;
  }
  return added;
}

}  // namespace orvex::archive
