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

/* lenLimit: the finder's length limit at this position, min(matchMaxLen, bytes left). */
void Bt4_MatchFinder_ShortCandidates(const UInt32 *heads, UInt32 pos, const Byte *cur, UInt32 lenLimit,
    UInt32 cyclicBufferSize, UInt32 *record);
UInt32 Bt4_MatchFinder_TreeStep(CMatchFinder *p, const UInt32 *record, UInt32 *distances);

/* Prefetches the tree node and the window bytes of `match` as the candidate of the position
 * `ahead` positions after the current one. */
void MatchFinder_PrefetchNode(const CMatchFinder *p, UInt32 ahead, UInt32 match);

#ifdef __cplusplus
}
#endif

#endif
