// bench/reference_coders.h: the coders that the library's buffer operations are measured
// against: the LZMA SDK called directly (the very sources the library compiles, with plain
// malloc/free allocators) and liblzma's raw LZMA1 coder at the same settings.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvex::bench {

// An option set twice over: as Orvex_DLL_SetOptions takes it, and as the SDK resolves it, which
// is how liblzma is set up to match.
struct OptionSet {
  const char* name;
  std::int32_t level, dictSize, lc, lp, pb, fb, numThreads;
  std::uint32_t dictBytes, litContext, litPos, posBits, niceLength, depth;
  bool normalMode;  // SDK algo 1 (liblzma LZMA_MODE_NORMAL, bt4) or 0 (LZMA_MODE_FAST, hc4)
};

// The values at load: level 5, 16 MB dictionary, lc 3, lp 0, pb 2, 32 fast bytes, normal method,
// binary-tree match finder with a cut value of 16 + 32 / 2.
inline constexpr OptionSet kAtLoad{"load", -1, 0, -1, -1, -1, -1, -1, 1u << 24, 3, 0, 2, 32, 32, true};
// The entry option set: level 0, 16 KB dictionary, lc = lp = pb = 0, fast method with hash
// chains, fast bytes raised to 5, cut value (16 + 0 / 2) / 2.
inline constexpr OptionSet kEntry{"entry", 0, 0, 0, 0, 0, 0, 0, 1u << 14, 0, 0, 0, 5, 8, false};

// LzmaEncode and LzmaDecode of the SDK, as the library's one-call layer calls them but with
// malloc/free. Encode returns the stream length, 0 when it failed or did not fit `capacity`.
std::size_t sdkEncode(const std::uint8_t* src, std::size_t size, std::uint8_t* dest, std::size_t capacity,
                      std::uint8_t props[5], const OptionSet& set);
bool sdkDecode(const std::uint8_t* stream, std::size_t size, const std::uint8_t props[5], std::uint8_t* out,
               std::size_t outSize);

// liblzma's raw LZMA1 coder without end marker (LZMA_FILTER_LZMA1EXT).
bool haveLiblzma() noexcept;
std::size_t liblzmaEncode(const std::uint8_t* src, std::size_t size, std::uint8_t* dest, std::size_t capacity,
                          const OptionSet& set);
bool liblzmaDecode(const std::uint8_t* stream, std::size_t size, std::uint8_t* out, std::size_t outSize,
                   const OptionSet& set);

}  // namespace orvex::bench
