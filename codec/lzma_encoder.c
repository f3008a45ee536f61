/* codec/lzma_encoder.c: the SDK's encoder (LzmaEnc.c), compiled as it is, and Orvex's own optimal
 * parse and encoding loop over it, OrvexLzmaEncode, which the one-call layer calls.
 *
 * The SDK's prices, tables and their refreshes are used as they are. The parse of the normal mode
 * is Orvex's own (OrvexGetOptimum, in the place of the SDK's GetOptimum, whose decisions it makes
 * for every input: see the section on it below); the fast mode's, GetOptimumFast, is the SDK's.
 * The loop that takes each decision and writes its symbols (OrvexCodeBlock, in the place of the
 * SDK's LzmaEnc_CodeOneBlock) writes the same bits in the same order, through the same range
 * coder state, with the same refreshes of the distance and align prices and the same block ends,
 * so the stream is the SDK's byte for byte, which tests/lzma_encoder_test.cpp checks against the
 * SDK's LzmaEncode and tests/stream_digest_test.cpp against stored digests.
 *
 * The loop's difference is the cost of a literal. The SDK writes each of its eight bits with a
 * branch on the bit, and in data that does not compress those bits are random to the branch
 * predictor: on an already-compressed file that branch was the largest single cost of the encoder.
 * Here a bit is written without a branch on its value (masks select the new range, low and
 * probability), and a literal keeps the coder's range and low in locals, storing them only around
 * the rare byte output. Matches and repeats still go through the SDK's own coders (length, slot
 * and distance trees), which are a small share of the time.
 *
 * The SDK's own LzmaEncode, LzmaEnc_CodeOneBlock and GetOptimum stay in this object: the tests
 * and the benchmarks measure against them. */
#include "LzmaEnc.c"

#include "codec/lzma_encoder.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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

/* ---- The optimal parse ----------------------------------------------------------------------
 *
 * OrvexGetOptimum makes the decisions of the SDK's GetOptimum for every input and option set:
 * the same prices summed from the same tables, compared in the same order with the same strict
 * and non-strict comparisons (a tie keeps what came first, as there), the same cells of opt[]
 * written with the same fields, the same reads of the match finder. What differs is the cost:
 * - the byte compares of the repeat and match extensions run eight bytes at a time while a whole
 *   word lies below their limit (never reading past it: the input may end there);
 * - a match's distance price is the same for every length from 5 on (its length-to-distance
 *   state is 3 from there), so it is looked up once per distance instead of once per length, and
 *   the length loops are a load, an add and a compare per cell;
 * - the cells' prices lie in an array of their own (OrvexParse), so the length loops compare
 *   four cells at a time and touch a cell's other fields in opt[] only when its price wins;
 * - the price of a literal after a match or a repeat is kept per cell and distance for the rest
 *   of the parse, where the same match tried from one cell after another ends at the same
 *   literal, and a matched literal's price takes the plain tree's loop from its first bit that
 *   differs from the match byte's;
 * - the tables the parse reads at every position (the bit prices, the length price rows of the
 *   position state, the literal trees) are kept in locals, and the price functions are inlined.
 * Additions of prices are done in another grouping at places, which gives the same sums: they are
 * unsigned and far below overflow (every price is below kInfinityPrice, 2^30, and a parse adds at
 * most a few thousand of them, each below 2^16). */

#define ORVEX_ALWAYS_INLINE static inline __attribute__((always_inline))

/* The first index in [len, limit) where a and b differ, or limit (len itself when len >= limit). */
ORVEX_ALWAYS_INLINE UInt32 OrvexMatchLen(const Byte *a, const Byte *b, UInt32 len, UInt32 limit)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  while (len + 8 <= limit)
  {
    UInt64 x, y;
    memcpy(&x, a + len, 8);
    memcpy(&y, b + len, 8);
    if (x != y)
      return len + ((UInt32)__builtin_ctzll(x ^ y) >> 3);
    len += 8;
  }
#endif
  while (len < limit && a[len] == b[len])
    len++;
  return len;
}

/* Whether a and b begin with the same two bytes, in one compare. */
ORVEX_ALWAYS_INLINE int OrvexFirstTwoEqual(const Byte *a, const Byte *b)
{
  UInt16 x, y;
  memcpy(&x, a, 2);
  memcpy(&y, b, 2);
  return x == y;
}

