// bench/primitives_bench.cpp: the library's CRC-32 and password cipher in MB/s, against memcpy of
// the same bytes.
//   orvex_primitives_bench [--input=FILE] [Google Benchmark options]
#include <cstring>
#include <vector>

#include "bench_support.h"
#include "codec/codec.h"

namespace orvex::bench {
namespace {

constexpr std::size_t kSize = std::size_t(16) << 20;

const std::vector<std::uint8_t>& bytes() { return inputBytes(kSize); }

void copyBytes(benchmark::State& state) {
  const auto& in = bytes();
  // Allocated before the loop, so the timing covers the copy alone.
  std::vector<std::uint8_t> out(in.size());
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), in.size());
    // Makes the compiler assume the output is read, so it cannot drop the memcpy.
    benchmark::ClobberMemory();
  }
  setUnits(state, Unit::Byte, double(in.size()));
}

void crc32(benchmark::State& state) {
  const auto& in = bytes();
  // Keeps the otherwise unused checksum from being optimised away.
  for (auto _ : state) benchmark::DoNotOptimize(codec::crc32(in));
  setUnits(state, Unit::Byte, double(in.size()));
}

void cipher(benchmark::State& state) {
  // A private copy, since applyCipher works in place and bytes() is shared with the other
  // benchmarks. Each pass ciphers the result of the one before, which costs the same whatever the
  // data.
  std::vector<std::uint8_t> data = bytes();
  // 25 characters give a key of 26 bytes, the first 13 UTF-16 units. It must not be empty, or
  // applyCipher would return at once.
  const codec::CipherKey key = codec::CipherKey::fromPassword(u"a password of some length");
  for (auto _ : state) {
    codec::applyCipher(data, key);
    benchmark::ClobberMemory();
  }
  setUnits(state, Unit::Byte, double(data.size()));
}

}  // namespace
}  // namespace orvex::bench

int main(int argc, char** argv) {
  using namespace orvex::bench;
  benchmark::RegisterBenchmark("memcpy", copyBytes)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("crc32", crc32)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("cipher", cipher)->Unit(benchmark::kMillisecond)->UseRealTime();
  heading("CRC-32 and the password cipher over 16 MB (MB/s; ratio is time against memcpy)");
  // The names must match those registered above.
  compare("CRC-32 / memcpy", "crc32", "memcpy");
  compare("cipher (RC4) / memcpy", "cipher", "memcpy");
  return runAll(argc, argv);
}
