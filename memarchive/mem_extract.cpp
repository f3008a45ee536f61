// memarchive/mem_extract.cpp: extraction from a memory image. A packed payload is decoded where
// it lies; only a stored entry with a password needs a private copy, so the image is never
// written and the same record can be extracted any number of times.
#include <cstring>

#include "records/checked_decode.h"
#include "records/output_file.h"
#include "memarchive/mem_archive.h"
#include "memarchive/mem_source.h"

namespace orvex::memarchive {
namespace {

Result<records::Decoded> decodeCurrent(const MemArchiveState& s, const codec::CipherKey& key) {
  MemSource source(s);
  const auto payload = source.payloadOf(s.CurrentOffset, s.CurrentHeader);
  if (!payload) return Status::InputEnds;
  return records::decodePayload(*payload, (s.CurrentHeader.Flags & records::FlagCompressed) != 0, key);
}

bool hasCurrent(const MemArchiveState& s) { return s.isOpen() && s.CurrentValid; }

}  // namespace

Result<records::Decoded> restoreCurrent(const MemArchiveState& s, const codec::CipherKey& key, bool check,
                                       std::string* why) {
  if (!hasCurrent(s)) return Status::NothingDone;
  MemSource source(s);
  const auto payload = source.payloadOf(s.CurrentOffset, s.CurrentHeader);
  if (!payload) {
    const records::EntryHeader& h = s.CurrentHeader;
    if (why) *why = records::cutShortText(h.PayloadSize, source.length() - h.payloadOffset(s.CurrentOffset));
    return Status::InputEnds;
  }
  return records::decodeChecked(*payload, s.CurrentHeader, key, check, {}, why);
}

Result<bool> extractToFile(const MemArchiveState& s, const std::u16string& path, const codec::CipherKey& key) {
  if (!hasCurrent(s) || path.empty()) return Status::NothingDone;
  auto decoded = decodeCurrent(s, key);
  if (!decoded) return decoded.status();
  return records::writeOutputFile(path, decoded->bytes, s.CurrentHeader.Attributes);
}

Result<bool> extractToMemory(const MemArchiveState& s, void* destination, std::int32_t capacity,
                             const codec::CipherKey& key) {
  if (!hasCurrent(s) || !destination || capacity == 0) return Status::NothingDone;
  auto decoded = decodeCurrent(s, key);
  if (!decoded) return decoded.status();
  return records::copyToDestination(decoded->bytes, destination, capacity);
}

}  // namespace orvex::memarchive
