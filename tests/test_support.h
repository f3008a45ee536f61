// tests/test_support.h: sample data and small helpers shared by the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvex::test {

using Bytes = std::vector<std::uint8_t>;

// Text-like bytes that LZMA shrinks well; the same for the same arguments.
Bytes sampleText(std::size_t size, std::uint32_t seed = 1);
// Bytes that LZMA cannot shrink.
Bytes randomBytes(std::size_t size, std::uint32_t seed = 1);
// "5D 00 00 00 01"
std::string hex(const std::uint8_t* data, std::size_t size);

// Caps this process's address space at what it maps now plus `headroom` bytes, so that an
// allocation sized from a forged header fails instead of succeeding; false when it cannot.
// Meant for a forked child.
bool capAddressSpace(std::size_t headroom);

}  // namespace orvex::test
