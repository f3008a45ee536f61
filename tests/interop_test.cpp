// tests/interop_test.cpp: packed buffers checked against liblzma, an LZMA implementation that no
// one here wrote. The 5 property bytes, the original size as 8 little-endian bytes and the
// stream form a valid .lzma file; a raw stream that liblzma writes with a known size and no
// end marker is restored by Orvex_DLL_UnCompress; and a damaged stream is refused where
// liblzma's strict decode refuses it.
#include <gtest/gtest.h>
#include <lzma.h>

#include <cstring>

#include "liblzma_oracle.h"
#include "orvex.h"
#include "test_support.h"

using orvex::test::Bytes;

namespace {

Bytes decodeAlone(const Bytes& file) {
  lzma_stream strm = LZMA_STREAM_INIT;
  if (lzma_alone_decoder(&strm, UINT64_MAX) != LZMA_OK) return {};
  Bytes out(1 << 20);
  Bytes result;
  strm.next_in = file.data();
  strm.avail_in = file.size();
  lzma_ret ret;
  do {
    strm.next_out = out.data();
    strm.avail_out = out.size();
    ret = lzma_code(&strm, LZMA_FINISH);
    result.insert(result.end(), out.data(), out.data() + (out.size() - strm.avail_out));
  } while (ret == LZMA_OK);
  lzma_end(&strm);
  return ret == LZMA_STREAM_END ? result : Bytes{};
}

std::uint32_t originalSizeOf(const Bytes& packed) {
  return static_cast<std::uint32_t>(packed[4] | packed[5] << 8 | packed[6] << 16 | packed[7] << 24);
}

void setOriginalSize(Bytes& packed, std::uint32_t size) {
  for (int i = 0; i < 4; ++i) packed[4 + i] = static_cast<std::uint8_t>(size >> (8 * i));
}

// A packed buffer around `text` as liblzma encodes it raw at preset 6, with an end marker when
// `marker` is set; its header gives the text's length.
Bytes packedByLiblzma(const Bytes& text, bool marker) {
  lzma_options_lzma options;
  if (lzma_lzma_preset(&options, 6)) return {};
  options.ext_flags = marker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
  options.ext_size_low = options.ext_size_high = 0;
  lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  Bytes stream(text.size() + 1024);
  std::size_t streamSize = 0;
  if (lzma_raw_buffer_encode(filters, nullptr, text.data(), text.size(), stream.data(), &streamSize,
                             stream.size()) != LZMA_OK)
    return {};
  Bytes packed = {'O', 'R', 'V', 'X', 0, 0, 0, 0, 0, 0, 0, 0, 0};
  setOriginalSize(packed, static_cast<std::uint32_t>(text.size()));
  if (lzma_properties_encode(filters, packed.data() + 8) != LZMA_OK) return {};
  packed.insert(packed.end(), stream.begin(), stream.begin() + streamSize);
  return packed;
}

}  // namespace

TEST(Interop, PackedBufferIsAnLzmaAloneStream) {
  const Bytes text = orvex::test::sampleText(300000, 5);
  for (int level : {-1, 0, 9}) {
    Orvex_DLL_SetOptions(level, 0, -1, -1, -1, -1, -1);
    int32_t size = static_cast<int32_t>(text.size());
    const intptr_t r = Orvex_DLL_Compress(text.data(), &size, nullptr);
    ASSERT_GT(r, 0);
    const auto* p = reinterpret_cast<const std::uint8_t*>(r);
    Bytes alone(p + 8, p + 13);
    const std::uint64_t original = text.size();
    for (int i = 0; i < 8; ++i) alone.push_back(static_cast<std::uint8_t>(original >> (8 * i)));
    alone.insert(alone.end(), p + 13, p + size);
    Orvex_DLL_FreeBuffer(reinterpret_cast<void*>(r));
    EXPECT_EQ(decodeAlone(alone), text) << "level " << level;
  }
  Orvex_DLL_SetOptions(-1, 0, -1, -1, -1, -1, -1);
}

TEST(Interop, RestoresAStreamThatLiblzmaWrote) {
  const Bytes text = orvex::test::sampleText(200000, 9);
  lzma_options_lzma options;
  ASSERT_FALSE(lzma_lzma_preset(&options, 6));
  options.ext_flags = 0;  // known size, no end marker
  options.ext_size_low = static_cast<std::uint32_t>(text.size());
  options.ext_size_high = 0;
  lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  Bytes stream(text.size() + 1024);
  std::size_t streamSize = 0;
  ASSERT_EQ(lzma_raw_buffer_encode(filters, nullptr, text.data(), text.size(), stream.data(), &streamSize,
                                   stream.size()),
            LZMA_OK);

  Bytes packed = {'O', 'R', 'V', 'X'};
  const std::uint32_t original = static_cast<std::uint32_t>(text.size());
  for (int i = 0; i < 4; ++i) packed.push_back(static_cast<std::uint8_t>(original >> (8 * i)));
  std::uint32_t propsSize = 0;
  ASSERT_EQ(lzma_properties_size(&propsSize, filters), LZMA_OK);
  ASSERT_EQ(propsSize, 5u);
  packed.resize(13);
  ASSERT_EQ(lzma_properties_encode(filters, packed.data() + 8), LZMA_OK);
  packed.insert(packed.end(), stream.begin(), stream.begin() + streamSize);

  int32_t size = static_cast<int32_t>(packed.size());
  const intptr_t r = Orvex_DLL_UnCompress(packed.data(), &size, nullptr);
  ASSERT_GT(r, 0);
  const auto* p = reinterpret_cast<const std::uint8_t*>(r);
  EXPECT_EQ(Bytes(p, p + size), text);
  Orvex_DLL_FreeBuffer(reinterpret_cast<void*>(r));
}

