// fuzz/uncompress_target.cpp: Orvex_DLL_UnCompress on arbitrary bytes. The first byte chooses
// the password (odd: one), the rest is the packed buffer. orvex_uncompress, with the same password
// in UTF-8, must restore exactly what it restores and refuse the rest with a documented result.
// Without a password its stream also goes through Orvex's LZMA decoder and the SDK's, which must
// give the same results (lc + lp above 4 included, where liblzma has no opinion), and Orvex's
// again with progress reports every few bytes (the first byte's other bits choose how many),
// which must change nothing; orvex_uncompress_progress must give what orvex_uncompress gives.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "decoder_vs_sdk.h"
#include "fuzz_options.h"
#include "orvex.h"
#include "orvex/orvex_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 0x7FFFFFFF) return 0;
  const char16_t* password = (data[0] & 1) ? u"fuzz password" : nullptr;
  // An exact-size copy, so that a read past the buffer is caught.
  std::vector<std::uint8_t> packed(data + 1, data + size);
  capOriginalSize(packed.data(), packed.size(), 64 * 1024);
  const std::vector<std::uint8_t> before = packed;
  int32_t length = static_cast<int32_t>(packed.size());
  const intptr_t result = Orvex_DLL_UnCompress(packed.data(), &length, password);
  void* out = nullptr;
  std::size_t outSize = 0;
  const orvex_result call =
      orvex_uncompress(packed.data(), packed.size(), password ? "fuzz password" : nullptr, &out, &outSize);
  if (result > 0) {
    // A success holds the header's original size or fewer bytes.
    if (length < 0) __builtin_trap();
    if (call != ORVEX_OK || outSize != std::size_t(length) ||
        !std::equal(static_cast<const std::uint8_t*>(out), static_cast<const std::uint8_t*>(out) + outSize,
                    reinterpret_cast<const std::uint8_t*>(result)))
      __builtin_trap();
    Orvex_DLL_FreeBuffer(reinterpret_cast<void*>(result));
  } else if (result < -4) {
    __builtin_trap();
  } else if (call != ORVEX_NOT_PACKED && call != ORVEX_DAMAGED && call != ORVEX_NO_MEMORY) {
    __builtin_trap();
  } else if (out != nullptr || outSize != 0) {
    __builtin_trap();
  }
  // With progress reports: the same result and bytes, and one last report with the whole size
  // on success.
  struct Reports {
    int finished = 0;
    std::size_t last = 0;
  } reports;
  void* reportedOut = nullptr;
  std::size_t reportedSize = 0;
  const orvex_result reported = orvex_uncompress_progress(
      packed.data(), packed.size(), password ? "fuzz password" : nullptr, &reportedOut, &reportedSize,
      [](void* context, const void*, std::size_t restored, std::size_t size, int finished) {
        auto& r = *static_cast<Reports*>(context);
        if (restored > size || r.finished) __builtin_trap();
        r.finished += finished;
        r.last = restored;
        return 0;
      },
      &reports);
  if (reported != call || reportedSize != outSize ||
      (outSize != 0 && std::memcmp(reportedOut, out, outSize) != 0) ||
      (call == ORVEX_OK && (reports.finished != 1 || reports.last != outSize)))
    __builtin_trap();
  orvex_free(reportedOut);
  orvex_free(out);
  if (packed != before) __builtin_trap();  // the caller's block is never written
  if (!password && packed.size() >= 13) {
    const auto original = static_cast<std::int32_t>(std::uint32_t(packed[4]) | std::uint32_t(packed[5]) << 8 |
                                                    std::uint32_t(packed[6]) << 16 | std::uint32_t(packed[7]) << 24);
    const std::vector<std::uint8_t> stream(packed.begin() + 13, packed.end());  // exact size
    const std::size_t step = 1 + (data[0] >> 1) % 61;
    if (original > 0 && !orvex::oracle::differenceFromSdk(stream.data(), stream.size(), packed.data() + 8,
                                                          std::size_t(original), step).empty())
      __builtin_trap();
  }
  return 0;
}
