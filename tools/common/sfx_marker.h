// tools/common/sfx_marker.h: the marker "LZMASFX!" that puts the records of a self-extracting
// archive behind its program. It is searched in 8-byte blocks at offsets that are multiples of
// 8, and the first such block wins, as the library searches it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace orvex::cli {

inline constexpr std::size_t kSfxMarkerSize = 8;

// The offset just after the first marker in `bytes`, where the records begin.
std::optional<std::size_t> findSfxMarker(const std::uint8_t* bytes, std::size_t length);
// The same for the file open at `fd`, read from its start; the file position moves.
std::optional<std::size_t> findSfxMarker(int fd);

}  // namespace orvex::cli
