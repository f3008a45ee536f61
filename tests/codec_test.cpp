// tests/codec_test.cpp: the codec's internals: RC4 against published vectors, the key rule of
// each character width, CRC-32.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "codec/codec.h"
#include "test_support.h"

using namespace orvex;
using orvex::test::Bytes;

namespace {

Bytes bytesOf(const char* s) { return Bytes(s, s + std::strlen(s)); }

// A plain RC4 over a raw key, the reference for the key rule.
Bytes rc4(const Bytes& key, Bytes data) {
  std::uint8_t s[256];
  for (int t = 0; t < 256; ++t) s[t] = std::uint8_t(t);
  for (int t = 0, j = 0; t < 256; ++t) {
    j = (j + s[t] + key[t % key.size()]) & 255;
    std::swap(s[t], s[j]);
  }
  for (std::size_t p = 0, i = 0, j = 0; p < data.size(); ++p) {
    i = (i + 1) & 255;
    j = (j + s[i]) & 255;
    std::swap(s[i], s[j]);
    data[p] ^= s[(s[i] + s[j]) & 255];
  }
  return data;
}

// A cipher key made straight from raw key bytes, as a narrow password of n bytes gives n + 1.
Bytes scrambleNarrow(const char* password, Bytes data) {
  codec::applyCipher(data, codec::CipherKey::fromPassword(password));
  return data;
}
Bytes scrambleWide(const char16_t* password, Bytes data) {
  codec::applyCipher(data, codec::CipherKey::fromPassword(password));
  return data;
}

}  // namespace

TEST(Rc4, MatchesPublishedVectors) {
  // The classic vectors: key, plaintext, ciphertext.
  struct Vector { const char* key; const char* plain; const char* cipher; };
  const Vector vectors[] = {
      {"Key", "Plaintext", "BB F3 16 E8 D9 40 AF 0A D3"},
      {"Wiki", "pedia", "10 21 BF 04 20"},
      {"Secret", "Attack at dawn", "45 A0 1F 64 5F C3 5B 38 35 52 54 4B 9B F5"},
  };
  for (const auto& v : vectors) {
    const Bytes out = rc4(bytesOf(v.key), bytesOf(v.plain));
    EXPECT_EQ(test::hex(out.data(), out.size()), v.cipher) << v.key;
  }
  // RFC 6229, 40-bit key 0102030405, keystream bytes 0 to 15.
  const Bytes stream = rc4({1, 2, 3, 4, 5}, Bytes(16, 0));
  EXPECT_EQ(test::hex(stream.data(), stream.size()), "B2 39 63 05 F0 3D C0 27 CC C3 52 4A 0A 11 18 A8");
}

TEST(Rc4, CipherIsStandardRc4OverTheKeyRule) {
  const Bytes data = test::sampleText(1000);
  // Narrow: the n bytes and a zero byte.
  EXPECT_EQ(scrambleNarrow("Secret", data), rc4({'S', 'e', 'c', 'r', 'e', 't', 0}, data));
  // Wide: the first n + 1 bytes of the UTF-16 form, low byte first.
  EXPECT_EQ(scrambleWide(u"abc", data), rc4({'a', 0, 'b', 0}, data));
  EXPECT_EQ(scrambleWide(u"abcd", data), rc4({'a', 0, 'b', 0, 'c'}, data));
  EXPECT_EQ(scrambleWide(u"\u20ACx", data), rc4({0xAC, 0x20, 'x'}, data));
  // One character: two bytes in both widths.
  EXPECT_EQ(scrambleWide(u"Z", data), rc4({'Z', 0}, data));
  EXPECT_EQ(scrambleNarrow("Z", data), rc4({'Z', 0}, data));
}

TEST(Rc4, KeyRuleConsequences) {
  const Bytes data = test::sampleText(300);
  // Wide builds: the third of three characters is outside the key.
  EXPECT_EQ(scrambleWide(u"abX", data), scrambleWide(u"abY", data));
  EXPECT_NE(scrambleWide(u"aXc", data), scrambleWide(u"aYc", data));
  // Two or more ASCII characters: narrow and wide keys differ.
  EXPECT_NE(scrambleNarrow("ab", data), scrambleWide(u"ab", data));
  // 300 narrow characters: only the first 256 key bytes count.
  std::string a(300, 'k'), b(300, 'k');
  b[280] = 'z';
  EXPECT_EQ(scrambleNarrow(a.c_str(), data), scrambleNarrow(b.c_str(), data));
  b[200] = 'z';
  EXPECT_NE(scrambleNarrow(a.c_str(), data), scrambleNarrow(b.c_str(), data));
}

TEST(Rc4, IsItsOwnInverseAndIgnoresEmptyInput) {
  const Bytes data = test::randomBytes(777);
  EXPECT_EQ(scrambleWide(u"pw", scrambleWide(u"pw", data)), data);
  EXPECT_NE(scrambleWide(u"pw", data), data);
  Bytes none;
  codec::applyCipher(none, codec::CipherKey::fromPassword(u"pw"));
  EXPECT_TRUE(none.empty());
  // A null or empty password gives no key at all: no cipher step.
  EXPECT_TRUE(codec::CipherKey::fromPassword(static_cast<const char16_t*>(nullptr)).empty());
  EXPECT_TRUE(codec::CipherKey::fromPassword(u"").empty());
  EXPECT_EQ(scrambleNarrow("", data), data);
}

TEST(Crc32, StandardCheckValues) {
  EXPECT_EQ(codec::crc32(bytesOf("123456789")), 0xCBF43926u);
  EXPECT_EQ(codec::crc32({}), 0u);
  EXPECT_EQ(codec::crc32(bytesOf("The quick brown fox jumps over the lazy dog")), 0x414FA339u);
}

TEST(PackedBuffer, UnpackReportsEachFailure) {
  const Bytes text = test::sampleText(4096);
  auto packed = codec::pack(text, codec::kOptionsAtLoad, {});
  ASSERT_TRUE(packed.ok());
  const codec::ByteView whole(packed->data(), packed->size());
  EXPECT_EQ(codec::unpack(whole.first(whole.size() - 3), {}).status(), Status::InputEnds);
  Bytes trailing(whole.begin(), whole.end());
  trailing.push_back(0);
  EXPECT_EQ(codec::unpack(trailing, {}).status(), Status::TrailingBytes);
  Bytes unsupported(whole.begin(), whole.end());
  unsupported[8] = 225;
  EXPECT_EQ(codec::unpack(unsupported, {}).status(), Status::Unsupported);
  Bytes zeroSize(whole.begin(), whole.end());
  std::memset(zeroSize.data() + 4, 0, 4);
  EXPECT_EQ(codec::unpack(zeroSize, {}).status(), Status::NoMemory);
  auto restored = codec::unpack(whole, {});
  ASSERT_TRUE(restored.ok());
  EXPECT_EQ(Bytes(restored->data(), restored->data() + restored->size()), text);
}
