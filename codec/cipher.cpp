// codec/cipher.cpp: RC4 with the password key rule (the first n + 1 bytes of the password as it
// lies in memory). Stored archives and packed buffers depend on this rule byte for byte.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "codec/codec.h"

namespace orvex::codec {

CipherKey CipherKey::fromPassword(const void* password, std::size_t characters) noexcept {
  CipherKey key;
  if (!password || characters == 0) return key;
  // n + 1 bytes: for a narrow password its n bytes and the terminator; for UTF-16 only about its
  // first half. RC4's key schedule never reads past byte 256.
  key.length_ = std::min<std::size_t>(characters + 1, key.bytes_.size());
  std::memcpy(key.bytes_.data(), password, key.length_);
  return key;
}

CipherKey CipherKey::fromPassword(const char* password) noexcept {
  return password ? fromPassword(password, std::char_traits<char>::length(password)) : CipherKey{};
}

CipherKey CipherKey::fromPassword(const char16_t* password) noexcept {
  return password ? fromPassword(password, std::char_traits<char16_t>::length(password)) : CipherKey{};
}

void applyCipher(MutableBytes data, const CipherKey& key) noexcept {
  if (key.empty() || data.empty()) return;
  const ByteView k = key.bytes();
  std::uint8_t s[256];
  for (int t = 0; t < 256; ++t) s[t] = static_cast<std::uint8_t>(t);
  std::uint8_t j = 0;
  for (std::size_t t = 0, kt = 0; t < 256; ++t) {
    j = static_cast<std::uint8_t>(j + s[t] + k[kt]);
    std::swap(s[t], s[j]);
    if (++kt == k.size()) kt = 0;
  }
  std::uint8_t i = 0;
  j = 0;
  for (std::uint8_t& byte : data) {
    i = static_cast<std::uint8_t>(i + 1);
    j = static_cast<std::uint8_t>(j + s[i]);
    std::swap(s[i], s[j]);
    byte ^= s[static_cast<std::uint8_t>(s[i] + s[j])];
  }
}

}  // namespace orvex::codec
