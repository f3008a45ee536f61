// tools/common/name_quoting.cpp: printing names and paths without handing the terminal a control,
// and reading the printed form back.
#include "name_quoting.h"

#include <cstdint>
#include <cstdio>

#include "base/utf.h"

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

// The code point at text[i] and how many units it takes; a lone surrogate is one code point of
// its own value.
char32_t codePointAt(std::u16string_view text, std::size_t i, std::size_t& units) {
  const char16_t c = text[i];
  if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
    units = 2;
    return char32_t(0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
  }
  units = 1;
  return char32_t(c);
}

// UTF-16 as code points; a lone surrogate stays one code point of its own value.
std::u32string codePoints(std::u16string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t units = 1;
  for (std::size_t i = 0; i < text.size(); i += units) out += codePointAt(text, i, units);
  return out;
}

// UTF-8 bytes as code points; a byte that starts no valid sequence becomes U+DC00 + byte, by the
// library's rule for file-system names.
std::u32string decodeUtf8(std::string_view bytes) { return codePoints(utf::utf8ToUtf16(bytes, true)); }

// How many characters an escape at `text[at]` (a backslash) takes, 0 when it starts none. Every
// character an escape holds is ASCII, so this reads code points and UTF-16 units alike.
template <class Text>
std::size_t escapeLength(const Text& text, std::size_t at) {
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

// Where a quoted form goes: appended to `out`, and with a `file`, written out in pieces of a few
// KiB as it grows, so that a long name never needs a copy of its own in any form.
class Output {
 public:
  Output(std::string& out, std::FILE* file) : out_(out), file_(file) {}
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output() { flush(); }

  void add(char c) { out_ += c; }
  void add(const char* text) { out_ += text; }
  void hex(char32_t c, int digits) {
    static const char kHex[] = "0123456789abcdef";
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out_ += kHex[(c >> shift) & 15];
  }
  void utf8(char32_t c) { utf::appendUtf8(out_, c); }
  // Called after each character: passes what has gathered to the file.
  void step() {
    if (file_ && out_.size() >= kPiece) flush();
  }

 private:
  static constexpr std::size_t kPiece = 4096;
  void flush() {
    if (!file_ || out_.empty()) return;
    std::fwrite(out_.data(), 1, out_.size(), file_);
    out_.clear();
  }
  std::string& out_;
  std::FILE* file_;
};

// The rule of quoteName, one character at a time, straight from the UTF-16 name.
void quoteInto(std::u16string_view text, Output& out) {
  std::size_t units = 1;
  for (std::size_t i = 0; i < text.size(); i += units, out.step()) {
    const char32_t c = codePointAt(text, i, units);
    if (c == '\\') {
      // Doubled only where the reader would otherwise take it for an escape: before a character
      // that is itself printed as an escape, or before text that reads as one.
      std::size_t nextUnits = 0;
      const bool next = i + 1 < text.size();
      out.add(next && (mustEscape(codePointAt(text, i + 1, nextUnits)) || escapeLength(text, i) != 0) ? "\\\\"
                                                                                                     : "\\");
    } else if (c == '\t') {
      out.add("\\t");
    } else if (c == '\n') {
      out.add("\\n");
    } else if (c == '\r') {
      out.add("\\r");
    } else if (mustEscape(c) && c <= 0xFF) {
      out.add("\\x");
      out.hex(c, 2);
    } else if (mustEscape(c)) {
      out.add("\\u");
      out.hex(c, 4);
    } else {
      out.utf8(c);
    }
  }
}

void jsonInto(std::u16string_view text, Output& out) {
  out.add('"');
  std::size_t units = 1;
  for (std::size_t i = 0; i < text.size(); i += units, out.step()) {
    const char32_t c = codePointAt(text, i, units);
    if (c == '"' || c == '\\') {
      out.add('\\');
      out.add(char(c));
    } else if (c == '\n') {
      out.add("\\n");
    } else if (c == '\t') {
      out.add("\\t");
    } else if (mustEscape(c)) {
      out.add("\\u");
      out.hex(c, 4);
    } else {
      out.utf8(c);
    }
  }
  out.add('"');
}

}  // namespace

void writeJsonString(std::FILE* file, std::u16string_view name) {
  std::string piece;
  Output output(piece, file);
  jsonInto(name, output);
}

std::string quoteName(std::u16string_view name) {
  std::string out;
  out.reserve(name.size());
  Output output(out, nullptr);
  quoteInto(name, output);
  return out;
}

void writeQuotedName(std::FILE* file, std::u16string_view name) {
  std::string piece;
  Output output(piece, file);
  quoteInto(name, output);
}

std::string quotePath(std::string_view bytes) { return quoteName(utf::utf8ToUtf16(bytes, true)); }

std::u16string unquoteName(std::string_view printed) {
  const std::u32string text = decodeUtf8(printed);
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = text[i] == '\\' ? escapeLength(text, i) : 0;
    if (length == 0) {
      utf::appendUtf16(out, text[i++]);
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
