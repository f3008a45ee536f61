// bench/handle_bench.cpp: the handle interface against the flat exports, side by side in the same
// run: listing and extracting an archive of many small entries and one of a few large ones, each
// way (the flat FindFirst / FindNext / GetArchiveInfo / ExtractMem, the handle's next and
// read_entry with and without its CRC checks); and N threads restoring the entries of one archive
// from N handles of their own (N = 1, 2, 4), each thread a share of the entries, to show that
// handles on different threads run side by side.
//   orvex_handle_bench [--input=FILE] [--scratch=DIR] [Google Benchmark options]
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "orvex.h"
#include "orvex/orvex_archive.h"

namespace orvex::bench {
namespace {

namespace fs = std::filesystem;

// Times listing and extraction of the same archives through the flat exports and through handles,
// and the restoring of one archive on several threads. The archives are slices of the bench input,
// made through the flat exports when a benchmark first asks for them and then shared by the later
// ones. Flat calls act on one current archive, so they must run in the order Create or Read, work,
// Close; handle calls carry their state in the handle. main registers the bodies, queues the
// comparisons by name and leaves the run to runAll.
std::u16string wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// An empty path means that the archive could not be made; each benchmark checks this before its
// loop.
struct Archive {
  std::string path;
  int entries = 0;
  std::int64_t bytes = 0;        // original bytes of all entries
  std::size_t largest = 0;       // the largest entry
};

// An archive of `entries` slices of the input, `minSize` to `maxSize` bytes each, named like the
// files of a source tree, made once per run through the flat exports.
Archive makeArchive(const std::string& name, int entries, std::size_t minSize, std::size_t maxSize) {
  Archive a;
  a.path = scratchFolder() + "/" + name;
  a.entries = entries;
  const auto& input = inputBytes(std::size_t(32) << 20);
  // An archive already in a --scratch folder is used as it is, while the loop below still replays
  // the generator to work out bytes and largest. These fit the file only while the seed, the
  // counts and the size ranges are those it was made with, so empty the folder after changing
  // them.
  const bool made = fs::exists(a.path);
  if (!made && Orvex_DLL_Archive_Create(wide(a.path).c_str()) == 0) return {};
  std::size_t at = 0;
  std::uint64_t state = 12345;
  for (int i = 0; i < entries; ++i) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    // For 16 to 256 bytes the remainder is 0 to 240, so both ends can occur. The shift leaves 24
    // bits, values up to 16777215, which also covers the 2097153 possible sizes of the large
    // entries. The cap keeps a slice from being longer than the input.
    const std::size_t size = std::min(input.size(), minSize + std::size_t(state >> 40) % (maxSize - minSize + 1));
    // Starts again at the front when the slice would pass the end of the input; after the cap
    // above it fits there.
    if (at + size > input.size()) at = 0;
    a.bytes += std::int64_t(size);
    a.largest = std::max(a.largest, size);
    // The totals are already counted at this point, so a reused archive skips only the writing.
    if (made) continue;
    char entry[64];
    // Entry 1234 becomes "src/module012/file001234.c", with 100 files to a module.
    std::snprintf(entry, sizeof entry, "src/module%03d/file%06d.c", i / 100, i);
    if (Orvex_DLL_Archive_CompressMem(input.data() + at, std::int32_t(size), wide(entry).c_str(), nullptr) <= 0) {
      Orvex_DLL_Archive_Close();
      return {};
    }
    at += size;
  }
  if (!made) Orvex_DLL_Archive_Close();
  return a;
}

// 20,000 entries of 16 to 256 bytes; 6 of 3 to 5 MB; 48 of 200 to 300 KB for the threads.
const Archive& smallEntries() {
  // Made on the first call and kept for the run, failure included. That call comes from a
  // benchmark body before its loop, so the making is not timed, and after runAll has read
  // --scratch.
  static const Archive a = makeArchive("small-entries.orvx", 20000, 16, 256);
  return a;
}
const Archive& largeEntries() {
  static const Archive a = makeArchive("large-entries.orvx", 6, 3 << 20, 5 << 20);
  return a;
}
const Archive& sharedEntries() {
  static const Archive a = makeArchive("shared-entries.orvx", 48, 200 << 10, 300 << 10);
  return a;
}
const Archive& archiveOf(int which) { return which == 0 ? smallEntries() : largeEntries(); }

// ---- Listing --------------------------------------------------------------------------------

void listFlat(benchmark::State& state, int which) {
  const Archive& a = archiveOf(which);
  if (a.path.empty()) return state.SkipWithError("cannot make the archive");
  const std::u16string path = wide(a.path);
  OrvexArchiveInfo info;
  for (auto _ : state) {
    // Opening and closing are inside the timed loop here and in listHandle, so the time per entry
    // includes its share of them: small over 20,000 entries, but a large part over 6.
    if (Orvex_DLL_Archive_Read(path.c_str()) == 0) return state.SkipWithError("Orvex_DLL_Archive_Read failed");
    int count = 0;
    for (int found = Orvex_DLL_Archive_FindFirst(); found == 1; found = Orvex_DLL_Archive_FindNext()) {
      // The flat search only moves to an entry; this call fetches its data. orvex_archive_next
      // does both, so without it the two walks would not do the same work.
      if (Orvex_DLL_Archive_GetArchiveInfo(&info) != 1) return state.SkipWithError("GetArchiveInfo failed");
      benchmark::DoNotOptimize(info.Name);
      ++count;
    }
    Orvex_DLL_Archive_Close();
    if (count != a.entries) return state.SkipWithError("wrong number of entries");
  }
  setUnits(state, Unit::Record, a.entries);
}

void listHandle(benchmark::State& state, int which) {
  const Archive& a = archiveOf(which);
  if (a.path.empty()) return state.SkipWithError("cannot make the archive");
  orvex_entry e{};
  for (auto _ : state) {
    orvex_archive* h = nullptr;
    if (orvex_archive_open(a.path.c_str(), ORVEX_ARCHIVE_READ, &h) != ORVEX_OK)
      return state.SkipWithError("orvex_archive_open failed");
    int count = 0;
    orvex_result r;
    while ((r = orvex_archive_next(h, &e)) == ORVEX_OK) {
      benchmark::DoNotOptimize(e.name);
      ++count;
    }
    orvex_archive_close(h);
    // The last result tells the end of the chain from an error in the middle, and the count
    // catches a walk that ended too soon. Both are plain copies, so they can be tested after the
    // handle is closed.
    if (r != ORVEX_END || count != a.entries) return state.SkipWithError("the walk did not end cleanly");
  }
  setUnits(state, Unit::Record, a.entries);
}

// ---- Extraction -----------------------------------------------------------------------------

void extractFlat(benchmark::State& state, int which) {
  const Archive& a = archiveOf(which);
  if (a.path.empty()) return state.SkipWithError("cannot make the archive");
  const std::u16string path = wide(a.path);
  // One block fits every entry and is reused, so allocation does not blur the time per byte.
  std::vector<std::uint8_t> block(a.largest);
  OrvexArchiveInfo info;
  for (auto _ : state) {
    if (Orvex_DLL_Archive_Read(path.c_str()) == 0) return state.SkipWithError("Orvex_DLL_Archive_Read failed");
    for (int found = Orvex_DLL_Archive_FindFirst(); found == 1; found = Orvex_DLL_Archive_FindNext()) {
      // ExtractMem works on the entry where the search stands, and needs its original size from
      // the info first.
      if (Orvex_DLL_Archive_GetArchiveInfo(&info) != 1 ||
          Orvex_DLL_Archive_ExtractMem(block.data(), info.OriginalSize, nullptr) != ORVEX_EXTRACT_DONE)
        return state.SkipWithError("ExtractMem failed");
      benchmark::DoNotOptimize(block.data());
    }
    Orvex_DLL_Archive_Close();
  }
  setUnits(state, Unit::Byte, double(a.bytes));
}

// With flags 0 the entry's CRCs are checked; ORVEX_READ_NO_CHECK leaves this out, which is the
// fair match for ExtractMem.
void extractHandle(benchmark::State& state, int which, unsigned flags) {
  const Archive& a = archiveOf(which);
  if (a.path.empty()) return state.SkipWithError("cannot make the archive");
  std::vector<std::uint8_t> block(a.largest);
  orvex_entry e{};
  for (auto _ : state) {
    orvex_archive* h = nullptr;
    if (orvex_archive_open(a.path.c_str(), ORVEX_ARCHIVE_READ, &h) != ORVEX_OK)
      return state.SkipWithError("orvex_archive_open failed");
    while (orvex_archive_next(h, &e) == ORVEX_OK) {
      if (orvex_archive_read_entry(h, block.data(), block.size(), nullptr, flags) != ORVEX_OK)
        return state.SkipWithError("orvex_archive_read_entry failed");
      benchmark::DoNotOptimize(block.data());
    }
    orvex_archive_close(h);
  }
  setUnits(state, Unit::Byte, double(a.bytes));
}

// ---- Threads --------------------------------------------------------------------------------

// N threads, each with a handle of its own on the same archive, walk its chain and restore every
// Nth entry: all of them once between them.
void restoreOnThreads(benchmark::State& state) {
  const int threads = int(state.range(0));
  // Fetched before the workers start, so the archive is complete when they open it.
  const Archive& a = sharedEntries();
  if (a.path.empty()) return state.SkipWithError("cannot make the archive");
  for (auto _ : state) {
    // One int for each thread, written only by that thread, so no lock is needed. A vector<bool>
    // would pack the flags into shared bytes and break this.
    std::vector<int> failed(std::size_t(threads), 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      // The index is captured by value because the loop goes on changing its own while the worker
      // starts; the rest outlives the workers, as they are joined in the same iteration.
      workers.emplace_back([&, t] {
        orvex_archive* h = nullptr;
        if (orvex_archive_open(a.path.c_str(), ORVEX_ARCHIVE_READ, &h) != ORVEX_OK) {
          failed[std::size_t(t)] = 1;
          return;
        }
        std::vector<std::uint8_t> block(a.largest);
        orvex_entry e{};
        for (int i = 0; orvex_archive_next(h, &e) == ORVEX_OK; ++i)
          if (i % threads == t && orvex_archive_read_entry(h, block.data(), block.size(), nullptr, 0) != ORVEX_OK)
            failed[std::size_t(t)] = 1;
        orvex_archive_close(h);
      });
    }
    // The flags may be read only after all joins, which make the workers' writes visible here.
    for (std::thread& w : workers) w.join();
    for (int f : failed)
      if (f) return state.SkipWithError("a thread failed");
  }
  // The total is the same for any number of threads, so the time per byte falls as they share the
  // work: half of it gives the ratio 0.5.
  setUnits(state, Unit::Byte, double(a.bytes));
}

}  // namespace
}  // namespace orvex::bench

