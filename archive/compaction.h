// archive/compaction.h: the compaction that Close runs when records were marked deleted, and the
// temporary file and record writer that salvage shares with it.
#pragma once

#include <algorithm>
#include <cstdlib>

#include "archive/archive.h"

namespace orvex::archive {

// Copies the live records into a temporary file beside the archive and puts it in the archive's
// place in one step; closes the archive file either way. Anything but Done: the archive was kept
// as it was (its marks included).
CloseOutcome compactAndClose(ArchiveState& s);

// A new file for this process alone beside `name` in `folder`, "<name>.<16 random hex
// digits>.~lzma~" (the name cut short when the whole would pass the folder's limit), of mode
// 0600 and locked; a name that is taken already is never used, another is drawn. nullopt with
// errno set.
struct Temporary {
  platform::File file;
  std::string name;
};
std::optional<Temporary> createTemporaryBeside(const platform::Folder& folder, const std::string& name);

// Appends records to the temporary file through a buffer of about a megabyte. Each record is
// read straight into the buffer, behind the records before it, so its bytes are copied once.
// Sizes come from the file, so an allocation that fails is an answer, not an exception.
class RecordWriter {
 public:
  explicit RecordWriter(platform::File& file) noexcept : file_(file) {}
  ~RecordWriter() { std::free(data_); }
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;

  // Room for the next `size` bytes, behind those pending; the pending bytes are written out
  // first when they would not fit. Null when a write or the allocation failed.
  std::uint8_t* room(std::size_t size) noexcept {
    if (used_ != 0 && used_ + size > kFlushAt && !flush()) return nullptr;
    if (used_ + size > capacity_) {
      const std::size_t grown = std::max(used_ + size, kFlushAt);
      void* bigger = std::realloc(data_, grown);
      if (!bigger) return nullptr;
      data_ = static_cast<std::uint8_t*>(bigger);
      capacity_ = grown;
    }
    return data_ + used_;
  }
  // The `size` bytes at room() are a record now.
  void commit(std::size_t size) noexcept { used_ += size; }

  bool flush() noexcept {
    if (used_ == 0) return true;
    if (!file_.writeAt(at_, {{data_, used_}})) return false;
    at_ += std::int64_t(used_);
    used_ = 0;
    return true;
  }

 private:
  static constexpr std::size_t kFlushAt = 1 << 20;
  platform::File& file_;
  std::uint8_t* data_ = nullptr;
  std::size_t capacity_ = 0, used_ = 0;
  std::int64_t at_ = 0;
};

}  // namespace orvex::archive