ORVEX_ALWAYS_INLINE UInt32 OrvexLitPrice(const CLzmaProb *probs, UInt32 symbol, const UInt32 *ProbPrices)
{
  UInt32 price = 0;
  symbol |= 0x100;
  do
  {
    price += GET_PRICEa(probs[symbol >> 8], (symbol >> 7) & 1);
    symbol <<= 1;
  }
  while (symbol < 0x10000);
  return price;
}

ORVEX_ALWAYS_INLINE UInt32 OrvexLitPriceMatched(const CLzmaProb *probs, UInt32 symbol, UInt32 matchByte,
                                                const UInt32 *ProbPrices)
{
  /* While the bits agree with the match byte's, the tree of the match bit (offs 0x100 in the
   * SDK's loop); from the first bit that differs on, the plain tree (offs 0). */
  UInt32 price = 0;
  symbol |= 0x100;
  do
  {
    matchByte <<= 1;
    price += GET_PRICEa(probs[0x100 + (matchByte & 0x100) + (symbol >> 8)], (symbol >> 7) & 1);
    symbol <<= 1;
    if (((matchByte ^ symbol) & 0x100) != 0)
    {
      while (symbol < 0x10000)
      {
        price += GET_PRICEa(probs[symbol >> 8], (symbol >> 7) & 1);
        symbol <<= 1;
      }
      return price;
    }
  }
  while (symbol < 0x10000);
  return price;
}

/* GetPureRepPrice with the prices table in a local. */
ORVEX_ALWAYS_INLINE UInt32 OrvexPureRepPrice(const CLzmaEnc *p, const UInt32 *ProbPrices, UInt32 repIndex,
                                             UInt32 state, UInt32 posState)
{
  UInt32 price;
  if (repIndex == 0)
  {
    price = GET_PRICE_0a(p->isRepG0[state]);
    price += GET_PRICE_1a(p->isRep0Long[state][posState]);
  }
  else
  {
    price = GET_PRICE_1a(p->isRepG0[state]);
    if (repIndex == 1)
      price += GET_PRICE_0a(p->isRepG1[state]);
    else
    {
      price += GET_PRICE_1a(p->isRepG1[state]);
      price += GET_PRICEa(p->isRepG2[state], repIndex - 2);
    }
  }
  return price;
}

/* The price of a match's distance (0-based) for a length-to-distance state. */
ORVEX_ALWAYS_INLINE UInt32 OrvexDistancePrice(const CLzmaEnc *p, UInt32 distance, UInt32 lenToPosState)
{
  UInt32 slot;
  if (distance < kNumFullDistances)
    return p->distancesPrices[lenToPosState][distance];
  GetPosSlot2(distance, slot);
  return p->alignPrices[distance & kAlignMask] + p->posSlotPrices[lenToPosState][slot];
}

/* ReadMatchDistances, the extension of a longest match of numFastBytes compared in words. */
ORVEX_ALWAYS_INLINE UInt32 OrvexReadMatchDistances(CLzmaEnc *p, UInt32 *numDistancePairsRes)
{
  UInt32 lenRes = 0, numPairs;
  p->numAvail = p->matchFinder.GetNumAvailableBytes(p->matchFinderObj);
  numPairs = p->matchFinder.GetMatches(p->matchFinderObj, p->matches);
  if (numPairs > 0)
  {
    lenRes = p->matches[numPairs - 2];
    if (lenRes == p->numFastBytes)
    {
      const Byte *pby = p->matchFinder.GetPointerToCurrentPos(p->matchFinderObj) - 1;
      UInt32 distance = p->matches[numPairs - 1] + 1;
      UInt32 numAvail = p->numAvail;
      if (numAvail > LZMA_MATCH_LEN_MAX)
        numAvail = LZMA_MATCH_LEN_MAX;
      lenRes = OrvexMatchLen(pby, pby - distance, lenRes, numAvail);
    }
  }
  p->additionalOffset++;
  *numDistancePairsRes = numPairs;
  return lenRes;
}

