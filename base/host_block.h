// base/host_block.h: a zero-filled heap block that can be handed to the host, which gives it
// back with Orvex_DLL_FreeBuffer (calloc and free, as the interface promises).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace orvex {

class HostBlock {
 public:
  HostBlock() = default;
  // A zero-filled block of `size` bytes; empty() when it cannot be had or size is 0.
  static HostBlock allocate(std::size_t size) noexcept {
    HostBlock block;
    if (size == 0) return block;
    block.data_ = static_cast<std::uint8_t*>(std::calloc(size, 1));
    if (block.data_) block.size_ = size;
    return block;
  }
  HostBlock(HostBlock&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)), used_(other.used_) {}
  HostBlock& operator=(HostBlock&& other) noexcept {
    if (this != &other) {
      std::free(data_);
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      used_ = other.used_;
    }
    return *this;
  }
  HostBlock(const HostBlock&) = delete;
  HostBlock& operator=(const HostBlock&) = delete;
  ~HostBlock() { std::free(data_); }

  bool empty() const noexcept { return data_ == nullptr; }
  std::uint8_t* data() noexcept { return data_; }
  const std::uint8_t* data() const noexcept { return data_; }
  // The allocated length.
  std::size_t capacity() const noexcept { return size_; }
  // The meaningful length (a packed buffer uses only the front of its block).
  std::size_t size() const noexcept { return used_; }
  void setSize(std::size_t used) noexcept { used_ = used; }

  // Gives up ownership; the caller frees the block with std::free.
  std::uint8_t* release() noexcept {
    size_ = 0;
    return std::exchange(data_, nullptr);
  }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t used_ = 0;
};

}  // namespace orvex
