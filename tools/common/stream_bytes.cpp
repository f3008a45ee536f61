// tools/common/stream_bytes.cpp: a stream's archive bytes as a source of records.
#include "stream_bytes.h"

#include <algorithm>
#include <cstring>

namespace orvex::cli {

// Only the pointer is kept, so the caller's image must stay in memory, unmoved, while this source
// or a pointer from at() is in use.
void ArchiveBytes::useImage(const std::uint8_t* image, std::size_t length, std::int64_t base) {
  image_ = image;
  length_ = std::int64_t(length);
  base_ = base;
}

std::size_t ArchiveBytes::readAt(std::int64_t offset, void* buffer, std::size_t size) noexcept {
  if (offset < 0 || offset >= length_) return 0;
  // Cuts the read at the image's end: 16 bytes asked at offset 90 of 100 give 10.
  size = std::size_t(std::min<std::int64_t>(std::int64_t(size), length_ - offset));
  std::memcpy(buffer, image_ + offset, size);
  return size;
}

std::string recordProblem(records::RecordSource& bytes, std::int64_t offset) {
  return records::headerProblem(bytes, offset);
}

}  // namespace orvex::cli
