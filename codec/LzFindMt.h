/* codec/LzFindMt.h: Orvex's threaded match finder, under the names that the SDK's encoder
 * (LzmaEnc.c built with threads) expects. It pipelines the single-threaded binary-tree finder
 * with 4 hash bytes: a hash stage finds, position by position, what the 2-, 3- and 4-byte hash
 * heads held before the position; a tree stage runs the single-threaded finder's steps on those
 * heads for every position (Skip included, since the tree grows the same way for both); the
 * encoder on the caller's thread takes the match lists from a ring. The lists, and so the
 * stream, are therefore exactly those of one thread.
 *
 * The two workers start in the encoder's Init and end when it releases the stream or is
 * destroyed, all inside one compress call. The finder runs on the calling thread alone, with
 * the same bytes, for an input shorter than MatchFinderMt_minInput, for any other kind of
 * finder or input, and when a worker cannot be started. */
#ifndef __LZ_FIND_MT_H
#define __LZ_FIND_MT_H

#include "LzFind.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CMatchFinderMtState CMatchFinderMtState;

typedef struct _CMatchFinderMt
{
  CMatchFinder *MatchFinder;  /* set by the encoder: the finder whose settings and tables are used */
  IMatchFinder direct;        /* MatchFinder's own functions, for runs on the calling thread */
  CMatchFinderMtState *state; /* the stages and their rings; 0 until created */
  ISzAlloc *alloc;
  /* The encoder reads the fields above on every call, and keeps MatchFinder right behind this
   * record: its position, which the tree stage writes at every step, must not share their cache
   * line. */
  Byte pad[128];
} CMatchFinderMt;

void MatchFinderMt_Construct(CMatchFinderMt *p);
void MatchFinderMt_Destruct(CMatchFinderMt *p, ISzAlloc *alloc);
/* Creates MatchFinder with these values (as MatchFinder_Create) and the rings. */
SRes MatchFinderMt_Create(CMatchFinderMt *p, UInt32 historySize, UInt32 keepAddBufferBefore,
    UInt32 matchMaxLen, UInt32 keepAddBufferAfter, ISzAlloc *alloc);
void MatchFinderMt_CreateVTable(CMatchFinderMt *p, IMatchFinder *vTable);
/* Ends the workers of the current stream, if any. */
void MatchFinderMt_ReleaseStream(CMatchFinderMt *p);

/* Inputs shorter than this many bytes run on the calling thread: starting and ending the
 * workers costs more than they save there (bench/run shows the crossover). Tests lower it. */
extern UInt32 MatchFinderMt_minInput;
/* For tests: the worker of this index (0 the hash stage, 1 the tree stage) fails to start, as
 * when the system refuses a thread; -1, the default: none does. */
extern int MatchFinderMt_failStart;
/* The number of streams that ran on the workers since the library was loaded. */
UInt32 MatchFinderMt_ThreadedRuns(void);

#ifdef __cplusplus
}
#endif

#endif
