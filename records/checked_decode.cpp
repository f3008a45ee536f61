// records/checked_decode.cpp: the checked restore of a payload.
#include "records/checked_decode.h"

namespace orvex::records {

Result<Decoded> decodeChecked(codec::ByteView payload, const EntryHeader& header, const codec::CipherKey& key,
                              bool check, codec::MutableBytes scratch) {
  const bool scrambled = (header.Flags & FlagPassword) != 0;
  if (check && codec::crc32(payload) != header.PayloadCRC) return Status::CrcMismatch;
  auto decoded = decodePayload(payload, (header.Flags & FlagCompressed) != 0, key, scratch);
  if (!decoded) {
    if (decoded.status() == Status::CodecFailed && scrambled) return Status::BadPassword;
    return decoded.status();
  }
  if (check && (decoded->bytes.size() != std::size_t(std::max(header.OriginalSize, 0)) ||
                codec::crc32(decoded->bytes) != header.OriginalCRC))
    return scrambled ? Status::BadPassword : Status::CrcMismatch;
  return decoded;
}

}  // namespace orvex::records
