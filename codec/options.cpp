// codec/options.cpp: the process-wide codec options of Orvex_DLL_Compress.
#include <atomic>

#include "codec/codec.h"

namespace orvex::codec {
namespace {

// constinit: set before any load-time code of the library runs, with no constructor to order.
constinit std::atomic<std::int32_t> gValues[7] = {kOptionsAtLoad.level, kOptionsAtLoad.dictSize,
                                                  kOptionsAtLoad.lc,    kOptionsAtLoad.lp,
                                                  kOptionsAtLoad.pb,    kOptionsAtLoad.fb,
                                                  kOptionsAtLoad.numThreads};

}  // namespace

CodecOptions currentOptions() noexcept {
  constexpr auto order = std::memory_order_relaxed;
  return {gValues[0].load(order), gValues[1].load(order), gValues[2].load(order), gValues[3].load(order),
          gValues[4].load(order), gValues[5].load(order), gValues[6].load(order)};
}

void setOptions(const CodecOptions& o) noexcept {
  constexpr auto order = std::memory_order_relaxed;
  gValues[0].store(o.level, order);
  gValues[1].store(o.dictSize, order);
  gValues[2].store(o.lc, order);
  gValues[3].store(o.lp, order);
  gValues[4].store(o.pb, order);
  gValues[5].store(o.fb, order);
  gValues[6].store(o.numThreads, order);
}

void resetOptions() noexcept { setOptions(kOptionsAtLoad); }

}  // namespace orvex::codec
