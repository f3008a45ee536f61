// bench/archive_bench.cpp: listing an archive file and a memory archive of 1,000 to 100,000
// records (the time per record must not grow with the archive), and the compaction that Close
// runs after deletions, against a plain copy of the same bytes.
//   orvex_archive_bench [--input=FILE] [--scratch=DIR] [Google Benchmark options]
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_support.h"
#include "orvex.h"

namespace orvex::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRecordCounts[] = {1000, 10000, 100000};

std::u16string wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

std::vector<std::uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An archive of `records` entries added from memory: slices of the input, `minSize` to `maxSize`
// bytes each, named like the files of a source tree. Made once per run.
std::string makeArchive(const std::string& name, int records, std::size_t minSize, std::size_t maxSize) {
  const std::string path = scratchFolder() + "/" + name;
  if (fs::exists(path)) return path;
  const auto& input = inputBytes(std::size_t(16) << 20);
  if (Orvex_DLL_Archive_Create(wide(path).c_str()) == 0) return {};
  std::size_t at = 0;
  std::uint64_t state = 12345;
  for (int i = 0; i < records; ++i) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    const std::size_t size = minSize + std::size_t(state >> 40) % (maxSize - minSize + 1);
    if (at + size > input.size()) at = 0;
    char entry[64];
    std::snprintf(entry, sizeof entry, "src/module%03d/file%06d.c", i / 100, i);
    if (Orvex_DLL_Archive_CompressMem(input.data() + at, std::int32_t(size), wide(entry).c_str(), nullptr) <= 0) {
      Orvex_DLL_Archive_Close();
      return {};
    }
    at += size;
  }
  Orvex_DLL_Archive_Close();
  return path;
}

// The archive of the largest count; each smaller one is a copy cut after its last record, whose
// link then points at the end of the file and so ends the chain.
std::string listingArchive(int records) {
  const std::string full = makeArchive("list-100000.orvx", kRecordCounts[2], 16, 256);
  if (full.empty() || records == kRecordCounts[2]) return full;
  const std::string path = scratchFolder() + "/list-" + std::to_string(records) + ".orvx";
  if (fs::exists(path)) return path;
  const std::vector<std::uint8_t> bytes = readFile(full);
  std::size_t end = 0;
  for (int i = 0; i < records; ++i) {
    auto word = [&](std::size_t at) {
      return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 | std::uint32_t(bytes[at + 2]) << 16 |
             std::uint32_t(bytes[at + 3]) << 24;
    };
    end += 32 + word(end + 28) + word(end + 16);
  }
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(end));
  return path;
}

// Walks the chain as a lister does: FindFirst, then GetArchiveInfo and FindNext for each record.
template <auto FindFirst, auto FindNext, auto GetInfo>
int walkChain() {
  int count = 0;
  OrvexArchiveInfo info;
  for (int found = FindFirst(); found == 1; found = FindNext()) {
    if (GetInfo(&info) != 1) return -1;
    benchmark::DoNotOptimize(info.Name);
    ++count;
  }
  return count;
}

void listFile(benchmark::State& state) {
  const int records = int(state.range(0));
  const std::string path = listingArchive(records);
  if (path.empty()) return state.SkipWithError("cannot make the archive");
  const std::u16string name = wide(path);
  for (auto _ : state) {
    if (Orvex_DLL_Archive_Read(name.c_str()) == 0) return state.SkipWithError("Orvex_DLL_Archive_Read failed");
    const int count = walkChain<Orvex_DLL_Archive_FindFirst, Orvex_DLL_Archive_FindNext,
                                Orvex_DLL_Archive_GetArchiveInfo>();
    Orvex_DLL_Archive_Close();
    if (count != records) return state.SkipWithError("wrong number of records");
  }
  setUnits(state, Unit::Record, records);
}

void listMemory(benchmark::State& state) {
  const int records = int(state.range(0));
  const std::string path = listingArchive(records);
  if (path.empty()) return state.SkipWithError("cannot make the archive");
  const std::vector<std::uint8_t> image = readFile(path);
  for (auto _ : state) {
    if (Orvex_DLL_MemArchive_Read(image.data(), std::int32_t(image.size())) == 0)
      return state.SkipWithError("Orvex_DLL_MemArchive_Read failed");
    const int count = walkChain<Orvex_DLL_MemArchive_FindFirst, Orvex_DLL_MemArchive_FindNext,
                                Orvex_DLL_MemArchive_GetArchiveInfo>();
    Orvex_DLL_MemArchive_Close();
    if (count != records) return state.SkipWithError("wrong number of records");
  }
  setUnits(state, Unit::Record, records);
}

// ---- Compaction -----------------------------------------------------------------------------

// 2,000 records of 1 KB to 64 KB; every fourth is deleted, so three quarters of the bytes survive.
constexpr int kCompactRecords = 2000;
std::string compactionSource() { return makeArchive("compact-source.orvx", kCompactRecords, 1 << 10, 64 << 10); }

