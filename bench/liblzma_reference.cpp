// bench/liblzma_reference.cpp: liblzma's raw LZMA1 encoder and decoder at the settings the SDK
// resolves an option set to. Built as a stub when liblzma is missing.
#include "reference_coders.h"

#if ORVEX_BENCH_LIBLZMA
#include <lzma.h>

namespace orvex::bench {
namespace {

// Fills the resolved values of the set (dictBytes, niceLength and so on), not the raw ones, which
// may hold -1. The encoder and the decoder both go through here, because a raw stream has no
// header to carry lc, lp, pb or the dictionary size.
lzma_options_lzma optionsOf(const OptionSet& set, std::uint64_t size) {
  lzma_options_lzma o{};
  // Gives every field a valid value first; the lines below then replace those the set decides.
  lzma_lzma_preset(&o, 5);
  o.dict_size = set.dictBytes;
  o.lc = set.litContext;
  o.lp = set.litPos;
  o.pb = set.posBits;
  o.nice_len = set.niceLength;
  o.depth = set.depth;
  o.mode = set.normalMode ? LZMA_MODE_NORMAL : LZMA_MODE_FAST;
  o.mf = set.normalMode ? LZMA_MF_BT4 : LZMA_MF_HC4;
  o.ext_flags = 0;  // no end marker, like the SDK's stream
  // With no end marker, this size tells the decoder where the data stops.
  lzma_set_ext_size(o, size);
  return o;
}

}  // namespace

bool haveLiblzma() noexcept { return true; }

std::size_t liblzmaEncode(const std::uint8_t* src, std::size_t size, std::uint8_t* dest, std::size_t capacity,
                          const OptionSet& set) {
  lzma_options_lzma o = optionsOf(set, size);
  // The LZMA_VLI_UNKNOWN entry ends the filter chain.
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::size_t outPos = 0;
  // outPos starts at 0, so after success it is the stream length; a full `dest` gives 0 like any
  // other error.
  return lzma_raw_buffer_encode(filters, nullptr, src, size, dest, &outPos, capacity) == LZMA_OK ? outPos : 0;
}

bool liblzmaDecode(const std::uint8_t* stream, std::size_t size, std::uint8_t* out, std::size_t outSize,
                   const OptionSet& set) {
  lzma_options_lzma o = optionsOf(set, outSize);
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::size_t inPos = 0, outPos = 0;
  // Success alone is not enough: the output must also be filled to outSize.
  return lzma_raw_buffer_decode(filters, nullptr, stream, &inPos, size, out, &outPos, outSize) == LZMA_OK &&
         outPos == outSize;
}

}  // namespace orvex::bench

#else

namespace orvex::bench {
bool haveLiblzma() noexcept { return false; }
// The stub's 0 looks like a failed encode, so haveLiblzma() is what tells the two apart.
std::size_t liblzmaEncode(const std::uint8_t*, std::size_t, std::uint8_t*, std::size_t, const OptionSet&) { return 0; }
bool liblzmaDecode(const std::uint8_t*, std::size_t, std::uint8_t*, std::size_t, const OptionSet&) { return false; }
}  // namespace orvex::bench

#endif
