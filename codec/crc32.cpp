// codec/crc32.cpp: CRC-32 from zlib, the very CRC the formats name.
#include <zlib.h>

#include "codec/codec.h"

namespace orvex::codec {

std::uint32_t crc32(ByteView data) noexcept {
  if (data.empty()) return 0;
  return static_cast<std::uint32_t>(::crc32_z(0L, data.data(), data.size()));
}

}  // namespace orvex::codec
