/* codec/lz_find_mt.c: the threaded match finder of LzFindMt.h. Two threads share the work of
 * the binary-tree finder with 4 hash bytes, handing it on through two rings of fixed-size blocks
 * (one mutex and one condition variable guard the ring counters of both):
 *
 *   caller   the hash stage: owns the hash table; for each position it takes the previous 2-,
 *            3- and 4-byte heads and enters the position, as Bt4's GetMatches and Skip both do,
 *            and extends the short candidates (Bt4_MatchFinder_ShortCandidates); blocks of
 *            kHashBlockPositions records. And the encoder: its GetMatches and Skip read the
 *            match lists in order, topping the records up at each block of lists.
 *   worker   the tree stage: owns the tree and the finder's position; Bt4_MatchFinder_TreeStep
 *            for every position, its lists (a count, then the pairs) packed into blocks.
 *
 * The tree stage sets the pace; the hash stage and the encoder together need less than it, so
 * each of the two threads has a core of its own on two cores. Neither stage depends on what the
 * encoder does with a list, so the lists are exactly those of the single-threaded finder, and
 * the encoder's choices follow. */
#include "LzFindMt.h"

#include <pthread.h>
#include <stdatomic.h>
#include <string.h>

#include "LzHash.h"
#include "codec/lz_find_heads.h"

#define kHashBlockPositions (1u << 12)
#define kHashBlocks 8u
#define kListBlockWords (1u << 16)
#define kListBlocks 8u
/* The hash stage prefetches the 4-byte head this many positions ahead, the tree stage the tree
 * node of the candidate this many positions ahead. */
#define kHashAhead 24u
#define kTreeAhead 8u
#define kRecordAhead 32u

UInt32 MatchFinderMt_minInput = (UInt32)16 << 10;
int MatchFinderMt_failStart = 0;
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

struct CMatchFinderMtState
{
  CMatchFinder *mf;
  pthread_mutex_t lock;
  pthread_cond_t changed;
  int waiting;      /* threads asleep on `changed` */
  int stop;         /* the worker ends as soon as it can */
  pthread_t worker;
  int running;      /* the worker is to be joined */

  Ring records;  /* the hash stage's records, kBt4RecordWords per position */
  Ring lists;

  UInt32 total;     /* positions in the stream */

