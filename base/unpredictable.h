// base/unpredictable.h: 64 bits that an attacker cannot guess, for the names of temporary files,
// and their 16 hexadecimal digits.
#pragma once

#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

namespace orvex::base {

// 64 bits from getrandom; without a random source (a kernel without getrandom), the clock and
// the process. Such a value can be guessed, but a file created with O_EXCL under a name made
// from it still keeps anything planted there from being used.
inline std::uint64_t unpredictableBits() noexcept {
  std::uint64_t value = 0;
  std::size_t got = 0;
  while (got < sizeof value) {
    const ssize_t n = ::getrandom(reinterpret_cast<std::uint8_t*>(&value) + got, sizeof value - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += std::size_t(n);
  }
  if (got < sizeof value) {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    value ^= std::uint64_t(now.tv_nsec) * 0x9E3779B97F4A7C15u ^ std::uint64_t(now.tv_sec) << 20 ^ std::uint64_t(::getpid());
  }
  return value;
}

// The 16 upper-case hexadecimal digits of `value`, appended to `out`.
inline void appendHex16(std::string& out, std::uint64_t value) {
  for (int shift = 60; shift >= 0; shift -= 4) out += "0123456789ABCDEF"[(value >> shift) & 15];
}

}  // namespace orvex::base
