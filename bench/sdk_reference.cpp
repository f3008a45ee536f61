// bench/sdk_reference.cpp: the LZMA SDK called directly, with the allocators a plain program
// would give it.
#include <cstdlib>

#include "reference_coders.h"

extern "C" {
#include "LzmaDec.h"
#include "LzmaEnc.h"
}

namespace orvex::bench {
namespace {

// Size 0 gives null whatever malloc(0) would do, and plainFree accepts null.
void* plainAlloc(void*, size_t size) { return size ? std::malloc(size) : nullptr; }
void plainFree(void*, void* address) { std::free(address); }
ISzAlloc gPlain = {plainAlloc, plainFree};

}  // namespace

std::size_t sdkEncode(const std::uint8_t* src, std::size_t size, std::uint8_t* dest, std::size_t capacity,
                      std::uint8_t props[5], const OptionSet& set) {
  CLzmaEncProps p;
  // Sets defaults for the fields not assigned below, such as the match finder. A dictSize of 0 or
  // a -1 leaves the choice to the level: level 0 gives 16 KB, level 5 gives 16 MB.
  LzmaEncProps_Init(&p);
  p.level = set.level;
  p.dictSize = static_cast<UInt32>(set.dictSize);
  p.lc = set.lc;
  p.lp = set.lp;
  p.pb = set.pb;
  p.fb = set.fb;
  p.numThreads = set.numThreads;
  // destLen goes in as the capacity and comes back as the stream length.
  SizeT destLen = capacity, propsSize = 5;
  const SRes res = LzmaEncode(dest, &destLen, src, size, &p, props, &propsSize, 0, nullptr, &gPlain, &gPlain);
  return res == SZ_OK ? destLen : 0;
}

bool sdkDecode(const std::uint8_t* stream, std::size_t size, const std::uint8_t props[5], std::uint8_t* out,
               std::size_t outSize) {
  SizeT destLen = outSize, srcLen = size;
  ELzmaStatus status;
  // LZMA_FINISH_ANY lets decoding stop once the output is full, so the next line checks both
  // lengths: all output restored and all input used.
  const SRes res = LzmaDecode(out, &destLen, stream, &srcLen, props, 5, LZMA_FINISH_ANY, &status, &gPlain);
  return res == SZ_OK && destLen == outSize && srcLen == size;
}

}  // namespace orvex::bench
