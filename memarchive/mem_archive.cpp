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

namespace {

bool openAt(MemArchiveState& s, const void* image, std::int32_t length, bool sfx) noexcept {
  close(s);
  if (length == 0 || !platform::canReadByte(image)) return false;
  s.ImageAddress = static_cast<const std::uint8_t*>(image);
  s.ImageLength = length;
  if (sfx) {
    MemSource source(s);
    const auto base = records::findSfxBase(source);
    if (!base) {
      close(s);
      return false;
    }
    s.BaseOffset = *base;
  }
  if (!findFirst(s)) {
    close(s);
    return false;
  }
  s.CurrentOffset = s.BaseOffset;
  s.CurrentValid = false;
  return true;
}

}  // namespace

bool open(MemArchiveState& s, const void* image, std::int32_t length) noexcept {
  return openAt(s, image, length, false);
}

bool openSfx(MemArchiveState& s, const void* image, std::int32_t length) noexcept {
  return openAt(s, image, length, true);
}

bool close(MemArchiveState& s) noexcept {
  if (!s.isOpen()) return false;
  s.ImageAddress = nullptr;
  s.ImageLength = 0;
  s.BaseOffset = 0;
  s.CurrentOffset = 0;
  s.CurrentValid = false;
  return true;
}

bool findFirst(MemArchiveState& s) noexcept {
  if (!s.isOpen()) return false;
  MemSource source(s);
  return records::findFirst(source, s.BaseOffset, s);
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