  /* The hash stage, on the caller's thread: the next position to enter. */
  UInt32 hashPos, hashRem;
  const Byte *hashCur;
  CLzRef *son;      /* the tree's entries of hashPos while the tree is new */
  UInt32 fresh;     /* positions until the tree's first pass ends (0: it has) */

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

/* The next block to fill, or 0 when all are full. */
static UInt32 *Ring_TryReserve(CMatchFinderMtState *s, Ring *r)
{
  UInt32 *block = 0;
  pthread_mutex_lock(&s->lock);
  if (r->published - r->released != r->blocks)
    block = r->words + (size_t)(r->published % r->blocks) * r->blockWords;
  pthread_mutex_unlock(&s->lock);
  return block;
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

/* The oldest block not yet given back, waiting for it to be published when `wait`; 0 when
 * there is none (stopping, or not waiting). */
static const UInt32 *Ring_Take(CMatchFinderMtState *s, Ring *r, UInt32 *filled, int wait)
{
  const UInt32 *block = 0;
  pthread_mutex_lock(&s->lock);
  while (wait && !s->stop && r->published == r->released)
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

static UInt32 Hash4(const CMatchFinder *p, const Byte *cur)
{
  UInt32 hash2Value, hash3Value, hashValue;
  HASH4_CALC;
  (void)hash2Value;
  (void)hash3Value;
  return hashValue;
}

/* Fills one block of records for the next positions; returns how many. */
static UInt32 HashBlock(CMatchFinderMtState *s, UInt32 *block)
{
  const CMatchFinder *p = s->mf;  /* HASH4_CALC reads p->crc and p->hashMask */
  CLzRef *hash = p->hash;
  const UInt32 matchMaxLen = p->matchMaxLen, cyclicBufferSize = p->cyclicBufferSize;
  UInt32 pos = s->hashPos, rem = s->hashRem;
  const Byte *cur = s->hashCur;
  const UInt32 n = rem < kHashBlockPositions ? rem : kHashBlockPositions;
  UInt32 i;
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
        block + kBt4RecordWords * i);
    /* The tree's entries of a position are written by the tree stage when it gets there, and
     * never read before. So while the tree is new they are written here first, which takes the
     * page faults of the fresh table (a huge page zeroed each 256 Ki positions) off the tree
     * stage, the one that sets the pace. */
    if (s->fresh != 0)
    {
      s->son[0] = s->son[1] = 0;
      s->son += 2;
      s->fresh--;
    }
  }
  s->hashPos = pos;
  s->hashRem = rem;
  s->hashCur = cur;
  return n;
}

/* Fills the free blocks of records, without waiting; returns whether it filled any. */
static int FillRecords(CMatchFinderMtState *s)
{
  int filled = 0;
  while (s->hashRem != 0)
  {
    UInt32 *block = Ring_TryReserve(s, &s->records);
    if (block == 0)
      break;
    Ring_Publish(s, &s->records, HashBlock(s, block));
    filled = 1;
  }
  return filled;
}

static void *TreeStage(void *arg)
{
  CMatchFinderMtState *s = (CMatchFinderMtState *)arg;
  CMatchFinder *mf = s->mf;
  /* the longest list: a count and one pair per length from 2 to matchMaxLen */
  const UInt32 room = 2 * mf->matchMaxLen + 1;
  UInt32 rem = s->total, used = 0;
  UInt32 *out = 0;
  while (rem != 0)
  {
    UInt32 n, i;
    const UInt32 *records = Ring_Take(s, &s->records, &n, 1);
    if (records == 0)
      return 0;
    for (i = 0; i < n; i++)
    {
      UInt32 count;
      if (out == 0 || used + room > kListBlockWords)
      {
        if (out != 0)
          Ring_Publish(s, &s->lists, used);
        out = Ring_Reserve(s, &s->lists);
        used = 0;
        if (out == 0)
          return 0;
      }
      if (i + kTreeAhead < n)
        MatchFinder_PrefetchNode(mf, kTreeAhead, records[kBt4RecordWords * (i + kTreeAhead) + kBt4RecordMatch]);
      /* the records were written on the other core */
      __builtin_prefetch(records + kBt4RecordWords * (i + kRecordAhead));
      count = Bt4_MatchFinder_TreeStep(mf, records + kBt4RecordWords * i, out + used + 1);
      out[used] = count;
      used += count + 1;
    }
    Ring_Release(s, &s->records);
    rem -= n;
    /* hand on what this block gave, so the encoder never waits for a half-full block */
    Ring_Publish(s, &s->lists, used);
    out = 0;
  }
  return 0;
}

/* ---- Starting and ending ---------------------------------------------------------------------- */

static void StopWorker(CMatchFinderMtState *s)
{
  pthread_mutex_lock(&s->lock);
  s->stop = 1;
  Wake(s);
  pthread_mutex_unlock(&s->lock);
  if (s->running)
    pthread_join(s->worker, 0);
  s->running = 0;
  s->threaded = 0;
}

/* ---- The encoder's side ----------------------------------------------------------------------- */

static void MtInit(CMatchFinderMt *p)
{
  CMatchFinderMtState *s = p->state;
  CMatchFinder *mf = p->MatchFinder;
  UInt32 avail;
  if (s != 0)
    StopWorker(s);
  p->direct.Init(mf);
  if (s == 0)
    return;
  avail = mf->streamPos - mf->pos;
  /* The stages take a whole input in memory, and positions that never need normalising. */
  if (!mf->btMode || mf->numHashBytes != 4 || !mf->directInput || !mf->streamEndWasReached ||
      avail < MatchFinderMt_minInput || avail < 4 || mf->pos > 0xFFFFFFFFu - 1 - avail)
    return;
  s->total = avail;
  s->hashPos = mf->pos;
  s->hashRem = avail;
  s->hashCur = mf->buffer;
  s->son = mf->son + ((size_t)mf->cyclicBufferPos << 1);
  /* as MatchFinder_Init leaves a new tree */
  s->fresh = mf->pos == mf->cyclicBufferSize ? mf->cyclicBufferSize - mf->cyclicBufferPos : 0;
  s->cur = mf->buffer;
  s->avail = avail;
  s->block = 0;
  s->read = s->end = 0;
  s->stop = 0;
  s->records.published = s->records.released = 0;
  s->lists.published = s->lists.released = 0;
  /* The worker waits for the records that the first GetMatches makes. If it cannot be
   * started, nothing has been touched yet and the stream runs on the calling thread. */
  if (MatchFinderMt_failStart || pthread_create(&s->worker, 0, TreeStage, s) != 0)
    return;
  s->running = 1;
  s->threaded = 1;
  atomic_fetch_add(&gThreadedRuns, 1);
}

/* The next list of the stream, from the ring. At each block of lists the records are topped
 * up; while no lists are ready, records are made if there is room, else the caller waits. */
static const UInt32 *NextList(CMatchFinderMtState *s)
{
  if (s->read == s->end)
  {
    UInt32 filled = 0;
    if (s->block != 0)
      Ring_Release(s, &s->lists);
    FillRecords(s);
    while ((s->block = Ring_Take(s, &s->lists, &filled, 0)) == 0)
      if (!FillRecords(s))
      {
        s->block = Ring_Take(s, &s->lists, &filled, 1);
        break;
      }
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

static UInt32 MtGetMatches(CMatchFinderMt *p, UInt32 *distances)
{
  CMatchFinderMtState *s = p->state;
  const UInt32 *list;
  if (s == 0 || !s->threaded)
    return p->direct.GetMatches(p->MatchFinder, distances);
  if (s->avail == 0)
    return 0;
  list = NextList(s);
  memcpy(distances, list + 1, list[0] * sizeof(UInt32));
  return list[0];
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
  StopWorker(s);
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
    StopWorker(p->state);
}
