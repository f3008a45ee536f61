// tools/common/name_quoting.cpp: printing names and paths without handing the terminal a control,
// and reading the printed form back.
#include "name_quoting.h"

#include <cstdint>

#include "library_rules.h"

namespace orvex::cli {
namespace {

bool isSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// Characters that move the cursor, start a terminal sequence, reorder the text around them or
// break a line: never printed raw.
bool mustEscape(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x2028 || c == 0x2029 ||
         isSurrogate(c);
}

bool isHex(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

unsigned hexValue(char32_t c) {
  return c <= '9' ? unsigned(c - '0') : (c >= 'a' ? unsigned(c - 'a' + 10) : unsigned(c - 'A' + 10));
}

// UTF-16 as code points; a lone surrogate stays one code point of its own value.
std::u32string codePoints(std::u16string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      out += char32_t(0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
      ++i;
    } else {
      out += char32_t(c);
    }
  }
  return out;
}

void appendUtf16(std::u16string& out, char32_t c) {
  if (c >= 0x10000) {
    c -= 0x10000;
    out += char16_t(0xD800 + (c >> 10));
    out += char16_t(0xDC00 + (c & 0x3FF));
  } else {
    out += char16_t(c);
  }
}

// UTF-8 bytes as code points; a byte that starts no valid sequence becomes U+DC00 + byte, by the
// library's rule for file-system names.
std::u32string decodeUtf8(std::string_view bytes) { return codePoints(fileSystemNameToUtf16(bytes)); }

// How many characters an escape at `text[at]` (a backslash) takes, 0 when it starts none.
std::size_t escapeLength(const std::u32string& text, std::size_t at) {
  if (at + 1 >= text.size()) return 0;
  switch (text[at + 1]) {
    case '\\': case 't': case 'n': case 'r': return 2;
    case 'x': return at + 3 < text.size() && isHex(text[at + 2]) && isHex(text[at + 3]) ? 4 : 0;
    case 'u':
      for (std::size_t k = 2; k < 6; ++k)
        if (at + k >= text.size() || !isHex(text[at + k])) return 0;
      return 6;
    default: return 0;
  }
}

std::string quote(const std::u32string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t c = text[i];
    if (c == '\\') {
      // Doubled only where the reader would otherwise take it for an escape: before a character
      // that is itself printed as an escape, or before text that reads as one.
      const bool next = i + 1 < text.size();
      out += next && (mustEscape(text[i + 1]) || escapeLength(text, i) != 0) ? "\\\\" : "\\";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (mustEscape(c) && c <= 0xFF) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else if (mustEscape(c)) {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 15];
    } else {
      appendUtf8(out, c);
    }
  }
  return out;
}

}  // namespace

std::string jsonString(std::u16string_view name) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char32_t c : codePoints(name)) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (mustEscape(c)) {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 15];
    } else {
      appendUtf8(out, c);
    }
  }
  return out + "\"";
}

std::string quoteName(std::u16string_view name) { return quote(codePoints(name)); }

std::string quotePath(std::string_view bytes) { return quote(decodeUtf8(bytes)); }

std::u16string unquoteName(std::string_view printed) {
  const std::u32string text = decodeUtf8(printed);
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = text[i] == '\\' ? escapeLength(text, i) : 0;
    if (length == 0) {
      appendUtf16(out, text[i++]);
      continue;
    }
    const char32_t kind = text[i + 1];
    char32_t c = kind == 't' ? '\t' : kind == 'n' ? '\n' : kind == 'r' ? '\r' : '\\';
    if (kind == 'x' || kind == 'u') {
      c = 0;
      for (std::size_t k = 2; k < length; ++k) c = (c << 4) | hexValue(text[i + k]);
    }
    out += char16_t(c);  // at most U+FFFF; a \u of a surrogate gives that lone unit back
    i += length;
  }
  return out;
}

}  // namespace orvex::cli
