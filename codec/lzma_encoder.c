/* codec/lzma_encoder.c: the SDK's encoder (LzmaEnc.c), compiled as it is, and Orvex's own
 * encoding loop over it, OrvexLzmaEncode, which the one-call layer calls.
 *
 * The SDK's parse (GetOptimum, GetOptimumFast), its prices and its tables are used as they are,
 * so every decision is the SDK's. What is Orvex's own is the loop that takes each decision and
 * writes its symbols (OrvexCodeBlock, in the place of the SDK's LzmaEnc_CodeOneBlock): the same
 * bits in the same order, through the same range coder state, with the same refreshes of the
 * distance and align prices and the same block ends, so the stream is the SDK's byte for byte,
 * which tests/lzma_encoder_test.cpp checks against the SDK's LzmaEncode and
 * tests/stream_digest_test.cpp against stored digests.
 *
 * The difference is the cost of a literal. The SDK writes each of its eight bits with a branch on
 * the bit, and in data that does not compress those bits are random to the branch predictor: on
 * an already-compressed file that branch was the largest single cost of the encoder. Here a bit is
 * written without a branch on its value (masks select the new range, low and probability), and a
 * literal keeps the coder's range and low in locals, storing them only around the rare byte
 * output. Matches and repeats still go through the SDK's own coders (length, slot and distance
 * trees), which are a small share of the time.
 *
 * The SDK's own LzmaEncode and LzmaEnc_CodeOneBlock stay in this object: the benchmarks measure
 * against them. */
#include "LzmaEnc.c"

#include "codec/lzma_encoder.h"

/* One bit with probability *prob, the value selecting by mask instead of a branch:
 * bit 0: range = bound, the probability moves up by (total - p) >> 5;
 * bit 1: low += bound, range -= bound, the probability moves down by p >> 5. */
static inline __attribute__((always_inline)) void OrvexBit(UInt32 *range, UInt64 *low, CLzmaProb *prob,
                                                            UInt32 bit)
{
  const UInt32 p = *prob;
  const UInt32 bound = (*range >> kNumBitModelTotalBits) * p;
  const UInt32 mask = 0u - bit;
  *low += bound & mask;
  *range = (bound & ~mask) | ((*range - bound) & mask);
  *prob = (CLzmaProb)(p + ((((kBitModelTotal - p) >> kNumMoveBits) & ~mask) - ((p >> kNumMoveBits) & mask)));
}

/* After a bit: the coder's normalisation, the byte output being the SDK's own. */
static inline __attribute__((always_inline)) void OrvexNormalize(CRangeEnc *rc, UInt32 *range, UInt64 *low)
{
  if (*range < kTopValue)
  {
    *range <<= 8;
    rc->low = *low;
    RangeEnc_ShiftLow(rc);
    *low = rc->low;
  }
}

static void OrvexEncodeBit(CRangeEnc *rc, CLzmaProb *prob, UInt32 bit)
{
  UInt32 range = rc->range;
  UInt64 low = rc->low;
  OrvexBit(&range, &low, prob, bit);
  OrvexNormalize(rc, &range, &low);
  rc->range = range;
  rc->low = low;
}

/* A literal: its eight bits from the top through the tree of probs (0x300 entries). After a
 * match (matched != 0) the tree is the one of the byte at rep0 for as long as the bits agree
 * with it: the index is 0x100 + (match bit << 8) + the bits so far while they agree, the bits so
 * far alone once one differs. */
static void OrvexEncodeLiteral(CRangeEnc *rc, CLzmaProb *probs, UInt32 byte, UInt32 matchByte, int matched)
{
  UInt32 range = rc->range;
  UInt64 low = rc->low;
  UInt32 symbol = byte | 0x100;
  if (matched)
  {
    UInt32 offs = 0x100;
    do
    {
      matchByte <<= 1;
      OrvexBit(&range, &low, probs + (offs + (matchByte & offs) + (symbol >> 8)), (symbol >> 7) & 1);
      OrvexNormalize(rc, &range, &low);
      symbol <<= 1;
      offs &= ~(matchByte ^ symbol);
    }
    while (symbol < 0x10000);
  }
  else
  {
    do
    {
      OrvexBit(&range, &low, probs + (symbol >> 8), (symbol >> 7) & 1);
      OrvexNormalize(rc, &range, &low);
      symbol <<= 1;
    }
    while (symbol < 0x10000);
  }
  rc->range = range;
  rc->low = low;
}

