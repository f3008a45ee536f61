// tools/common/stream_bytes.h: the bytes of an archive that was read from a stream into memory,
// as a source of records for the look at its chain (chain_check.h) that list, test and extract
// make after their walk. Nothing here reads records for the readers themselves: they walk and
// restore through the library's handle interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "records/record_format.h"

namespace orvex::cli {

// An image whose records start at its first byte (or behind its SFX marker, at base()).
class ArchiveBytes final : public records::RecordSource {
 public:
  void useImage(const std::uint8_t* image, std::size_t length, std::int64_t base);
  std::int64_t length() const noexcept override { return length_; }
  std::size_t readAt(std::int64_t offset, void* buffer, std::size_t size) noexcept override;
  std::int64_t base() const { return base_; }
  // The image's bytes from `offset` on.
  const std::uint8_t* at(std::int64_t offset) const { return image_ + offset; }

 private:
  const std::uint8_t* image_ = nullptr;
  std::int64_t length_ = 0;
  std::int64_t base_ = 0;
};

// Why no record starts at `offset` of `bytes`, where its header alone tells it (a name field longer
// than a record may have), as words to put behind "damaged: "; empty otherwise.
std::string recordProblem(records::RecordSource& bytes, std::int64_t offset);

}  // namespace orvex::cli
