// tests/guarded_image.h: an archive image in front of a page that cannot be read, in memory that
// cannot be written, so that a read past the image or a write into it faults.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "orvex.h"
#include "test_support.h"

namespace orvex::test {

inline const std::size_t kPage = std::size_t(::sysconf(_SC_PAGESIZE));

// A read-only copy of an image whose last byte lies right before an unreadable page.
class GuardedImage {
 public:
  explicit GuardedImage(const Bytes& bytes) : size_(bytes.size()) {
    const std::size_t pages = std::max<std::size_t>(1, (bytes.size() + kPage - 1) / kPage);
    length_ = (pages + 1) * kPage;
    void* region = ::mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED) throw std::runtime_error("mmap failed");
    region_ = static_cast<std::uint8_t*>(region);
    data_ = region_ + pages * kPage - bytes.size();
    if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
    ::mprotect(region_, pages * kPage, PROT_READ);
    ::mprotect(region_ + pages * kPage, kPage, PROT_NONE);
  }
  GuardedImage(const GuardedImage&) = delete;
  GuardedImage& operator=(const GuardedImage&) = delete;
  ~GuardedImage() { ::munmap(region_, length_); }

  const std::uint8_t* data() const { return data_; }
  std::int32_t size() const { return std::int32_t(size_); }
  Bytes bytes() const { return Bytes(data_, data_ + size_); }
  intptr_t read() const { return Orvex_DLL_MemArchive_Read(data_, size()); }
  intptr_t address() const { return reinterpret_cast<intptr_t>(data_); }

 private:
  std::uint8_t* region_ = nullptr;
  std::uint8_t* data_ = nullptr;
  std::size_t size_;
  std::size_t length_ = 0;
};

}  // namespace orvex::test
