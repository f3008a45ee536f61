// records/output_file.h: writing an extracted entry to its file, for the file archive and the
// memory archive alike.
#pragma once

#include <string>

#include "codec/codec.h"

namespace orvex::records {

// Creates the missing folders of `path`, creates or replaces the file (a read-only file is
// refused), writes `data` in one go, closes it and applies the attribute word (also after a
// short write). CannotCreate or WriteFailed.
Result<bool> writeOutputFile(const std::u16string& path, codec::ByteView data, std::uint32_t attributes);

// Copies an extracted entry into the caller's block of `capacity` bytes; OutputTooSmall (and the
// block untouched) when it does not fit.
Result<bool> copyToDestination(codec::ByteView data, void* destination, std::int32_t capacity) noexcept;

}  // namespace orvex::records
