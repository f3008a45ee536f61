// exports/archive_boundary.h: what the file archive's and the memory archive's exports share:
// string copies, the ArchiveInfo record, and the numbers of the extraction results.
#pragma once

#include <string>

#include "records/name_block.h"
#include "records/record_format.h"
#include "exports/boundary.h"

namespace orvex::exports {

static_assert(records::kMaxNameLength == ORVEX_NAME_LENGTH_MAX, "the header tells hosts the records' name limit");

// Every string argument is copied before use; null counts as empty.
inline std::u16string copyOf(const char16_t* s) { return s ? std::u16string(s) : std::u16string(); }

// Fills the host's record: the six header words and the library-owned name block (the slot's
// block is resized and reused). false, with the record untouched, when memory runs out.
inline bool fillInfo(OrvexArchiveInfo& info, const records::EntryInfo& entry) noexcept {
  char16_t* name = records::storeName(info.Name, entry.name);
  if (!name) return false;
  info.OriginalCRC = entry.header.OriginalCRC;
  info.PayloadCRC = entry.header.PayloadCRC;
  info.OriginalSize = entry.header.OriginalSize;
  info.PayloadSize = entry.header.PayloadSize;
  info.Flags = entry.header.Flags;
  info.Attributes = entry.header.Attributes;
  info.Name = name;
  return true;
}

// The GetArchiveInfo exports of both archives: `info` filled from the record that `current` gives.
template <class Current>
int32_t getArchiveInfo(OrvexArchiveInfo* info, Current current) noexcept {
  if (!info) return ORVEX_INFO_NONE;
  return guarded<int32_t>(ORVEX_INFO_NONE, [&]() -> int32_t {
    auto entry = current();
    return entry && fillInfo(*info, *entry) ? ORVEX_INFO_FILLED : ORVEX_INFO_NONE;
  });
}

// The results of the Extract and ExtractMem exports of both archives. InputEnds is a payload cut
// short in the file, or one that does not lie inside the image.
inline int32_t extractCode(const Result<bool>& r) noexcept {
  if (r) return ORVEX_EXTRACT_DONE;
  switch (r.status()) {
    case Status::NothingDone:
      return ORVEX_EXTRACT_NOTHING_DONE;
    case Status::NoMemory:
      return ORVEX_EXTRACT_NO_MEMORY;
    case Status::InputEnds:
      return ORVEX_EXTRACT_PAYLOAD_CUT;
    default:
      return ORVEX_EXTRACT_FAILED;
  }
}

}  // namespace orvex::exports
