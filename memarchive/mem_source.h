// memarchive/mem_source.h: a memory image as a RecordSource. Nothing outside the image is read:
// each read is cut to what lies inside before it is made.
#pragma once

#include <algorithm>
#include <cstring>
#include <optional>

#include "memarchive/mem_archive.h"

namespace orvex::memarchive {

class MemSource final : public records::RecordSource {
 public:
  explicit MemSource(const MemArchiveState& s) noexcept : image_(s.ImageAddress), length_(s.ImageLength) {}
  std::int64_t length() const noexcept override { return length_; }
  std::size_t readAt(std::int64_t offset, void* buffer, std::size_t size) noexcept override {
    if (offset < 0 || offset >= length_) return 0;
    const std::size_t n = std::min<std::size_t>(size, std::size_t(length_ - offset));
    std::memcpy(buffer, image_ + offset, n);
    return n;
  }
  // The payload of the record at `offset` where it lies, when all of it is inside the image.
  std::optional<codec::ByteView> payloadOf(std::int64_t offset, const records::EntryHeader& h) const noexcept {
    const std::int64_t start = h.payloadOffset(offset);
    if (h.PayloadSize <= 0 || start + h.PayloadSize > length_) return std::nullopt;
    return codec::ByteView(image_ + start, std::size_t(h.PayloadSize));
  }

 private:
  const std::uint8_t* image_;
  std::int64_t length_;
};

}  // namespace orvex::memarchive
