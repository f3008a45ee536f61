// records/checked_decode.h: restoring a record's payload with its header's checks: the CRC-32 of
// the payload as stored, and the CRC-32 and size of the restored bytes. The same rule for the
// file archive and the memory archive.
#pragma once

#include <string>

#include "records/record_format.h"

namespace orvex::records {

// Decodes `payload`, the payload of a record with `header`, as decodePayload does. With `check`,
// the payload's CRC-32 must be PayloadCRC before it is decoded (CrcMismatch: the bytes as stored
// are damaged, whatever the password), and the restored bytes must have OriginalSize bytes and
// the CRC-32 OriginalCRC. For an entry with FlagPassword a restore that the codec refuses or
// whose bytes do not match is BadPassword (a wrong password is what makes it so when the payload
// is intact); for any other entry it is CodecFailed or CrcMismatch. `scratch` as decodePayload.
// Before anything is decoded, with `check`, the sizes must agree with each other: a stored
// payload is the original bytes behind its magic, a packed payload is at least its header and
// the header gives the record's original size (CrcMismatch, CodecFailed). On failure `why`, when
// given, says what failed in words, with the CRC-32 values and sizes that disagree.
Result<Decoded> decodeChecked(codec::ByteView payload, const EntryHeader& header, const codec::CipherKey& key,
                              bool check, codec::MutableBytes scratch = {}, std::string* why = nullptr);

// Words for a payload of `size` bytes that runs past the end: `available` of them are there.
std::string cutShortText(std::int64_t size, std::int64_t available);

}  // namespace orvex::records
