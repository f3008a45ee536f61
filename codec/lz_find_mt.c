/* codec/lz_find_mt.c: the threaded match finder of LzFindMt.h. Two stages run on workers and
 * hand their results on through rings of fixed-size blocks, one mutex and one condition
 * variable guarding the ring counters of both rings:
 *
 *   hash stage   owns the hash table: for each position it takes the previous 2-, 3- and 4-byte
 *                heads and enters the position, as Bt4's GetMatches and Skip both do, and
 *                extends the short candidates (Bt4_MatchFinder_ShortCandidates); blocks of
 *                up to kHashBlockPositions records.
 *   tree stage   owns the tree and the finder's position: Bt4_MatchFinder_TreeBlock over each
 *                block of records, its lists (a count, then the pairs) packed into blocks.
 *   caller       the encoder's GetMatches and Skip read the lists in order.
 *
 * Neither stage depends on what the encoder does with a list, so the lists are exactly those
 * of the single-threaded finder, and the encoder's choices follow. */
#include "LzFindMt.h"

#include <pthread.h>
#include <stdatomic.h>
#include <string.h>

#include "LzHash.h"
#include "codec/lz_find_heads.h"

/* Large blocks let the hash stage run far ahead of the tree stage, which on text sets the pace
 * and would otherwise wait for records whenever the encoder holds the core it shares with the
 * hash stage. */
#define kHashBlockPositions (1u << 14)
#define kHashBlocks 8u
#define kListBlockWords (1u << 18)
#define kListBlocks 8u
/* The first blocks of a stream are smaller, doubling from these sizes up to the full ones, so
 * that each stage starts soon after the one before it: with full blocks from the start a call
 * of 16 KB would run its three stages one after the other. */
#define kHashFirstPositions (1u << 10)
#define kListFirstWords (1u << 12)
/* The hash stage prefetches the 4-byte head this many positions ahead. */
#define kHashAhead 24u

UInt32 MatchFinderMt_minInput = (UInt32)16 << 10;
int MatchFinderMt_failStart = -1;
static atomic_uint gThreadedRuns;

UInt32 MatchFinderMt_ThreadedRuns(void) { return atomic_load(&gThreadedRuns); }

typedef struct
{
  UInt32 *words;    /* blocks of blockWords words */
  UInt32 *filled;   /* per block: positions (hash ring) or words (list ring) in it */
  UInt32 blockWords;
  UInt32 blocks;
  UInt32 published; /* blocks handed on since the stream started */
  UInt32 released;  /* blocks given back by the consumer */
} Ring;

/* The hash keys of the finder, copied for the hash stage: in the finder they share a cache line
 * with its position, which the tree stage writes at every step. */
typedef struct
{
  UInt32 crc[256];
  UInt32 hashMask;
} HashKeys;

struct CMatchFinderMtState
{
  CMatchFinder *mf;
  Byte pad0[64];
  HashKeys keys;
  Byte pad1[64];
  pthread_mutex_t lock;
  pthread_cond_t changed;
  int waiting;      /* threads asleep on `changed` */
  int started;      /* workers may run */
  int stop;         /* workers end as soon as they can */
  pthread_t workers[2];
  int running;      /* workers to join */

  Ring records;  /* the hash stage's records, kBt4RecordWords per position */
  Ring lists;

  /* Where the stream starts, for the hash stage (the tree stage uses the finder itself). */
  UInt32 startPos;
  UInt32 startCyclic;  /* the tree's position there */
  int firstPass;       /* the tree is new: no entry ahead of startCyclic has been written */
  const Byte *startCur;
  UInt32 total;     /* positions in the stream */

  /* The encoder's side, on the caller's thread. */
  int threaded;
  const Byte *cur;
  UInt32 avail;
  const UInt32 *block;
  UInt32 read, end;
};

/* ---- Rings ------------------------------------------------------------------------------------ */

/* With the lock held. A thread only sleeps when the other side is behind, so most hand-overs
 * find no one waiting and need no system call. */
