// tools/common/unique_fd.h: a file descriptor that is closed when its owner goes out of scope, and
// a positioned read that goes on until it has every byte asked for.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace orvex::cli {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  // Closes the descriptor held (if any) and takes `fd`.
  void reset(int fd = -1) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Reads `size` bytes at `offset` of `fd`, again after a short read or an interruption; what it
// got, which is fewer at the end of the file or on an error.
inline std::size_t readFullyAt(int fd, void* buffer, std::size_t size, std::int64_t offset) noexcept {
  std::size_t done = 0;
  while (done < size && offset >= 0) {
    const ssize_t n = ::pread(fd, static_cast<char*>(buffer) + done, size - done, offset + std::int64_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += std::size_t(n);
  }
  return done;
}

}  // namespace orvex::cli
