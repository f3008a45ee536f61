/* codec/lz_find.c: the SDK's match finder (LzFind.c), compiled as it is, with two hooks and the
 * binary-tree finder's own GetMatches and Skip.
 *
 * MatchFinder_Init empties the hash table one 32-bit store at a time, re-reading the table's
 * size through the same pointer on every step, which the compiler may not hoist (the store may
 * alias it). For the entry option set that loop over 528 KB was most of the cost of a small
 * call. Here the table is emptied with memset first and the SDK's function then runs with a
 * table size of 0, so the rest of it is the SDK's own code and the values are the same.
 *
 * MatchFinder_CreateVTable gives the binary-tree finder with 4 hash bytes (the normal method's)
 * a GetMatches and a Skip of its own. They prefetch before each position: that finder spends
 * most of its time waiting for the hash head and the tree node of a position, both at random
 * places in tables of tens of megabytes. Their tree search visits the nodes in the SDK's order
 * and writes the same links and pairs, in a loop that waits less (see TreeSearch), and it copies
 * a node where the search is known to end at its first one (see Bt4Run). So the matches and the
 * tree are the SDK's, position by position, which tests/match_finder_test.cpp checks against
 * the SDK's own functions.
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
 * leads to are prefetched. Tuned on the three corpora of bench/run once the prefetches were in
 * the code: 32 and 12 against 24/10, 16/6, 48/16 and 32/16.
 *
 * The two functions are inlined by force: a function whose only effect is a prefetch counts as
 * one without side effects to GCC, which then drops every call to it (before inlining, as dead
 * code). tests/check_prefetch.sh checks the built library for the instructions. */
#define kHeadAhead 32
#define kNodeAhead 12

static UInt32 Hash4Of(const CMatchFinder *p, const Byte *cur)
{
  UInt32 hash2Value, hash3Value, hashValue;
  HASH4_CALC;
  (void)hash2Value;
  (void)hash3Value;
  return hashValue;
}

static inline __attribute__((always_inline)) void MatchFinder_PrefetchNode(const CMatchFinder *p, UInt32 ahead,
    UInt32 match)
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

static inline __attribute__((always_inline)) void Bt4_Prefetch(const CMatchFinder *p)
{
  const UInt32 avail = p->streamPos - p->pos;
  if (avail >= kHeadAhead + 4)
    __builtin_prefetch(p->hash + kFix4HashSize + Hash4Of(p, p->buffer + kHeadAhead));
  if (avail >= kNodeAhead + 4)
    MatchFinder_PrefetchNode(p, kNodeAhead, p->hash[kFix4HashSize + Hash4Of(p, p->buffer + kNodeAhead)]);
}

/* ---- The tree search -------------------------------------------------------------------------- */

/* The length of the common run of pb and cur from len on, at most lenLimit, where their first
 * len bytes are known equal: the first len at which they differ, or lenLimit. Both have lenLimit
 * bytes readable. Eight bytes are compared at a time; the last word ends at lenLimit and may
 * overlap bytes already compared, which are equal and so add no difference. On text most runs
 * of a tree search go on for several bytes, and a byte loop took a quarter of the tree stage's
 * time, much of it in the mispredicted exit. */
static inline __attribute__((always_inline)) size_t MatchRun(const Byte *pb, const Byte *cur, size_t len,
    size_t lenLimit)
{
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if (lenLimit >= 8)
  {
    unsigned long long a, b;
    for (; len + 8 <= lenLimit; len += 8)
    {
      memcpy(&a, pb + len, 8);
      memcpy(&b, cur + len, 8);
      if (a != b)
        return len + ((size_t)__builtin_ctzll(a ^ b) >> 3);
    }
    if (len == lenLimit)
      return len;
    memcpy(&a, pb + lenLimit - 8, 8);
    memcpy(&b, cur + lenLimit - 8, 8);
    return a == b ? lenLimit : lenLimit - 8 + ((size_t)__builtin_ctzll(a ^ b) >> 3);
  }
#endif
  while (len != lenLimit && pb[len] == cur[len])
    len++;
  return len;
}

