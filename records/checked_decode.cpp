// records/checked_decode.cpp: the checked restore of a payload.
#include "records/checked_decode.h"

#include <algorithm>
#include <cstdio>

#include "base/bytes.h"

namespace orvex::records {
namespace {

// Pads with zeros to the eight digits of a CRC-32, so 0x1A2B prints as 00001a2b; the buffer has
// room for them and the closing null.
std::string hex8(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", v);
  return text;
}

std::int32_t le32(const std::uint8_t* p) { return std::int32_t(loadLE32(p)); }

// The codec's answer for a packed stream that did not restore, in words.
const char* unpackWords(Status status) {
  switch (status) {
    case Status::NoMemory: return "out of memory for the original size in its header";
    case Status::InputEnds: return "the stream ends before the original size";
    case Status::TrailingBytes: return "the stream does not end at the original size";
    case Status::BadMagic:
    case Status::DataError: return "not a packed buffer, a corrupt stream or a wrong password";
    default: return "the stream is invalid";
  }
}

}  // namespace

// A negative `available`, as when the payload would start past the end of the archive, is printed
// as 0.
std::string cutShortText(std::int64_t size, std::int64_t available) {
  return "damaged: the payload is cut short by the end of the archive (" + std::to_string(size) + " bytes, " +
         std::to_string(std::max<std::int64_t>(0, available)) + " are there)";
}

Result<Decoded> decodeChecked(codec::ByteView payload, const EntryHeader& header, const codec::CipherKey& key,
                              bool check, codec::MutableBytes scratch, std::string* why) {
  // Each failure below returns through `say`, which fills `why` only when the caller gave one; the
  // status converts to a failed Result.
  auto say = [&](Status status, std::string words) -> Result<Decoded> {
    if (why) *why = std::move(words);
    return status;
  };
  const bool scrambled = (header.Flags & FlagPassword) != 0;
  const bool compressed = (header.Flags & FlagCompressed) != 0;
  const std::int64_t size = std::int64_t(payload.size());
  // Signed arithmetic lets a payload shorter than the magic give a negative difference instead of
  // wrapping round to a huge one.
  if (check && !compressed && size - std::int64_t(kMagicSize) != header.OriginalSize)
    return say(Status::CrcMismatch, "damaged: the record's sizes disagree (" + std::to_string(size) +
                                        " payload bytes for " + std::to_string(header.OriginalSize) + " original bytes)");
  // Applies without `check` too, and has to come before the read of the header's size field at
  // offset 4 further down.
  if (compressed && payload.size() < codec::kPackedHeaderSize)
    return say(Status::CodecFailed, "damaged: a packed payload of " + std::to_string(size) + " bytes, shorter than its header");
  if (check) {
    const std::uint32_t crc = codec::crc32(payload);
    if (crc != header.PayloadCRC)
      return say(Status::CrcMismatch,
                 "damaged: the payload's CRC-32 is " + hex8(crc) + ", the record says " + hex8(header.PayloadCRC));
    // Bytes 4 to 7 of a packed payload hold the original size, little-endian, and are compared
    // before the key is used. The CRC test comes first, so a flipped bit here is reported as a CRC
    // mismatch, not as a disagreement of sizes.
    if (compressed && le32(payload.data() + 4) != header.OriginalSize)
      return say(Status::CrcMismatch, "damaged: the record gives " + std::to_string(header.OriginalSize) +
                                          " original bytes, its packed payload's header " +
                                          std::to_string(le32(payload.data() + 4)));
  }
  auto decoded = decodePayload(payload, compressed, key, scratch);
  if (!decoded) {
    // Only CodecFailed is put down to the password; any other status passes on below unchanged.
    if (decoded.status() == Status::CodecFailed && scrambled)
      return say(Status::BadPassword, "the payload cannot be decoded: it is damaged or the password is wrong");
    if (!why || !compressed) return say(decoded.status(), "the payload cannot be decoded");
    // The codec's own cause, asked again only now that it failed.
    const auto again = codec::unpack(payload, key);
    // Should the second attempt succeed, CodecFailed selects the general words of the default
    // case. The status returned is still the first attempt's.
    return say(decoded.status(), std::string("the payload cannot be decoded: ") +
                                     unpackWords(again ? Status::CodecFailed : again.status()));
  }
  if (check) {
    // A negative OriginalSize counts as 0, since converting it to std::size_t directly would give
    // a huge number.
    if (decoded->bytes.size() != std::size_t(std::max(header.OriginalSize, 0)))
      return say(scrambled ? Status::BadPassword : Status::CrcMismatch,
                 "the payload restores " + std::to_string(decoded->bytes.size()) + " bytes, the record says " +
                     std::to_string(header.OriginalSize));
    const std::uint32_t crc = codec::crc32(decoded->bytes);
    if (crc != header.OriginalCRC)
      return say(scrambled ? Status::BadPassword : Status::CrcMismatch,
                 "the restored bytes have CRC-32 " + hex8(crc) + ", the record says " + hex8(header.OriginalCRC) +
                     (scrambled ? " (a wrong password?)" : " (damaged)"));
  }
  return decoded;
}

}  // namespace orvex::records
