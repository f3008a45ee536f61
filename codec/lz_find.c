/* codec/lz_find.c: the SDK's match finder (LzFind.c), compiled as it is but for two hooks.
 *
 * MatchFinder_Init empties the hash table one 32-bit store at a time, re-reading the table's
 * size through the same pointer on every step, which the compiler may not hoist (the store may
 * alias it). For the entry option set that loop over 528 KB was most of the cost of a small
 * call. Here the table is emptied with memset first and the SDK's function then runs with a
 * table size of 0, so the rest of it is the SDK's own code and the values are the same.
 *
 * MatchFinder_CreateVTable gives the binary-tree finder with 4 hash bytes (the normal method's)
 * a GetMatches and a Skip that prefetch before each position: that finder spends most of its
 * time waiting for the hash head and the tree node of a position, both at random places in
 * tables of tens of megabytes. The SDK's own functions then do the work, so the matches and
 * the tree are the same.
 *
 * LzFind.h declares both functions before the function-like macros exist; the macros then
 * rename only the SDK's definitions (the name is followed by a parenthesis there), while plain
 * uses of the names refer to the functions below. */
#include <string.h>

#include "LzFind.h"
#include "codec/lz_find_heads.h"

#define MatchFinder_Init(p) MatchFinder_InitSdk(p)
#define MatchFinder_CreateVTable(p, vTable) MatchFinder_CreateVTableSdk(p, vTable)
void MatchFinder_InitSdk(CMatchFinder *p);
void MatchFinder_CreateVTableSdk(CMatchFinder *p, IMatchFinder *vTable);
#include "LzFind.c"
#undef MatchFinder_Init
#undef MatchFinder_CreateVTable

#if kEmptyHashValue != 0
#error "the hash table is emptied with memset, which needs kEmptyHashValue 0"
#endif

void MatchFinder_Init(CMatchFinder *p)
{
  const UInt32 hashSize = p->hashSizeSum;
  memset(p->hash, 0, (size_t)hashSize * sizeof(CLzRef));
  p->hashSizeSum = 0;
  MatchFinder_InitSdk(p);
  p->hashSizeSum = hashSize;
}

/* ---- Prefetch --------------------------------------------------------------------------------- */

/* Positions ahead of the current one: the hash head of the far one is prefetched; the head of
 * the near one, by then most likely in cache, is read, and the tree node and the window bytes it
 * leads to are prefetched. Tuned with bench/run on the three corpora. */
#define kHeadAhead 24
#define kNodeAhead 10

static UInt32 Hash4Of(const CMatchFinder *p, const Byte *cur)
{
  UInt32 hash2Value, hash3Value, hashValue;
  HASH4_CALC;
  (void)hash2Value;
  (void)hash3Value;
  return hashValue;
}

void MatchFinder_PrefetchNode(const CMatchFinder *p, UInt32 ahead, UInt32 match)
{
  const UInt32 delta = p->pos + ahead - match;
  UInt32 cyclicPos;
  if (delta >= p->cyclicBufferSize)
    return;
  cyclicPos = p->cyclicBufferPos + ahead;
  if (cyclicPos >= p->cyclicBufferSize)
    cyclicPos -= p->cyclicBufferSize;
  cyclicPos = cyclicPos - delta + (delta > cyclicPos ? p->cyclicBufferSize : 0);
  __builtin_prefetch(p->son + ((size_t)cyclicPos << 1));
  __builtin_prefetch(p->buffer + ahead - delta);
}

static void Bt4_Prefetch(const CMatchFinder *p)
{
  const UInt32 avail = p->streamPos - p->pos;
  if (avail >= kHeadAhead + 4)
    __builtin_prefetch(p->hash + kFix4HashSize + Hash4Of(p, p->buffer + kHeadAhead));
  if (avail >= kNodeAhead + 4)
    MatchFinder_PrefetchNode(p, kNodeAhead, p->hash[kFix4HashSize + Hash4Of(p, p->buffer + kNodeAhead)]);
}

static UInt32 Bt4_GetMatchesPrefetch(CMatchFinder *p, UInt32 *distances)
{
  Bt4_Prefetch(p);
  return Bt4_MatchFinder_GetMatches(p, distances);
}

static void Bt4_SkipPrefetch(CMatchFinder *p, UInt32 num)
{
  do
  {
    Bt4_Prefetch(p);
    Bt4_MatchFinder_Skip(p, 1);
  }
  while (--num != 0);
}

void MatchFinder_CreateVTable(CMatchFinder *p, IMatchFinder *vTable)
{
  MatchFinder_CreateVTableSdk(p, vTable);
  if (vTable->GetMatches == (Mf_GetMatches_Func)Bt4_MatchFinder_GetMatches)
  {
    vTable->GetMatches = (Mf_GetMatches_Func)Bt4_GetMatchesPrefetch;
    vTable->Skip = (Mf_Skip_Func)Bt4_SkipPrefetch;
  }
}

/* ---- The two stages of the threaded finder ---------------------------------------------------- */

/* Bt4_MatchFinder_GetMatches in two halves. The first needs only the hash heads and the window:
 * the 2- and 3-byte candidates, extended as far as they go. The second needs the tree: it
 * searches it for longer matches, or only updates it when a short candidate already reaches
 * the length limit. */

void Bt4_MatchFinder_ShortCandidates(const UInt32 *heads, UInt32 pos, const Byte *cur, UInt32 lenLimit,
    UInt32 cyclicBufferSize, UInt32 *record)
{
  UInt32 delta2 = pos - heads[0];
  const UInt32 delta3 = pos - heads[1];
  UInt32 maxLen = 1, offset = 0;
  UInt32 *distances = record + kBt4RecordPairs;
  record[kBt4RecordMatch] = heads[2];
  if (lenLimit < 4)
  {
    record[kBt4RecordInfo] = kBt4NoSearch;
    return;
  }
  if (delta2 < cyclicBufferSize && *(cur - delta2) == *cur)
  {
    distances[0] = maxLen = 2;
    distances[1] = delta2 - 1;
    offset = 2;
  }
  if (delta2 != delta3 && delta3 < cyclicBufferSize && *(cur - delta3) == *cur)
  {
    maxLen = 3;
    distances[offset + 1] = delta3 - 1;
    offset += 2;
    delta2 = delta3;
  }
  if (offset != 0)
  {
    while (maxLen != lenLimit && cur[(ptrdiff_t)maxLen - delta2] == cur[maxLen])
      maxLen++;
    distances[offset - 2] = maxLen;
    if (maxLen == lenLimit)
    {
      record[kBt4RecordInfo] = offset | kBt4UpdateOnly;
      return;
    }
  }
  if (maxLen < 3)
    maxLen = 3;
  record[kBt4RecordInfo] = offset | (maxLen << 16);
}

UInt32 Bt4_MatchFinder_TreeStep(CMatchFinder *p, const UInt32 *record, UInt32 *distances)
{
  const UInt32 info = record[kBt4RecordInfo];
  UInt32 offset = info & 0xFF;
  if (info == kBt4NoSearch)
  {
    MatchFinder_MovePos(p);
    return 0;
  }
  memcpy(distances, record + kBt4RecordPairs, offset * sizeof(UInt32));
  if (info & kBt4UpdateOnly)
    SkipMatchesSpec(p->lenLimit, record[kBt4RecordMatch], MF_PARAMS(p));
  else
    offset = (UInt32)(GetMatchesSpec1(p->lenLimit, record[kBt4RecordMatch], MF_PARAMS(p), distances + offset,
        info >> 16) - distances);
  MatchFinder_MovePos(p);
  return offset;
}