/* The SDK's GetMatchesSpec1 (distances != 0) and SkipMatchesSpec (distances == 0): the same nodes
 * in the same order, the same links written, the same pairs, in a loop that waits less:
 *  - the window is the positions above `lowest`, so one compare of the candidate bounds the loop
 *    (pos is never below the window's size: the finder starts at it and normalising keeps it);
 *  - the node's two links are loaded before its bytes are compared, so the two cache misses of
 *    a step overlap; the links of a node that is not on the path already walked cannot be among
 *    those the loop writes, since every link leads to an older position;
 *  - indices are word-sized, with no widening in the address arithmetic.
 * *fullDelta: the distance of a match that reached lenLimit (the search ends there) whose bytes
 * were all compared, else 0: a node's bytes are compared from where its path says they start to
 * differ, and what the shortcut below relies on must have been compared.
 * maxLen is below lenLimit, as Bt4's GetMatches ensures: a full-length match is always a pair. */
static inline __attribute__((always_inline)) UInt32 *TreeSearch(const Byte *cur, size_t lenLimit,
    UInt32 curMatch, UInt32 pos, CLzRef *son, size_t cyclicPos, size_t cyclicSize, UInt32 cutValue,
    UInt32 *distances, size_t maxLen, UInt32 *fullDelta)
{
  CLzRef *ptr0 = son + (cyclicPos << 1) + 1;
  CLzRef *ptr1 = son + (cyclicPos << 1);
  const UInt32 lowest = pos - (UInt32)cyclicSize;
  size_t len0 = 0, len1 = 0;
  while (curMatch > lowest && cutValue-- != 0)
  {
    const size_t delta = pos - curMatch;
    CLzRef *pair = son + ((cyclicPos - delta + (delta > cyclicPos ? cyclicSize : 0)) << 1);
    const CLzRef left = pair[0], right = pair[1];
    const Byte *pb = cur - delta;
    const size_t from = len0 < len1 ? len0 : len1;
    size_t len = from;
    if (pb[len] == cur[len])
    {
      len = MatchRun(pb, cur, len + 1, lenLimit);
      if (distances != 0 && maxLen < len)
      {
        *distances++ = (UInt32)(maxLen = len);
        *distances++ = (UInt32)delta - 1;
      }
      if (len == lenLimit)
      {
        *ptr1 = left;
        *ptr0 = right;
        *fullDelta = from == 0 ? (UInt32)delta : 0;
        return distances;
      }
    }
    if (pb[len] < cur[len])
    {
      *ptr1 = curMatch;
      ptr1 = pair + 1;
      curMatch = right;
      len1 = len;
    }
    else
    {
      *ptr0 = curMatch;
      ptr0 = pair;
      curMatch = left;
      len0 = len;
    }
  }
  *ptr0 = *ptr1 = kEmptyHashValue;
  *fullDelta = 0;
  return distances;
}

/* The long-match shortcut. Inside a long match the next position's 4-byte head is most often
 * the matched position's successor, and its first node then matches to the length limit: the
 * search visits that node alone and copies its two links into the new node, after comparing up
 * to lenLimit bytes that the previous position already compared but one. Bt4Run keeps what the
 * previous position knew (lz_find_heads.h). With the head at the same distance the first
 * len - 1 bytes are known, the rest are compared, and when all reach lenLimit the node is
 * copied: exactly what the search would do. Otherwise nothing is changed and the search runs. */
static inline __attribute__((always_inline)) int TreeCopy(const Byte *cur, size_t lenLimit, UInt32 curMatch,
    UInt32 pos, CLzRef *son, size_t cyclicPos, size_t cyclicSize, const Bt4Run *run)
{
  size_t delta = run->delta;
  const Byte *pb;
  if (run->len == 0 || pos - curMatch != delta)
    return 0;
  /* delta is inside the window, as it was one position before; lenLimit is at least run->len - 1 */
  pb = cur - delta;
  if (MatchRun(pb, cur, run->len - 1, lenLimit) != lenLimit)
    return 0;
  {
    const CLzRef *pair = son + ((cyclicPos - delta + (delta > cyclicPos ? cyclicSize : 0)) << 1);
    CLzRef *node = son + (cyclicPos << 1);
    node[0] = pair[0];
    node[1] = pair[1];
  }
  return 1;
}

/* The tree search of one position with the shortcut; updates run. cutValue 0 visits no node, so
 * the shortcut is not taken then. knownDelta: a distance at which the first lenLimit bytes are
 * known to be equal, else 0. */