static void Wait(CMatchFinderMtState *s)
{
  s->waiting++;
  pthread_cond_wait(&s->changed, &s->lock);
  s->waiting--;
}

static void Wake(CMatchFinderMtState *s)
{
  if (s->waiting != 0)
    pthread_cond_broadcast(&s->changed);
}

/* The next block to fill, waiting while all are full; 0 when the stream is being stopped. */
static UInt32 *Ring_Reserve(CMatchFinderMtState *s, Ring *r)
{
  UInt32 *block = 0;
  pthread_mutex_lock(&s->lock);
  while (!s->stop && r->published - r->released == r->blocks)
    Wait(s);
  if (!s->stop)
    block = r->words + (size_t)(r->published % r->blocks) * r->blockWords;
  pthread_mutex_unlock(&s->lock);
  return block;
}

static void Ring_Publish(CMatchFinderMtState *s, Ring *r, UInt32 filled)
{
  pthread_mutex_lock(&s->lock);
  r->filled[r->published % r->blocks] = filled;
  r->published++;
  Wake(s);
  pthread_mutex_unlock(&s->lock);
}

/* The oldest block not yet given back, waiting for it to be published; 0 when stopping. */
static const UInt32 *Ring_Take(CMatchFinderMtState *s, Ring *r, UInt32 *filled)
{
  const UInt32 *block = 0;
  pthread_mutex_lock(&s->lock);
  while (!s->stop && r->published == r->released)
    Wait(s);
  if (r->published != r->released)
  {
    const UInt32 index = r->released % r->blocks;
    *filled = r->filled[index];
    block = r->words + (size_t)index * r->blockWords;
  }
  pthread_mutex_unlock(&s->lock);
  return block;
}

static void Ring_Release(CMatchFinderMtState *s, Ring *r)
{
  pthread_mutex_lock(&s->lock);
  r->released++;
  Wake(s);
  pthread_mutex_unlock(&s->lock);
}

static int Ring_Alloc(Ring *r, UInt32 blockWords, UInt32 blocks, ISzAlloc *alloc)
{
  r->blockWords = blockWords;
  r->blocks = blocks;
  r->words = (UInt32 *)alloc->Alloc(alloc, (size_t)blockWords * blocks * sizeof(UInt32));
  r->filled = (UInt32 *)alloc->Alloc(alloc, blocks * sizeof(UInt32));
  return r->words != 0 && r->filled != 0;
}

static void Ring_Free(Ring *r, ISzAlloc *alloc)
{
  alloc->Free(alloc, r->words);
  alloc->Free(alloc, r->filled);
  r->words = r->filled = 0;
}

/* ---- Stages ----------------------------------------------------------------------------------- */

/* Waits until both workers exist; 0 when the start was called off. */
static int WaitForStart(CMatchFinderMtState *s)
{
  int go;
  pthread_mutex_lock(&s->lock);
  while (!s->started && !s->stop)
    Wait(s);
  go = !s->stop;
  pthread_mutex_unlock(&s->lock);
  return go;
}

static UInt32 Hash4(const HashKeys *p, const Byte *cur)
{
  UInt32 hash2Value, hash3Value, hashValue;
  HASH4_CALC;
  (void)hash2Value;
  (void)hash3Value;
  return hashValue;
}

/* The largest block of a stream: a part of it (so that the last block, which the next stage
 * works on alone, is short), within the first and the full size. */
static UInt32 BlockCap(UInt32 part, UInt32 first, UInt32 full)
{
  UInt32 cap = first;
  while (cap < full && cap < part)
    cap <<= 1;
  return cap;
}

