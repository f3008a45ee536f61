// memarchive/mem_archive.h: read-only access to an archive image in the caller's memory. The
// image is never copied and never written; every read is checked against its length before it
// is made. MemArchiveState shares nothing with the file archive's state. Every operation works on
// the state it is given (one per image, each used by one thread at a time); the flat exports use
// the one process-wide state().
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "records/record_format.h"

namespace orvex::memarchive {

// The navigation fields (CurrentOffset, CurrentValid, CurrentHeader) come from Cursor; they are
// the memory archive's own, apart from the file archive's.
struct MemArchiveState : records::Cursor {
  const std::uint8_t* ImageAddress = nullptr;  // null: no memory archive is open
  std::int32_t ImageLength = 0;
  std::int64_t BaseOffset = 0;  // 0, or the offset after the SFX marker of a self-extracting image

  bool isOpen() const noexcept { return ImageAddress != nullptr; }
};

// The process-wide state of the flat exports.
MemArchiveState& state() noexcept;

// Opens an image that starts with a valid record; refuses a length of 0, a null or unreadable
// address and an image without a valid first record. No record is current afterwards.
bool open(MemArchiveState& s, const void* image, std::int32_t length) noexcept;
// As open, for a self-extracting image: the records start after its SFX marker.
bool openSfx(MemArchiveState& s, const void* image, std::int32_t length) noexcept;
bool close(MemArchiveState& s) noexcept;
bool findFirst(MemArchiveState& s) noexcept;
bool findNext(MemArchiveState& s) noexcept;
std::optional<records::EntryInfo> currentInfo(const MemArchiveState& s);
std::uint32_t currentPayloadCrc(const MemArchiveState& s) noexcept;

// As the file archive's extraction, with the payload used where it lies. NothingDone,
// InputEnds (the payload does not lie inside the image), NoMemory (the private copy of a stored
// entry with a password), CodecFailed, CannotCreate, WriteFailed, OutputTooSmall.
// The current record's data restored (records::decodeChecked), in the image or in `decoded`.
// NothingDone, InputEnds, NoMemory, CodecFailed, CrcMismatch, BadPassword.
Result<records::Decoded> restoreCurrent(const MemArchiveState& s, const codec::CipherKey& key, bool check,
                                       std::string* why = nullptr);

Result<bool> extractToFile(const MemArchiveState& s, const std::u16string& path, const codec::CipherKey& key);
Result<bool> extractToMemory(const MemArchiveState& s, void* destination, std::int32_t capacity,
                             const codec::CipherKey& key);

}  // namespace orvex::memarchive
