// codec/crc32.cpp: CRC-32 from zlib, the very CRC the formats name.
#include <zlib.h>

#include "codec/codec.h"

namespace orvex::codec {

std::uint32_t crc32(ByteView data) noexcept { return crc32Continue(0, data); }

std::uint32_t crc32Continue(std::uint32_t crc, ByteView data) noexcept {
  if (data.empty()) return crc;
  return static_cast<std::uint32_t>(::crc32_z(crc, data.data(), data.size()));
}

std::uint32_t crc32Combine(std::uint32_t crcA, std::uint32_t crcB, std::int64_t lengthB) noexcept {
  return static_cast<std::uint32_t>(::crc32_combine(crcA, crcB, static_cast<z_off_t>(lengthB)));
}

}  // namespace orvex::codec
