// archive/extract.cpp: the current record's data to a file or into caller memory. The payload
// is read once, decoded, and written once; the current record and the file position stay.
#include <cstring>

#include "archive/archive.h"
#include "records/checked_decode.h"
#include "records/output_file.h"

namespace orvex::archive {
namespace {

struct Payload {
  HostBlock bytes;
  records::Decoded decoded;
};

// Reads the current record's payload. NoMemory, InputEnds.
Result<HostBlock> readPayload(ArchiveState& s) {
  const records::EntryHeader& h = s.CurrentHeader;
  if (h.PayloadSize <= 0) return Status::NoMemory;
  // The size comes from the file: a payload that does not fit in it is cut short, and nothing is
  // allocated for it.
  if (h.payloadOffset(s.CurrentOffset) + h.PayloadSize > s.ArchiveFile->length()) return Status::InputEnds;
  const std::size_t size = std::size_t(h.PayloadSize);
  HostBlock bytes = HostBlock::allocate(size);
  if (bytes.empty()) return Status::NoMemory;
  if (s.ArchiveFile->readAt(h.payloadOffset(s.CurrentOffset), bytes.data(), size) != size) return Status::InputEnds;
  bytes.setSize(size);
  return bytes;
}

// Reads and decodes the current record's payload. NoMemory, InputEnds, CodecFailed.
Result<Payload> decodeCurrent(ArchiveState& s, const codec::CipherKey& key) {
  const records::EntryHeader& h = s.CurrentHeader;
  auto bytes = readPayload(s);
  if (!bytes) return bytes.status();
  Payload p;
  p.bytes = std::move(bytes).value();
  const std::size_t size = p.bytes.size();
  // The payload buffer is ours, so a stored entry is unscrambled where it lies.
  auto decoded = records::decodePayload({p.bytes.data(), size}, (h.Flags & records::FlagCompressed) != 0, key,
                                        {p.bytes.data(), size});
  if (!decoded) return Status::CodecFailed;
  p.decoded = std::move(decoded).value();
  return p;
}

bool hasCurrent(const ArchiveState& s) {
  return s.isOpen() && s.CurrentValid;
}

}  // namespace

Result<Restored> restoreCurrent(ArchiveState& s, const codec::CipherKey& key, bool check, std::string* why) {
  if (!hasCurrent(s)) return Status::NothingDone;
  auto bytes = readPayload(s);
  if (!bytes) {
    const records::EntryHeader& h = s.CurrentHeader;
    if (why && bytes.status() == Status::InputEnds)
      *why = records::cutShortText(h.PayloadSize, s.ArchiveFile->length() - h.payloadOffset(s.CurrentOffset));
    return bytes.status();
  }
  Restored r;
  r.payload = std::move(bytes).value();
  const std::size_t size = r.payload.size();
  auto decoded =
      records::decodeChecked({r.payload.data(), size}, s.CurrentHeader, key, check, {r.payload.data(), size}, why);
  if (!decoded) return decoded.status();
  r.decoded = std::move(decoded).value();
  return r;
}

Result<bool> extractToFile(ArchiveState& s, const std::u16string& path, const codec::CipherKey& key) {
  if (!hasCurrent(s) || path.empty()) return Status::NothingDone;
  auto payload = decodeCurrent(s, key);
  if (!payload) return payload.status();
  return records::writeOutputFile(path, payload->decoded.bytes, s.CurrentHeader.Attributes);
}

Result<bool> extractToMemory(ArchiveState& s, void* destination, std::int32_t capacity,
                             const codec::CipherKey& key) {
  if (!hasCurrent(s) || !destination || capacity == 0) return Status::NothingDone;
  auto payload = decodeCurrent(s, key);
  if (!payload) return payload.status();
  return records::copyToDestination(payload->decoded.bytes, destination, capacity);
}

}  // namespace orvex::archive
