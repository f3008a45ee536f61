// fuzz/fuzz_options.h: sanitizer settings and size caps shared by the fuzz targets. A forged size
// can ask for up to 2 GiB; above 32 MiB the allocator gives null instead, so the library's "out
// of memory" path runs and an execution stays fast (decoding garbage into a huge block takes
// seconds).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1:max_allocation_size_mb=32:detect_leaks=1";
}

// The original size in a packed buffer's header (offset 4, little-endian) is cut to `cap` when
// it is larger: decoding garbage into a large block takes long and reaches no other code (forged
// sizes have tests of their own). Sizes of 0 or less stay, for the "out of memory" path.
inline void capOriginalSize(std::uint8_t* packed, std::size_t length, std::int32_t cap) {
  if (length < 8) return;
  const std::int32_t size = static_cast<std::int32_t>(std::uint32_t(packed[4]) | std::uint32_t(packed[5]) << 8 |
                                                      std::uint32_t(packed[6]) << 16 | std::uint32_t(packed[7]) << 24);
  if (size <= cap) return;
  for (int i = 0; i < 4; ++i) packed[4 + i] = static_cast<std::uint8_t>(std::uint32_t(cap) >> (8 * i));
}
