// archive/add_entry.cpp: adding one entry, from a file or from memory. The payload is made
// apart from ArchiveState (prepareFile, prepareBlock), then appended and linked. The append is
// checked: the record is written first and linked second, and any failed write puts the file
// back as it was, so an archive never holds a link to a record that is not all there.
#include <cstring>

#include "archive/archive.h"

namespace orvex::archive {
namespace {

// Packs `data` with the entry options, or stores it when the stream would be longer. `storedRoom`
// is a buffer of data.size() + 4 bytes whose bytes 4 on already hold `data` (a file read there),
// or null when a stored payload needs a copy of its own.
Result<PreparedEntry> makeEntry(codec::ByteView data, const codec::CipherKey& key, HostBlock storedRoom) {
  PreparedEntry entry;
  entry.header.OriginalCRC = codec::crc32(data);
  entry.header.OriginalSize = static_cast<std::int32_t>(data.size());
  const std::uint32_t passwordFlag = key.empty() ? 0 : records::FlagPassword;

  auto packed = codec::packEntry(data, key);
  if (packed) {
    entry.payload = std::move(packed).value();
    entry.form = PayloadForm::Packed;
    entry.header.Flags = records::FlagCompressed | passwordFlag;
  } else if (packed.status() == Status::OutputTooSmall) {
    if (storedRoom.empty()) storedRoom = HostBlock::allocate(data.size() + records::kMagicSize);
    if (storedRoom.empty()) return Status::NoMemory;
    records::buildStoredPayload(data, key, storedRoom.data());
    storedRoom.setSize(data.size() + records::kMagicSize);
    entry.payload = std::move(storedRoom);
    entry.form = PayloadForm::Stored;
    entry.header.Flags = passwordFlag;
  } else {
    return Status::CodecFailed;
  }
  entry.header.PayloadSize = static_cast<std::int32_t>(entry.payload.size());
  entry.header.PayloadCRC = codec::crc32({entry.payload.data(), entry.payload.size()});
  return entry;
}

}  // namespace

Result<PreparedEntry> prepareFile(const std::string& path, const codec::CipherKey& key) {
  const platform::PathInfo info = platform::inspectPath(path);
  if (info.kind != platform::PathKind::RegularFile || info.size < 1 ||
      info.size > std::uint64_t(records::kMaxArchiveLength))
    return Status::CannotRead;
  const std::size_t size = static_cast<std::size_t>(info.size);

  // The file is read behind room for the stored form's magic, so a stored payload needs no copy.
  HostBlock buffer = HostBlock::allocate(size + records::kMagicSize);
  if (buffer.empty()) return Status::NoMemory;
  auto file = platform::File::open(path, platform::OpenMode::Read);
  if (!file) return Status::CannotRead;
  if (file->readAt(0, buffer.data() + records::kMagicSize, size) != size) return Status::CannotRead;

  const codec::ByteView data(buffer.data() + records::kMagicSize, size);
  auto entry = makeEntry(data, key, std::move(buffer));
  if (entry) entry->header.Attributes = file->attributes();
  return entry;
}

Result<PreparedEntry> prepareBlock(codec::ByteView data, const codec::CipherKey& key) {
  return makeEntry(data, key, HostBlock{});
}

Result<PayloadForm> appendEntry(ArchiveState& s, PreparedEntry& entry, std::u16string_view name, bool hasName) {
  if (!s.isOpen()) return Status::NotOpen;
  platform::File& file = *s.ArchiveFile;
  if (!file.writable()) return Status::ReadOnly;

  const std::optional<records::NameField> named = records::encodeNameField(name, hasName);
  if (!named) return Status::NameRefused;
  const std::string& field = named->bytes;
  if (field.size() > records::kMaxNameLength) return Status::BadParameter;  // its readers would call it damaged
  records::EntryHeader header = entry.header;
  header.NextOffset = 0;
  header.Flags |= named->flags;
  header.NameLength = static_cast<std::uint32_t>(field.size());
  std::uint8_t headerBytes[records::kHeaderSize];
  records::encodeHeader(header, headerBytes);

  // Every flow that opens an archive for writing leaves the position at the end of the file.
  const std::int64_t at = file.position();
  const std::int64_t oldLength = file.length();
  if (at + header.extent() > records::kMaxArchiveLength) return Status::WriteFailed;  // 32-bit offsets
  const bool linked = at > s.BaseOffset;

  auto undo = [&] {
    file.truncate(oldLength);
    file.seek(at);
    return Status::WriteFailed;
  };
  if (!file.writeAt(at, {{headerBytes, records::kHeaderSize}, {field.data(), field.size()},
                         {entry.payload.data(), entry.payload.size()}}))
    return undo();

  if (linked) {
    std::uint8_t link[4];
    storeLE32(link, static_cast<std::uint32_t>(oldLength - s.LastRecordOffset));
    if (!file.writeAt(s.LastRecordOffset, {{link, sizeof link}})) return undo();
    s.LastRecordOffset = oldLength;
  } else {
    s.LastRecordOffset = s.BaseOffset;
  }
  file.seek(at + header.extent());
  return entry.form;
}

std::optional<std::u16string> chooseFileName(const std::u16string& source, std::int32_t nameMode) {
  if (nameMode == 1) return source;
  if (nameMode == -1) return std::nullopt;
  return fileNamePart(source);
}

std::u16string fileNamePart(const std::u16string& path) {
  const std::size_t slash = path.find_last_of(u"\\/");
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

Result<PayloadForm> addFile(ArchiveState& s, const std::string& source, const std::optional<std::u16string>& name,
                            const codec::CipherKey& key, Result<PreparedEntry>* prepared) {
  if (!s.isOpen()) return Status::NotOpen;
  if (!s.ArchiveFile->writable()) return Status::ReadOnly;
  if (name && !records::nameCanBeStored(*name)) return Status::NameRefused;  // before the file is read
  Result<PreparedEntry> entry = prepared ? std::move(*prepared) : prepareFile(source, key);
  if (!entry) return entry.status();
  return appendEntry(s, *entry, name.value_or(std::u16string{}), name.has_value());
}

Result<PayloadForm> addBlock(ArchiveState& s, codec::ByteView data, const std::u16string& name,
                             const codec::CipherKey& key) {
  if (!s.isOpen()) return Status::NotOpen;
  if (!s.ArchiveFile->writable()) return Status::ReadOnly;
  if (!records::nameCanBeStored(name)) return Status::NameRefused;  // before the block is packed
  auto entry = prepareBlock(data, key);
  if (!entry) return entry.status();
  return appendEntry(s, *entry, name, !name.empty());
}

}  // namespace orvex::archive