int main(int argc, char** argv) {
  using namespace orvex::bench;
  const char* kinds[] = {"small", "large"};
  for (int which = 0; which < 2; ++which) {
    const std::string kind = kinds[which];
    // The values after the function are stored and passed to it on each run; which is 0 for the
    // small entries and 1 for the large ones, as archiveOf expects.
    benchmark::RegisterBenchmark(("Listing/" + kind + "/flat").c_str(), listFlat, which)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("Listing/" + kind + "/handle").c_str(), listHandle, which)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("Extraction/" + kind + "/flat").c_str(), extractFlat, which)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("Extraction/" + kind + "/handle").c_str(), extractHandle, which, 0u)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("Extraction/" + kind + "/handle-unchecked").c_str(), extractHandle, which,
                                 unsigned(ORVEX_READ_NO_CHECK))
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  // Each Arg becomes state.range(0) and the end of the name, as in "Restore/threads/4". Wall time
  // is essential here, since the main thread mostly waits in join.
  benchmark::RegisterBenchmark("Restore/threads", restoreOnThreads)
      ->Arg(1)
      ->Arg(2)
      ->Arg(4)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();

  // The counts and sizes in these texts are written by hand and must be changed together with the
  // makeArchive calls.
  heading("Listing through a handle against the flat exports (time per entry)");
  compare("20,000 small entries: handle / flat", "Listing/small/handle", "Listing/small/flat", "<= 1.02");
  compare("6 large entries: handle / flat", "Listing/large/handle", "Listing/large/flat", "<= 1.02");
  heading("Extraction into memory through a handle against ExtractMem, which checks no CRC (time per byte)");
  compare("small: read_entry, NO_CHECK / ExtractMem", "Extraction/small/handle-unchecked", "Extraction/small/flat",
          "<= 1.02");
  compare("small: read_entry, both CRCs checked / ExtractMem", "Extraction/small/handle", "Extraction/small/flat",
          "(the checks' cost)");
  compare("large: read_entry, NO_CHECK / ExtractMem", "Extraction/large/handle-unchecked", "Extraction/large/flat",
          "<= 1.02");
  compare("large: read_entry, both CRCs checked / ExtractMem", "Extraction/large/handle", "Extraction/large/flat",
          "(the checks' cost)");
  heading("48 entries of 200-300 KB restored by N threads, a handle each (time per byte against 1 thread)");
  compare("2 threads / 1 thread", "Restore/threads/2", "Restore/threads/1", "0.5 with 2 free cores");
  compare("4 threads / 1 thread", "Restore/threads/4", "Restore/threads/1", "0.25 with 4 free cores");
  return runAll(argc, argv);
}