static void *HashStage(void *arg)
{
  CMatchFinderMtState *s = (CMatchFinderMtState *)arg;
  const HashKeys *p = &s->keys;  /* what HASH4_CALC reads */
  CLzRef *hash = s->mf->hash;
  const UInt32 matchMaxLen = s->mf->matchMaxLen, cyclicBufferSize = s->mf->cyclicBufferSize;
  UInt32 pos = s->startPos, rem = s->total;
  const Byte *cur = s->startCur;
  /* The tree's entries of a position are written by the tree stage when it gets there, and
   * never read before. So the hash stage writes them first while the tree is new, which takes
   * the page faults of the fresh table (zeroing a huge page each 256 Ki positions) off the
   * tree stage, the one that sets the pace. */
  CLzRef *son = s->mf->son + ((size_t)s->startCyclic << 1);
  UInt32 fresh = s->firstPass ? s->mf->cyclicBufferSize - s->startCyclic : 0;
  Bt4Run run = {0, 0};
  UInt32 blockPositions = kHashFirstPositions;
  const UInt32 mostPositions = BlockCap(s->total / 8, kHashFirstPositions, kHashBlockPositions);
  if (!WaitForStart(s))
    return 0;
  while (rem != 0)
  {
    UInt32 *block = Ring_Reserve(s, &s->records);
    UInt32 n = rem < blockPositions ? rem : blockPositions, i;
    if (blockPositions < mostPositions)
      blockPositions <<= 1;
    if (block == 0)
      break;
    for (i = 0; i < n; i++, pos++, cur++, rem--)
    {
      UInt32 heads[3] = {0, 0, 0};
      if (rem >= 4)
      {
        /* Bt4 enters the position into all three tables; it leaves them alone near the end */
        UInt32 hash2Value, hash3Value, hashValue;
        if (rem >= kHashAhead + 4)
          __builtin_prefetch(hash + kFix4HashSize + Hash4(p, cur + kHashAhead));
        HASH4_CALC;
        heads[0] = hash[hash2Value];
        heads[1] = hash[kFix3HashSize + hash3Value];
        heads[2] = hash[kFix4HashSize + hashValue];
        hash[hash2Value] = pos;
        hash[kFix3HashSize + hash3Value] = pos;
        hash[kFix4HashSize + hashValue] = pos;
      }
      Bt4_MatchFinder_ShortCandidates(heads, pos, cur, rem < matchMaxLen ? rem : matchMaxLen, cyclicBufferSize,
          block + kBt4RecordWords * i, &run);
      if (fresh != 0)
      {
        son[0] = son[1] = 0;
        son += 2;
        fresh--;
      }
    }
    Ring_Publish(s, &s->records, n);
  }
  return 0;
}

static void *TreeStage(void *arg)
{
  CMatchFinderMtState *s = (CMatchFinderMtState *)arg;
  CMatchFinder *mf = s->mf;
  UInt32 rem = s->total;
  Bt4Run run = {0, 0};
  UInt32 blockWords = kListFirstWords;
  const UInt32 mostWords = BlockCap(s->total / 2, kListFirstWords, kListBlockWords);
  if (!WaitForStart(s))
    return 0;
  while (rem != 0)
  {
    UInt32 n, done = 0;
    const UInt32 *records = Ring_Take(s, &s->records, &n);
    if (records == 0)
      return 0;
    /* as many blocks of lists as this block of records needs (one, unless its lists are long);
     * each is handed on as soon as it is full, so the encoder never waits for a half-full block */
    while (done != n)
    {
      UInt32 used = 0;
      UInt32 *out = Ring_Reserve(s, &s->lists);
      if (out == 0)
        return 0;
      done += Bt4_MatchFinder_TreeBlock(mf, records + (size_t)kBt4RecordWords * done, n - done, out, blockWords,
          &used, &run);
      if (blockWords < mostWords)
        blockWords <<= 1;
      Ring_Publish(s, &s->lists, used);
    }
    Ring_Release(s, &s->records);
    rem -= n;
  }
  return 0;
}

/* ---- Starting and ending ---------------------------------------------------------------------- */

static void StopWorkers(CMatchFinderMtState *s)
{
  int i;
  pthread_mutex_lock(&s->lock);
  s->stop = 1;
  Wake(s);
  pthread_mutex_unlock(&s->lock);
  for (i = 0; i < s->running; i++)
    pthread_join(s->workers[i], 0);
  s->running = 0;
  s->threaded = 0;
}

/* Starts both workers, or none: each waits for `started`, so a failed second start ends the
 * first before it has touched the tables. */
