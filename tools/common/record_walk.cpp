// tools/common/record_walk.cpp: the archive's bytes, the walk in step with the library's, and
// restoring the current record from its payload where it lies.
#include "record_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "cli.h"
#include "orvex.h"
#include "results.h"
#include "unique_fd.h"

namespace orvex::cli {

// ArchiveBytes gives one bounded read interface over a file descriptor or a memory image, and
// RecordWalk moves the library's navigation and its own cursor over those bytes with the same
// calls. An entry's offsets are given out only while both sides agree on its header words.
// restoreCurrent takes such an offset, checks sizes and the payload's CRC-32, then decodes, points
// at or copies the bytes and checks their CRC-32 too. It works on the current record, so first()
// or next() must have reached that entry. RestoredEntry owns or borrows the result.
ArchiveBytes::~ArchiveBytes() {
  if (fd_ >= 0) ::close(fd_);
}

// Sets `why` from errno on failure; a descriptor that opened but failed fstat stays in fd_ and is
// closed by the destructor. O_NONBLOCK keeps the open from waiting for a writer when the path is a
// FIFO.
bool ArchiveBytes::openFile(const std::string& path, bool sfx, std::string& why) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
    why = std::strerror(errno);
    return false;
  }
  // Must be set before findSfxBase, which gets this object as its source: with length_ still 0,
  // readAt would return nothing.
  length_ = st.st_size;
  // Without a marker the base falls back to 0, the same start as a plain archive.
  base_ = sfx ? records::findSfxBase(*this).value_or(0) : 0;
  return true;
}

// Only the pointer is kept, so the image must outlive this object and every stored entry restored
// from it.
void ArchiveBytes::useImage(const std::uint8_t* image, std::size_t length, std::int64_t origin) {
  image_ = image;
  length_ = std::int64_t(length);
  base_ = 0;
  origin_ = origin;
}

// Returns the count actually read, trimmed at the end: with a length of 100, asking for 20 bytes
// at offset 90 gives 10. An offset that is negative or at the end gives 0, so callers compare the
// count with what they asked for.
std::size_t ArchiveBytes::readAt(std::int64_t offset, void* buffer, std::size_t size) noexcept {
  if (offset < 0 || offset >= length_) return 0;
  size = std::size_t(std::min<std::int64_t>(std::int64_t(size), length_ - offset));
  if (image_) {
    std::memcpy(buffer, image_ + offset, size);
    return size;
  }
  return readFullyAt(fd_, buffer, size, offset);
}

std::string recordProblem(records::RecordSource& bytes, std::int64_t offset) {
  // An unreadable header also gives the empty answer, so empty does not prove that a record starts
  // here.
  const auto header = records::readHeader(bytes, offset);
  if (!header || header->NameLength <= records::kMaxNameLength) return {};
  return "its name field claims " + std::to_string(header->NameLength) + " bytes, more than the " +
         std::to_string(records::kMaxNameLength) + " (4 MiB) a record may have";
}

int32_t RecordWalk::first() {
  const int32_t found = calls_.findFirst();
  // Agreement means that both found a record or both found none; inStepWith therefore asks for
  // CurrentValid as well.
  if (bytes_) inStep_ = records::findFirst(*bytes_, bytes_->base(), cursor_) == (found == ORVEX_FIND_VALID);
  return found;
}

int32_t RecordWalk::next() {
  const int32_t found = calls_.findNext();
  // Once the two disagree, the && leaves the cursor where it is and inStep_ stays false until
  // first() starts over.
  if (bytes_) inStep_ = inStep_ && records::findNext(*bytes_, cursor_) == (found == ORVEX_FIND_VALID);
  return found;
}

bool RecordWalk::inStepWith(const Entry& e) const {
  const records::EntryHeader& h = cursor_.CurrentHeader;
  return bytes_ && inStep_ && cursor_.CurrentValid && h.OriginalCRC == e.originalCrc && h.PayloadCRC == e.payloadCrc &&
         h.OriginalSize == e.originalSize && h.PayloadSize == e.payloadSize && h.Flags == e.flags;
}

