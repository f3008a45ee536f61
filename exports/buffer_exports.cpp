// exports/buffer_exports.cpp: the buffer codec's exports, in every library.
#include <cstdlib>

#include "exports/boundary.h"

using namespace orvex;
using orvex::exports::Char;

namespace {

// The one table from a codec Status to the numbers of Orvex_DLL_Compress and _UnCompress.
intptr_t bufferCode(Status status) noexcept {
  switch (status) {
    case Status::Ok:
    case Status::NothingDone:
    case Status::BadMagic:
    case Status::DataError:
      return 0;
    case Status::NoMemory:
      return -1;
    case Status::InputEnds:
    case Status::OutputTooSmall:
      return -2;
    case Status::TrailingBytes:
      return -4;
    case Status::Unsupported:
    case Status::BadParameter:
    case Status::ThreadError:
    case Status::CodecFailed:
    case Status::NotOpen:
    case Status::CannotRead:
    case Status::ReadOnly:
    case Status::WriteFailed:
    case Status::CannotCreate:
      return -3;
  }
  return -3;
}

}  // namespace

extern "C" ORVEX_API intptr_t Orvex_DLL_Compress(const void* data, int32_t* size, const Char* password) {
  if (!data || !size) return 0;
  if (*size < 0) return -1;
  return exports::guarded<intptr_t>(-1, [&]() -> intptr_t {
    const codec::ByteView input(static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(*size));
    auto packed = codec::pack(input, codec::currentOptions(), exports::cipherKey(password));
    if (!packed) return bufferCode(packed.status());
    *size = static_cast<int32_t>(packed->size());
    return exports::handToHost(std::move(packed).value());
  });
}

extern "C" ORVEX_API intptr_t Orvex_DLL_UnCompress(const void* data, int32_t* size, const Char* password) {
  if (!data || !size || *size < static_cast<int32_t>(codec::kPackedHeaderSize)) return 0;
  return exports::guarded<intptr_t>(-1, [&]() -> intptr_t {
    const codec::ByteView packed(static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(*size));
    auto restored = codec::unpack(packed, exports::cipherKey(password));
    if (!restored) return bufferCode(restored.status());
    *size = static_cast<int32_t>(restored->size());
    return exports::handToHost(std::move(restored).value());
  });
}

extern "C" ORVEX_API int32_t Orvex_DLL_SetOptions(int32_t level, int32_t dictSize, int32_t lc, int32_t lp,
                                                  int32_t pb, int32_t fb, int32_t numThreads) {
  codec::setOptions({level, dictSize, lc, lp, pb, fb, numThreads});
  return 0;
}

extern "C" ORVEX_API int32_t Orvex_DLL_FreeBuffer(void* buffer) {
  // Result codes (0 and below) that a host passes back by mistake are ignored.
  if (reinterpret_cast<intptr_t>(buffer) > 0) std::free(buffer);
  return 0;
}