/* A match at distance dist (0-based) of len bytes: the kind bits are written by the caller. */
static void OrvexEncodeDistance(CLzmaEnc *p, UInt32 dist, UInt32 len)
{
  UInt32 slot;
  GetPosSlot(dist, slot);
  RcTree_Encode(&p->rc, p->posSlotEncoder[GetLenToPosState(len)], kNumPosSlotBits, slot);
  if (slot >= kStartPosModelIndex)
  {
    const UInt32 footerBits = (slot >> 1) - 1;
    const UInt32 base = (2 | (slot & 1)) << footerBits;
    const UInt32 reduced = dist - base;
    if (slot < kEndPosModelIndex)
      RcTree_ReverseEncode(&p->rc, p->posEncoders + base - slot - 1, footerBits, reduced);
    else
    {
      RangeEnc_EncodeDirectBits(&p->rc, reduced >> kNumAlignBits, footerBits - kNumAlignBits);
      RcTree_ReverseEncode(&p->rc, p->posAlignEncoder, kNumAlignBits, reduced & kAlignMask);
      p->alignPriceCount++;
    }
  }
}

/* One decision of the parse (len bytes; back: (UInt32)-1 a literal, 0..3 a repeat, else a match
 * at distance back - 4), written at position pos. */
static void OrvexEncodeDecision(CLzmaEnc *p, UInt32 pos, UInt32 len, UInt32 back)
{
  const UInt32 posState = pos & p->pbMask;
  const UInt32 state = p->state;
  if (len == 1 && back == (UInt32)-1)
  {
    const Byte *data = p->matchFinder.GetPointerToCurrentPos(p->matchFinderObj) - p->additionalOffset;
    OrvexEncodeBit(&p->rc, &p->isMatch[state][posState], 0);
    OrvexEncodeLiteral(&p->rc, LIT_PROBS(pos, data[-1]), data[0], data[-(ptrdiff_t)p->reps[0] - 1],
                       !IsCharState(state));
    p->state = kLiteralNextStates[state];
    return;
  }
  OrvexEncodeBit(&p->rc, &p->isMatch[state][posState], 1);
  if (back >= LZMA_NUM_REPS)
  {
    const UInt32 dist = back - LZMA_NUM_REPS;
    OrvexEncodeBit(&p->rc, &p->isRep[state], 0);
    p->state = kMatchNextStates[state];
    LenEnc_Encode2(&p->lenEnc, &p->rc, len - LZMA_MATCH_LEN_MIN, posState, !p->fastMode, p->ProbPrices);
    OrvexEncodeDistance(p, dist, len);
    p->reps[3] = p->reps[2];
    p->reps[2] = p->reps[1];
    p->reps[1] = p->reps[0];
    p->reps[0] = dist;
    p->matchPriceCount++;
    return;
  }
  OrvexEncodeBit(&p->rc, &p->isRep[state], 1);
  if (back == 0)
  {
    OrvexEncodeBit(&p->rc, &p->isRepG0[state], 0);
    OrvexEncodeBit(&p->rc, &p->isRep0Long[state][posState], len == 1 ? 0 : 1);
  }
  else
  {
    /* repeat 1, 2 or 3 moves to the front, the ones before it one place back */
    const UInt32 dist = p->reps[back];
    OrvexEncodeBit(&p->rc, &p->isRepG0[state], 1);
    OrvexEncodeBit(&p->rc, &p->isRepG1[state], back == 1 ? 0 : 1);
    if (back != 1)
      OrvexEncodeBit(&p->rc, &p->isRepG2[state], back - 2);
    for (UInt32 i = back; i != 0; i--)
      p->reps[i] = p->reps[i - 1];
    p->reps[0] = dist;
  }
  if (len == 1)
    p->state = kShortRepNextStates[state];
  else
  {
    LenEnc_Encode2(&p->repLenEnc, &p->rc, len - LZMA_MATCH_LEN_MIN, posState, !p->fastMode, p->ProbPrices);
    p->state = kRepNextStates[state];
  }
}

