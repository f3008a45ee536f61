// tools/common/library_rules.cpp: the copies of the library's file-system name conversion, path
// split and marker search, and the count of what the library's folder walk lists.
#include "library_rules.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/platform.h"

namespace orvex::cli {

// Turns names between raw file-system bytes and UTF-16, splits batch paths, tallies a folder walk
// and locates the record marker in a self-extracting program. The two name conversions are
// inverses for whatever the first one produces: an undecodable byte becomes a lone low surrogate,
// which the second turns back into that byte. File identities feed the tally, where a failed
// lookup yields an unknown identity that equals nothing. The marker search on a descriptor reads
// aligned blocks and hands each to the in-memory search.
FileId fileIdOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {st.st_dev, st.st_ino, true};
}

// Each input byte yields at most one UTF-16 unit, so the reservation is enough for any name.
std::u16string fileSystemNameToUtf16(std::string_view name) {
  std::u16string out;
  out.reserve(name.size());
  const auto* p = reinterpret_cast<const unsigned char*>(name.data());
  const std::size_t n = name.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char b = p[i];
    const std::size_t len = b < 0x80                  ? 1
                            : (b >= 0xC2 && b <= 0xDF) ? 2
                            : (b >= 0xE0 && b <= 0xEF) ? 3
                            : (b >= 0xF0 && b <= 0xF4) ? 4
                                                       : 0;
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    // The length test comes first because the loop below reads up to p[i + len - 1].
    bool valid = len != 0 && i + len <= n;
    for (std::size_t k = 1; valid && k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) valid = false;
      else c = (c << 6) | (p[i + k] & 0x3F);
    }
    // Overlong two-byte forms are already excluded by the lead byte starting at C2; longer ones
    // show only in the decoded value, as E0 80 80 gives 0.
    if (valid && ((len == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) || (len == 4 && (c < 0x10000 || c > 0x10FFFF))))
      valid = false;
    if (!valid) {
      out += char16_t(0xDC00 + b);
      // Only the lead byte is consumed, so the bytes after it are judged afresh: E2 82 41 gives
      // DCE2, DC82 and then a plain 'A'.
      ++i;
      continue;
    }
    if (c >= 0x10000) {
      // U+1F600 leaves F600 here, which splits into D83D and DE00.
      c -= 0x10000;
      out += char16_t(0xD800 + (c >> 10));
      out += char16_t(0xDC00 + (c & 0x3FF));
    } else {
      out += char16_t(c);
    }
    i += len;
  }
  return out;
}

// The caller must pass a valid code point, as no range is checked. U+20AC takes three bytes, E2 82
// AC.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

std::string utf16ToFileSystemName(std::u16string_view name) {
  auto isHigh = [](char16_t c) { return c >= 0xD800 && c <= 0xDBFF; };
  auto isLow = [](char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; };
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    char32_t c = name[i];
    // Pairs are tested before escaped bytes, since a pair's low half may also lie in DC80 to DCFF:
    // D83D DC80 is U+1F480, not a stray byte 80.
    if (isHigh(name[i]) && i + 1 < name.size() && isLow(name[i + 1])) {
      c = 0x10000 + ((char32_t(name[i]) - 0xD800) << 10) + (char32_t(name[i + 1]) - 0xDC00);
      ++i;
    } else if (name[i] >= 0xDC80 && name[i] <= 0xDCFF) {
      // Written raw, because appendUtf8 would turn DC80 into a multi-byte sequence instead of the
      // single byte 80.
      out += char(name[i] - 0xDC00);
      continue;
    } else if (isHigh(name[i]) || isLow(name[i])) {
      c = 0xFFFD;
    }
    appendUtf8(out, c);
  }
  return out;
}

bool nameCanBeStored(std::u16string_view name) {
  // The explicit length 3 keeps the NUL in the set; without it the literal would end there.
  return name.find_first_of(std::u16string_view(u"\n\r\0", 3)) == std::u16string_view::npos;
}

