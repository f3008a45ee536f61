// codec/lzma_decoder.h: Orvex's own decoder of a raw LZMA stream into one output block, the
// decoder behind LzmaUncompress. Its results are those of the SDK's one-call LzmaDecode with
// LZMA_FINISH_ANY for every input, damaged or not: the same result code, the same end, the same
// bytes. It only reads the srcLen bytes at src and only writes the *destLen bytes at dest.
#pragma once

#include <cstddef>

#include "codec/lzma_one_call.h"

namespace orvex::codec::lzma {

// Decodes the stream at src (srcLen bytes) under its 5 property bytes into dest, until destLen
// bytes are out or the stream ends (an end marker, the input used up or corrupt symbols).
// Returns kOk, kErrorInputEof (fewer than 5 bytes, or a symbol needs bytes past srcLen),
// kErrorData (a first byte other than 0, a distance past the bytes out or the dictionary, a
// repeated match before any byte, an end marker where the range coder is not at zero),
// kErrorUnsupported (properties byte 225 or more, fewer than 5 property bytes) or kErrorMem.
// On kOk, `end` tells how it ended. `produced` and `used` are meaningful on kOk only.
// With `progress`, the decoder tells it how far the output is restored, every `step` bytes or so
// (see Progress); a false answer ends the decode with kErrorProgress.
struct DecodeResult {
  int code = sdk::kOk;
  sdk::StreamEnd end = sdk::StreamEnd::Unfinished;
  std::size_t produced = 0;
  std::size_t used = 0;
};
// Reports how many bytes at the start of dest are restored: none of them is written again before
// decode returns (though the stream may still turn out damaged behind them). A decode with a
// report gives every result that one without gives, but for a stop asked for.
// (The packed buffer's unpack also calls `ended` once the decode is over, whatever its outcome,
// before its block is handed over or freed.)
struct Progress {
  bool (*restored)(void* context, unsigned char* dest, std::size_t count, std::size_t destLen);  // false: stop
  void (*ended)(void* context, unsigned char* dest, std::size_t count, std::size_t destLen);
  void* context;
  std::size_t step;  // at least 1
};
DecodeResult decode(unsigned char* dest, std::size_t destLen, const unsigned char* src, std::size_t srcLen,
                    const unsigned char* props, std::size_t propsSize, const Progress* progress = nullptr);

}  // namespace orvex::codec::lzma
