// records/record_format.h: the bytes of an archive and the rules that read them, written once
// over a RecordSource so that the same code serves an archive file and a memory image.
//
// A record: the 32-byte EntryHeader, the name field (NameLength bytes, the name in the ANSI code
// page, or in UTF-8 under FlagUtf8Name, and one LF; absent when NameLength is 0), the payload
// (PayloadSize bytes). Records are chained by NextOffset, relative to the record; 0 ends the
// chain. A self-extracting archive puts a stub, zero padding to a multiple of 8 and the marker
// "LZMASFX!" in front of the records.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "codec/codec.h"

namespace orvex::records {

inline constexpr std::size_t kHeaderSize = 32;
inline constexpr std::size_t kMagicSize = 4;
inline constexpr std::uint32_t FlagCompressed = 1;
inline constexpr std::uint32_t FlagPassword = 2;
inline constexpr std::uint32_t FlagDeleted = 4;
// The name field is UTF-8 instead of the ANSI code page (see platform::toStoredName).
inline constexpr std::uint32_t FlagUtf8Name = 8;
// The SFX marker "LZMASFX!", held in two halves that never lie side by side in the library's code
// or data: a self-extracting stub that links the library statically must not carry the marker at
// a multiple of 8, or the marker search would stop inside the stub.
inline constexpr char kSfxMarkerHead[] = "LZMA";
inline constexpr char kSfxMarkerTail[] = "SFX!";
inline constexpr std::size_t kSfxMarkerHalf = 4;
inline constexpr std::size_t kSfxMarkerSize = 2 * kSfxMarkerHalf;
// Every offset and size of the format is 32-bit, and positions are kept as signed 32-bit.
inline constexpr std::int64_t kMaxArchiveLength = 0x7FFFFFFF;
// The longest name field a record may have (NameLength, its LF included): 4 MiB, far beyond any
// path a file system takes. A record that claims a longer one is damaged: it fails the validity
// test, so no reader builds a name from it, and no writer makes one.
inline constexpr std::uint32_t kMaxNameLength = std::uint32_t(4) << 20;

struct EntryHeader {
  std::uint32_t NextOffset = 0;   // 0: distance to the next record, 0 for none
  std::uint32_t OriginalCRC = 0;  // 4: CRC-32 of the original bytes
  std::uint32_t PayloadCRC = 0;   // 8: CRC-32 of the payload as stored
  std::int32_t OriginalSize = 0;  // 12
  std::int32_t PayloadSize = 0;   // 16
  std::uint32_t Flags = 0;        // 20: FlagCompressed, FlagPassword, FlagDeleted, FlagUtf8Name
  std::uint32_t Attributes = 0;   // 24: the source's attribute word, 0 from memory
  std::uint32_t NameLength = 0;   // 28: bytes of the name field including its LF, 0 for none

  // The bytes the record takes: header, name field and payload.
  std::int64_t extent() const noexcept {
    return std::int64_t(kHeaderSize) + NameLength + std::int64_t(PayloadSize);
  }
  std::int64_t payloadOffset(std::int64_t record) const noexcept {
    return record + std::int64_t(kHeaderSize) + NameLength;
  }
};

void encodeHeader(const EntryHeader& header, std::uint8_t out[kHeaderSize]) noexcept;
EntryHeader decodeHeader(const std::uint8_t in[kHeaderSize]) noexcept;

// Where records are read from: an archive file or a memory image. A read past the end returns
// fewer bytes; a source never reads outside what it holds.
class RecordSource {
 public:
  virtual std::int64_t length() const noexcept = 0;
  virtual std::size_t readAt(std::int64_t offset, void* buffer, std::size_t size) noexcept = 0;

