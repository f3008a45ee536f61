// bench/codec_bench.cpp: Orvex_DLL_Compress and Orvex_DLL_UnCompress against the LZMA SDK called
// directly (the library's own overhead; for UnCompress, Orvex's own decoder against the SDK's)
// and against liblzma (where the SDK stands), on one large input at the values at load and at the
// entry option set; and the cost of small calls, where the encoder's set-up is most of the work
// (and, for UnCompress, the decoder's); and the encoder's two threads against one by input
// size, where starting the workers stops paying.
//   orvex_codec_bench [--input=FILE] [Google Benchmark options]
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "codec/LzFindMt.h"
#include "codec/lzma_one_call.h"
#include "orvex.h"
#include "reference_coders.h"

namespace orvex::bench {
namespace {

// Times the library's buffer calls, the SDK and liblzma on the same input and registers each pair
// for the summary. registerAll only stores lambdas and queues lines; input and packed buffers are
// made when a body first needs them, outside its timed loop. The compress bodies work on the input
// itself, while the uncompress bodies take a buffer from packedInput or smallPacked, which the
// library packed beforehand. Library options persist between calls, so useOptions must come before
// each group of Orvex_DLL_Compress calls. This constant is both the input limit and the mark of a
// large run, reported per byte.
constexpr std::size_t kLargeInput = std::size_t(30) << 20;
constexpr std::size_t kSmallSizes[] = {1 << 10, 64 << 10, 1 << 20};
constexpr std::size_t kThreadSizes[] = {1 << 10, 4 << 10, 16 << 10, 64 << 10, 256 << 10, 1 << 20, 4 << 20};
const char16_t kPassword[] = u"a password of some length";

// Smaller sizes are the first bytes of this same buffer, and a short --input file makes it shorter
// than kLargeInput, which is why the callers clamp their sizes to it.
const std::vector<std::uint8_t>& largeInput() { return inputBytes(kLargeInput); }

// The settings stay in the library after this returns, so a benchmark must set its own and not
// count on those the previous one left.
void useOptions(const OptionSet& set) {
  Orvex_DLL_SetOptions(set.level, set.dictSize, set.lc, set.lp, set.pb, set.fb, set.numThreads);
}

// A packed buffer of the large input, made once per option set and password.
struct Packed {
  std::vector<std::uint8_t> bytes;
  bool ok = false;
};
const Packed& packedInput(const OptionSet& set, bool password) {
  static Packed cache[2][2];
  // The set is told apart by address: anything other than kEntry itself lands in the row of
  // kAtLoad. Pass only these two objects, since a third set or a copy of kEntry would share the
  // wrong buffer.
  Packed& p = cache[&set == &kEntry][password];
  // Only success is kept; after a failure the next call packs again.
  if (p.ok) return p;
  const auto& input = largeInput();
  useOptions(set);
  // Goes in as the input length and comes back as the packed length, which the copy below relies
  // on.
  std::int32_t size = std::int32_t(input.size());
  const intptr_t r = Orvex_DLL_Compress(input.data(), &size, password ? kPassword : nullptr);
  if (r > 0) {
    p.bytes.assign(reinterpret_cast<const std::uint8_t*>(r), reinterpret_cast<const std::uint8_t*>(r) + size);
    // The bytes are copied first because the result belongs to the library and must go back
    // through Orvex_DLL_FreeBuffer.
    p.ok = true;
    Orvex_DLL_FreeBuffer(reinterpret_cast<void*>(r));
  }
  return p;
}

// ---- Compress -------------------------------------------------------------------------------

void compressOrvex(benchmark::State& state, const OptionSet& set, std::size_t size, const char16_t* password) {
  const auto& input = largeInput();
  // Decided before the clamp, so a 10 MB --input file still counts as a large run and is reported
  // in MB/s, with the clamped size as its byte count.
  const bool large = size == kLargeInput;
  size = std::min(size, input.size());
  useOptions(set);
  for (auto _ : state) {
    // Set afresh in each iteration, because the call overwrites it with the packed length.
    std::int32_t n = std::int32_t(size);
    const intptr_t r = Orvex_DLL_Compress(input.data(), &n, password);
    if (r <= 0) {
      state.SkipWithError("Orvex_DLL_Compress failed");
      break;
    }
    // Freeing is part of the timed work, as it is in compressSdk, so both sides pay for getting
    // and releasing their output buffer.
    Orvex_DLL_FreeBuffer(reinterpret_cast<void*>(r));
  }
  setUnits(state, large ? Unit::Byte : Unit::Call, large ? double(size) : 1);
}

void compressSdk(benchmark::State& state, const OptionSet& set, std::size_t size) {
  const auto& input = largeInput();
  const bool large = size == kLargeInput;
  size = std::min(size, input.size());
  // The stream must be the library's, byte for byte: the same encoder with the same settings.
  const Packed* reference = large ? &packedInput(set, false) : nullptr;
  bool checked = !large;
  for (auto _ : state) {
    auto* dest = static_cast<std::uint8_t*>(std::malloc(size));
    std::uint8_t props[5];
    const std::size_t n = dest ? sdkEncode(input.data(), size, dest, size, props, set) : 0;
    if (!checked) {
      checked = true;
      // The library puts 13 bytes in front of its stream, so an SDK stream of 1000 bytes must
      // match a packed buffer of 1013 from offset 13 on. A mismatch would mean that the two sides
      // do different work and the ratio says nothing. The test runs once, in the first iteration.
      if (!reference->ok || n + 13 != reference->bytes.size() ||
          std::memcmp(dest, reference->bytes.data() + 13, n) != 0)
        state.SkipWithError("the SDK's stream differs from the library's");
    }
    std::free(dest);
    if (n == 0) {
      state.SkipWithError("LzmaEncode failed");
      break;
    }
  }
  setUnits(state, large ? Unit::Byte : Unit::Call, large ? double(size) : 1);
}

void compressLiblzma(benchmark::State& state, const OptionSet& set) {
  const auto& input = largeInput();
  // Leaves room for data that grows: for the full 31457280 bytes this is 3932160 more for the
  // eighth, plus 65536.
  const std::size_t capacity = input.size() + input.size() / 8 + 65536;
  for (auto _ : state) {
    auto* dest = static_cast<std::uint8_t*>(std::malloc(capacity));
    const std::size_t n = dest ? liblzmaEncode(input.data(), input.size(), dest, capacity, set) : 0;
    std::free(dest);
    if (n == 0) {
      state.SkipWithError("lzma_raw_buffer_encode failed");
      break;
    }
    // Shown in the console as the size of the packed stream; the name is not in kUnitCounters, so
    // the summary does not divide by it.
    state.counters["stream"] = double(n);
  }
  setUnits(state, Unit::Byte, double(input.size()));
}

// The one-call layer (the library's allocators) at the values at load with 1 or 2 threads; the
// workers are allowed on any size here, so the crossover shows.
void compressThreads(benchmark::State& state, std::size_t size, int threads) {
  const auto& input = largeInput();
  size = std::min(size, input.size());
  // This is a global of the encoder, so it must be put back before the function returns: later
  // benchmarks measure the library with its normal threshold. A failure therefore breaks out of
  // the loop and does not return.
  const UInt32 saved = MatchFinderMt_minInput;
  MatchFinderMt_minInput = 0;
  // Allocated outside the loop, so only the encoder's own allocations are timed. For 1 KB this
  // gives 1024 + 512 + 1024 = 2560 bytes.
  std::vector<std::uint8_t> dest(size + size / 2 + 1024);
  for (auto _ : state) {
    // Both sizes are passed by pointer as capacities and may be changed by the call, so each
    // iteration sets them again.
    std::size_t n = dest.size(), propsSize = 5;
    unsigned char props[5];
    if (codec::sdk::LzmaCompress(dest.data(), &n, input.data(), size, props, &propsSize, -1, 0, -1, -1, -1, -1,
                                 threads) != codec::sdk::kOk) {
      state.SkipWithError("LzmaCompress failed");
      break;
    }
  }
  MatchFinderMt_minInput = saved;
  setUnits(state, Unit::Call, 1);
}

// ---- UnCompress -----------------------------------------------------------------------------

void uncompressOrvex(benchmark::State& state, const OptionSet& set, const char16_t* password) {
  const Packed& packed = packedInput(set, password != nullptr);
  if (!packed.ok) return state.SkipWithError("no packed buffer");
  for (auto _ : state) {
    std::int32_t n = std::int32_t(packed.bytes.size());
    const intptr_t r = Orvex_DLL_UnCompress(packed.bytes.data(), &n, password);
    if (r <= 0) {
      state.SkipWithError("Orvex_DLL_UnCompress failed");
      break;
    }
    Orvex_DLL_FreeBuffer(reinterpret_cast<void*>(r));
  }
  // Counts the restored bytes, not the packed ones, as uncompressReference does, so the MB/s
  // figures can be compared.
  setUnits(state, Unit::Byte, double(largeInput().size()));
}

template <bool kSdk>
void uncompressReference(benchmark::State& state, const OptionSet& set) {
  const Packed& packed = packedInput(set, false);
  if (!packed.ok) return state.SkipWithError("no packed buffer");
  const std::size_t original = largeInput().size();
  // The stream starts after the 13 leading bytes. The five before it, from offset 8, go to
  // sdkDecode as well; liblzma's raw decoder reads no header, so it gets its settings from the
  // option set.
  const std::uint8_t* stream = packed.bytes.data() + 13;
  const std::size_t length = packed.bytes.size() - 13;
  for (auto _ : state) {
    auto* out = static_cast<std::uint8_t*>(std::malloc(original));
    const bool ok = out && (kSdk ? sdkDecode(stream, length, packed.bytes.data() + 8, out, original)
                                 : liblzmaDecode(stream, length, out, original, set));
    std::free(out);
    if (!ok) {
      state.SkipWithError(kSdk ? "LzmaDecode failed" : "lzma_raw_buffer_decode failed");
      break;
    }
  }
  setUnits(state, Unit::Byte, double(original));
}

// Small calls: a packed buffer of the first `size` bytes, restored by Orvex_DLL_UnCompress or by
// the SDK's LzmaDecode with malloc and free (the decoder that Orvex used before its own).
struct SmallPacked {
  std::vector<std::uint8_t> bytes;
  std::size_t original = 0;
};
// Found by the address of the set and the requested size. A returned reference holds until a later
// call adds an entry and the vector grows, so finish with one buffer before asking for the next. A
// failed pack is stored too, with empty bytes, and is not tried again.
const SmallPacked& smallPacked(const OptionSet& set, std::size_t size) {
  static std::vector<std::pair<std::pair<const OptionSet*, std::size_t>, SmallPacked>> cache;
  for (auto& [key, packed] : cache)
    if (key.first == &set && key.second == size) return packed;
  const auto& input = largeInput();
  SmallPacked p;
  // The clamped size is what the decoder must produce, while the key keeps the size that was asked
  // for, so the lookup still matches with a short input.
  p.original = std::min(size, input.size());
  useOptions(set);
  std::int32_t n = std::int32_t(p.original);
  const intptr_t r = Orvex_DLL_Compress(input.data(), &n, nullptr);
  if (r > 0) {
    p.bytes.assign(reinterpret_cast<const std::uint8_t*>(r), reinterpret_cast<const std::uint8_t*>(r) + n);
    Orvex_DLL_FreeBuffer(reinterpret_cast<void*>(r));
  }
  cache.push_back({{&set, size}, std::move(p)});
  return cache.back().second;
}

void uncompressSmall(benchmark::State& state, const OptionSet& set, std::size_t size, bool sdk) {
  const SmallPacked& packed = smallPacked(set, size);
  if (packed.bytes.empty()) return state.SkipWithError("no packed buffer");
  for (auto _ : state) {
    bool ok;
    if (sdk) {
      // Allocation and release stay inside the loop on purpose: at 1 KB they are a visible part of
      // the call, and the library's side also returns a new buffer each time.
      auto* out = static_cast<std::uint8_t*>(std::malloc(packed.original));
      ok = out && sdkDecode(packed.bytes.data() + 13, packed.bytes.size() - 13, packed.bytes.data() + 8, out,
                            packed.original);
      std::free(out);
    } else {
      std::int32_t n = std::int32_t(packed.bytes.size());
      const intptr_t r = Orvex_DLL_UnCompress(packed.bytes.data(), &n, nullptr);
      ok = r > 0;
      Orvex_DLL_FreeBuffer(reinterpret_cast<void*>(r));
    }
    if (!ok) {
      state.SkipWithError("the small call failed");
      break;
    }
  }
  setUnits(state, Unit::Call, 1);
}

// ---- Registration ---------------------------------------------------------------------------

template <class F>
void add(const std::string& name, F body, benchmark::TimeUnit unit) {
  // Wall time is needed because the encoder can work on threads of its own, whose CPU time the
  // calling thread's clock leaves out. The summary reads real time too.
  benchmark::RegisterBenchmark(name.c_str(), body)->Unit(unit)->UseRealTime();
}

// Must run before the library starts the benchmarks, but needs no options or input. The lambdas
// outlive this function, so they capture sizes and set pointers by value.
void registerAll() {
  const std::string mb = std::to_string(kLargeInput >> 20) + " MB";
  for (const OptionSet* set : {&kAtLoad, &kEntry}) {
    const std::string s = set->name;
    const std::string what = &kAtLoad == set ? "values at load" : "entry option set";
    const std::string c = "Compress/" + s + "/", u = "UnCompress/" + s + "/";
    add(c + "orvex", [set](benchmark::State& st) { compressOrvex(st, *set, kLargeInput, nullptr); },
        benchmark::kMillisecond);
    add(c + "orvex+password", [set](benchmark::State& st) { compressOrvex(st, *set, kLargeInput, kPassword); },
        benchmark::kMillisecond);
    add(c + "sdk", [set](benchmark::State& st) { compressSdk(st, *set, kLargeInput); }, benchmark::kMillisecond);
    if (haveLiblzma())
      add(c + "liblzma", [set](benchmark::State& st) { compressLiblzma(st, *set); }, benchmark::kMillisecond);
    add(u + "orvex", [set](benchmark::State& st) { uncompressOrvex(st, *set, nullptr); }, benchmark::kMillisecond);
    add(u + "orvex+password", [set](benchmark::State& st) { uncompressOrvex(st, *set, kPassword); },
        benchmark::kMillisecond);
    add(u + "sdk", [set](benchmark::State& st) { uncompressReference<true>(st, *set); }, benchmark::kMillisecond);
    if (haveLiblzma())
      add(u + "liblzma", [set](benchmark::State& st) { uncompressReference<false>(st, *set); },
          benchmark::kMillisecond);

    heading("Buffer operations on " + mb + ", " + what + " (time ratio; above 1 is slower)");
    compare("Compress: Orvex / SDK direct", c + "orvex", c + "sdk", "<= 1.02 (library overhead)");
    compare("Compress with password: Orvex / SDK direct", c + "orvex+password", c + "sdk");
    compare("Compress: password / no password (cipher)", c + "orvex+password", c + "orvex");
    // Queued even when liblzma is absent; its benchmark then has no figure and printSummary drops
    // the line.
    compare("Compress: SDK / liblzma", c + "sdk", c + "liblzma", "(where the SDK stands)");
    compare("UnCompress: Orvex / SDK direct", u + "orvex", u + "sdk", "<= 1.02 (Orvex's own decoder: below 1)");
    compare("UnCompress: Orvex / liblzma", u + "orvex", u + "liblzma", "<= 0.90 (the decoder)");
    compare("UnCompress with password: Orvex / SDK direct", u + "orvex+password", u + "sdk");
    compare("UnCompress: password / no password (cipher)", u + "orvex+password", u + "orvex");
    compare("UnCompress: SDK / liblzma", u + "sdk", u + "liblzma", "(where the SDK stands)");
  }

  for (const OptionSet* set : {&kAtLoad, &kEntry}) {
    const std::string s = set->name;
    heading(std::string("Small calls of Orvex_DLL_Compress, ") +
            (&kAtLoad == set ? "values at load" : "entry option set") +
            " (time per call against the SDK with malloc/free)");
    for (const std::size_t size : kSmallSizes) {
      const std::string n = std::to_string(size);
      const std::string o = "CompressSmall/" + s + "/orvex/" + n, r = "CompressSmall/" + s + "/sdk/" + n;
      add(o, [set, size](benchmark::State& st) { compressOrvex(st, *set, size, nullptr); }, benchmark::kMicrosecond);
      add(r, [set, size](benchmark::State& st) { compressSdk(st, *set, size); }, benchmark::kMicrosecond);
      // 65536 becomes "64 KB" and 1048576 becomes "1 MB".
      const std::string label = size >= (1 << 20) ? std::to_string(size >> 20) + " MB" : std::to_string(size >> 10) + " KB";
      compare(label + ": Orvex / SDK with malloc", o, r,
              size == 1024 && set == &kAtLoad ? "<= 0.333 (3x less per call)" : "");
    }
  }

  for (const OptionSet* set : {&kAtLoad, &kEntry}) {
    const std::string s = set->name;
    heading(std::string("Small calls of Orvex_DLL_UnCompress, ") +
            (&kAtLoad == set ? "values at load" : "entry option set") +
            " (time per call against the SDK's LzmaDecode with malloc/free)");
    for (const std::size_t size : kSmallSizes) {
      const std::string n = std::to_string(size);
      const std::string o = "UnCompressSmall/" + s + "/orvex/" + n, r = "UnCompressSmall/" + s + "/sdk/" + n;
      add(o, [set, size](benchmark::State& st) { uncompressSmall(st, *set, size, false); }, benchmark::kMicrosecond);
      add(r, [set, size](benchmark::State& st) { uncompressSmall(st, *set, size, true); }, benchmark::kMicrosecond);
      const std::string label = size >= (1 << 20) ? std::to_string(size >> 20) + " MB" : std::to_string(size >> 10) + " KB";
      compare(label + ": Orvex / SDK with malloc", o, r, size == 1024 ? "<= 1 (small calls no slower)" : "");
    }
  }

  // Below the crossover a call at the values at load runs on one thread: it must cost no more than
  // one that asks for a single thread. Above it, the two threads' gain.
  heading("Small calls at the values at load against numThreads 1 (time per call)");
  // Static because compressOrvex gets it by reference long after registerAll has returned. Keep it
  // away from packedInput, which would take it for kAtLoad.
  static constexpr OptionSet kAtLoadOneThread{"load-1t", -1, 0, -1, -1, -1, -1, 1, 1u << 24, 3, 0, 2, 32, 32, true};
  for (const std::size_t size : {std::size_t(1) << 10, std::size_t(64) << 10}) {
    const std::string n = std::to_string(size);
    // The first name is not registered here: it is the one the CompressSmall loop builds from the
    // name "load". If that name changes, or the size leaves kSmallSizes, the line vanishes from
    // the summary without a message.
    const std::string two = "CompressSmall/load/orvex/" + n, one = "CompressSmall/load-1t/orvex/" + n;
    add(one, [size](benchmark::State& st) { compressOrvex(st, kAtLoadOneThread, size, nullptr); },
        benchmark::kMicrosecond);
    compare(std::to_string(size >> 10) + " KB: values at load / numThreads 1", two, one,
            size < MatchFinderMt_minInput ? "<= 1 (one thread below the crossover)" : "(two threads from the crossover on)");
  }

  heading("Two encoder threads against one by input size, values at load (time per call; below 1 "
          "is faster; the library starts the workers from " +
          std::to_string(MatchFinderMt_minInput >> 10) + " KB on)");
  for (const std::size_t size : kThreadSizes) {
    const std::string n = std::to_string(size);
    const std::string one = "Threads/1/" + n, two = "Threads/2/" + n;
    // Both sides compress the same first bytes with the same settings, so the ratio shows only
    // what the second thread gains or costs at that size.
    add(one, [size](benchmark::State& st) { compressThreads(st, size, 1); }, benchmark::kMicrosecond);
    add(two, [size](benchmark::State& st) { compressThreads(st, size, 2); }, benchmark::kMicrosecond);
    const std::string label = size >= (1 << 20) ? std::to_string(size >> 20) + " MB" : std::to_string(size >> 10) + " KB";
    compare(label + ": 2 threads / 1 thread", two, one);
  }
}

}  // namespace
}  // namespace orvex::bench

int main(int argc, char** argv) {
  // Registration comes first because runAll runs only what is registered by then.
  orvex::bench::registerAll();
  return orvex::bench::runAll(argc, argv);
}