BatchSplit splitBatchPath(std::string_view path) {
  if (!path.empty() && path.front() == '"') path.remove_prefix(1);
  const std::string_view beforeBar = path.substr(0, path.find('|'));
  const std::size_t cut = beforeBar.find_last_of("/\\");
  BatchSplit split;
  split.baseFolder = cut == std::string_view::npos ? "" : std::string(beforeBar.substr(0, cut + 1));
  const std::size_t last = path.find_last_of("/\\");
  std::string_view pattern = last == std::string_view::npos ? path : path.substr(last + 1);
  if (!pattern.empty() && pattern.front() == '"') pattern.remove_prefix(1);
  split.pattern = std::string(pattern.substr(0, pattern.find('"')));
  return split;
}

bool countFiles(const std::string& folder, bool recursive, const FileId& archive, Tally& tally,
                const volatile std::sig_atomic_t& stop) {
  struct Counter final : platform::WalkVisitor {
    Tally& tally;
    const FileId& archive;
    const volatile std::sig_atomic_t& stop;
    Counter(Tally& t, const FileId& a, const volatile std::sig_atomic_t& s) : tally(t), archive(a), stop(s) {}
    bool item(const platform::WalkItem& item) override {
      // Every item is one add, of a file or of a folder that fails and is told.
      ++tally.files;
      struct stat st {};
      // stat follows links, so a link to a regular file adds its target's size. An archive whose
      // identity is unknown matches no file, and nothing is then left out of the bytes.
      if (item.kind == platform::WalkItemKind::File && ::stat(std::string(item.path).c_str(), &st) == 0 &&
          S_ISREG(st.st_mode) && !(FileId{st.st_dev, st.st_ino, true} == archive))
        tally.bytes += std::uint64_t(st.st_size);
      return !stop;
    }
    bool keepGoing() override { return !stop; }
  } counter(tally, archive, stop);
  return platform::walkFolder(folder, recursive, counter);
}

namespace {

// Compared in two halves, so that the marker never lies in one piece in the self-extracting
// program that links this code: there it would stand in front of the real one and hide it.
bool isMarker(const std::uint8_t* block) {
  return std::memcmp(block, "LZMA", 4) == 0 && std::memcmp(block + 4, "SFX!", 4) == 0;
}

}  // namespace

std::optional<std::size_t> findSfxMarker(const std::uint8_t* bytes, std::size_t length) {
  // A tail shorter than eight bytes is never compared. A marker at 16 returns 24, while one at 12
  // is passed over.
  for (std::size_t at = 0; at + kSfxMarkerSize <= length; at += kSfxMarkerSize)
    if (isMarker(bytes + at)) return at + kSfxMarkerSize;
  return std::nullopt;
}

std::optional<std::size_t> findSfxMarker(int fd) {
  if (::lseek(fd, 0, SEEK_SET) != 0) return std::nullopt;
  std::vector<std::uint8_t> block(1 << 16);  // a multiple of 8, so blocks stay aligned
  std::size_t base = 0;
  while (true) {
    std::size_t filled = 0;
    // A read may return less than asked, so the block is filled before searching; otherwise base
    // could stop being a multiple of 8 and the marker would be missed.
    while (filled < block.size()) {
      const ssize_t n = ::read(fd, block.data() + filled, block.size() - filled);
      if (n < 0 && errno == EINTR) continue;
      // End of file and a read error both end the filling; what was gathered is still searched.
      if (n <= 0) break;
      filled += std::size_t(n);
    }
    // The hit is relative to this block: a marker 8 bytes into the second block gives 65536 + 16 =
    // 65552.
    if (const auto hit = findSfxMarker(block.data(), filled)) return base + *hit;
    if (filled < block.size()) return std::nullopt;
    base += filled;
  }
}

}  // namespace orvex::cli