/* A candidate for cell i: taken when cheaper than what the cell holds. */
#define ORVEX_TRY(i, priceValue, posPrevValue, backPrevValue) \
  if ((priceValue) < prices[i]) \
  { \
    COptimal *const o_ = &opt[i]; \
    prices[i] = (priceValue); \
    o_->posPrev = (posPrevValue); \
    o_->backPrev = (backPrevValue); \
    o_->prev1IsChar = False; \
  }

/* Cells first .. first + n - 1 each tried with base + lenPrices[k] (k = 0 .. n - 1), the same
 * candidate and the same strict comparison per cell as one at a time: a cell's outcome does not
 * depend on another's, so four are compared at once, and only the cells that win are written. The
 * compare is unsigned (both sides moved by 2^31 for the signed compare). */
ORVEX_ALWAYS_INLINE void OrvexTryLengths(UInt32 *prices, COptimal *opt, UInt32 first, const UInt32 *lenPrices,
                                         UInt32 n, UInt32 base, UInt32 posPrev, UInt32 backPrev)
{
  UInt32 k = 0;
#ifdef __SSE2__
  const __m128i bias = _mm_set1_epi32((int)0x80000000u);
  const __m128i vbase = _mm_set1_epi32((int)base);
  for (; k + 4 <= n; k += 4)
  {
    const __m128i cand = _mm_add_epi32(vbase, _mm_loadu_si128((const __m128i *)(lenPrices + k)));
    const __m128i old = _mm_loadu_si128((const __m128i *)(prices + first + k));
    const __m128i win = _mm_cmplt_epi32(_mm_xor_si128(cand, bias), _mm_xor_si128(old, bias));
    unsigned mask = (unsigned)_mm_movemask_ps(_mm_castsi128_ps(win));
    if (mask == 0)
      continue;
    _mm_storeu_si128((__m128i *)(prices + first + k),
                     _mm_or_si128(_mm_and_si128(win, cand), _mm_andnot_si128(win, old)));
    do
    {
      COptimal *const o = &opt[first + k + (UInt32)__builtin_ctz(mask)];
      o->posPrev = posPrev;
      o->backPrev = backPrev;
      o->prev1IsChar = False;
      mask &= mask - 1;
    }
    while (mask != 0);
  }
#endif
  for (; k < n; k++)
  {
    const UInt32 price = base + lenPrices[k];
    ORVEX_TRY(first + k, price, posPrev, backPrev)
  }
}

/* The match lengths from len to the end of the list, each with the distance of the first pair
 * that reaches it, into the cells base + len: the first step of the parse (base 0) and the
 * later steps without the match-literal-repeat tries. */
ORVEX_ALWAYS_INLINE void OrvexMatchLengths(const CLzmaEnc *p, COptimal *opt, UInt32 *prices, UInt32 cur, UInt32 len,
                                           const UInt32 *matches, UInt32 numPairs, UInt32 normalMatchPrice,
                                           const UInt32 *lenPrices)
{
  UInt32 offs = 0;
  while (len > matches[offs])
    offs += 2;
  for (; offs != numPairs; offs += 2)
  {
    const UInt32 distance = matches[offs + 1];
    const UInt32 end = matches[offs];
    UInt32 base;
    for (; len < kNumLenToPosStates + 1 && len <= end; len++)
    {
      const UInt32 price = normalMatchPrice + lenPrices[len - LZMA_MATCH_LEN_MIN] +
                           OrvexDistancePrice(p, distance, len - 2);
      ORVEX_TRY(cur + len, price, cur, distance + LZMA_NUM_REPS)
    }
    if (len > end)
      continue;
    base = normalMatchPrice + OrvexDistancePrice(p, distance, kNumLenToPosStates - 1);
    OrvexTryLengths(prices, opt, cur + len, lenPrices + len - LZMA_MATCH_LEN_MIN, end + 1 - len, base, cur,
                    distance + LZMA_NUM_REPS);
    len = end + 1;
  }
}

/* The parse's own state beside the encoder's: the price of each cell (the cells' other fields stay
 * in the SDK's opt[], which Backward reads), and the prices of literals after a match or a repeat.
 * Those are the same for every path that reaches the literal with the same distance: the literal's
 * byte, its context (the byte before it, its position) and the byte at the distance all follow
 * from its cell and the distance, and no probability changes during a parse. So a literal's price
 * is kept per cell with the distance it was computed for, and a long match tried from one cell
 * after another reuses the price of the literal where it ends. A cell's entry is emptied where
 * the parse takes the cell into its range (its price set to kInfinityPrice), and the parse reads
 * only cells in its range, so every entry it finds is of this parse. */
