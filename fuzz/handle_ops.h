// fuzz/handle_ops.h: how the handles target reads its input, shared with make_seeds, which
// writes sequences of calls in it. An input is a list of calls, each an operation byte and the
// parameter bytes that operation takes (missing bytes read as 0):
//   Open      slot file mode         mode: OpenRead, OpenUpdate, OpenCreate, OpenMemory
//   Next      slot
//   Read      slot how               how: ReadHow
//   AddBuffer slot name password size-low size-high content
//   AddFile   slot name password size-low size-high content source
//   Delete    slot
//   Close     slot
//   Damage    file offset-low offset-high mask   mask 0: cut the file there; else XOR the byte
// Slots, files, names and the rest are taken modulo their count, so every byte means something.
#pragma once

#include <cstdint>

namespace orvex::fuzz {

enum HandleOp : std::uint8_t { Open, Next, Read, AddBuffer, AddFile, Delete, Close, Damage, kHandleOps };

inline constexpr int kSlots = 3;  // handles open at once
inline constexpr int kFiles = 3;  // archive files in the scratch folder

enum OpenMode : std::uint8_t { OpenRead, OpenUpdate, OpenCreate, OpenMemory, kOpenModes };

// How a Read restores the current entry.
enum ReadHow : std::uint8_t {
  ReadAlloc,          // into a block of the library's, with the entry's password
  ReadExact,          // into a block of exactly its size
  ReadTooSmall,       // into a block one byte short: ORVEX_TOO_SMALL
  ReadUnchecked,      // ORVEX_READ_NO_CHECK
  ReadWrongPassword,  // the other password of the two: never ORVEX_OK
  kReadHows
};

// The content of an added block or file: `size` bytes of text, of noise, of one byte, or the
// next bytes of the input itself; Empty is 0 bytes (refused).
enum Content : std::uint8_t { Text, Noise, OneByte, Input, Empty, kContents };

// Where AddFile reads from.
enum Source : std::uint8_t { SourceFile, SourceArchive0, SourceArchive1, SourceArchive2, SourceMissing, kSources };

// The names that adds give: none (NULL), "", plain ones, one with a line feed (refused) and one
// that is not UTF-8.
inline constexpr const char* kNames[] = {nullptr, "", "one", "dir/two.txt", "line\nfeed", "\xff\xfe-latin", "one"};
inline constexpr int kNameCount = sizeof kNames / sizeof kNames[0];
inline constexpr int kRefusedName = 4;

// Sizes of added content: 1 + (low | high << 8) % kMaxContent.
inline constexpr int kMaxContent = 24000;

}  // namespace orvex::fuzz