static inline __attribute__((always_inline)) UInt32 *TreeStepAt(const Byte *cur, size_t lenLimit,
    UInt32 curMatch, UInt32 pos, CLzRef *son, size_t cyclicPos, size_t cyclicSize, UInt32 cutValue,
    UInt32 *distances, size_t maxLen, Bt4Run *run, UInt32 knownDelta)
{
  UInt32 fullDelta;
  if (cutValue != 0 && TreeCopy(cur, lenLimit, curMatch, pos, son, cyclicPos, cyclicSize, run))
  {
    if (distances != 0)
    {
      *distances++ = (UInt32)lenLimit;
      *distances++ = run->delta - 1;
    }
    run->len = (UInt32)lenLimit;
    return distances;
  }
  distances = TreeSearch(cur, lenLimit, curMatch, pos, son, cyclicPos, cyclicSize, cutValue, distances, maxLen,
      &fullDelta);
  if (fullDelta == 0)
    fullDelta = knownDelta;
  run->delta = fullDelta;
  run->len = fullDelta != 0 ? (UInt32)lenLimit : 0;
  return distances;
}

/* ---- The two stages of the threaded finder ---------------------------------------------------- */

/* Bt4_MatchFinder_GetMatches in two halves. The first needs only the hash heads and the window:
 * the 2- and 3-byte candidates, extended as far as they go. The second needs the tree: it
 * searches it for longer matches, or only updates it when a short candidate already reaches
 * the length limit. */

