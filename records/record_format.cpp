// records/record_format.cpp: header encoding, the validity test, the step rule, the SFX marker
// search, name fields and payload decoding.
#include "records/record_format.h"

#include <algorithm>
#include <cstring>

#include "platform/platform.h"

namespace orvex::records {

// Field by field in little-endian order, so neither the host's byte order nor the struct's layout
// reaches the archive. Offsets must match decodeHeader.
void encodeHeader(const EntryHeader& h, std::uint8_t out[kHeaderSize]) noexcept {
  storeLE32(out + 0, h.NextOffset);
  storeLE32(out + 4, h.OriginalCRC);
  storeLE32(out + 8, h.PayloadCRC);
  storeLE32(out + 12, static_cast<std::uint32_t>(h.OriginalSize));
  storeLE32(out + 16, static_cast<std::uint32_t>(h.PayloadSize));
  storeLE32(out + 20, h.Flags);
  storeLE32(out + 24, h.Attributes);
  storeLE32(out + 28, h.NameLength);
}

EntryHeader decodeHeader(const std::uint8_t in[kHeaderSize]) noexcept {
  EntryHeader h;
  h.NextOffset = loadLE32(in + 0);
  h.OriginalCRC = loadLE32(in + 4);
  h.PayloadCRC = loadLE32(in + 8);
  // Sizes come back signed and untested: stored bytes FF FF FF FF give -1, and restIsValid does
  // not look at either size.
  h.OriginalSize = static_cast<std::int32_t>(loadLE32(in + 12));
  h.PayloadSize = static_cast<std::int32_t>(loadLE32(in + 16));
  h.Flags = loadLE32(in + 20);
  h.Attributes = loadLE32(in + 24);
  h.NameLength = loadLE32(in + 28);
  return h;
}

std::optional<EntryHeader> readHeader(RecordSource& source, std::int64_t offset) noexcept {
  std::uint8_t bytes[kHeaderSize];
  if (offset < 0 || source.readAt(offset, bytes, kHeaderSize) != kHeaderSize) return std::nullopt;
  return decodeHeader(bytes);
}

bool restIsValid(RecordSource& source, std::int64_t offset, const EntryHeader& header) noexcept {
  if (header.NameLength > kMaxNameLength) return false;
  // 64-bit sums: a NameLength near 2^32 cannot wrap around.
  const std::int64_t magicAt = header.payloadOffset(offset);
  // With a record at 0 and NameLength 10 the magic is looked for at 0 + 32 + 10 = 42.
  if (magicAt >= source.length()) return false;
  std::uint8_t magic[kMagicSize];
  return source.readAt(magicAt, magic, kMagicSize) == kMagicSize && codec::hasMagic(magic);
}

std::optional<std::int64_t> nextCandidate(std::int64_t offset, const EntryHeader& header,
                                          std::int64_t sourceLength) noexcept {
  // NextOffset is unsigned and not 0 past this point, so each step moves forward and a damaged
  // chain cannot loop.
  if (header.NextOffset == 0) return std::nullopt;
  const std::int64_t next = offset + std::int64_t(header.NextOffset);
  // The header must end before the last byte of the source, not with it: in 100 bytes a next
  // record at 67 is accepted, one at 68 (68 + 32 = 100) ends the chain.
  if (next + std::int64_t(kHeaderSize) >= sourceLength) return std::nullopt;
  return next;
}

namespace {

// The offset moves before anything is read, and the header is kept even when the rest of the test
// fails, so findNext can step on from a damaged record. When the header cannot be read,
// CurrentHeader keeps its former value.
bool landOn(RecordSource& source, std::int64_t offset, Cursor& cursor) noexcept {
  cursor.CurrentOffset = offset;
  auto header = readHeader(source, offset);
  if (!header) return false;
  cursor.CurrentHeader = *header;
  return restIsValid(source, offset, *header);
}

}  // namespace

bool findFirst(RecordSource& source, std::int64_t base, Cursor& cursor) noexcept {
  cursor.CurrentValid = false;
  cursor.CurrentValid = landOn(source, base, cursor);
  return cursor.CurrentValid;
}

bool findNext(RecordSource& source, Cursor& cursor) noexcept {
  cursor.CurrentValid = false;
  // The link is taken from the source again, not from CurrentHeader, so a NextOffset changed there
  // since the last step counts.
  auto header = readHeader(source, cursor.CurrentOffset);
  if (!header) return false;
  cursor.CurrentHeader = *header;
  auto next = nextCandidate(cursor.CurrentOffset, *header, source.length());
  if (!next) return false;
  cursor.CurrentValid = landOn(source, *next, cursor);
  return cursor.CurrentValid;
}

std::optional<std::int64_t> findSfxBase(RecordSource& source) noexcept {
  std::uint8_t block[kSfxMarkerSize];
  // A marker at 16 gives base 24; one at 12 straddles two blocks and is not seen. A tail shorter
  // than 8 bytes is not read.
  for (std::int64_t at = 0; at + std::int64_t(sizeof block) <= source.length(); at += sizeof block) {
    if (source.readAt(at, block, sizeof block) != sizeof block) return std::nullopt;
    if (std::memcmp(block, kSfxMarkerHead, kSfxMarkerHalf) == 0 &&
        std::memcmp(block + kSfxMarkerHalf, kSfxMarkerTail, kSfxMarkerHalf) == 0)
      return at + std::int64_t(sizeof block);
  }
  return std::nullopt;
}

std::int64_t findRecordsBase(RecordSource& source) noexcept {
  Cursor cursor;
  // Tested before the marker search, so marker bytes within a plain archive's payload cannot move
  // its base.
  if (findFirst(source, 0, cursor)) return 0;
  return findSfxBase(source).value_or(0);
}

bool nameCanBeStored(std::u16string_view name) noexcept {
  // The length 3 is spelled out because a view made from the bare literal would stop at the NUL
  // and leave it out of the set.
  return name.find_first_of(std::u16string_view(u"\n\r\0", 3)) == std::u16string_view::npos;
}

std::optional<NameField> encodeNameField(std::u16string_view name, bool hasName) {
  // No name and an empty name differ: the first gives no field at all, the second still gets its
  // LF.
  if (!hasName) return NameField{};
  if (!nameCanBeStored(name)) return std::nullopt;
  platform::StoredName stored = platform::toStoredName(name);
  NameField field{std::move(stored.bytes), stored.utf8 ? FlagUtf8Name : 0};
  field.bytes += '\n';
  return field;
}

std::u16string readNameAsLine(RecordSource& source, std::int64_t offset, const EntryHeader& header) {
  return platform::fromStoredName(storedNameAsLine(source, offset, header), (header.Flags & FlagUtf8Name) != 0);
}

std::string storedNameAsLine(RecordSource& source, std::int64_t offset, const EntryHeader& header) {
  if (header.NameLength <= 1) return {};
  // Read in small pieces: a damaged NameLength must not pull a large file into memory.
  std::string bytes;
  const std::int64_t limit = std::int64_t(header.NameLength) - 1;
  const std::int64_t start = offset + std::int64_t(kHeaderSize);
  char piece[512];
  while (std::int64_t(bytes.size()) < limit) {
    // With NameLength 1001 the limit is 1000, read as 512 and then 488 bytes.
    const std::size_t want = std::size_t(std::min<std::int64_t>(sizeof piece, limit - std::int64_t(bytes.size())));
    const std::size_t got = source.readAt(start + std::int64_t(bytes.size()), piece, want);
    const std::size_t end = std::string_view(piece, got).find_first_of(std::string_view("\n\r\0", 3));
    bytes.append(piece, end == std::string_view::npos ? got : end);
    // A short read means the end of the source; without this stop a NameLength that reaches past
    // it would loop forever.
    if (end != std::string_view::npos || got < want) break;
  }
  return bytes;
}

std::u16string nameFromField(std::string_view field, std::uint32_t flags) {
  return platform::fromStoredName(storedNameInField(field), (flags & FlagUtf8Name) != 0);
}

// The result points into `field` and lives no longer than it. The field "a.txt" plus LF, 6 bytes,
// gives the 5 bytes "a.txt".
std::string_view storedNameInField(std::string_view field) noexcept {
  if (field.size() <= 1) return {};
  const std::string_view name = field.substr(0, field.size() - 1);  // the LF is dropped unseen
  return name.substr(0, name.find('\0'));
}

std::string storedNameAsUtf8(std::string_view stored, std::uint32_t flags) {
  // ASCII is itself in UTF-8 and in the ANSI code page, and comes back as itself: no need to
  // go through UTF-16.
  if (std::all_of(stored.begin(), stored.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return std::string(stored);
  return platform::utf8Name(platform::fromStoredName(stored, (flags & FlagUtf8Name) != 0));
}

std::string headerProblem(RecordSource& source, std::int64_t offset) {
  const auto header = readHeader(source, offset);
  if (!header || header->NameLength <= kMaxNameLength) return {};
  return "its name field claims " + std::to_string(header->NameLength) + " bytes, more than the " +
         std::to_string(kMaxNameLength) + " (4 MiB) a record may have";
}

Result<Decoded> decodePayload(codec::ByteView payload, bool compressed, const codec::CipherKey& key,
                              codec::MutableBytes scratch) {
  Decoded decoded;
  if (compressed) {
    auto unpacked = codec::unpack(payload, key);
    if (!unpacked) return Status::CodecFailed;
    decoded.unpacked = std::move(unpacked).value();
    // The view is taken from the block in its new owner, as `unpacked` has been moved from by now.
    decoded.bytes = codec::ByteView(decoded.unpacked.data(), decoded.unpacked.size());
    return decoded;
  }
  if (payload.size() < kMagicSize) return Status::CodecFailed;
  const codec::ByteView data = payload.subspan(kMagicSize);
  // Nothing is copied here, so the caller must keep the payload alive as long as the result. A
  // payload of the magic alone is a valid empty entry.
  if (key.empty() || data.empty()) {
    decoded.bytes = data;
    return decoded;
  }
  codec::MutableBytes target;
  // Only a scratch that is exactly the payload is used in place; a different one is ignored. The
  // payload's bytes are overwritten then, so a check against PayloadCRC has to come before this
  // call.
  if (scratch.data() == payload.data() && scratch.size() == payload.size()) {
    target = scratch.subspan(kMagicSize);
  } else {
    decoded.copy.reset(new (std::nothrow) std::uint8_t[data.size()]);
    if (!decoded.copy) return Status::NoMemory;
    std::memcpy(decoded.copy.get(), data.data(), data.size());
    target = codec::MutableBytes(decoded.copy.get(), data.size());
  }
  codec::applyCipher(target, key);
  decoded.bytes = target;
  return decoded;
}

void buildStoredPayload(codec::ByteView data, const codec::CipherKey& key, std::uint8_t* out) noexcept {
  std::memcpy(out, codec::kMagic, kMagicSize);
  // The data may already lie at out + 4, where no move is needed, or overlap that area. It must
  // not reach into the first 4 bytes of `out`, which the magic has overwritten by now.
  if (out + kMagicSize != data.data()) std::memmove(out + kMagicSize, data.data(), data.size());
  // The magic stays unscrambled, which lets restIsValid recognise a record without its key.
  codec::applyCipher(codec::MutableBytes(out + kMagicSize, data.size()), key);
}

}  // namespace orvex::records
