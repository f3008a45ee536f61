// memarchive/mem_archive.cpp: opening, navigation and entry information over a memory image,
// with the same record rules as the file archive.
#include "memarchive/mem_archive.h"

#include <algorithm>
#include <cstring>

#include "memarchive/mem_source.h"
#include "platform/platform.h"

namespace orvex::memarchive {
namespace {

// Plain data with no destructor to order at unload: the state of a closed archive is all zero.
constinit MemArchiveState gState{};

}  // namespace

MemArchiveState& state() noexcept { return gState; }

bool open(MemArchiveState& s, const void* image, std::int32_t length) noexcept {
  close(s);
  if (length == 0 || !platform::canReadByte(image)) return false;
  s.ImageAddress = static_cast<const std::uint8_t*>(image);
  s.ImageLength = length;
  if (!findFirst(s)) {
    close(s);
    return false;
  }
  s.CurrentOffset = 0;
  s.CurrentValid = false;
  return true;
}

bool close(MemArchiveState& s) noexcept {
  if (!s.isOpen()) return false;
  s.ImageAddress = nullptr;
  s.ImageLength = 0;
  s.CurrentOffset = 0;
  s.CurrentValid = false;
  return true;
}

bool findFirst(MemArchiveState& s) noexcept {
  if (!s.isOpen()) return false;
  MemSource source(s);
  return records::findFirst(source, 0, s);
}

bool findNext(MemArchiveState& s) noexcept {
  if (!s.isOpen()) return false;
  MemSource source(s);
  return records::findNext(source, s);
}

std::optional<records::EntryInfo> currentInfo(const MemArchiveState& s) {
  if (!s.isOpen() || !s.CurrentValid) return std::nullopt;
  records::EntryInfo info{s.CurrentHeader, {}};
  const std::uint32_t n = s.CurrentHeader.NameLength;
  // The validity test placed the whole name field inside the image.
  if (n != 0) {
    const auto* field = reinterpret_cast<const char*>(s.ImageAddress + s.CurrentOffset + records::kHeaderSize);
    info.name = records::nameFromField(std::string_view(field, n), s.CurrentHeader.Flags);
  }
  return info;
}

std::uint32_t currentPayloadCrc(const MemArchiveState& s) noexcept {
  if (!s.isOpen() || !s.CurrentValid) return 0;
  MemSource source(s);
  const auto payload = source.payloadOf(s.CurrentOffset, s.CurrentHeader);
  return payload ? codec::crc32(*payload) : 0;
}

}  // namespace orvex::memarchive
