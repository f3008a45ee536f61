// codec/sdk_alloc.cpp: plain heap allocators for the LZMA SDK.
#include "codec/sdk_alloc.h"

#include <cstdlib>

namespace orvex::codec::sdk {
namespace {

void* heapAlloc(void*, size_t size) { return size == 0 ? nullptr : std::malloc(size); }
void heapFree(void*, void* address) { std::free(address); }

ISzAlloc gHeap = {heapAlloc, heapFree};

}  // namespace

ISzAlloc* smallAllocator() noexcept { return &gHeap; }
ISzAlloc* bigAllocator() noexcept { return &gHeap; }
void releaseCachedBlocks() noexcept {}

}  // namespace orvex::codec::sdk