void Bt4_MatchFinder_ShortCandidates(const UInt32 *heads, UInt32 pos, const Byte *cur, UInt32 lenLimit,
    UInt32 cyclicBufferSize, UInt32 *record, Bt4Run *run)
{
  UInt32 delta2 = pos - heads[0];
  const UInt32 delta3 = pos - heads[1];
  UInt32 maxLen = 1, offset = 0;
  UInt32 *distances = record + kBt4RecordPairs;
  record[kBt4RecordMatch] = heads[2];
  if (lenLimit < 4)
  {
    record[kBt4RecordInfo] = kBt4NoSearch;
    run->len = 0;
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
  if (offset == 0)
    run->len = 0;
  else
  {
    /* The bytes that the previous position compared at the same distance, but its first, are
     * equal here: the extension starts after them (it would pass them all). The first maxLen
     * bytes are equal by the hashes (a 2- or 3-byte head with the same first byte). */
    if (run->len > maxLen + 1 && run->delta == delta2)
      maxLen = run->len - 1;
    maxLen = (UInt32)MatchRun(cur - delta2, cur, maxLen, lenLimit);
    distances[offset - 2] = maxLen;
    run->delta = delta2;
    run->len = maxLen;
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

/* One position of the record: its list into distances, the tree and the position as Bt4's
 * GetMatches leaves them. Returns the number of words written. */
static inline __attribute__((always_inline)) UInt32 TreeRecord(const UInt32 *record, const Byte *cur,
    UInt32 lenLimit, UInt32 pos, CLzRef *son, size_t cyclicPos, size_t cyclicSize, UInt32 cutValue,
    UInt32 *distances, Bt4Run *run)
{
  const UInt32 info = record[kBt4RecordInfo];
  UInt32 offset = info & 0xFF, i;
  if (info == kBt4NoSearch)
  {
    run->len = 0;
    return 0;
  }
  for (i = 0; i < offset; i++)
    distances[i] = record[kBt4RecordPairs + i];
  if (info & kBt4UpdateOnly)  /* the last short pair reaches lenLimit: its distance is known */
    TreeStepAt(cur, lenLimit, record[kBt4RecordMatch], pos, son, cyclicPos, cyclicSize, cutValue, 0, 0, run,
        distances[offset - 1] + 1);
  else
    offset = (UInt32)(TreeStepAt(cur, lenLimit, record[kBt4RecordMatch], pos, son, cyclicPos, cyclicSize, cutValue,
        distances + offset, info >> 16, run, 0) - distances);
  return offset;
}

static UInt32 Bt4_MatchFinder_TreeStep(CMatchFinder *p, const UInt32 *record, UInt32 *distances, Bt4Run *run)
{
  const UInt32 offset = TreeRecord(record, p->buffer, p->lenLimit, p->pos, p->son, p->cyclicBufferPos,
      p->cyclicBufferSize, p->cutValue, distances, run);
  MatchFinder_MovePos(p);
  return offset;
}

/* The tree stage prefetches the tree node and the window bytes of the candidate this many
 * positions ahead, and the records this many words ahead (they were written on another core). */
#define kTreeAhead 16u
#define kRecordAheadWords (32u * kBt4RecordWords)

UInt32 Bt4_MatchFinder_TreeBlock(CMatchFinder *p, const UInt32 *records, UInt32 n, UInt32 *out, UInt32 outWords,
    UInt32 *used, Bt4Run *run)
{
  /* the longest list: a count and one pair per length from 2 to matchMaxLen */
  const UInt32 room = 2 * p->matchMaxLen + 1;
  const size_t cyclicSize = p->cyclicBufferSize;
  const UInt32 cutValue = p->cutValue, matchMaxLen = p->matchMaxLen, streamPos = p->streamPos;
  CLzRef *son = p->son;
  const Byte *cur = p->buffer;
  UInt32 pos = p->pos, w = *used, i;
  size_t cyclicPos = p->cyclicBufferPos;
  for (i = 0; i < n && w + room <= outWords; i++)
  {
    const UInt32 *record = records + (size_t)kBt4RecordWords * i;
    const UInt32 rem = streamPos - pos;
    UInt32 count;
    if (i + kTreeAhead < n)
    {
      const UInt32 match = record[kBt4RecordWords * kTreeAhead + kBt4RecordMatch];
      const size_t delta = pos + kTreeAhead - match;
      if (delta < cyclicSize)
      {
        size_t at = cyclicPos + kTreeAhead;
        if (at >= cyclicSize)
          at -= cyclicSize;
        at = at - delta + (delta > at ? cyclicSize : 0);
        __builtin_prefetch(son + (at << 1));
        __builtin_prefetch(cur + kTreeAhead - delta);
      }
    }
    __builtin_prefetch(record + kRecordAheadWords);
    count = TreeRecord(record, cur, rem < matchMaxLen ? rem : matchMaxLen, pos, son, cyclicPos, cyclicSize, cutValue,
        out + w + 1, run);
    out[w] = count;
    w += count + 1;
    pos++;
    cur++;
    if (++cyclicPos == cyclicSize)
      cyclicPos = 0;
  }
  /* the finder's position as MatchFinder_MovePos leaves it (the stage never normalises: the
   * threaded finder takes only streams that need no normalising) */
  p->pos = pos;
  p->buffer = (Byte *)cur;
  p->cyclicBufferPos = (UInt32)cyclicPos;
  MatchFinder_SetLimits(p);
  *used = w;
  return i;
}

/* ---- Bt4 on one thread ------------------------------------------------------------------------ */

/* Enters the position into the three hash tables; heads[0..2] get what they held. */
static void Bt4_EnterHeads(CMatchFinder *p, UInt32 *heads)
{
  const Byte *cur = p->buffer;
  UInt32 hash2Value, hash3Value, hashValue;
  HASH4_CALC;
  heads[0] = p->hash[hash2Value];
  heads[1] = p->hash[kFix3HashSize + hash3Value];
  heads[2] = p->hash[kFix4HashSize + hashValue];
  p->hash[hash2Value] = p->pos;
  p->hash[kFix3HashSize + hash3Value] = p->pos;
  p->hash[kFix4HashSize + hashValue] = p->pos;
}

static UInt32 Bt4_GetMatchesOwn(CMatchFinder *p, UInt32 *distances)
{
  UInt32 heads[3] = {0, 0, 0}, record[kBt4RecordWords];
  Bt4Run shortRun = {0, 0}, treeRun = {0, 0};
  Bt4_Prefetch(p);
  if (p->lenLimit >= 4)
    Bt4_EnterHeads(p, heads);
  Bt4_MatchFinder_ShortCandidates(heads, p->pos, p->buffer, p->lenLimit, p->cyclicBufferSize, record, &shortRun);
  return Bt4_MatchFinder_TreeStep(p, record, distances, &treeRun);
}

static void Bt4_SkipOwn(CMatchFinder *p, UInt32 num)
{
  Bt4Run run = {0, 0};
  do
  {
    Bt4_Prefetch(p);
    if (p->lenLimit < 4)
      run.len = 0;
    else
    {
      UInt32 heads[3];
      Bt4_EnterHeads(p, heads);
      TreeStepAt(p->buffer, p->lenLimit, heads[2], p->pos, p->son, p->cyclicBufferPos, p->cyclicBufferSize,
          p->cutValue, 0, 0, &run, 0);
    }
    MatchFinder_MovePos(p);
  }
  while (--num != 0);
}

void MatchFinder_CreateVTable(CMatchFinder *p, IMatchFinder *vTable)
{
  MatchFinder_CreateVTableSdk(p, vTable);
  if (vTable->GetMatches == (Mf_GetMatches_Func)Bt4_MatchFinder_GetMatches)
  {
    vTable->GetMatches = (Mf_GetMatches_Func)Bt4_GetMatchesOwn;
    vTable->Skip = (Mf_Skip_Func)Bt4_SkipOwn;
  }
}
