// fuzz/decoder_vs_sdk.h: Orvex's LZMA decoder against the SDK's LzmaDecode, which it replaced and
// whose results it keeps for every input: the same result code and end, and on success the same
// bytes produced, stream bytes used and output. Each decoder writes into a block of exactly the
// output size of its own, so that a write past it is caught. Shared by the fuzz targets and the
// decoder's differential test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "codec/lzma_one_call.h"

namespace orvex::oracle {

// Empty when both decoders agree on the stream at `stream` (`length` bytes, read from an
// exact-size block) decoded into `outSize` bytes under `props` (5 bytes); otherwise what differs.
inline std::string differenceFromSdk(const std::uint8_t* stream, std::size_t length, const std::uint8_t* props,
                                     std::size_t outSize) {
  namespace sdk = orvex::codec::sdk;
  std::unique_ptr<std::uint8_t[]> ours(new std::uint8_t[outSize ? outSize : 1]);
  std::unique_ptr<std::uint8_t[]> theirs(new std::uint8_t[outSize ? outSize : 1]);
  std::size_t oursOut = outSize, oursIn = length, theirsOut = outSize, theirsIn = length;
  sdk::StreamEnd oursEnd = sdk::StreamEnd::Unfinished, theirsEnd = sdk::StreamEnd::Unfinished;
  const int oursCode = sdk::LzmaUncompress(ours.get(), &oursOut, stream, &oursIn, props, 5, &oursEnd);
  const int theirsCode = sdk::SdkUncompress(theirs.get(), &theirsOut, stream, &theirsIn, props, 5, &theirsEnd);
  char text[200];
  if (oursCode != theirsCode) {
    std::snprintf(text, sizeof text, "result %d, the SDK's %d", oursCode, theirsCode);
    return text;
  }
  if (oursCode != sdk::kOk) return {};
  if (oursEnd != theirsEnd) {
    std::snprintf(text, sizeof text, "end %d, the SDK's %d", int(oursEnd), int(theirsEnd));
    return text;
  }
  if (oursOut != theirsOut || oursIn != theirsIn) {
    std::snprintf(text, sizeof text, "%zu bytes out from %zu in, the SDK %zu from %zu", oursOut, oursIn, theirsOut,
                  theirsIn);
    return text;
  }
  if (std::memcmp(ours.get(), theirs.get(), oursOut) != 0) {
    std::size_t i = 0;
    while (ours[i] == theirs[i]) ++i;
    std::snprintf(text, sizeof text, "the bytes differ from byte %zu of %zu on", i, oursOut);
    return text;
  }
  return {};
}

}  // namespace orvex::oracle
