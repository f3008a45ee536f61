/* codec/lz_find_heads.h: what codec/lz_find.c adds to the SDK's match finder for the threaded
 * finder (codec/lz_find_mt.c), which splits the binary-tree finder with 4 hash bytes into a hash
 * stage and a tree stage. */
#ifndef ORVEX_LZ_FIND_HEADS_H
#define ORVEX_LZ_FIND_HEADS_H

#include "LzFind.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Bt4's GetMatches in two halves, one per stage. For each position the hash stage fills a record
 * from the values that the 2-, 3- and 4-byte hash heads held before the position was entered
 * (heads[0..2]); the tree stage then gives the same matches from it, and leaves the tree and the
 * finder's position as Bt4's GetMatches does. */
#define kBt4RecordInfo 0   /* the number of words of short pairs, and what the tree step does */
#define kBt4RecordMatch 1  /* the 4-byte candidate, where the tree search starts */
#define kBt4RecordPairs 2  /* up to two pairs (length, distance - 1) of the 2- and 3-byte candidates */
#define kBt4RecordWords 6
#define kBt4UpdateOnly 0x100u   /* a short pair reached the length limit: the tree is only updated */
#define kBt4NoSearch 0xFFFFFFFFu  /* fewer than 4 bytes left: the position is only passed */

/* What the tree stage knows from one position to the next: the position's first `len` bytes
 * equal those `delta` bytes back (len 0: nothing known). Zero before the first position. */
typedef struct
{
  UInt32 delta;
  UInt32 len;
} Bt4Run;

/* lenLimit: the finder's length limit at this position, min(matchMaxLen, bytes left). run: what
 * the previous position's short candidate compared, updated for the next. */
void Bt4_MatchFinder_ShortCandidates(const UInt32 *heads, UInt32 pos, const Byte *cur, UInt32 lenLimit,
    UInt32 cyclicBufferSize, UInt32 *record, Bt4Run *run);
/* The tree stage over records[0..n): each position's list (its word count, then its pairs) is
 * written at out + *used, for as long as the longest list still fits below outWords; *used
 * grows by what was written. Returns the number of positions done, the finder moved past them. */
UInt32 Bt4_MatchFinder_TreeBlock(CMatchFinder *p, const UInt32 *records, UInt32 n, UInt32 *out, UInt32 outWords,
    UInt32 *used, Bt4Run *run);

/* The SDK's own functions for the binary-tree finder, for the tests that compare against them. */
void MatchFinder_CreateVTableSdk(CMatchFinder *p, IMatchFinder *vTable);

#ifdef __cplusplus
}
#endif

#endif
