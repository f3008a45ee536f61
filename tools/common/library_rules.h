// tools/common/library_rules.h: the library's rules that the programs must know before they call
// it: each is a copy of one library function, named at each, and tests/tool_common_test.cpp runs
// the copy and the library over one table of cases, so that a change to either shows. The folder
// walk is no copy: the count calls the library's own walk (platform/), linked in statically.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvex::cli {

// A file's device and inode; `known` false when it could not be looked at.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool known = false;
  bool operator==(const FileId& o) const { return known && o.known && dev == o.dev && ino == o.ino; }
};
FileId fileIdOf(const std::string& path);

// ---- platform::fromNativeName and platform::nativePath (platform/text.cpp) -----------------

// A file-system name (UTF-8, possibly invalid) as UTF-16, as platform::fromNativeName turns one:
// a byte that starts no valid sequence (overlong forms, encoded surrogates, values past
// U+10FFFF and cut sequences included) becomes the lone low surrogate U+DC00 + byte.
std::u16string fileSystemNameToUtf16(std::string_view name);
// The way back, as platform::nativePath takes it: a lone low surrogate U+DC80 to U+DCFF is the
// byte it stands for, any other lone surrogate U+FFFD; unlike nativePath, a backslash stays.
std::string utf16ToFileSystemName(std::u16string_view name);

// The UTF-8 form of one code point, appended to `out`.
void appendUtf8(std::string& out, char32_t c);

// ---- records::nameCanBeStored (records/record_format.cpp) ----------------------------------

// Whether the library stores a record under `name`: it refuses (-2) a name holding LF, CR or NUL,
// which the archive file's reader would end early and the memory archive's would not.
bool nameCanBeStored(std::u16string_view name);

// ---- archive::splitBatchPath (archive/name_filter.cpp) -------------------------------------

// How Orvex_DLL_Archive_AddFiles splits its path: a leading '"' is skipped; the folder is
// everything up to the last separator ('/' or '\') in front of the first '|'; the pattern is what
// follows the last separator, up to a '"'.
struct BatchSplit {
  std::string baseFolder;
  std::string pattern;
};
BatchSplit splitBatchPath(std::string_view path);

// ---- the walk of archive::addFiles (platform::walkFolder, platform/folder_walk.cpp) --------

struct Tally {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

// Counts what the library's walk will list below `folder`, with the walk itself: every entry that
// is not a folder, and each folder it cannot list or does not enter (a link to a folder that it
// stores under another path) as one file. The archive counts as a file but adds no bytes, since
// it is never added. False when `stop` was set during the count.
bool countFiles(const std::string& folder, bool recursive, const FileId& archive, Tally& tally,
                const volatile std::sig_atomic_t& stop);

// ---- records::findSfxBase (records/record_format.cpp) --------------------------------------

// The marker "LZMASFX!" that puts the records of a self-extracting archive behind its program.
// It is searched in 8-byte blocks at offsets that are multiples of 8; the first such block wins.
inline constexpr std::size_t kSfxMarkerSize = 8;

// The offset just after the first marker in `bytes`, where the records begin.
std::optional<std::size_t> findSfxMarker(const std::uint8_t* bytes, std::size_t length);
// The same for the file open at `fd`, read from its start; the file position moves.
std::optional<std::size_t> findSfxMarker(int fd);

}  // namespace orvex::cli
