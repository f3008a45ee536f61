// archive/file_source.h: the open archive file as a RecordSource for the record rules.
#pragma once

#include "records/record_format.h"
#include "platform/platform.h"

namespace orvex::archive {

class FileSource final : public records::RecordSource {
 public:
  explicit FileSource(platform::File& file) noexcept : file_(file) {}
  std::int64_t length() const noexcept override { return file_.length(); }
  std::size_t readAt(std::int64_t offset, void* buffer, std::size_t size) noexcept override {
    return file_.readAt(offset, buffer, size);
  }

 private:
  platform::File& file_;
};

}  // namespace orvex::archive
