// fuzz/liblzma_oracle.h: a second opinion on a packed buffer's stream from liblzma, an LZMA
// decoder that no one here wrote. Its strict raw decode knows the header's original size, allows
// no end marker and wants the range coder to end cleanly, which is what Orvex_DLL_UnCompress
// calls success. Shared by the differential fuzz targets and the interop test.
#pragma once

#include <lzma.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace orvex::oracle {

enum class Opinion {
  Restored,  // the stream gives exactly the original size and ends cleanly there
  Refused,   // corrupt, cut short, an end marker, or not ending at the original size
  None,      // liblzma cannot judge: lc + lp above 4, or a header that Orvex refuses first
};

struct SecondOpinion {
  Opinion opinion = Opinion::None;
  std::vector<std::uint8_t> bytes;  // Restored: the original-size bytes
  bool everyByteUsed = false;       // Restored: no byte follows the end of the stream
};

inline std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Whether liblzma can judge a stream under the 13-byte packed header `header`: not without the
// magic, for an original size of 0 or less or a properties byte of 225 or more (Orvex gives 0,
// -1 and -3 before it decodes), nor for lc + lp above 4, which liblzma does not decode.
inline bool canJudge(const std::uint8_t* header) {
  const unsigned props = header[8];
  return std::memcmp(header, "ORVX", 4) == 0 && static_cast<std::int32_t>(le32(header + 4)) > 0 &&
         props < 9 * 5 * 5 && props % 9 + props / 9 % 5 <= LZMA_LCLP_MAX;
}

// Whether liblzma may be more lenient than Orvex's decoder about the distances of this header:
// liblzma rounds a dictionary up to a multiple of 16 bytes, the SDK's decoder refuses a distance
// of the dictionary size or more once that many bytes are out. Only for a dictionary smaller
// than the original size, as no distance reaches past the bytes produced.
inline bool dictionaryRounds(const std::uint8_t* header) {
  const std::uint32_t dict = le32(header + 9);
  return dict > LZMA_DICT_SIZE_MIN && dict % 16 != 0 && dict < le32(header + 4);
}

// Decodes `stream` (already deciphered) under the 13-byte packed header `header`. With
// `dictionaryDown` the dictionary is rounded down to a multiple of 16 first, so that liblzma is
// at least as strict as Orvex about distances (see dictionaryRounds).
inline SecondOpinion liblzmaDecode(const std::uint8_t* header, const std::uint8_t* stream, std::size_t length,
                                   bool dictionaryDown = false) {
  SecondOpinion result;
  if (!canJudge(header)) return result;
  const auto originalSize = static_cast<std::int32_t>(le32(header + 4));
  unsigned props = header[8];
  lzma_options_lzma options{};
  options.lc = props % 9;
  props /= 9;
  options.lp = props % 5;
  options.pb = props / 5;
  // A dictionary larger than the output changes nothing in a one-shot decode (no distance can
  // reach past the bytes produced), so it is cut there and liblzma allocates no more.
  std::uint32_t dictSize = le32(header + 9);
  if (dictionaryDown) dictSize &= ~std::uint32_t(15);
  const auto output = static_cast<std::uint32_t>(originalSize);
  if (dictSize > output) dictSize = output;
  if (dictSize < LZMA_DICT_SIZE_MIN) dictSize = LZMA_DICT_SIZE_MIN;
  options.dict_size = dictSize;
  options.ext_flags = 0;  // no end marker allowed
  options.ext_size_low = output;
  options.ext_size_high = 0;
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};

  result.bytes.resize(output);
  std::size_t inPos = 0, outPos = 0;
  const lzma_ret ret =
      lzma_raw_buffer_decode(filters, nullptr, stream, &inPos, length, result.bytes.data(), &outPos, output);
  if (ret == LZMA_MEM_ERROR || ret == LZMA_OPTIONS_ERROR) {
    result.bytes.clear();
    return result;
  }
  if (ret != LZMA_OK || outPos != output) {
    result.opinion = Opinion::Refused;
    result.bytes.clear();
    return result;
  }
  result.opinion = Opinion::Restored;
  result.everyByteUsed = inPos == length;
  return result;
}

}  // namespace orvex::oracle
