// make_named_archive: writes an archive with entries under exactly the names given, such as the
// backslash names of archives made on Windows, which no Linux file can give the orvex tool.
// Usage: make_named_archive ARCHIVE NAME...
//   Each NAME (UTF-8) becomes one entry whose content is "entry N\n", N counting from 1.
#include <cstdio>
#include <string>

#include "orvex.h"

namespace {

// UTF-8 to UTF-16 for well-formed input, which is all a test passes here.
std::u16string widen(const std::string& utf8) {
  std::u16string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    const std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < len && i + k < utf8.size(); ++k) c = (c << 6) | (utf8[i + k] & 0x3F);
    if (c >= 0x10000) {
      out += char16_t(0xD800 + ((c - 0x10000) >> 10));
      out += char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += char16_t(c);
    }
    i += len;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("Usage: make_named_archive ARCHIVE NAME...\n", stderr);
    return 2;
  }
  if (Orvex_DLL_Archive_Create(widen(argv[1]).c_str()) == 0) {
    std::fprintf(stderr, "make_named_archive: cannot create %s\n", argv[1]);
    return 1;
  }
  for (int i = 2; i < argc; ++i) {
    const std::string content = "entry " + std::to_string(i - 1) + "\n";
    const int32_t r = Orvex_DLL_Archive_CompressMem(content.data(), int32_t(content.size()), widen(argv[i]).c_str(), u"");
    if (r != 1 && r != 2) {
      std::fprintf(stderr, "make_named_archive: adding entry %d failed with %d\n", i - 1, r);
      return 1;
    }
  }
  return Orvex_DLL_Archive_Close() == 1 ? 0 : 1;
}
