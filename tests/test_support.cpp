// tests/test_support.cpp: sample data and small helpers shared by the tests.
#include "test_support.h"

#include <cstdio>

namespace orvex::test {
namespace {

struct Xorshift {
  std::uint32_t state;
  std::uint32_t next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
};

}  // namespace

Bytes sampleText(std::size_t size, std::uint32_t seed) {
  static const char* words[] = {"archive ", "record ", "stream ", "the ", "of ", "payload ", "header\n",
                                "name ", "offset ", "LZMA ", "dictionary ", "a ", "and ", "chain.\n"};
  Xorshift rng{seed * 2654435761u + 1};
  Bytes out;
  out.reserve(size);
  while (out.size() < size) {
    const char* w = words[rng.next() % (sizeof words / sizeof *words)];
    for (const char* p = w; *p && out.size() < size; ++p) out.push_back(static_cast<std::uint8_t>(*p));
  }
  return out;
}

Bytes randomBytes(std::size_t size, std::uint32_t seed) {
  Xorshift rng{seed * 2246822519u + 7};
  Bytes out(size);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng.next() >> 24);
  return out;
}

std::string hex(const std::uint8_t* data, std::size_t size) {
  std::string s;
  char buf[4];
  for (std::size_t i = 0; i < size; ++i) {
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", data[i]);
    s += buf;
  }
  return s;
}

}  // namespace orvex::test