// Success is the whole original size with a clean end and every byte used; each other end of a
// stream has its number. liblzma's strict decode agrees on every case.
TEST(Interop, RestoresOnlyStreamsThatEndCleanlyAtTheOriginalSize) {
  const Bytes text = orvex::test::sampleText(20000, 3);
  int32_t size = static_cast<int32_t>(text.size());
  const intptr_t r = Orvex_DLL_Compress(text.data(), &size, nullptr);
  ASSERT_GT(r, 0);
  const Bytes packed(reinterpret_cast<const std::uint8_t*>(r), reinterpret_cast<const std::uint8_t*>(r) + size);
  Orvex_DLL_FreeBuffer(reinterpret_cast<void*>(r));
  const Bytes marked = packedByLiblzma(text, true);
  ASSERT_FALSE(marked.empty());

  Bytes markerBeforeSize = marked;
  setOriginalSize(markerBeforeSize, originalSizeOf(marked) + 1);
  Bytes lowerBy1 = packed, lowerBy150 = packed;
  setOriginalSize(lowerBy1, originalSizeOf(packed) - 1);
  setOriginalSize(lowerBy150, originalSizeOf(packed) - 150);
  Bytes lastByte = packed;
  lastByte.back() ^= 0x01;

  struct Case {
    const char* what;
    const Bytes& bytes;
    intptr_t expected;  // 1: success with the text
  };
  const Case cases[] = {
      {"unchanged", packed, 1},
      {"liblzma's stream without marker", packedByLiblzma(text, false), 1},
      {"end marker before the original size", markerBeforeSize, ORVEX_UNCOMPRESS_STREAM_ENDS},
      {"end marker at the original size", marked, ORVEX_UNCOMPRESS_TRAILING_BYTES},
      {"original size lowered by 1", lowerBy1, ORVEX_UNCOMPRESS_TRAILING_BYTES},
      {"original size lowered by 150", lowerBy150, ORVEX_UNCOMPRESS_TRAILING_BYTES},
      {"last stream byte changed", lastByte, ORVEX_UNCOMPRESS_TRAILING_BYTES},
  };
  for (const auto& c : cases) {
    const Bytes before = c.bytes;
    int32_t length = static_cast<int32_t>(c.bytes.size());
    const intptr_t result = Orvex_DLL_UnCompress(c.bytes.data(), &length, nullptr);
    const auto second = orvex::oracle::liblzmaDecode(c.bytes.data(), c.bytes.data() + 13, c.bytes.size() - 13);
    const bool liblzmaRestores = second.opinion == orvex::oracle::Opinion::Restored && second.everyByteUsed;
    if (c.expected == 1) {
      ASSERT_GT(result, 0) << c.what << ": " << result;
      const auto* p = reinterpret_cast<const std::uint8_t*>(result);
      EXPECT_EQ(Bytes(p, p + length), text) << c.what;
      EXPECT_EQ(second.bytes, text) << c.what;
      Orvex_DLL_FreeBuffer(reinterpret_cast<void*>(result));
    } else {
      EXPECT_EQ(result, c.expected) << c.what;
    }
    EXPECT_EQ(liblzmaRestores, c.expected == 1) << c.what;
    EXPECT_EQ(c.bytes, before) << c.what << ": the caller's block changed";
  }
}

// Damage near the end of a stream leads the decoder one of two ways, and which one depends on the
// bytes: it runs out of input before the original size (-2), or reaches the size without the
// stream ending cleanly there (-4); now and then it meets a corrupt symbol first (0). No flip of
// any of the last 16 bytes is ever restored, by Orvex or by liblzma.
TEST(Interop, DamagedLastBytesGiveStreamEndsOrTrailingBytes) {
  std::map<intptr_t, int> seen;
  for (int seed = 1; seed <= 3; ++seed) {
    const Bytes text = orvex::test::sampleText(4000 * seed, seed);
    int32_t size = static_cast<int32_t>(text.size());
    const intptr_t r = Orvex_DLL_Compress(text.data(), &size, nullptr);
    ASSERT_GT(r, 0);
    const Bytes packed(reinterpret_cast<const std::uint8_t*>(r), reinterpret_cast<const std::uint8_t*>(r) + size);
    Orvex_DLL_FreeBuffer(reinterpret_cast<void*>(r));
    for (std::size_t back = 1; back <= 16; ++back)
      for (int bit = 0; bit < 8; ++bit) {
        Bytes damaged = packed;
        damaged[damaged.size() - back] ^= std::uint8_t(1 << bit);
        int32_t length = static_cast<int32_t>(damaged.size());
        const intptr_t result = Orvex_DLL_UnCompress(damaged.data(), &length, nullptr);
        if (result > 0) Orvex_DLL_FreeBuffer(reinterpret_cast<void*>(result));
        EXPECT_TRUE(result == ORVEX_UNCOMPRESS_STREAM_ENDS || result == ORVEX_UNCOMPRESS_TRAILING_BYTES ||
                    result == ORVEX_UNCOMPRESS_NOT_RESTORED)
            << "seed " << seed << ", byte -" << back << ", bit " << bit << ": " << result;
        const auto second = orvex::oracle::liblzmaDecode(damaged.data(), damaged.data() + 13, damaged.size() - 13);
        EXPECT_FALSE(second.opinion == orvex::oracle::Opinion::Restored && second.everyByteUsed)
            << "seed " << seed << ", byte -" << back << ", bit " << bit;
        ++seen[result];
      }
  }
  // Both ends are common: neither number alone stands for "damaged last bytes".
  EXPECT_GT(seen[ORVEX_UNCOMPRESS_STREAM_ENDS], 20);
  EXPECT_GT(seen[ORVEX_UNCOMPRESS_TRAILING_BYTES], 20);
}
