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

bool open(const void* image, std::int32_t length) noexcept {
  close();
  if (length == 0 || !platform::canReadByte(image)) return false;
  gState.ImageAddress = static_cast<const std::uint8_t*>(image);
  gState.ImageLength = length;
  if (!findFirst()) {
    close();
    return false;
  }
  gState.CurrentOffset = 0;
  gState.CurrentValid = false;
  return true;
}

bool close() noexcept {
  if (!gState.isOpen()) return false;
  gState.ImageAddress = nullptr;
  gState.ImageLength = 0;
  gState.CurrentOffset = 0;
  gState.CurrentValid = false;
  return true;
}

bool findFirst() noexcept {
  if (!gState.isOpen()) return false;
  MemSource source(gState);
  return records::findFirst(source, 0, gState);
}

bool findNext() noexcept {
  if (!gState.isOpen()) return false;
  MemSource source(gState);
  return records::findNext(source, gState);
}

std::optional<records::EntryInfo> currentInfo() {
  if (!gState.isOpen() || !gState.CurrentValid) return std::nullopt;
  records::EntryInfo info{gState.CurrentHeader, {}};
  const std::uint32_t n = gState.CurrentHeader.NameLength;
  // The validity test placed the whole name field inside the image.
  if (n != 0) {
    const auto* field = reinterpret_cast<const char*>(gState.ImageAddress + gState.CurrentOffset + records::kHeaderSize);
    info.name = records::nameFromField(std::string_view(field, n), gState.CurrentHeader.Flags);
  }
  return info;
}

std::uint32_t currentPayloadCrc() noexcept {
  if (!gState.isOpen() || !gState.CurrentValid) return 0;
  MemSource source(gState);
  const auto payload = source.payloadOf(gState.CurrentOffset, gState.CurrentHeader);
  return payload ? codec::crc32(*payload) : 0;
}

}  // namespace orvex::memarchive
