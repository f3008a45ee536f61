// tests/buffer_exports_test.cpp: the buffer exports as a host sees them. Built once per library
// (ORVEX_NARROW for libOrvex.so), since the three export the same names.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "orvex.h"
#include "test_support.h"

using orvex::test::Bytes;

#ifdef ORVEX_NARROW
// Gives a password literal the character type the library under test takes: PW("secret") stays
// "secret" for the narrow build and becomes u"secret" for the others, so the tests below are
// written once.
#define PW(s) s
#else
#define PW(s) u##s
#endif

namespace {

// A buffer result of the library, given back at the end of the scope.
struct Block {
  // Either an address or a result code: above 0 it points to the library's buffer, while 0 and
  // negative values are failures that own nothing.
  intptr_t result;
  int32_t size;
  // Runs for failed results too, so it relies on the free call ignoring null and negative codes,
  // which the last test of this file checks.
  ~Block() { Orvex_DLL_FreeBuffer(reinterpret_cast<void*>(result)); }
  bool ok() const { return result > 0; }
  const std::uint8_t* bytes() const { return reinterpret_cast<const std::uint8_t*>(result); }
  // The vector owns its bytes and outlives the library's buffer; a failure gives an empty one,
  // which can't compare equal to real text.
  Bytes copy() const { return ok() ? Bytes(bytes(), bytes() + size) : Bytes{}; }
  // Bytes 8 to 12 of the header: the LZMA properties byte, then the dictionary size in
  // little-endian order. Reads through the result without checking it, so the call must have
  // succeeded.
  std::string props() const { return orvex::test::hex(bytes() + 8, 5); }
};

Block pack(const Bytes& data, const ORVEX_CHAR* password = nullptr) {
  // The size goes in as the input length and comes back as the output length; on failure it keeps
  // the input length.
  Block b{0, static_cast<int32_t>(data.size())};
  b.result = Orvex_DLL_Compress(data.data(), &b.size, password);
  return b;
}

Block unpack(const Bytes& packed, const ORVEX_CHAR* password = nullptr, int32_t length = -1) {
  // A negative length means the whole vector; any other value is passed as it is, so a test can
  // present a block cut short without copying it.
  Block b{0, length < 0 ? static_cast<int32_t>(packed.size()) : length};
  b.result = Orvex_DLL_UnCompress(packed.data(), &b.size, password);
  return b;
}

class BufferExports : public ::testing::Test {
 protected:
  // The options are process-wide, so they are put back to the load values before and after each
  // test; otherwise one test's options would reach the next.
  void SetUp() override { Orvex_DLL_SetOptions(-1, 0, -1, -1, -1, -1, -1); }
  void TearDown() override { Orvex_DLL_SetOptions(-1, 0, -1, -1, -1, -1, -1); }
  const Bytes text = orvex::test::sampleText(100000);
};

}  // namespace

TEST_F(BufferExports, RoundTripAndLayout) {
  Block packed = pack(text);
  ASSERT_TRUE(packed.ok()) << packed.result;
  // The header takes 13 bytes: 4 of magic, 4 of original size and 5 of LZMA properties.
  ASSERT_GT(packed.size, 13);
  ASSERT_LT(packed.size, static_cast<int32_t>(text.size()));
  EXPECT_EQ(std::memcmp(packed.bytes(), "ORVX", 4), 0);
  int32_t original;
  std::memcpy(&original, packed.bytes() + 4, 4);
  EXPECT_EQ(original, static_cast<int32_t>(text.size()));
  // Level 5 at load: lc 3, lp 0, pb 2, 16 MB dictionary.
  EXPECT_EQ(packed.props(), "5D 00 00 00 01");
  // The block is input length + 13 long and zero behind the packed bytes.
  EXPECT_EQ(packed.bytes()[text.size() + 12], 0);

  Block restored = unpack(packed.copy());
  ASSERT_TRUE(restored.ok()) << restored.result;
  EXPECT_EQ(restored.copy(), text);
}

