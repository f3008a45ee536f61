// tests/interop_test.cpp: packed buffers checked against liblzma, an LZMA implementation that no
// one here wrote. The 5 property bytes, the original size as 8 little-endian bytes and the
// stream form a valid .lzma file; and a raw stream that liblzma writes with a known size and no
// end marker is restored by Orvex_DLL_UnCompress.
#include <gtest/gtest.h>
#include <lzma.h>

#include <cstring>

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