static int StartWorkers(CMatchFinderMtState *s)
{
  static void *(*const stages[2])(void *) = {HashStage, TreeStage};
  int i;
  s->started = s->stop = 0;
  s->records.published = s->records.released = 0;
  s->lists.published = s->lists.released = 0;
  for (i = 0; i < 2; i++)
  {
    if (MatchFinderMt_failStart == i || pthread_create(&s->workers[i], 0, stages[i], s) != 0)
    {
      StopWorkers(s);
      return 0;
    }
    s->running = i + 1;
  }
  pthread_mutex_lock(&s->lock);
  s->started = 1;
  Wake(s);
  pthread_mutex_unlock(&s->lock);
  return 1;
}

/* ---- The encoder's side ----------------------------------------------------------------------- */

static void MtInit(CMatchFinderMt *p)
{
  CMatchFinderMtState *s = p->state;
  CMatchFinder *mf = p->MatchFinder;
  UInt32 avail;
  if (s != 0)
    StopWorkers(s);
  p->direct.Init(mf);
  if (s == 0)
    return;
  avail = mf->streamPos - mf->pos;
  /* The stages take a whole input in memory, and positions that never need normalising. */
  if (!mf->btMode || mf->numHashBytes != 4 || !mf->directInput || !mf->streamEndWasReached ||
      avail < MatchFinderMt_minInput || avail < 4 || mf->pos > 0xFFFFFFFFu - 1 - avail)
    return;
  memcpy(s->keys.crc, mf->crc, sizeof(s->keys.crc));
  s->keys.hashMask = mf->hashMask;
  s->startPos = mf->pos;
  s->startCyclic = mf->cyclicBufferPos;
  s->firstPass = mf->pos == mf->cyclicBufferSize;  /* as MatchFinder_Init leaves it */
  s->startCur = mf->buffer;
  s->total = avail;
  s->cur = mf->buffer;
  s->avail = avail;
  s->block = 0;
  s->read = s->end = 0;
  if (StartWorkers(s))
  {
    s->threaded = 1;
    atomic_fetch_add(&gThreadedRuns, 1);
  }
}

/* The next list of the stream, from the ring. */
static const UInt32 *NextList(CMatchFinderMtState *s)
{
  if (s->read == s->end)
  {
    UInt32 filled = 0;
    if (s->block != 0)
      Ring_Release(s, &s->lists);
    s->block = Ring_Take(s, &s->lists, &filled);
    s->read = 0;
    s->end = filled;
  }
  {
    const UInt32 *list = s->block + s->read;
    s->read += list[0] + 1;
    s->cur++;
    s->avail--;
    return list;
  }
}

/* Most lists are a few pairs: a loop of pairs copies them faster than a call to memcpy, which
 * GCC is told not to turn it back into. */
#if defined(__GNUC__) && !defined(__clang__)
#define NO_MEMCPY_CALLS __attribute__((optimize("no-tree-loop-distribute-patterns")))
#else
#define NO_MEMCPY_CALLS
#endif

NO_MEMCPY_CALLS static UInt32 MtGetMatches(CMatchFinderMt *p, UInt32 *distances)
{
  CMatchFinderMtState *s = p->state;
  const UInt32 *list;
  UInt32 count, i;
  if (s == 0 || !s->threaded)
    return p->direct.GetMatches(p->MatchFinder, distances);
  if (s->avail == 0)
    return 0;
  list = NextList(s);
  count = list[0];
  for (i = 0; i < count; i += 2)
  {
    distances[i] = list[1 + i];
    distances[i + 1] = list[2 + i];
  }
  return count;
}

static void MtSkip(CMatchFinderMt *p, UInt32 num)
{
  CMatchFinderMtState *s = p->state;
  if (s == 0 || !s->threaded)
  {
    p->direct.Skip(p->MatchFinder, num);
    return;
  }
  while (num-- != 0 && s->avail != 0)
    NextList(s);
}

static UInt32 MtGetNumAvailableBytes(CMatchFinderMt *p)
{
  const CMatchFinderMtState *s = p->state;
  return s != 0 && s->threaded ? s->avail : p->direct.GetNumAvailableBytes(p->MatchFinder);
}

