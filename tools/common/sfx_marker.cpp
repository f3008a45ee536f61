// tools/common/sfx_marker.cpp: the marker search over memory and over a file.
#include "sfx_marker.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace orvex::cli {
namespace {

// Compared in two halves, so that the marker never lies in one piece in the self-extracting
// program that links this code: there it would stand in front of the real one and hide it.
bool isMarker(const std::uint8_t* block) {
  return std::memcmp(block, "LZMA", 4) == 0 && std::memcmp(block + 4, "SFX!", 4) == 0;
}

}  // namespace

std::optional<std::size_t> findSfxMarker(const std::uint8_t* bytes, std::size_t length) {
  for (std::size_t at = 0; at + kSfxMarkerSize <= length; at += kSfxMarkerSize)
    if (isMarker(bytes + at)) return at + kSfxMarkerSize;
  return std::nullopt;
}

std::optional<std::size_t> findSfxMarker(int fd) {
  if (::lseek(fd, 0, SEEK_SET) != 0) return std::nullopt;
  std::vector<std::uint8_t> block(1 << 16);  // a multiple of 8, so blocks stay aligned
  std::size_t base = 0;
  while (true) {
    std::size_t filled = 0;
    while (filled < block.size()) {
      const ssize_t n = ::read(fd, block.data() + filled, block.size() - filled);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      filled += std::size_t(n);
    }
    if (const auto hit = findSfxMarker(block.data(), filled)) return base + *hit;
    if (filled < block.size()) return std::nullopt;
    base += filled;
  }
}

}  // namespace orvex::cli
