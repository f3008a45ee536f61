// codec/codec.h: the buffer codec's internal interface: codec options, the packed buffer
// (pack, entry pack, unpack), the password cipher and CRC-32. Works on bytes and cipher keys;
// the character width of passwords is the caller's business.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/bytes.h"
#include "base/host_block.h"
#include "base/status.h"

namespace orvex::codec::lzma {
struct Progress;
}

namespace orvex::codec {

using ByteView = std::span<const std::uint8_t>;
using MutableBytes = std::span<std::uint8_t>;

// ---- Codec options --------------------------------------------------------------------------

// The values handed to the LZMA encoder: the seven of Orvex_DLL_SetOptions in the encoder's
// parameter order, then the match finder, which only the per-call options choose.
struct CodecOptions {
  std::int32_t level = -1;
  std::int32_t dictSize = 0;
  std::int32_t lc = -1;
  std::int32_t lp = -1;
  std::int32_t pb = -1;
  std::int32_t fb = -1;
  std::int32_t numThreads = -1;
  std::int32_t btMode = -1;        // 0 hash chain, 1 binary tree; -1: by the level's method
  std::int32_t numHashBytes = -1;  // 2, 3 or 4 for a binary tree; -1: 4
};

inline constexpr CodecOptions kOptionsAtLoad{};
// Archive entries: level 0 (16 KB dictionary, fast method), lc = lp = pb = 0, 5 fast bytes.
inline constexpr CodecOptions kEntryOptions{0, 0, 0, 0, 0, 0, 0};

// The process-wide options of Orvex_DLL_Compress (the match finder always by the level). Each value is read and written atomically on
// its own, so a concurrent set is seen value by value, never torn.
CodecOptions currentOptions() noexcept;
void setOptions(const CodecOptions& options) noexcept;
void resetOptions() noexcept;  // back to the values at load

// ---- Password cipher ------------------------------------------------------------------------

// The RC4 key of a password: its first n + 1 bytes as they lie in memory, n being its length in
// characters. Only the first 256 bytes can matter to RC4, so no more are kept.
class CipherKey {
 public:
  CipherKey() = default;
  // The first n + 1 bytes at `password`, a string of n characters of any width (its terminator
  // always covers byte n).
  static CipherKey fromPassword(const void* password, std::size_t characters) noexcept;
  static CipherKey fromPassword(const char* password) noexcept;      // narrow: n bytes + NUL
  static CipherKey fromPassword(const char16_t* password) noexcept;  // wide: n + 1 bytes of UTF-16

  // No password: no cipher step at all.
  bool empty() const noexcept { return length_ == 0; }
  ByteView bytes() const noexcept { return {bytes_.data(), length_}; }

 private:
  std::array<std::uint8_t, 256> bytes_{};
  std::size_t length_ = 0;
};

// Scrambles or restores `data` in place; its own inverse. Does nothing for an empty key.
void applyCipher(MutableBytes data, const CipherKey& key) noexcept;

// ---- CRC-32 ---------------------------------------------------------------------------------

// The reflected CRC-32 of zlib and ZIP; 0 for no bytes.
std::uint32_t crc32(ByteView data) noexcept;
// The CRC-32 of the bytes behind those whose CRC-32 is `crc`.
std::uint32_t crc32Continue(std::uint32_t crc, ByteView data) noexcept;
// The CRC-32 of A followed by B, from the CRC-32 of A, that of B and B's length.
std::uint32_t crc32Combine(std::uint32_t crcA, std::uint32_t crcB, std::int64_t lengthB) noexcept;

// ---- Packed buffer --------------------------------------------------------------------------

inline constexpr std::size_t kPackedHeaderSize = 13;  // "ORVX", int32 original size, 5 props
inline constexpr std::uint8_t kMagic[4] = {'O', 'R', 'V', 'X'};

bool hasMagic(ByteView bytes) noexcept;

// Packs `input` with `options`, scrambling the stream when `key` is not empty. The result is a
// block of input.size() + 13 bytes whose size() is the packed length. The stream is never
// allowed to grow past the input's length: OutputTooSmall then. Also NoMemory, BadParameter,
// ThreadError, CodecFailed. Input longer than INT32_MAX - 13 bytes gives NoMemory.
Result<HostBlock> pack(ByteView input, const CodecOptions& options, const CipherKey& key);

// pack() with kEntryOptions, for archive entries.
Result<HostBlock> packEntry(ByteView input, const CipherKey& key);

// Restores a packed buffer of exactly packed.size() bytes (at least 13), deciphering a private
// copy of the stream when `key` is not empty. Success is strict: exactly the header's original
// size restored, no end marker, the range coder ending cleanly and every byte used; the result
// is then a block of that size. BadMagic, DataError, NoMemory (also for an original size of 0 or
// less), InputEnds (also an end marker before the original size), TrailingBytes (bytes left
// over, or a stream that goes on past the original size), Unsupported or CodecFailed.
// `progress` (null: none) receives the decoder's reports of how far the output is restored; a
// stop it asks for fails the call with CodecFailed.
Result<HostBlock> unpack(ByteView packed, const CipherKey& key, const lzma::Progress* progress = nullptr);

}  // namespace orvex::codec