/* Encodes from the current position until the input ends (then flushes the stream) or, at a
 * point where the parse has no bytes read ahead, 32 KB have been encoded since the call began
 * (then returns to let the caller report progress). */
static SRes OrvexCodeBlock(CLzmaEnc *p)
{
  UInt32 pos, start;
  if (p->needInit)
  {
    p->matchFinder.Init(p->matchFinderObj);
    p->needInit = 0;
  }
  if (p->finished)
    return p->result;
  RINOK(CheckErrors(p));

  pos = start = (UInt32)p->nowPos64;
  if (p->nowPos64 == 0)
  {
    /* The first byte is a literal in the first literal tree, whatever the options. */
    UInt32 numPairs;
    if (p->matchFinder.GetNumAvailableBytes(p->matchFinderObj) == 0)
      return Flush(p, pos);
    ReadMatchDistances(p, &numPairs);
    OrvexEncodeBit(&p->rc, &p->isMatch[p->state][0], 0);
    p->state = kLiteralNextStates[p->state];
    OrvexEncodeLiteral(&p->rc, p->litProbs, p->matchFinder.GetIndexByte(p->matchFinderObj, 0 - p->additionalOffset),
                       0, 0);
    p->additionalOffset--;
    pos++;
  }

  if (p->matchFinder.GetNumAvailableBytes(p->matchFinderObj) != 0)
    for (;;)
    {
      UInt32 back;
      const UInt32 len = p->fastMode ? GetOptimumFast(p, &back) : GetOptimum(p, pos, &back);
      OrvexEncodeDecision(p, pos, len, back);
      p->additionalOffset -= len;
      pos += len;
      if (p->additionalOffset != 0)
        continue;
      if (!p->fastMode)
      {
        if (p->matchPriceCount >= (1 << 7))
          FillDistancesPrices(p);
        if (p->alignPriceCount >= kAlignTableSize)
          FillAlignPrices(p);
      }
      if (p->matchFinder.GetNumAvailableBytes(p->matchFinderObj) == 0)
        break;
      if (pos - start >= (1 << 15))
      {
        p->nowPos64 += pos - start;
        return CheckErrors(p);
      }
    }
  p->nowPos64 += pos - start;
  return Flush(p, pos);
}

SRes OrvexLzmaEncode(Byte *dest, SizeT *destLen, const Byte *src, SizeT srcLen, const CLzmaEncProps *props,
                     Byte *propsEncoded, SizeT *propsSize, int writeEndMark, ICompressProgress *progress,
                     ISzAlloc *alloc, ISzAlloc *allocBig)
{
  CLzmaEnc *p = (CLzmaEnc *)LzmaEnc_Create(alloc);
  CSeqOutStreamBuf out;
  SRes res;
  if (p == NULL)
    return SZ_ERROR_MEM;
  res = LzmaEnc_SetProps(p, props);
  if (res == SZ_OK)
    res = LzmaEnc_WriteProperties(p, propsEncoded, propsSize);
  if (res == SZ_OK)
  {
    /* the output is a buffer: MyWrite copies up to its end and then notes the overflow */
    LzmaEnc_SetInputBuf(p, src, srcLen);
    out.funcTable.Write = MyWrite;
    out.data = dest;
    out.rem = *destLen;
    out.overflow = False;
    p->writeEndMark = writeEndMark;
    p->rc.outStream = &out.funcTable;
    res = LzmaEnc_MemPrepare(p, src, srcLen, 0, alloc, allocBig);
    if (res == SZ_OK)
    {
      for (;;)
      {
        res = OrvexCodeBlock(p);
        if (res != SZ_OK || p->finished)
          break;
        if (progress != NULL && progress->Progress(progress, p->nowPos64, RangeEnc_GetProcessed(&p->rc)) != SZ_OK)
        {
          res = SZ_ERROR_PROGRESS;
          break;
        }
      }
      LzmaEnc_Finish(p);
    }
    *destLen -= out.rem;
    if (out.overflow)
      res = SZ_ERROR_OUTPUT_EOF;
  }
  LzmaEnc_Destroy(p, alloc, allocBig);
  return res;
}
