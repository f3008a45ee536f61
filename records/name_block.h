// records/name_block.h: the library's string storage behind the Name slot of ArchiveInfo, shared
// by the file archive and the memory archive. A slot holds null or a block stored by an earlier
// call; that block is resized and reused.
#pragma once

#include <string_view>

namespace orvex::records {

// The block for `name` (NUL-terminated), reusing `slot`'s block when it is one of ours; nullptr
// when memory runs out (the old block then stays as it was). Each block is one allocation of the
// C library's malloc: the Python package bounds its read of a name by malloc_usable_size.
char16_t* storeName(char16_t* slot, std::u16string_view name) noexcept;

// Releases every block (at unload).
void releaseNames() noexcept;

}  // namespace orvex::records
