// tests/test_support.cpp: sample data and small helpers shared by the tests.
#include "test_support.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

namespace orvex::test {
namespace {

// Makes the tests' repeatable data: a small 32-bit generator, seeded from the caller's number,
// picks words for text or supplies raw bytes, so equal arguments give equal output. The other
// helpers stand apart, printing bytes as hex and capping the process's memory.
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
  // A zero state would stay zero through the shifts and XORs; adding 1 keeps seed 0 usable. The
  // product wraps modulo 2^32.
  Xorshift rng{seed * 2654435761u + 1};
  Bytes out;
  out.reserve(size);
  while (out.size() < size) {
    const char* w = words[rng.next() % (sizeof words / sizeof *words)];
    // The size check cuts the last word short, so the result has exactly `size` bytes.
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

bool capAddressSpace(std::size_t headroom) {
  std::size_t mapped = 0;
  if (std::FILE* status = std::fopen("/proc/self/statm", "r")) {
    unsigned long pages = 0;
    if (std::fscanf(status, "%lu", &pages) == 1) mapped = pages * std::size_t(::sysconf(_SC_PAGESIZE));
    std::fclose(status);
  }
  // The hard limit drops too, so an unprivileged process cannot raise it again.
  const rlimit limit{mapped + headroom, mapped + headroom};
  return mapped != 0 && ::setrlimit(RLIMIT_AS, &limit) == 0;
}

}  // namespace orvex::test