static const Byte *MtGetPointerToCurrentPos(CMatchFinderMt *p)
{
  const CMatchFinderMtState *s = p->state;
  return s != 0 && s->threaded ? s->cur : p->direct.GetPointerToCurrentPos(p->MatchFinder);
}

static Byte MtGetIndexByte(CMatchFinderMt *p, Int32 index)
{
  const CMatchFinderMtState *s = p->state;
  return s != 0 && s->threaded ? s->cur[index] : p->direct.GetIndexByte(p->MatchFinder, index);
}

/* ---- The interface ---------------------------------------------------------------------------- */

void MatchFinderMt_Construct(CMatchFinderMt *p)
{
  p->MatchFinder = 0;
  memset(&p->direct, 0, sizeof(p->direct));
  p->state = 0;
  p->alloc = 0;
}

static void FreeState(CMatchFinderMt *p)
{
  CMatchFinderMtState *s = p->state;
  if (s == 0)
    return;
  StopWorkers(s);
  Ring_Free(&s->records, p->alloc);
  Ring_Free(&s->lists, p->alloc);
  pthread_cond_destroy(&s->changed);
  pthread_mutex_destroy(&s->lock);
  p->alloc->Free(p->alloc, s);
  p->state = 0;
}

void MatchFinderMt_Destruct(CMatchFinderMt *p, ISzAlloc *alloc)
{
  (void)alloc;  /* the one that created the state, kept in p->alloc */
  FreeState(p);
}

SRes MatchFinderMt_Create(CMatchFinderMt *p, UInt32 historySize, UInt32 keepAddBufferBefore,
    UInt32 matchMaxLen, UInt32 keepAddBufferAfter, ISzAlloc *alloc)
{
  if (!MatchFinder_Create(p->MatchFinder, historySize, keepAddBufferBefore, matchMaxLen, keepAddBufferAfter, alloc))
    return SZ_ERROR_MEM;
  if (p->state != 0)
    return SZ_OK;
  /* Without the state the finder runs on the calling thread: the same stream, only slower. */
  p->alloc = alloc;
  p->state = (CMatchFinderMtState *)alloc->Alloc(alloc, sizeof(CMatchFinderMtState));
  if (p->state == 0)
    return SZ_OK;
  memset(p->state, 0, sizeof(*p->state));
  p->state->mf = p->MatchFinder;
  if (pthread_mutex_init(&p->state->lock, 0) != 0)
  {
    alloc->Free(alloc, p->state);
    p->state = 0;
    return SZ_OK;
  }
  if (pthread_cond_init(&p->state->changed, 0) != 0)
  {
    pthread_mutex_destroy(&p->state->lock);
    alloc->Free(alloc, p->state);
    p->state = 0;
    return SZ_OK;
  }
  if (!Ring_Alloc(&p->state->records, kBt4RecordWords * kHashBlockPositions, kHashBlocks, alloc) ||
      !Ring_Alloc(&p->state->lists, kListBlockWords, kListBlocks, alloc))
    FreeState(p);
  return SZ_OK;
}

void MatchFinderMt_CreateVTable(CMatchFinderMt *p, IMatchFinder *vTable)
{
  MatchFinder_CreateVTable(p->MatchFinder, &p->direct);
  vTable->Init = (Mf_Init_Func)MtInit;
  vTable->GetIndexByte = (Mf_GetIndexByte_Func)MtGetIndexByte;
  vTable->GetNumAvailableBytes = (Mf_GetNumAvailableBytes_Func)MtGetNumAvailableBytes;
  vTable->GetPointerToCurrentPos = (Mf_GetPointerToCurrentPos_Func)MtGetPointerToCurrentPos;
  vTable->GetMatches = (Mf_GetMatches_Func)MtGetMatches;
  vTable->Skip = (Mf_Skip_Func)MtSkip;
}

void MatchFinderMt_ReleaseStream(CMatchFinderMt *p)
{
  if (p->state != 0)
    StopWorkers(p->state);
}
