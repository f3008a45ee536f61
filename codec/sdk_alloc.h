// codec/sdk_alloc.h: the allocators that the LZMA SDK calls for its tables and buffers.
#pragma once

#include "Types.h"

namespace orvex::codec::sdk {

ISzAlloc* smallAllocator() noexcept;  // the encoder's and decoder's small records and probabilities
ISzAlloc* bigAllocator() noexcept;    // the encoder's window and match-finder tables

// Gives back every block that the allocators keep for reuse (at unload).
void releaseCachedBlocks() noexcept;

}  // namespace orvex::codec::sdk
