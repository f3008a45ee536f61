// codec/sdk_alloc.cpp: the allocators of the LZMA SDK. The encoder asks for the same large
// blocks on every call (its state and, above all, its match-finder tables: some 170 MB at the
// options at load, of which it initialises tens of megabytes), so the blocks it gives back are
// kept for the next call: their pages are already there, and a small call no longer pays for
// faulting them in again. What is kept is bounded, and given back at unload.
//
// The match finder reaches its tables at random, so blocks of 1 MB and more are aligned to 2 MiB
// and asked to be backed by transparent huge pages: one TLB entry then covers 2 MiB instead of
// 4 KB, which takes most of the page walks out of the tree search.
#include "codec/sdk_alloc.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>

namespace orvex::codec::sdk {
namespace {

// Every block carries its size in front, so that a freed block can be kept by size.
constexpr std::size_t kPrefix = 16;  // keeps malloc's 16-byte alignment
constexpr std::size_t kKeepFrom = 128 * 1024;              // smaller blocks come cheap from malloc
constexpr std::size_t kKeepAtMost = std::size_t(256) << 20;  // bytes kept between calls
constexpr int kSlots = 8;
constexpr std::size_t kHugeFrom = std::size_t(1) << 20;  // blocks that go on huge pages
constexpr std::size_t kHugePage = std::size_t(2) << 20;

struct Kept {
  void* raw = nullptr;
  std::size_t size = 0;
};

constinit std::mutex gLock;
constinit Kept gKept[kSlots] = {};
constinit std::size_t gKeptBytes = 0;

// A block of size + kPrefix bytes; a big one starts on a huge-page boundary and spans whole
// huge pages. Both kinds go back with free().
void* rawAlloc(std::size_t size) {
  if (size < kHugeFrom) return std::malloc(size + kPrefix);
  const std::size_t span = (size + kPrefix + kHugePage - 1) & ~(kHugePage - 1);
  void* raw = nullptr;
  if (posix_memalign(&raw, kHugePage, span) != 0) return nullptr;
  // Only advice: without transparent huge pages the block simply stays on small pages.
  (void)madvise(raw, span, MADV_HUGEPAGE);
  return raw;
}

void* sizedAlloc(void*, size_t size) {
  if (size == 0) return nullptr;
  if (size >= kKeepFrom) {
    std::lock_guard lock(gLock);
    for (Kept& k : gKept) {
      if (k.raw && k.size == size) {
        void* raw = k.raw;
        gKeptBytes -= size;
        k = {};
        return static_cast<std::uint8_t*>(raw) + kPrefix;
      }
    }
  }
  void* raw = rawAlloc(size);
  if (!raw) return nullptr;
  *static_cast<std::size_t*>(raw) = size;
  return static_cast<std::uint8_t*>(raw) + kPrefix;
}

void sizedFree(void*, void* address) {
  if (!address) return;
  void* raw = static_cast<std::uint8_t*>(address) - kPrefix;
  const std::size_t size = *static_cast<std::size_t*>(raw);
  if (size >= kKeepFrom) {
    std::lock_guard lock(gLock);
    if (gKeptBytes + size <= kKeepAtMost) {
      for (Kept& k : gKept) {
        if (!k.raw) {
          k = {raw, size};
          gKeptBytes += size;
          return;
        }
      }
    }
  }
  std::free(raw);
}

ISzAlloc gAllocator = {sizedAlloc, sizedFree};

}  // namespace

ISzAlloc* smallAllocator() noexcept { return &gAllocator; }
ISzAlloc* bigAllocator() noexcept { return &gAllocator; }

void releaseCachedBlocks() noexcept {
  std::lock_guard lock(gLock);
  for (Kept& k : gKept) {
    std::free(k.raw);
    k = {};
  }
  gKeptBytes = 0;
}

}  // namespace orvex::codec::sdk
