// records/output_file.cpp: an extracted entry's output file.
#include "records/output_file.h"

#include <cstring>

#include "platform/platform.h"

namespace orvex::records {

Result<bool> writeOutputFile(const std::u16string& path, codec::ByteView data, std::uint32_t attributes) {
  const std::string native = platform::nativePath(path);
  platform::makeParentDirectories(native);
  auto file = platform::File::open(native, platform::OpenMode::Create);
  if (!file) return Status::CannotCreate;
  // A failed write still goes on to the close and the attributes; the outcome is judged only at
  // the end, where a failed close counts as a failed write.
  const bool written = file->writeAt(0, {{data.data(), data.size()}});
  const bool closed = file->close();
  platform::applyAttributes(native, attributes);
  if (!written || !closed) return Status::WriteFailed;
  return true;
}

Result<bool> copyToDestination(codec::ByteView data, void* destination, std::int32_t capacity) noexcept {
  // The sign is tested first, since the cast would turn a capacity of -1 into a huge size that any
  // entry fits.
  if (capacity < 0 || data.size() > std::size_t(capacity)) return Status::OutputTooSmall;
  if (!data.empty()) std::memcpy(destination, data.data(), data.size());
  return true;
}

}  // namespace orvex::records
