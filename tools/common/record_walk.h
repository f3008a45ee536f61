// tools/common/record_walk.h: the walk over the records of an open archive, through the library's
// navigation exports and, in step with them, over the archive's own bytes with the library's record
// rules (records/), so that a reader knows where the current record's payload lies: in a memory
// image it is used where it is, from a file it is read once, after its size was checked against the
// file. The exports give no offsets, and this is how the programs restore an entry without holding
// it twice or allocating from a size that a header claims.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "records.h"
#include "records/record_format.h"

namespace orvex::cli {

// The bytes of an open archive, as the library reads them: a file read with pread, or an image.
class ArchiveBytes final : public records::RecordSource {
 public:
  ArchiveBytes() = default;
  ArchiveBytes(const ArchiveBytes&) = delete;
  ArchiveBytes& operator=(const ArchiveBytes&) = delete;
  ~ArchiveBytes();

  // The file at `path`, whose records start at 0, or with `sfx` behind its SFX marker, as
  // Orvex_DLL_Archive_Read and Orvex_DLL_Archive_ReadSFX take them. False with `why` set.
  bool openFile(const std::string& path, bool sfx, std::string& why);
  // An image whose records start at its first byte, as Orvex_DLL_MemArchive_Read takes it;
  // `origin` is where the image starts in the file or stream it came from (behind an SFX marker).
  void useImage(const std::uint8_t* image, std::size_t length, std::int64_t origin = 0);

  std::int64_t length() const noexcept override { return length_; }
  std::size_t readAt(std::int64_t offset, void* buffer, std::size_t size) noexcept override;
  std::int64_t base() const { return base_; }
  // Where offset 0 of these bytes lies in the file or stream they came from.
  std::int64_t origin() const { return origin_; }
  // The image's bytes from `offset` on, or null for a file.
  const std::uint8_t* at(std::int64_t offset) const { return image_ ? image_ + offset : nullptr; }

 private:
  int fd_ = -1;
  const std::uint8_t* image_ = nullptr;
  std::int64_t length_ = 0;
  std::int64_t base_ = 0;
  std::int64_t origin_ = 0;
};

// Why no record starts at `offset` of `bytes`, where its header alone tells it (a name field longer
// than a record may have), as words to put behind "damaged: "; empty otherwise.
std::string recordProblem(records::RecordSource& bytes, std::int64_t offset);

// Steps the library's walk and the record rules' cursor together.
class RecordWalk {
 public:
  RecordWalk(const ArchiveCalls& calls, ArchiveBytes* bytes) : calls_(calls), bytes_(bytes) {}

  int32_t first();
  int32_t next();
  const ArchiveCalls& calls() const { return calls_; }

  // Where the current record's payload starts in the bytes, when the cursor stands on the same
  // record as the library (its header words agree with `e`); nullopt otherwise.
  std::optional<std::int64_t> payloadOffset(const Entry& e) const;
  // Where the current record starts in the file or stream, on the same terms.
  std::optional<std::int64_t> recordOffset(const Entry& e) const;
  ArchiveBytes* bytes() const { return bytes_; }

 private:
  const ArchiveCalls& calls_;
  ArchiveBytes* bytes_;
  bool inStepWith(const Entry& e) const;

  records::Cursor cursor_;
  bool inStep_ = false;
};

// An entry's restored bytes, held once: the block that Orvex_DLL_UnCompress handed out, a stored
// entry's bytes where they lie in an image or as the tool read them, or what ExtractMem copied.
class RestoredEntry {
 public:
  RestoredEntry() = default;
  RestoredEntry(RestoredEntry&& other) noexcept;
  RestoredEntry& operator=(RestoredEntry&&) = delete;
  RestoredEntry(const RestoredEntry&) = delete;
  ~RestoredEntry();

  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  friend std::optional<RestoredEntry> restoreCurrent(RecordWalk&, const Entry&, const std::u16string&, std::string&);
  void* block_ = nullptr;             // the library's, given back with Orvex_DLL_FreeBuffer
  std::vector<std::uint8_t> own_;     // the tool's
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// Restores the current record and checks it, in this order: its sizes against each other (a
// stored payload is the original bytes behind 4, a packed payload's header gives the original
// size) and against the archive (the payload lies whole in it), the payload's CRC-32 against
// PayloadCRC, then the restored bytes against OriginalCRC. Nothing is allocated from a size
// before it was checked against the bytes that are there: a packed payload is decoded by
// Orvex_DLL_UnCompress, which sizes its block itself. Returns nullopt with `why` set. The
// password is given only to entries that carry the password flag, so one password serves
// archives that mix both kinds.
std::optional<RestoredEntry> restoreCurrent(RecordWalk& walk, const Entry& e, const std::u16string& password,
                                            std::string& why);

}  // namespace orvex::cli