typedef struct
{
  UInt32 dist, price;
} OrvexLitCache;

/* No distance of a match or repeat: a window is at most 2^32 - 1 bytes. */
#define ORVEX_NO_DIST ((UInt32)0xFFFFFFFF)

typedef struct
{
  UInt32 prices[kNumOpts];
  OrvexLitCache lit[kNumOpts];
} OrvexParse;

/* The price of the literal of cell idx after a match or repeat of distance dist (0-based). */
ORVEX_ALWAYS_INLINE UInt32 OrvexMatchedLitPrice(OrvexParse *q, UInt32 idx, UInt32 dist, const CLzmaProb *probs,
                                                UInt32 symbol, UInt32 matchByte, const UInt32 *ProbPrices)
{
  OrvexLitCache *const e = &q->lit[idx];
  UInt32 price;
  if (e->dist == dist)
    return e->price;
  price = OrvexLitPriceMatched(probs, symbol, matchByte, ProbPrices);
  e->dist = dist;
  e->price = price;
  return price;
}

/* Takes the cells after lenEnd up to `to` into the parse's range: no price yet, and no literal
 * price kept for them. Returns the new end of the range. */
ORVEX_ALWAYS_INLINE UInt32 OrvexOpenCells(OrvexParse *q, UInt32 lenEnd, UInt32 to)
{
  while (lenEnd < to)
  {
    q->prices[++lenEnd] = kInfinityPrice;
    q->lit[lenEnd].dist = ORVEX_NO_DIST;
  }
  return lenEnd;
}

/* After a repeat or a match of lenTest bytes from cell cur at distance dist (data2 = data - dist
 * - 1), which reaches cell cur + lenTest at `price` in state `state2`: the literal there, then a
 * rep0 as long as the bytes at that distance go on matching (up to numFastBytes after the
 * literal), tried as one step to its end cell, whose back pointers name the first symbol
 * (back2: the repeat's index, or the match's distance + LZMA_NUM_REPS). *lenEnd grows to that
 * cell. */
ORVEX_ALWAYS_INLINE void OrvexTryLiteralThenRep0(CLzmaEnc *p, OrvexParse *q, const Byte *data, const Byte *data2,
                                                 UInt32 position, UInt32 cur, UInt32 lenTest, UInt32 numAvailFull,
                                                 UInt32 price, UInt32 state2, UInt32 dist, UInt32 back2,
                                                 UInt32 *lenEnd)
{
  const UInt32 *const ProbPrices = p->ProbPrices;
  const UInt32 pbMask = p->pbMask;
  UInt32 limit = lenTest + 1 + p->numFastBytes;
  UInt32 lenTest2, posStateNext, offset;
  if (limit > numAvailFull)
    limit = numAvailFull;
  lenTest2 = OrvexMatchLen(data, data2, lenTest + 1, limit) - (lenTest + 1);
  if (lenTest2 < 2)
    return;
  posStateNext = (position + lenTest) & pbMask;
  price += GET_PRICE_0a(p->isMatch[state2][posStateNext]) +
           OrvexMatchedLitPrice(q, cur + lenTest, dist, LIT_PROBS(position + lenTest, data[lenTest - 1]),
                                data[lenTest], data2[lenTest], ProbPrices);
  state2 = kLiteralNextStates[state2];
  posStateNext = (position + lenTest + 1) & pbMask;
  price += GET_PRICE_1a(p->isMatch[state2][posStateNext]) + GET_PRICE_1a(p->isRep[state2]);
  offset = cur + lenTest + 1 + lenTest2;
  *lenEnd = OrvexOpenCells(q, *lenEnd, offset);
  price += p->repLenEnc.prices[posStateNext][lenTest2 - 2] +
           OrvexPureRepPrice(p, ProbPrices, 0, state2, posStateNext);
  if (price < q->prices[offset])
  {
    COptimal *const o = &p->opt[offset];
    q->prices[offset] = price;
    o->posPrev = cur + lenTest + 1;
    o->backPrev = 0;
    o->prev1IsChar = True;
    o->prev2 = True;
    o->posPrev2 = cur;
    o->backPrev2 = back2;
  }
}