TEST_F(BufferExports, OptionsReachTheEncoder) {
  Orvex_DLL_SetOptions(3, 0, -1, -1, -1, -1, -1);  // level 3: 1 MB dictionary by default
  // 00 00 10 00 read little-endian is 0x00100000, or 1 MB; 0x5D is 93 = (2 * 5 + 0) * 9 + 3.
  EXPECT_EQ(pack(text).props(), "5D 00 00 10 00");
  Orvex_DLL_SetOptions(-1, 65536, 0, 1, 3, 64, 1);  // (3 * 5 + 1) * 9 + 0 = 144
  EXPECT_EQ(pack(text).props(), "90 00 00 01 00");
  Orvex_DLL_SetOptions(9, 0, -1, -1, -1, -1, 2);  // level 9: 64 MB; two threads accepted
  Block nine = pack(text);
  EXPECT_EQ(nine.props(), "5D 00 00 00 04");
  EXPECT_EQ(unpack(nine.copy()).copy(), text);

  // Any negative level is level 5; fb changes the stream.
  Orvex_DLL_SetOptions(-7, 0, -1, -1, -1, -1, -1);
  const Bytes minusSeven = pack(text).copy();
  Orvex_DLL_SetOptions(-1, 0, -1, -1, -1, -1, -1);
  EXPECT_EQ(pack(text).copy(), minusSeven);
  // The five properties bytes don't record fb, so only comparing the whole output shows that it
  // reached the encoder.
  Orvex_DLL_SetOptions(-1, 0, -1, -1, -1, 273, -1);
  EXPECT_NE(pack(text).copy(), minusSeven);
}

TEST_F(BufferExports, RefusedOptionsGiveMinusThreeAndSizeUnchanged) {
  struct Case { int32_t dict, lc, lp, pb; } cases[] = {
      {0, 9, -1, -1}, {0, -1, 5, -1}, {0, -1, -1, 5}, {-1, -1, -1, -1}, {(1 << 30) + 1, -1, -1, -1}};
  for (const auto& c : cases) {
    // Setting a value out of range still returns 0; the refusal only shows in the next compress
    // call.
    EXPECT_EQ(Orvex_DLL_SetOptions(-1, c.dict, c.lc, c.lp, c.pb, -1, -1), 0);
    Block b = pack(text);
    EXPECT_EQ(b.result, -3) << c.dict << " " << c.lc << " " << c.lp << " " << c.pb;
    EXPECT_EQ(b.size, static_cast<int32_t>(text.size()));
  }
}

TEST_F(BufferExports, CompressResultCodes) {
  // Nothing LZMA can shrink: empty, tiny and random input.
  for (std::size_t n : {0u, 1u, 4u, 5000u}) {
    const Bytes data = orvex::test::randomBytes(n);
    // An empty vector may give a null data pointer, and null input has its own result, 0; a real
    // address keeps the empty case on the path to -2.
    const std::uint8_t dummy = 0;
    int32_t size = static_cast<int32_t>(n);
    const intptr_t r = Orvex_DLL_Compress(n ? data.data() : &dummy, &size, nullptr);
    EXPECT_EQ(r, -2) << n;
    EXPECT_EQ(size, static_cast<int32_t>(n));
  }
  int32_t size = 10;
  EXPECT_EQ(Orvex_DLL_Compress(nullptr, &size, nullptr), 0);
  EXPECT_EQ(size, 10);
  EXPECT_EQ(Orvex_DLL_Compress(text.data(), nullptr, nullptr), 0);
  size = -1;
  EXPECT_EQ(Orvex_DLL_Compress(text.data(), &size, nullptr), -1);
  // L + 13 would overflow int32: refused before the input is touched.
  size = INT32_MAX;
  // The text holds only 100000 bytes, so reading the claimed length would run far past its end.
  EXPECT_EQ(Orvex_DLL_Compress(text.data(), &size, nullptr), -1);
  EXPECT_EQ(size, INT32_MAX);
}

