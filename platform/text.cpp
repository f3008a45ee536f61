// platform/text.cpp: UTF-16 paths to UTF-8, the ANSI code page (Windows-1252, or UTF-8 with
// ORVEX_ANSI_CODEPAGE=65001), the stored form of archive names, and locale-independent
// lower-casing.
#include <locale.h>
#include <wctype.h>

#include <optional>

#include "base/utf.h"
#include "platform/platform.h"

#ifndef ORVEX_ANSI_CODEPAGE
#define ORVEX_ANSI_CODEPAGE 1252
#endif

namespace orvex::platform {
namespace {

using utf::Utf8Form;
using utf::utf16ToUtf8;
using utf::utf8ToUtf16;
using utf::isHigh;
using utf::isLow;
constexpr char16_t kReplacement = utf::kReplacement;

#if ORVEX_ANSI_CODEPAGE != 65001
// Windows-1252 bytes 0x80 to 0x9F. The five bytes it leaves undefined map to the C1 controls of
// the same value, and back.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// The byte of `c` in Windows-1252, or nullopt when the code page lacks it (a surrogate too).
std::optional<char> cp1252Byte(char16_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return char(c);
  for (int i = 0; i < 32; ++i)
    if (kCp1252High[i] == c) return char(0x80 + i);
  return std::nullopt;
}
#endif

locale_t gLowerLocale = nullptr;

}  // namespace

std::string nativePath(std::u16string_view path) { return utf16ToUtf8(path, Utf8Form::Native); }

std::u16string fromNativeName(std::string_view name) { return utf8ToUtf16(name, true); }

std::string utf8Name(std::u16string_view name) { return utf16ToUtf8(name, Utf8Form::Bytes); }

std::string toAnsi(std::u16string_view text) {
#if ORVEX_ANSI_CODEPAGE == 65001
  return utf16ToUtf8(text, Utf8Form::Plain);
#else
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A surrogate pair is one character and becomes one '?'; so does a lone surrogate.
    if (isHigh(text[i]) && i + 1 < text.size() && isLow(text[i + 1])) ++i;
    out += cp1252Byte(text[i]).value_or('?');  // no best fit
  }
  return out;
#endif
}

std::u16string fromAnsi(std::string_view bytes) {
#if ORVEX_ANSI_CODEPAGE == 65001
  return utf8ToUtf16(bytes, false);
#else
  std::u16string out(bytes.size(), u'\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    out[i] = (b >= 0x80 && b < 0xA0) ? kCp1252High[b - 0x80] : char16_t(b);
  }
  return out;
#endif
}

StoredName toStoredName(std::u16string_view name) {
#if ORVEX_ANSI_CODEPAGE == 65001
  StoredName stored{utf16ToUtf8(name, Utf8Form::Bytes), false};
  for (const char b : stored.bytes)
    if (static_cast<unsigned char>(b) >= 0x80) stored.utf8 = true;
  return stored;
#else
  std::string bytes;
  bytes.reserve(name.size());
  for (const char16_t c : name) {
    const std::optional<char> b = cp1252Byte(c);
    if (!b) return {utf16ToUtf8(name, Utf8Form::Bytes), true};
    bytes += *b;
  }
  return {std::move(bytes), false};
#endif
}

std::u16string fromStoredName(std::string_view bytes, bool utf8) {
  return utf8 ? utf8ToUtf16(bytes, true) : fromAnsi(bytes);
}

char16_t lowerCase(char16_t c) noexcept {
  if (c < 0x80) return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
  if (isHigh(c) || isLow(c)) return c;
  const wint_t lower = gLowerLocale ? ::towlower_l(c, gLowerLocale) : ::towlower(c);
  return lower <= 0xFFFF ? char16_t(lower) : c;
}

void openLowerCaseLocale() noexcept {
  if (!gLowerLocale) gLowerLocale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
}

void closeLowerCaseLocale() noexcept {
  if (gLowerLocale) ::freelocale(gLowerLocale);
  gLowerLocale = nullptr;
}

}  // namespace orvex::platform