static UInt32 OrvexGetOptimum(CLzmaEnc *p, OrvexParse *q, UInt32 position, UInt32 *backRes)
{
  UInt32 numAvail, mainLen, numPairs, repMaxIndex, i, posState, lenEnd, len, cur;
  UInt32 matchPrice, repMatchPrice, normalMatchPrice;
  UInt32 reps[LZMA_NUM_REPS], repLens[LZMA_NUM_REPS];
  UInt32 *matches;
  const Byte *data;
  Byte curByte, matchByte;
  const UInt32 *const ProbPrices = p->ProbPrices;
  const UInt32 numFastBytes = p->numFastBytes;
  const UInt32 pbMask = p->pbMask;
  COptimal *const opt = p->opt;
  UInt32 *const prices = q->prices;
  if (p->optimumEndIndex != p->optimumCurrentIndex)
  {
    const COptimal *o = &opt[p->optimumCurrentIndex];
    UInt32 lenRes = o->posPrev - p->optimumCurrentIndex;
    *backRes = o->backPrev;
    p->optimumCurrentIndex = o->posPrev;
    return lenRes;
  }
  p->optimumCurrentIndex = p->optimumEndIndex = 0;

  if (p->additionalOffset == 0)
    mainLen = OrvexReadMatchDistances(p, &numPairs);
  else
  {
    mainLen = p->longestMatchLength;
    numPairs = p->numPairs;
  }

  numAvail = p->numAvail;
  if (numAvail < 2)
  {
    *backRes = (UInt32)(-1);
    return 1;
  }
  if (numAvail > LZMA_MATCH_LEN_MAX)
    numAvail = LZMA_MATCH_LEN_MAX;

  data = p->matchFinder.GetPointerToCurrentPos(p->matchFinderObj) - 1;
  repMaxIndex = 0;
  for (i = 0; i < LZMA_NUM_REPS; i++)
  {
    const Byte *data2;
    reps[i] = p->reps[i];
    data2 = data - (reps[i] + 1);
    if (!OrvexFirstTwoEqual(data, data2))
    {
      repLens[i] = 0;
      continue;
    }
    repLens[i] = OrvexMatchLen(data, data2, 2, numAvail);
    if (repLens[i] > repLens[repMaxIndex])
      repMaxIndex = i;
  }
  if (repLens[repMaxIndex] >= numFastBytes)
  {
    UInt32 lenRes;
    *backRes = repMaxIndex;
    lenRes = repLens[repMaxIndex];
    MovePos(p, lenRes - 1);
    return lenRes;
  }

  matches = p->matches;
  if (mainLen >= numFastBytes)
  {
    *backRes = matches[numPairs - 1] + LZMA_NUM_REPS;
    MovePos(p, mainLen - 1);
    return mainLen;
  }
  curByte = *data;
  matchByte = *(data - (reps[0] + 1));

  if (mainLen < 2 && curByte != matchByte && repLens[repMaxIndex] < 2)
  {
    *backRes = (UInt32)-1;
    return 1;
  }

  {
    const UInt32 state = p->state;
    opt[0].state = (CState)state;
    posState = (position & pbMask);
    {
      const CLzmaProb *probs = LIT_PROBS(position, *(data - 1));
      prices[1] = GET_PRICE_0a(p->isMatch[state][posState]) +
          (!IsCharState(state) ?
            OrvexLitPriceMatched(probs, curByte, matchByte, ProbPrices) :
            OrvexLitPrice(probs, curByte, ProbPrices));
    }

    MakeAsChar(&opt[1]);

    matchPrice = GET_PRICE_1a(p->isMatch[state][posState]);
    repMatchPrice = matchPrice + GET_PRICE_1a(p->isRep[state]);

    if (matchByte == curByte)
    {
      UInt32 shortRepPrice = repMatchPrice + GET_PRICE_0a(p->isRepG0[state]) +
                             GET_PRICE_0a(p->isRep0Long[state][posState]);
      if (shortRepPrice < prices[1])
      {
        prices[1] = shortRepPrice;
        MakeAsShortRep(&opt[1]);
      }
    }
    lenEnd = ((mainLen >= repLens[repMaxIndex]) ? mainLen : repLens[repMaxIndex]);

    if (lenEnd < 2)
    {
      *backRes = opt[1].backPrev;
      return 1;
    }

    opt[1].posPrev = 0;
    for (i = 0; i < LZMA_NUM_REPS; i++)
      opt[0].backs[i] = reps[i];

    q->lit[1].dist = ORVEX_NO_DIST;
    len = lenEnd;
    do
    {
      q->lit[len].dist = ORVEX_NO_DIST;
      prices[len--] = kInfinityPrice;
    }
    while (len >= 2);

    {
      const UInt32 *repLenPrices = p->repLenEnc.prices[posState];
      for (i = 0; i < LZMA_NUM_REPS; i++)
      {
        UInt32 repLen = repLens[i];
        UInt32 price;
        if (repLen < 2)
          continue;
        price = repMatchPrice + OrvexPureRepPrice(p, ProbPrices, i, state, posState);
        OrvexTryLengths(prices, opt, 2, repLenPrices, repLen - 1, price, 0, i);
      }
    }

    normalMatchPrice = matchPrice + GET_PRICE_0a(p->isRep[state]);

    len = ((repLens[0] >= 2) ? repLens[0] + 1 : 2);
    if (len <= mainLen)
      OrvexMatchLengths(p, opt, prices, 0, len, matches, numPairs, normalMatchPrice, p->lenEnc.prices[posState]);
  }

  cur = 0;

  for (;;)
  {
    UInt32 numAvailFull, newLen, numPairs, posPrev, state, posState, startLen;
    UInt32 curPrice, curAnd1Price, matchPrice, repMatchPrice;
    Bool nextIsChar;
    Byte curByte, matchByte;
    const Byte *data;
    COptimal *curOpt;
    COptimal *nextOpt;
    const UInt32 *repLenPrices;

    cur++;
    if (cur == lenEnd)
      return Backward(p, backRes, cur);

    newLen = OrvexReadMatchDistances(p, &numPairs);
    if (newLen >= numFastBytes)
    {
      p->numPairs = numPairs;
      p->longestMatchLength = newLen;
      return Backward(p, backRes, cur);
    }
    position++;
    curOpt = &opt[cur];
    posPrev = curOpt->posPrev;
    if (curOpt->prev1IsChar)
    {
      posPrev--;
      if (curOpt->prev2)
      {
        state = opt[curOpt->posPrev2].state;
        if (curOpt->backPrev2 < LZMA_NUM_REPS)
          state = kRepNextStates[state];
        else
          state = kMatchNextStates[state];
      }
      else
        state = opt[posPrev].state;
      state = kLiteralNextStates[state];
    }
    else
      state = opt[posPrev].state;
    if (posPrev == cur - 1)
    {
      if (IsShortRep(curOpt))
        state = kShortRepNextStates[state];
      else
        state = kLiteralNextStates[state];
    }
    else
    {
      UInt32 pos;
      const COptimal *prevOpt;
      if (curOpt->prev1IsChar && curOpt->prev2)
      {
        posPrev = curOpt->posPrev2;
        pos = curOpt->backPrev2;
        state = kRepNextStates[state];
      }
      else
      {
        pos = curOpt->backPrev;
        if (pos < LZMA_NUM_REPS)
          state = kRepNextStates[state];
        else
          state = kMatchNextStates[state];
      }
      prevOpt = &opt[posPrev];
      if (pos < LZMA_NUM_REPS)
      {
        UInt32 i;
        reps[0] = prevOpt->backs[pos];
        for (i = 1; i <= pos; i++)
          reps[i] = prevOpt->backs[i - 1];
        for (; i < LZMA_NUM_REPS; i++)
          reps[i] = prevOpt->backs[i];
      }
      else
      {
        UInt32 i;
        reps[0] = (pos - LZMA_NUM_REPS);
        for (i = 1; i < LZMA_NUM_REPS; i++)
          reps[i] = prevOpt->backs[i - 1];
      }
    }
    curOpt->state = (CState)state;

    curOpt->backs[0] = reps[0];
    curOpt->backs[1] = reps[1];
    curOpt->backs[2] = reps[2];
    curOpt->backs[3] = reps[3];

    curPrice = prices[cur];
    nextIsChar = False;
    data = p->matchFinder.GetPointerToCurrentPos(p->matchFinderObj) - 1;
    curByte = *data;
    matchByte = *(data - (reps[0] + 1));

    posState = (position & pbMask);
    repLenPrices = p->repLenEnc.prices[posState];

    curAnd1Price = curPrice + GET_PRICE_0a(p->isMatch[state][posState]);
    {
      const CLzmaProb *probs = LIT_PROBS(position, *(data - 1));
      curAnd1Price +=
        (!IsCharState(state) ?
          OrvexMatchedLitPrice(q, cur, reps[0], probs, curByte, matchByte, ProbPrices) :
          OrvexLitPrice(probs, curByte, ProbPrices));
    }

    nextOpt = &opt[cur + 1];

    if (curAnd1Price < prices[cur + 1])
    {
      prices[cur + 1] = curAnd1Price;
      nextOpt->posPrev = cur;
      MakeAsChar(nextOpt);
      nextIsChar = True;
    }

    matchPrice = curPrice + GET_PRICE_1a(p->isMatch[state][posState]);
    repMatchPrice = matchPrice + GET_PRICE_1a(p->isRep[state]);

    if (matchByte == curByte && !(nextOpt->posPrev < cur && nextOpt->backPrev == 0))
    {
      UInt32 shortRepPrice = repMatchPrice + GET_PRICE_0a(p->isRepG0[state]) +
                             GET_PRICE_0a(p->isRep0Long[state][posState]);
      if (shortRepPrice <= prices[cur + 1])
      {
        prices[cur + 1] = shortRepPrice;
        nextOpt->posPrev = cur;
        MakeAsShortRep(nextOpt);
        nextIsChar = True;
      }
    }
    numAvailFull = p->numAvail;
    {
      UInt32 temp = kNumOpts - 1 - cur;
      if (temp < numAvailFull)
        numAvailFull = temp;
    }

    if (numAvailFull < 2)
      continue;
    numAvail = (numAvailFull <= numFastBytes ? numAvailFull : numFastBytes);

    if (!nextIsChar && matchByte != curByte) /* a literal, then rep0 */
    {
      UInt32 lenTest2;
      const Byte *data2 = data - (reps[0] + 1);
      UInt32 limit = numFastBytes + 1;
      if (limit > numAvailFull)
        limit = numAvailFull;

      lenTest2 = OrvexMatchLen(data, data2, 1, limit) - 1;
      if (lenTest2 >= 2)
      {
        UInt32 state2 = kLiteralNextStates[state];
        UInt32 posStateNext = (position + 1) & pbMask;
        UInt32 nextRepMatchPrice = curAnd1Price +
            GET_PRICE_1a(p->isMatch[state2][posStateNext]) +
            GET_PRICE_1a(p->isRep[state2]);
        {
          UInt32 curAndLenPrice;
          COptimal *o;
          UInt32 offset = cur + 1 + lenTest2;
          lenEnd = OrvexOpenCells(q, lenEnd, offset);
          curAndLenPrice = nextRepMatchPrice + p->repLenEnc.prices[posStateNext][lenTest2 - 2] +
                           OrvexPureRepPrice(p, ProbPrices, 0, state2, posStateNext);
          o = &opt[offset];
          if (curAndLenPrice < prices[offset])
          {
            prices[offset] = curAndLenPrice;
            o->posPrev = cur + 1;
            o->backPrev = 0;
            o->prev1IsChar = True;
            o->prev2 = False;
          }
        }
      }
    }

    startLen = 2;
    {
    UInt32 repIndex;
    for (repIndex = 0; repIndex < LZMA_NUM_REPS; repIndex++)
    {
      UInt32 lenTest;
      UInt32 price;
      const Byte *data2 = data - (reps[repIndex] + 1);
      if (!OrvexFirstTwoEqual(data, data2))
        continue;
      lenTest = OrvexMatchLen(data, data2, 2, numAvail);
      lenEnd = OrvexOpenCells(q, lenEnd, cur + lenTest);
      price = repMatchPrice + OrvexPureRepPrice(p, ProbPrices, repIndex, state, posState);
      OrvexTryLengths(prices, opt, cur + 2, repLenPrices, lenTest - 1, price, cur, repIndex);

      if (repIndex == 0)
        startLen = lenTest + 1;

      /* the repeat, a literal, then rep0 */
      OrvexTryLiteralThenRep0(p, q, data, data2, position, cur, lenTest, numAvailFull,
                              price + repLenPrices[lenTest - 2], kRepNextStates[state], reps[repIndex], repIndex,
                              &lenEnd);
    }
    }
    if (newLen > numAvail)
    {
      newLen = numAvail;
      for (numPairs = 0; newLen > matches[numPairs]; numPairs += 2);
      matches[numPairs] = newLen;
      numPairs += 2;
    }
    if (newLen >= startLen)
    {
      const UInt32 normalMatchPrice = matchPrice + GET_PRICE_0a(p->isRep[state]);
      const UInt32 *lenPrices = p->lenEnc.prices[posState];
      UInt32 offs;
      UInt32 lenTest = startLen;
      lenEnd = OrvexOpenCells(q, lenEnd, cur + newLen);

      offs = 0;
      while (startLen > matches[offs])
        offs += 2;
      for (;;)
      {
        /* the lengths of one pair: each a match, its last one also a match, a literal, then rep0 */
        const UInt32 curBack = matches[offs + 1];
        const UInt32 end = matches[offs];
        UInt32 curAndLenPrice, base;
        for (; lenTest < kNumLenToPosStates + 1 && lenTest < end; lenTest++)
        {
          const UInt32 price = normalMatchPrice + lenPrices[lenTest - LZMA_MATCH_LEN_MIN] +
                               OrvexDistancePrice(p, curBack, lenTest - 2);
          ORVEX_TRY(cur + lenTest, price, cur, curBack + LZMA_NUM_REPS)
        }
        base = normalMatchPrice + OrvexDistancePrice(p, curBack, GetLenToPosState(end));
        if (lenTest < end)
        {
          OrvexTryLengths(prices, opt, cur + lenTest, lenPrices + lenTest - LZMA_MATCH_LEN_MIN, end - lenTest, base,
                          cur, curBack + LZMA_NUM_REPS);
          lenTest = end;
        }
        /* lenTest == end */
        curAndLenPrice = base + lenPrices[lenTest - LZMA_MATCH_LEN_MIN];
        {
          ORVEX_TRY(cur + lenTest, curAndLenPrice, cur, curBack + LZMA_NUM_REPS)
        }
        /* the match, a literal, then rep0 */
        OrvexTryLiteralThenRep0(p, q, data, data - (curBack + 1), position, cur, lenTest, numAvailFull,
                                curAndLenPrice, kMatchNextStates[state], curBack, curBack + LZMA_NUM_REPS, &lenEnd);
        offs += 2;
        if (offs == numPairs)
          break;
        lenTest++;
      }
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
static SRes OrvexCodeBlock(CLzmaEnc *p, OrvexParse *q)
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
      const UInt32 len = p->fastMode ? GetOptimumFast(p, &back) : OrvexGetOptimum(p, q, pos, &back);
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

/* The SDK's encoder state and the parse's own beside it (LzmaEnc_Destroy frees the whole). */
typedef struct
{
  CLzmaEnc enc;
  OrvexParse parse;
} OrvexEncoder;

SRes OrvexLzmaEncode(Byte *dest, SizeT *destLen, const Byte *src, SizeT srcLen, const CLzmaEncProps *props,
                     Byte *propsEncoded, SizeT *propsSize, int writeEndMark, ICompressProgress *progress,
                     ISzAlloc *alloc, ISzAlloc *allocBig)
{
  OrvexEncoder *e = (OrvexEncoder *)alloc->Alloc(alloc, sizeof(OrvexEncoder));
  CLzmaEnc *p = &e->enc;
  CSeqOutStreamBuf out;
  SRes res;
  if (e == NULL)
    return SZ_ERROR_MEM;
  LzmaEnc_Construct(p);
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
        res = OrvexCodeBlock(p, &e->parse);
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