// The bytes that survive a compaction of the source, measured once.
std::int64_t survivingBytes() {
  static std::int64_t bytes = -1;
  if (bytes >= 0) return bytes;
  const std::string work = scratchFolder() + "/compact-measure.orvx";
  fs::copy_file(compactionSource(), work, fs::copy_options::overwrite_existing);
  Orvex_DLL_Archive_Update(wide(work).c_str());
  int i = 0;
  for (int found = Orvex_DLL_Archive_FindFirst(); found == 1; found = Orvex_DLL_Archive_FindNext())
    if (i++ % 4 == 0) Orvex_DLL_Archive_DeleteRecord();
  bytes = Orvex_DLL_Archive_Close() == 1 ? std::int64_t(fs::file_size(work)) : 0;
  fs::remove(work);
  return bytes;
}

void compaction(benchmark::State& state) {
  const std::string source = compactionSource();
  const std::int64_t surviving = survivingBytes();
  if (source.empty() || surviving <= 0) return state.SkipWithError("cannot make the archive");
  const std::string work = scratchFolder() + "/compact-work.orvx";
  for (auto _ : state) {
    fs::copy_file(source, work, fs::copy_options::overwrite_existing);
    if (Orvex_DLL_Archive_Update(wide(work).c_str()) == 0) return state.SkipWithError("Update failed");
    int i = 0;
    for (int found = Orvex_DLL_Archive_FindFirst(); found == 1; found = Orvex_DLL_Archive_FindNext())
      if (i++ % 4 == 0) Orvex_DLL_Archive_DeleteRecord();
    const auto start = Clock::now();
    const int closed = Orvex_DLL_Archive_Close();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (closed != 1 || std::int64_t(fs::file_size(work)) != surviving) return state.SkipWithError("compaction failed");
  }
  setUnits(state, Unit::Byte, double(surviving));
}

// The same number of bytes read from the source and written to a new file in 1 MB pieces, which
// then replaces another file; with `durable`, flushed to the disk before the rename, as the
// compaction does.
void plainCopy(benchmark::State& state, bool durable) {
  const std::string source = compactionSource();
  const std::int64_t surviving = survivingBytes();
  if (source.empty() || surviving <= 0) return state.SkipWithError("cannot make the archive");
  const std::string temp = scratchFolder() + "/copy-temp", target = scratchFolder() + "/copy-target";
  std::vector<std::uint8_t> piece(1 << 20);
  for (auto _ : state) {
    fs::copy_file(source, target, fs::copy_options::overwrite_existing);
    const auto start = Clock::now();
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = in >= 0 && out >= 0;
    for (std::int64_t at = 0; ok && at < surviving;) {
      const std::size_t want = std::size_t(std::min<std::int64_t>(std::int64_t(piece.size()), surviving - at));
      ok = ::pread(in, piece.data(), want, at) == ssize_t(want) && ::write(out, piece.data(), want) == ssize_t(want);
      at += std::int64_t(want);
    }
    if (durable) ok = ok && ::fsync(out) == 0;
    if (in >= 0) ::close(in);
    if (out >= 0) ok = ::close(out) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (!ok) return state.SkipWithError("copy failed");
  }
  setUnits(state, Unit::Byte, double(surviving));
}

}  // namespace
}  // namespace orvex::bench

int main(int argc, char** argv) {
  using namespace orvex::bench;
  for (const char* kind : {"file", "memory"}) {
    auto* b = benchmark::RegisterBenchmark((std::string("Listing/") + kind).c_str(),
                                           kind[0] == 'f' ? listFile : listMemory);
    for (int n : kRecordCounts) b->Arg(n);
    b->Unit(benchmark::kMillisecond)->UseRealTime();
  }
  for (const char* kind : {"file", "memory"}) {
    const std::string base = std::string("Listing/") + kind + "/";
    heading(std::string("Listing a ") + (kind[0] == 'f' ? "file archive" : "memory archive") +
            ": FindFirst, FindNext, GetArchiveInfo (time per record against 1,000 records)");
    compare("10,000 records / 1,000 records", base + "10000", base + "1000", "flat (about 1)");
    compare("100,000 records / 1,000 records", base + "100000", base + "1000", "flat (about 1)");
  }
  benchmark::RegisterBenchmark("Compaction/orvex", compaction)->Unit(benchmark::kMillisecond)->UseManualTime();
  benchmark::RegisterBenchmark("Compaction/copy", [](benchmark::State& s) { plainCopy(s, false); })
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime();
  benchmark::RegisterBenchmark("Compaction/copy+fsync", [](benchmark::State& s) { plainCopy(s, true); })
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime();
  heading("Compaction of 2,000 records with every fourth deleted (time per surviving byte)");
  compare("Close with compaction / plain copy", "Compaction/orvex", "Compaction/copy", "<= 1.3");
  compare("Close with compaction / copy with fsync", "Compaction/orvex", "Compaction/copy+fsync");
  return runAll(argc, argv);
}