 protected:
  ~RecordSource() = default;
};

// Reads the 32-byte header at `offset`; nullopt when fewer bytes are there.
std::optional<EntryHeader> readHeader(RecordSource& source, std::int64_t offset) noexcept;
// Why no record starts at `offset`, where its header alone tells it (a name field longer than a
// record may have), in words; empty otherwise.
std::string headerProblem(RecordSource& source, std::int64_t offset);

// The rest of the validity test, for a header read at `offset`: the name field is at most
// kMaxNameLength bytes and ends before the end of the source, and the 4 bytes after it are "ORVX".
bool restIsValid(RecordSource& source, std::int64_t offset, const EntryHeader& header) noexcept;

// The step rule: where the record after the one at `offset` would start, or nullopt when the
// chain ends there (NextOffset 0, or no room for a header before the end).
std::optional<std::int64_t> nextCandidate(std::int64_t offset, const EntryHeader& header,
                                          std::int64_t sourceLength) noexcept;

// Where a walk over the chain stands: the record at CurrentOffset, its header as last read, and
// whether it passed the validity test.
struct Cursor {
  std::int64_t CurrentOffset = 0;
  bool CurrentValid = false;
  EntryHeader CurrentHeader;
};

// A record's header words and its name, as the readers report them.
struct EntryInfo {
  EntryHeader header;
  std::u16string name;
};

// Makes the record at `base` current; true when it is valid.
bool findFirst(RecordSource& source, std::int64_t base, Cursor& cursor) noexcept;
// Steps from the record at CurrentOffset (valid or not) along its link; true when the record it
// lands on is valid. Without a next record CurrentOffset stays where it was.
bool findNext(RecordSource& source, Cursor& cursor) noexcept;

// The SFX marker search: 8-byte blocks at multiples of 8 from the start; the first marker wins.
// The base offset right after it, or nullopt.
std::optional<std::int64_t> findSfxBase(RecordSource& source) noexcept;
// Where the records of a plain or self-extracting file start, for a reader that must look at a
// damaged one: 0 when a valid record is there, else right after the SFX marker when there is
// one, else 0.
std::int64_t findRecordsBase(RecordSource& source) noexcept;
// The padding that puts the marker at a multiple of 8 behind a stub of `stubLength` bytes.
inline std::size_t sfxPadding(std::int64_t stubLength) noexcept { return std::size_t((8 - stubLength % 8) % 8); }

// ---- Names ----------------------------------------------------------------------------------

// Whether a name can be stored: it holds no LF, CR or NUL. The file reader ends a name at the
// first of them and the memory reader does not, so such a name would read two ways.
bool nameCanBeStored(std::u16string_view name) noexcept;

// The name field of a name and the flag it gives its record.
struct NameField {
  std::string bytes;       // the name as stored and an LF; empty for no name
  std::uint32_t flags = 0;  // FlagUtf8Name when the name is stored in UTF-8, else 0
};
// The field of `name` (none when !hasName), or nullopt when the name cannot be stored.
std::optional<NameField> encodeNameField(std::u16string_view name, bool hasName);

// The file reader: the name as a line, ending at the first LF, CR or NUL, at NameLength - 1 bytes
// at the latest, or at the end of the source. Read as UTF-8 when the header has FlagUtf8Name.
std::u16string readNameAsLine(RecordSource& source, std::int64_t offset, const EntryHeader& header);
// The memory reader: exactly NameLength - 1 bytes, ending early at a NUL. `field` is the name
// field as it lies in the image, `flags` its record's Flags.
std::u16string nameFromField(std::string_view field, std::uint32_t flags);
// The stored bytes of the name that each reader takes, before they are read as text.
std::string storedNameAsLine(RecordSource& source, std::int64_t offset, const EntryHeader& header);
std::string_view storedNameInField(std::string_view field) noexcept;
// A name's stored bytes (of a record with `flags`) as the UTF-8 that platform::utf8Name makes of
// the name that the readers above give: the same bytes as going through UTF-16.
std::string storedNameAsUtf8(std::string_view stored, std::uint32_t flags);

// ---- Payloads -------------------------------------------------------------------------------

// The decoded bytes of a payload, and what keeps them alive.
struct Decoded {
  codec::ByteView bytes;
  HostBlock unpacked;  // a packed payload's restored block
  std::unique_ptr<std::uint8_t[]> copy;  // a stored payload's private copy
};

// Decodes a payload with the caller's password (whether to unscramble is the password's
// business, not FlagPassword's). A packed payload goes through the codec, which leaves the
// payload as it is. A stored payload is bytes 4 to the end; with a key they are unscrambled in
// `scratch` when the caller lends the payload's own bytes for it (a buffer of its own), or in a
// private copy otherwise (an image, which is never written).
// Failures: CodecFailed (anything the codec refused, including its lack of memory, or a payload
// shorter than its form's header), NoMemory (the private copy).
Result<Decoded> decodePayload(codec::ByteView payload, bool compressed, const codec::CipherKey& key,
                              codec::MutableBytes scratch = {});

// The stored payload of `data`: "ORVX" and the bytes, scrambled from byte 4 on with a key.
// Into `out`, which has room for data.size() + 4 bytes.
void buildStoredPayload(codec::ByteView data, const codec::CipherKey& key, std::uint8_t* out) noexcept;

}  // namespace orvex::records
