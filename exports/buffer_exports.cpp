// exports/buffer_exports.cpp: the buffer codec's flat exports, in every library: the packing of
// orvex_compress (exports/codec_calls.cpp) with the process-wide options of Orvex_DLL_SetOptions,
// and the results as the flat interface numbers them.
#include <cstdlib>

#include "exports/boundary.h"

using namespace orvex;
using orvex::exports::Char;

namespace {

// The one table from a codec Status to the results of Orvex_DLL_Compress and _UnCompress. The two
// families share their numbers for 0, -1 and -3; each Status names the result of the call that
// can produce it.
static_assert(ORVEX_COMPRESS_NOTHING_DONE == ORVEX_UNCOMPRESS_NOT_RESTORED &&
              ORVEX_COMPRESS_NO_MEMORY == ORVEX_UNCOMPRESS_NO_MEMORY &&
              ORVEX_COMPRESS_CODEC_FAILED == ORVEX_UNCOMPRESS_INVALID);
intptr_t bufferCode(Status status) noexcept {
  switch (status) {
    case Status::Ok:
    case Status::NothingDone:
    case Status::BadMagic:
    case Status::DataError:
      return ORVEX_UNCOMPRESS_NOT_RESTORED;
    case Status::NoMemory:
      return ORVEX_UNCOMPRESS_NO_MEMORY;
    case Status::InputEnds:
      return ORVEX_UNCOMPRESS_STREAM_ENDS;
    case Status::OutputTooSmall:
      return ORVEX_COMPRESS_CANNOT_SHRINK;
    case Status::TrailingBytes:
      return ORVEX_UNCOMPRESS_TRAILING_BYTES;
    case Status::Unsupported:
    case Status::BadParameter:
    case Status::ThreadError:
    case Status::CodecFailed:
    case Status::NotOpen:
    case Status::CannotRead:
    case Status::NameRefused:
    case Status::ReadOnly:
    case Status::WriteFailed:
    case Status::CannotCreate:
    case Status::CrcMismatch:
    case Status::BadPassword:
      return ORVEX_UNCOMPRESS_INVALID;
  }
  return ORVEX_UNCOMPRESS_INVALID;
}

}  // namespace

extern "C" ORVEX_API intptr_t Orvex_DLL_Compress(const void* data, int32_t* size, const Char* password) {
  if (!data || !size) return ORVEX_COMPRESS_NOTHING_DONE;
  if (*size < 0) return ORVEX_COMPRESS_NO_MEMORY;
  return exports::guarded<intptr_t>(ORVEX_COMPRESS_NO_MEMORY, [&]() -> intptr_t {
    const codec::ByteView input(static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(*size));
    auto packed = codec::pack(input, codec::currentOptions(), exports::cipherKey(password));
    if (!packed) return bufferCode(packed.status());
    *size = static_cast<int32_t>(packed->size());
    return exports::handToHost(std::move(packed).value());
  });
}

extern "C" ORVEX_API intptr_t Orvex_DLL_UnCompress(const void* data, int32_t* size, const Char* password) {
  if (!data || !size || *size < static_cast<int32_t>(codec::kPackedHeaderSize)) return ORVEX_UNCOMPRESS_NOT_RESTORED;
  return exports::guarded<intptr_t>(ORVEX_UNCOMPRESS_NO_MEMORY, [&]() -> intptr_t {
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
  return ORVEX_DONE;
}

extern "C" ORVEX_API int32_t Orvex_DLL_FreeBuffer(void* buffer) {
  // Result codes (0 and below) that a host passes back by mistake are ignored.
  if (reinterpret_cast<intptr_t>(buffer) > 0) std::free(buffer);
  return ORVEX_DONE;
}
