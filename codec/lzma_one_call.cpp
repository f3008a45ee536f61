// codec/lzma_one_call.cpp: LzmaCompress over OrvexLzmaEncode (the SDK's encoder with Orvex's own
// encoding loop, codec/lzma_encoder.c), LzmaUncompress over Orvex's
// own decoder (codec/lzma_decoder.cpp) and SdkUncompress, the same call over the SDK's
// LzmaDecode, which that decoder is held to.
#include "codec/lzma_one_call.h"

#include "codec/lzma_decoder.h"
#include "codec/sdk_alloc.h"

extern "C" {
#include "LzmaDec.h"
#include "LzmaEnc.h"
#include "codec/lzma_encoder.h"
}

static_assert(SZ_OK == orvex::codec::sdk::kOk && SZ_ERROR_DATA == orvex::codec::sdk::kErrorData &&
              SZ_ERROR_MEM == orvex::codec::sdk::kErrorMem &&
              SZ_ERROR_UNSUPPORTED == orvex::codec::sdk::kErrorUnsupported &&
              SZ_ERROR_PARAM == orvex::codec::sdk::kErrorParam &&
              SZ_ERROR_INPUT_EOF == orvex::codec::sdk::kErrorInputEof &&
              SZ_ERROR_OUTPUT_EOF == orvex::codec::sdk::kErrorOutputEof &&
              SZ_ERROR_THREAD == orvex::codec::sdk::kErrorThread);

namespace orvex::codec::sdk {

int LzmaCompress(unsigned char* dest, std::size_t* destLen, const unsigned char* src, std::size_t srcLen,
                 unsigned char* outProps, std::size_t* outPropsSize, int level, unsigned dictSize, int lc,
                 int lp, int pb, int fb, int numThreads, int btMode, int numHashBytes) {
  CLzmaEncProps props;
  LzmaEncProps_Init(&props);
  props.level = level;
  props.dictSize = dictSize;
  props.lc = lc;
  props.lp = lp;
  props.pb = pb;
  props.fb = fb;
  props.numThreads = numThreads;
  props.btMode = btMode;
  props.numHashBytes = numHashBytes;
  SizeT destSize = *destLen;
  SizeT propsSize = *outPropsSize;
  const int result = OrvexLzmaEncode(dest, &destSize, src, srcLen, &props, outProps, &propsSize, /*writeEndMark=*/0,
                                nullptr, smallAllocator(), bigAllocator());
  *destLen = destSize;
  *outPropsSize = propsSize;
  return result;
}

int LzmaUncompress(unsigned char* dest, std::size_t* destLen, const unsigned char* src, std::size_t* srcLen,
                   const unsigned char* props, std::size_t propsSize, StreamEnd* end,
                   const lzma::Progress* progress) {
  const lzma::DecodeResult r = lzma::decode(dest, *destLen, src, *srcLen, props, propsSize, progress);
  *destLen = r.produced;
  *srcLen = r.used;
  *end = r.end;
  return r.code;
}

int SdkUncompress(unsigned char* dest, std::size_t* destLen, const unsigned char* src, std::size_t* srcLen,
                  const unsigned char* props, std::size_t propsSize, StreamEnd* end) {
  SizeT destSize = *destLen;
  SizeT srcSize = *srcLen;
  ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
  // LZMA_FINISH_ANY stops at *destLen without looking for a marker behind it; the status then
  // tells whether the range coder ended there (its code is zero and no match goes on).
  const int result = LzmaDecode(dest, &destSize, src, &srcSize, props, static_cast<unsigned>(propsSize),
                                LZMA_FINISH_ANY, &status, smallAllocator());
  *destLen = destSize;
  *srcLen = srcSize;
  switch (status) {
    case LZMA_STATUS_MAYBE_FINISHED_WITHOUT_MARK: *end = StreamEnd::Clean; break;
    case LZMA_STATUS_FINISHED_WITH_MARK: *end = StreamEnd::Marker; break;
    case LZMA_STATUS_NOT_SPECIFIED:
    case LZMA_STATUS_NOT_FINISHED:
    case LZMA_STATUS_NEEDS_MORE_INPUT: *end = StreamEnd::Unfinished; break;
  }
  return result;
}

}  // namespace orvex::codec::sdk
