// fuzz/decoder_vs_sdk.h: Orvex's LZMA decoder against the SDK's LzmaDecode, which it replaced and
// whose results it keeps for every input: the same result code and end, and on success the same
// bytes produced, stream bytes used and output. Each decoder writes into a block of exactly the
// output size of its own, so that a write past it is caught. Shared by the fuzz targets and the
// decoder's differential test.
//
// With a `step`, Orvex's decoder runs a second time, reporting its progress every `step` bytes,
// and must give the same results as without reports; every piece it reported as restored must
// hold the bytes it has in the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <vector>

#include "codec/lzma_decoder.h"
#include "codec/lzma_one_call.h"

namespace orvex::oracle {

// Empty when both decoders agree on the stream at `stream` (`length` bytes, read from an
// exact-size block) decoded into `outSize` bytes under `props` (5 bytes); otherwise what differs.
// FNV-1a of n bytes.
inline std::uint64_t pieceDigest(const std::uint8_t* p, std::size_t n) {
  std::uint64_t h = 14695981039346656037ull;
  for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

// The decoder with reports every `step` bytes against the same decoder without: empty when both
// agree and every reported piece is final.
inline std::string differenceWithReports(const std::uint8_t* stream, std::size_t length, const std::uint8_t* props,
                                         std::size_t outSize, std::size_t step) {
  namespace sdk = orvex::codec::sdk;
  struct Piece {
    std::size_t from, to;
    std::uint64_t digest;
  };
  struct Log {
    std::vector<Piece> pieces;
    std::size_t reported = 0;
    bool backwards = false;
  } log;
  const orvex::codec::lzma::Progress progress{
      [](void* context, unsigned char* dest, std::size_t count, std::size_t destLen) {
        auto& l = *static_cast<Log*>(context);
        if (count <= l.reported || count > destLen) l.backwards = true;
        else l.pieces.push_back({l.reported, count, pieceDigest(dest + l.reported, count - l.reported)});
        l.reported = count;
        return true;
      },
      [](void*, unsigned char*, std::size_t, std::size_t) {},  // called by the packed buffer's unpack only
      &log, step};
  std::unique_ptr<std::uint8_t[]> plain(new std::uint8_t[outSize ? outSize : 1]);
  std::unique_ptr<std::uint8_t[]> reported(new std::uint8_t[outSize ? outSize : 1]);
  std::size_t plainOut = outSize, plainIn = length, reportedOut = outSize, reportedIn = length;
  sdk::StreamEnd plainEnd = sdk::StreamEnd::Unfinished, reportedEnd = sdk::StreamEnd::Unfinished;
  const int plainCode = sdk::LzmaUncompress(plain.get(), &plainOut, stream, &plainIn, props, 5, &plainEnd);
  const int reportedCode =
      sdk::LzmaUncompress(reported.get(), &reportedOut, stream, &reportedIn, props, 5, &reportedEnd, &progress);
  char text[200];
  if (log.backwards) return "a report went back or past the output";
  if (plainCode != reportedCode) {
    std::snprintf(text, sizeof text, "with reports every %zu bytes: result %d, without %d", step, reportedCode,
                  plainCode);
    return text;
  }
  if (plainCode != sdk::kOk) return {};
  if (plainEnd != reportedEnd || plainOut != reportedOut || plainIn != reportedIn ||
      std::memcmp(plain.get(), reported.get(), plainOut) != 0) {
    std::snprintf(text, sizeof text, "with reports every %zu bytes: another end, length or output", step);
    return text;
  }
  for (const Piece& piece : log.pieces)
    if (piece.to > reportedOut || pieceDigest(reported.get() + piece.from, piece.to - piece.from) != piece.digest) {
      std::snprintf(text, sizeof text, "the piece %zu to %zu changed after its report", piece.from, piece.to);
      return text;
    }
  return {};
}

inline std::string differenceFromSdk(const std::uint8_t* stream, std::size_t length, const std::uint8_t* props,
                                     std::size_t outSize, std::size_t step = 0) {
  if (step != 0) {
    std::string reports = differenceWithReports(stream, length, props, outSize, step);
    if (!reports.empty()) return reports;
  }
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
