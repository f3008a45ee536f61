/* codec/lz_find.c: the SDK's match finder (LzFind.c), compiled as it is but for the start of
 * MatchFinder_Init. That function empties the hash table one 32-bit store at a time, re-reading
 * the table's size through the same pointer on every step, which the compiler may not hoist
 * (the store may alias it). For the entry option set that loop over 528 KB was most of the cost
 * of a small call. Here the table is emptied with memset first and the SDK's function then runs
 * with a table size of 0, so the rest of it is the SDK's own code and the values are the same.
 *
 * LzFind.h declares MatchFinder_Init before the function-like macro exists; the macro then
 * renames only the SDK's definition (the name is followed by a parenthesis there), while the
 * vtable's plain `MatchFinder_Init` refers to the function below. */
#include <string.h>

#include "LzFind.h"

#define MatchFinder_Init(p) MatchFinder_InitSdk(p)
void MatchFinder_InitSdk(CMatchFinder *p);
#include "LzFind.c"
#undef MatchFinder_Init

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
