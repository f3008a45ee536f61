// base/utf.h: UTF-16 and UTF-8, both ways, with the one rule that lets a file-system name that
// is not UTF-8 travel through UTF-16 and come back as the same bytes: a byte that starts no valid
// sequence becomes the lone low surrogate U+DC00 + byte, and turns back into that byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvex::utf {

inline constexpr char16_t kReplacement = 0xFFFD;
// A file-system name's byte that is not valid UTF-8 travels as U+DC00 + byte (0x80 to 0xFF).
inline constexpr char16_t kByteSurrogates = 0xDC00;

inline bool isHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
inline bool isLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

inline void appendUtf8(std::string& out, char32_t c) {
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

// The UTF-16 form of one code point (a surrogate pair above U+FFFF), appended to `out`.
inline void appendUtf16(std::u16string& out, char32_t c) {
  if (c >= 0x10000) {
    c -= 0x10000;
    out += char16_t(0xD800 + (c >> 10));
    out += char16_t(0xDC00 + (c & 0x3FF));
  } else {
    out += char16_t(c);
  }
}

// How utf16ToUtf8 treats what UTF-8 cannot say as it is.
enum class Utf8Form {
  Plain,   // a lone surrogate becomes U+FFFD
  Bytes,   // a lone low surrogate U+DC80 to U+DCFF is the byte 0x80 to 0xFF it stands for
  Native,  // as Bytes, and '\\' becomes '/' (a path for the file system)
};

// UTF-16 to UTF-8 in the given form; any lone surrogate it does not turn into a byte becomes
// U+FFFD.
inline std::string utf16ToUtf8(std::u16string_view text, Utf8Form form) {
  const bool bytes = form != Utf8Form::Plain;
  const bool native = form == Utf8Form::Native;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (isHigh(text[i]) && i + 1 < text.size() && isLow(text[i + 1])) {
      c = 0x10000 + ((char32_t(text[i]) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
      ++i;
    } else if (bytes && text[i] >= kByteSurrogates + 0x80 && text[i] <= kByteSurrogates + 0xFF) {
      out += char(text[i] - kByteSurrogates);
      continue;
    } else if (isHigh(text[i]) || isLow(text[i])) {
      c = kReplacement;
    } else if (native && c == u'\\') {
      c = u'/';
    }
    appendUtf8(out, c);
  }
  return out;
}

// UTF-8 to UTF-16; every byte that does not start a valid sequence becomes U+FFFD, or with
// `lossless` the lone low surrogate U+DC00 + byte, which utf16ToUtf8 turns back into the byte.
inline std::u16string utf8ToUtf16(std::string_view bytes, bool lossless) {
  std::u16string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char b = p[i];
    char32_t c;
    std::size_t len;
    if (b < 0x80) {
      c = b, len = 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
      c = b & 0x1F, len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      c = b & 0x0F, len = 3;
    } else if (b >= 0xF0 && b <= 0xF4) {
      c = b & 0x07, len = 4;
    } else {
      out += lossless ? char16_t(kByteSurrogates + b) : kReplacement, ++i;
      continue;
    }
    bool valid = i + len <= n;
    for (std::size_t k = 1; valid && k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) valid = false;
      else c = (c << 6) | (p[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not valid either.
    if (valid && ((len == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) || (len == 4 && (c < 0x10000 || c > 0x10FFFF))))
      valid = false;
    if (!valid) {
      out += lossless ? char16_t(kByteSurrogates + b) : kReplacement, ++i;
      continue;
    }
    appendUtf16(out, c);
    i += len;
  }
  return out;
}

}  // namespace orvex::utf
