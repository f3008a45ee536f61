// memarchive/mem_extract.cpp: extraction from a memory image. A packed payload is decoded where
// it lies; only a stored entry with a password needs a private copy, so the image is never
// written and the same record can be extracted any number of times.
#include <cstring>

#include "records/output_file.h"
#include "memarchive/mem_archive.h"
#include "memarchive/mem_source.h"

namespace orvex::memarchive {
namespace {

Result<records::Decoded> decodeCurrent(const codec::CipherKey& key) {
  const MemArchiveState& s = state();
  MemSource source(s);
  const auto payload = source.payloadOf(s.CurrentOffset, s.CurrentHeader);
  if (!payload) return Status::InputEnds;
  return records::decodePayload(*payload, (s.CurrentHeader.Flags & records::FlagCompressed) != 0, key);
}

bool hasCurrent() { return state().isOpen() && state().CurrentValid; }

}  // namespace

Result<bool> extractToFile(const std::u16string& path, const codec::CipherKey& key) {
  if (!hasCurrent() || path.empty()) return Status::NothingDone;
  auto decoded = decodeCurrent(key);
  if (!decoded) return decoded.status();
  return records::writeOutputFile(path, decoded->bytes, state().CurrentHeader.Attributes);
}

Result<bool> extractToMemory(void* destination, std::int32_t capacity, const codec::CipherKey& key) {
  if (!hasCurrent() || !destination || capacity == 0) return Status::NothingDone;
  auto decoded = decodeCurrent(key);
  if (!decoded) return decoded.status();
  return records::copyToDestination(decoded->bytes, destination, capacity);
}

}  // namespace orvex::memarchive
