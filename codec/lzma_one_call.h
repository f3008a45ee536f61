// codec/lzma_one_call.h: the one-call layer over the LZMA SDK encoder and Orvex's own decoder: a
// raw stream without end marker and its 5 property bytes, with the SDK's result codes.
#pragma once

#include <cstddef>

namespace orvex::codec::lzma {
struct Progress;
}

namespace orvex::codec::sdk {

inline constexpr int kOk = 0;             // SZ_OK
inline constexpr int kErrorData = 1;      // SZ_ERROR_DATA
inline constexpr int kErrorMem = 2;       // SZ_ERROR_MEM
inline constexpr int kErrorUnsupported = 4;
inline constexpr int kErrorParam = 5;
inline constexpr int kErrorInputEof = 6;
inline constexpr int kErrorOutputEof = 7;
inline constexpr int kErrorProgress = 10;  // SZ_ERROR_PROGRESS: the caller's report asked to stop
inline constexpr int kErrorThread = 12;

// Encodes srcLen bytes into at most *destLen bytes (out: the stream length) and writes the
// property bytes (*propsSize in: room, at least 5; out: 5). The seven options are passed to the
// encoder as they are; negative values ask for its defaults. btMode and numHashBytes choose the
// match finder (-1: the one of the level's method).
int LzmaCompress(unsigned char* dest, std::size_t* destLen, const unsigned char* src, std::size_t srcLen,
                 unsigned char* outProps, std::size_t* outPropsSize, int level, unsigned dictSize, int lc,
                 int lp, int pb, int fb, int numThreads, int btMode = -1, int numHashBytes = -1);

// How a decode that returned kOk ended, from the decoder's status.
enum class StreamEnd {
  Clean,       // *destLen bytes produced, no end marker, and the range coder ended at zero
  Marker,      // an end marker came before *destLen bytes
  Unfinished,  // *destLen bytes produced, but the range coder is not at zero or a match goes
               // on: the stream holds more than that
};

// Decodes until *destLen bytes are produced or the stream ends. Out: *destLen bytes produced,
// *srcLen stream bytes used, and on kOk how the stream ended. Unused bytes are the caller's
// concern: a clean end with bytes left over is still StreamEnd::Clean.
// On failure *destLen and *srcLen hold no meaningful value. Decoded by codec/lzma_decoder.cpp,
// which reports its progress to `progress` (null: none; lzma::Progress).
int LzmaUncompress(unsigned char* dest, std::size_t* destLen, const unsigned char* src, std::size_t* srcLen,
                   const unsigned char* props, std::size_t propsSize, StreamEnd* end,
                   const lzma::Progress* progress = nullptr);

// LzmaUncompress over the SDK's LzmaDecode (LZMA_FINISH_ANY): the reference that the tests, the
// fuzz targets and the benchmarks hold the decoder to. Same result code and end for every input,
// and on kOk the same *destLen, *srcLen and bytes.
int SdkUncompress(unsigned char* dest, std::size_t* destLen, const unsigned char* src, std::size_t* srcLen,
                  const unsigned char* props, std::size_t propsSize, StreamEnd* end);

}  // namespace orvex::codec::sdk
