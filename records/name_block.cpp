// records/name_block.cpp: name blocks, tracked so that unload can give them back and a pointer
// that is not one of ours is never resized.
#include "records/name_block.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_set>

namespace orvex::records {
namespace {

std::unordered_set<char16_t*>* gBlocks = nullptr;

}  // namespace

char16_t* storeName(char16_t* slot, std::u16string_view name) noexcept {
  try {
    if (!gBlocks) gBlocks = new std::unordered_set<char16_t*>;
    const bool ours = slot && gBlocks->erase(slot) != 0;
    const std::size_t bytes = (name.size() + 1) * sizeof(char16_t);
    auto* block = static_cast<char16_t*>(std::realloc(ours ? slot : nullptr, bytes));
    try {
      // A failed realloc leaves the old block as it was: it stays ours.
      if (block) gBlocks->insert(block);
      else if (ours) gBlocks->insert(slot);
    } catch (...) {
      // Still a valid block for the host; only unload will not know to free it.
    }
    if (!block) return nullptr;
    std::memcpy(block, name.data(), name.size() * sizeof(char16_t));
    block[name.size()] = u'\0';
    return block;
  } catch (...) {
    return nullptr;
  }
}

void releaseNames() noexcept {
  if (!gBlocks) return;
  for (char16_t* block : *gBlocks) std::free(block);
  delete gBlocks;
  gBlocks = nullptr;
}

}  // namespace orvex::records