TEST_F(BufferExports, UncompressResultCodes) {
  const Bytes packed = pack(text).copy();
  ASSERT_FALSE(packed.empty());

  struct Case {
    const char* what;
    Bytes bytes;
    int32_t length;
    intptr_t expected;
  };
  Bytes trailing = packed;
  trailing.push_back(0x55);
  Bytes badMagic = packed;
  // Turns "ORVX" into "ORVY": one differing byte is enough for the block not to be recognised.
  badMagic[3] = 'Y';
  Bytes zeroSize = packed;
  std::memset(zeroSize.data() + 4, 0, 4);
  Bytes negativeSize = packed;
  std::memset(negativeSize.data() + 4, 0xFF, 4);
  Bytes smallSize = packed;  // the header claims fewer bytes than the stream holds
  smallSize[4] = 10, smallSize[5] = smallSize[6] = smallSize[7] = 0;
  Bytes badProps = packed;
  // The largest valid properties byte is (4 * 5 + 4) * 9 + 8 = 224, so 225 is the first one out of
  // range.
  badProps[8] = 225;
  Bytes corrupt = packed;
  for (std::size_t i = 20; i < 60; ++i) corrupt[i] ^= 0xA5;
  // The 13-byte header and 4 stream bytes, one fewer than the 5 an LZMA range decoder needs to
  // start.
  Bytes fewStreamBytes(packed.begin(), packed.begin() + 13 + 4);
  const Case cases[] = {
      {"trailing byte", trailing, -1, -4},
      {"cut short", packed, static_cast<int32_t>(packed.size()) - 10, -2},
      {"stream of 4 bytes", fewStreamBytes, -1, -2},
      {"header only", Bytes(packed.begin(), packed.begin() + 13), -1, -2},
      {"wrong magic", badMagic, -1, 0},
      {"original size 0", zeroSize, -1, -1},
      {"negative original size", negativeSize, -1, -1},
      {"original size too small", smallSize, -1, -4},
      {"properties byte 225", badProps, -1, -3},
  };
  for (const auto& c : cases) {
    const Bytes before = c.bytes;
    Block b = unpack(c.bytes, nullptr, c.length);
    EXPECT_EQ(b.result, c.expected) << c.what;
    EXPECT_EQ(c.bytes, before) << c.what << ": the caller's block changed";
  }
  // A corrupt stream fails without crashing; which code depends on where decoding trips.
  EXPECT_LE(unpack(corrupt).result, 0);

  // Shorter than a header, null pointers: 0 and size unchanged.
  int32_t size = 12;
  // The block itself is good, so the claimed length alone, one byte short of a header, decides the
  // result.
  EXPECT_EQ(Orvex_DLL_UnCompress(packed.data(), &size, nullptr), 0);
  EXPECT_EQ(size, 12);
  size = static_cast<int32_t>(badMagic.size());
  EXPECT_EQ(Orvex_DLL_UnCompress(badMagic.data(), &size, nullptr), 0);
  EXPECT_EQ(size, static_cast<int32_t>(badMagic.size()));
  EXPECT_EQ(Orvex_DLL_UnCompress(nullptr, &size, nullptr), 0);
  EXPECT_EQ(Orvex_DLL_UnCompress(packed.data(), nullptr, nullptr), 0);
}

TEST_F(BufferExports, PasswordScramblesOnlyTheStream) {
  Block plain = pack(text);
  Block nullPw = pack(text, nullptr);
  Block emptyPw = pack(text, PW(""));
  EXPECT_EQ(plain.copy(), emptyPw.copy());
  EXPECT_EQ(nullPw.copy(), emptyPw.copy());

  Block secret = pack(text, PW("secret"));
  ASSERT_TRUE(secret.ok());
  // Equal sizes are required here because the comparison of the streams below reads plain.size -
  // 13 bytes from both blocks.
  ASSERT_EQ(secret.size, plain.size);
  // The header stays unscrambled, so the magic, original size and properties read the same with or
  // without a password.
  EXPECT_EQ(std::memcmp(secret.bytes(), plain.bytes(), 13), 0);
  EXPECT_NE(std::memcmp(secret.bytes() + 13, plain.bytes() + 13, plain.size - 13), 0);

  const Bytes packed = secret.copy();
  const Bytes before = packed;
  EXPECT_EQ(unpack(packed, PW("secret")).copy(), text);
  // Would fail if the first call had unscrambled the caller's bytes in place.
  EXPECT_EQ(unpack(packed, PW("secret")).copy(), text);  // twice: same result
  EXPECT_LE(unpack(packed).result, 0);
  EXPECT_LE(unpack(packed, PW("wrong!")).result, 0);
  EXPECT_EQ(packed, before);
}

TEST_F(BufferExports, FreeBufferIgnoresNullAndCodes) {
  EXPECT_EQ(Orvex_DLL_FreeBuffer(nullptr), 0);
  EXPECT_EQ(Orvex_DLL_FreeBuffer(reinterpret_cast<void*>(intptr_t{-2})), 0);
  // Accepts values far out of range without complaint; TearDown then restores the load values.
  EXPECT_EQ(Orvex_DLL_SetOptions(100, -5, 100, 100, 100, 100, 100), 0);
}