// Counted from offset 0 of the bytes, as at() and readAt() expect, so origin is left out here.
std::optional<std::int64_t> RecordWalk::payloadOffset(const Entry& e) const {
  if (!inStepWith(e)) return std::nullopt;
  return cursor_.CurrentHeader.payloadOffset(cursor_.CurrentOffset);
}

std::optional<std::int64_t> RecordWalk::recordOffset(const Entry& e) const {
  if (!inStepWith(e)) return std::nullopt;
  // For an image that starts at byte 4096 of its file, a record at offset 100 is reported at 4196.
  return bytes_->origin() + cursor_.CurrentOffset;
}

// The block pointer is taken out of `other` so that it is freed once. Moving own_ keeps its heap
// buffer, so a data_ that points into it stays valid.
RestoredEntry::RestoredEntry(RestoredEntry&& other) noexcept
    : block_(std::exchange(other.block_, nullptr)),
      own_(std::move(other.own_)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

RestoredEntry::~RestoredEntry() {
  if (block_) Orvex_DLL_FreeBuffer(block_);
}

namespace {

constexpr std::size_t kPackedHeader = 13;  // "ORVX", original size, 5 LZMA property bytes

// crc32_z takes a size_t length, and 0 is zlib's starting value for a CRC-32.
std::uint32_t crcOf(const std::uint8_t* p, std::size_t n) { return static_cast<std::uint32_t>(crc32_z(0, p, n)); }

// Reads byte by byte, so alignment and host byte order do not matter: 10 27 00 00 gives 0x2710, or
// 10000. A set top bit gives a negative number, which cannot equal the positive size it is
// compared with.
std::int32_t le32(const std::uint8_t* p) {
  return std::int32_t(std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                      std::uint32_t(p[3]) << 24);
}

}  // namespace

std::optional<RestoredEntry> restoreCurrent(RecordWalk& walk, const Entry& e, const std::u16string& password,
                                            std::string& why) {
  // With a positive original size, the stored check below also proves payloadSize to be at least
  // 5, so the later cast and `size - 4` cannot wrap.
  if (e.originalSize <= 0) {
    why = "the record gives an invalid original size of " + std::to_string(e.originalSize);
    return std::nullopt;
  }
  if (e.scrambled() && password.empty()) {
    why = "the entry is scrambled with a password; give it with --password";
    return std::nullopt;
  }
  // A stored payload holds exactly the original bytes behind its 4-byte magic.
  if (!e.packed() && std::int64_t(e.payloadSize) - 4 != e.originalSize) {
    why = "damaged: the record's sizes disagree (" + std::to_string(e.payloadSize) + " payload bytes for " +
          std::to_string(e.originalSize) + " original bytes)";
    return std::nullopt;
  }
  // Also turns away negative sizes, and makes the read of the header's size at payload + 4 stay
  // inside the payload.
  if (e.packed() && e.payloadSize < std::int32_t(kPackedHeader)) {
    why = "damaged: a packed payload of " + std::to_string(e.payloadSize) + " bytes, shorter than its header";
    return std::nullopt;
  }
  const auto offset = walk.payloadOffset(e);
  ArchiveBytes* bytes = walk.bytes();
  if (!offset || !bytes) {
    why = "its payload cannot be found (did another program change the archive while it was read?)";
    return std::nullopt;
  }
  const auto size = std::size_t(e.payloadSize);
  // Comes before both at() and resize(): it bounds the image pointer and keeps a claimed size from
  // driving the allocation.
  if (*offset + std::int64_t(size) > bytes->length()) {
    why = "damaged: the payload is cut short by the end of the archive (" + std::to_string(size) + " bytes, " +
          std::to_string(std::max<std::int64_t>(0, bytes->length() - *offset)) + " are there)";
    return std::nullopt;
  }

  // The payload as it lies in the image, or read from the file: its size now fits in the file.
  std::vector<std::uint8_t> read;
  const std::uint8_t* payload = bytes->at(*offset);
  if (!payload) {
    try {
      read.resize(size);
    } catch (const std::bad_alloc&) {
      why = "out of memory for its payload of " + std::to_string(size) + " bytes";
      return std::nullopt;
    }
    if (bytes->readAt(*offset, read.data(), size) != size) {
      // A short read can leave errno at 0, which would print as success, so EIO stands in.
      why = std::string("cannot read its payload: ") + std::strerror(errno ? errno : EIO);
      return std::nullopt;
    }
    payload = read.data();
  }
  // Taken over the bytes as they lie, still scrambled, so a wrong password passes here and shows
  // only in decoding or in the last CRC.
  const std::uint32_t payloadCrc = crcOf(payload, size);
  if (payloadCrc != e.payloadCrc) {
    why = "damaged: the payload's CRC-32 is " + hex8(payloadCrc) + ", the record says " + hex8(e.payloadCrc);
    return std::nullopt;
  }

  RestoredEntry restored;
  const std::u16string noPassword;
  // The library unscrambles whenever it is given a password, flag or not.
  const std::u16string& key = e.scrambled() ? password : noPassword;
  if (e.packed()) {
    if (le32(payload + 4) != e.originalSize) {
      why = "damaged: the record gives " + std::to_string(e.originalSize) + " original bytes, its packed payload's " +
            "header " + std::to_string(le32(payload + 4));
      return std::nullopt;
    }
    // Goes in as the payload's size and comes back as the restored size.
    int32_t restoredSize = e.payloadSize;
    const intptr_t block = Orvex_DLL_UnCompress(payload, &restoredSize, key.c_str());
    // A positive result is the block's address; zero and negative values are result codes.
    if (block <= 0) {
      why = "the payload cannot be decoded: " +
            (e.scrambled() ? "it is damaged or the password is wrong" + codeText(block)
                           : resultText(ResultFamily::UnCompress, block));
      return std::nullopt;
    }
    // Stored at once, so that the early returns below free the block through the destructor.
    restored.block_ = reinterpret_cast<void*>(block);
    restored.data_ = static_cast<const std::uint8_t*>(restored.block_);
    restored.size_ = std::size_t(restoredSize);
    std::vector<std::uint8_t>().swap(read);  // the entry is held once from here on
  } else if (!e.scrambled()) {
    // For an image `read` is empty, so data_ points into the image itself; for a file the buffer
    // moves over without a copy. Either way the 4 magic bytes are skipped.
    restored.own_ = std::move(read);
    restored.data_ = (restored.own_.empty() ? payload : restored.own_.data()) + 4;
    restored.size_ = size - 4;
  } else {
    // No export unscrambles into a block it hands out: ExtractMem copies into one of the size
    // that the file has room for, and the tool's read is given up first.
    std::vector<std::uint8_t>().swap(read);
    try {
      restored.own_.resize(size - 4);
    } catch (const std::bad_alloc&) {
      why = "out of memory for " + std::to_string(size - 4) + " bytes";
      return std::nullopt;
    }
    // Works on the library's current record, not on an offset, so the walk must not have moved on.
    const int32_t result =
        walk.calls().extractMem(restored.own_.data(), int32_t(restored.own_.size()), key.c_str());
    if (result != ORVEX_EXTRACT_DONE) {
      why = resultText(walk.calls().extractResults(), result);
      return std::nullopt;
    }
    restored.data_ = restored.own_.data();
    restored.size_ = restored.own_.size();
  }
  if (restored.size_ != std::size_t(e.originalSize)) {
    why = "the payload restores " + std::to_string(restored.size_) + " bytes, the record says " +
          std::to_string(e.originalSize);
    return std::nullopt;
  }
  const std::uint32_t restoredCrc = crcOf(restored.data_, restored.size_);
  if (restoredCrc != e.originalCrc) {
    why = "the restored bytes have CRC-32 " + hex8(restoredCrc) + ", the record says " + hex8(e.originalCrc) +
          (e.scrambled() ? " (a wrong password?)" : " (damaged)");
    return std::nullopt;
  }
  return restored;
}

}  // namespace orvex::cli
