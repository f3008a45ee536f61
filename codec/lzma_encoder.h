/* codec/lzma_encoder.h: OrvexLzmaEncode, the SDK's LzmaEncode with Orvex's own encoding loop
 * (codec/lzma_encoder.c): the same arguments, results and stream bytes. */
#ifndef ORVEX_CODEC_LZMA_ENCODER_H
#define ORVEX_CODEC_LZMA_ENCODER_H

#include "LzmaEnc.h"

#ifdef __cplusplus
extern "C" {
#endif

SRes OrvexLzmaEncode(Byte *dest, SizeT *destLen, const Byte *src, SizeT srcLen, const CLzmaEncProps *props,
                     Byte *propsEncoded, SizeT *propsSize, int writeEndMark, ICompressProgress *progress,
                     ISzAlloc *alloc, ISzAlloc *allocBig);

#ifdef __cplusplus
}
#endif

#endif
