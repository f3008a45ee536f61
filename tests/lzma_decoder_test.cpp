// tests/lzma_decoder_test.cpp: Orvex's LZMA decoder against the SDK's LzmaDecode, the decoder it
// replaced, over a table of streams and their damaged copies: cut at many points, bytes flipped
// at many positions, the output size lowered and raised, the dictionary of the properties
// lowered below the distances the stream uses, end markers before and at the output size, and
// option sets with lc + lp above 4. Both must give the same result code and end for every input,
// and on success the same bytes out, stream bytes used and output, which is what makes
// Orvex_DLL_UnCompress's result the same as before for each of them. Each input is decoded a
// second time with progress reports (orvex_uncompress_progress), which must change nothing.
#include <gtest/gtest.h>
#include <lzma.h>

#include <algorithm>
#include <string>
#include <vector>

#include "codec/lzma_one_call.h"
#include "decoder_vs_sdk.h"
#include "test_support.h"

using orvex::test::Bytes;
namespace sdk = orvex::codec::sdk;

namespace {

// A raw stream, its 5 property bytes and the size it restores.
struct Stream {
  std::string name;
  Bytes bytes;
  std::uint8_t props[5];
  std::size_t original;
};

// Text, a long run of one byte (distance-1 matches of the longest length), random bytes that
// give literals only, and the text again, far back.
Bytes mixedData(std::size_t textSize, std::uint32_t seed) {
  Bytes data = orvex::test::sampleText(textSize, seed);
  data.insert(data.end(), 700, 'z');
  const Bytes noise = orvex::test::randomBytes(400, seed + 1);
  data.insert(data.end(), noise.begin(), noise.end());
  const Bytes again = orvex::test::sampleText(textSize / 2, seed);
  data.insert(data.end(), again.begin(), again.end());
  return data;
}

Stream sdkStream(std::string name, const Bytes& data, int level, unsigned dict, int lc, int lp, int pb, int fb) {
  Stream s{std::move(name), Bytes(data.size() + data.size() / 2 + 1024), {}, data.size()};
  std::size_t length = s.bytes.size(), propsSize = 5;
  EXPECT_EQ(sdk::LzmaCompress(s.bytes.data(), &length, data.data(), data.size(), s.props, &propsSize, level, dict, lc,
                              lp, pb, fb, 1),
            sdk::kOk)
      << s.name;
  s.bytes.resize(length);
  return s;
}

// liblzma's raw encoder, with an end marker when `marker` is set (it then writes one at the end).
Stream liblzmaStream(std::string name, const Bytes& data, bool marker) {
  lzma_options_lzma options;
  lzma_lzma_preset(&options, 6);
  options.dict_size = 1 << 16;
  options.ext_flags = marker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
  options.ext_size_low = marker ? UINT32_MAX : static_cast<std::uint32_t>(data.size());
  options.ext_size_high = marker ? UINT32_MAX : 0;
  lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  Stream s{std::move(name), Bytes(data.size() + 1024), {}, data.size()};
  std::size_t length = 0;
  EXPECT_EQ(lzma_raw_buffer_encode(filters, nullptr, data.data(), data.size(), s.bytes.data(), &length, s.bytes.size()),
            LZMA_OK);
  s.bytes.resize(length);
  EXPECT_EQ(lzma_properties_encode(filters, s.props), LZMA_OK);
  return s;
}

class Comparison {
 public:
  explicit Comparison(const Stream& s) : stream_(s) {}

  // One input: `bytes` as the stream (copied to an exact-size block), `props`, `outSize`.
  void check(const std::string& what, const Bytes& bytes, const std::uint8_t* props, std::size_t outSize) {
    // Every input is also decoded with progress reports, at steps from one byte to 4 KB.
    static constexpr std::size_t kSteps[] = {1, 2, 7, 100, 4096};
    const std::size_t step = kSteps[count_++ % std::size(kSteps)];
    const std::string difference = orvex::oracle::differenceFromSdk(bytes.data(), bytes.size(), props, outSize, step);
    if (!difference.empty() && ++failures_ <= 10)
      ADD_FAILURE() << stream_.name << ", " << what << " (" << bytes.size() << " bytes into " << outSize
                    << "): " << difference;
  }
  void check(const std::string& what, const Bytes& bytes) { check(what, bytes, stream_.props, stream_.original); }
  int count() const { return count_; }

 private:
  const Stream& stream_;
  int count_ = 0;
  int failures_ = 0;
};

// Every kind of damage to one stream; `stride` thins the positions for the costly option sets.
int compareDamage(const Stream& s, std::size_t stride) {
  Comparison c(s);
  const Bytes& b = s.bytes;
  c.check("intact", b);
  for (std::size_t size : {std::size_t(0), std::size_t(1), s.original / 2, s.original - 7, s.original - 1,
                           s.original + 1, s.original + 2, s.original + 300})
    if (size <= s.original + 300) c.check("output size " + std::to_string(size), b, s.props, size);
  // Cut at every point near both ends, and every `stride` bytes in between.
  for (std::size_t n = 0; n < b.size(); ++n)
    if (n < 64 || b.size() - n < 64 || n % stride == 0) c.check("cut to " + std::to_string(n), Bytes(b.begin(), b.begin() + n));
  // Bytes behind the end.
  for (std::size_t extra : {1, 2, 5, 40}) {
    Bytes longer = b;
    longer.insert(longer.end(), extra, std::uint8_t(extra));
    c.check(std::to_string(extra) + " bytes behind", longer);
  }
  // Flipped bits and bytes everywhere (all positions near the end, where the end is decided).
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i >= 64 && b.size() - i >= 64 && i % stride != 0) continue;
    for (std::uint8_t flip : {0x01, 0x10, 0x80, 0xFF}) {
      Bytes damaged = b;
      damaged[i] ^= flip;
      c.check("byte " + std::to_string(i) + " ^ " + std::to_string(flip), damaged);
    }
  }
  // Damage near the end together with another output size.
  for (std::size_t i = b.size() > 24 ? b.size() - 24 : 0; i < b.size(); ++i)
    for (std::size_t size : {s.original - 1, s.original + 1}) {
      if (size > s.original + 1) continue;
      Bytes damaged = b;
      damaged[i] ^= 0x40;
      c.check("byte " + std::to_string(i) + " ^ 0x40, output size " + std::to_string(size), damaged, s.props, size);
    }
  // The dictionary of the properties lowered: distances then reach past it.
  for (std::uint32_t dict : {0u, 4095u, 4096u, 4097u, 5000u, 40000u}) {
    std::uint8_t props[5] = {s.props[0], std::uint8_t(dict), std::uint8_t(dict >> 8), std::uint8_t(dict >> 16),
                             std::uint8_t(dict >> 24)};
    c.check("dictionary " + std::to_string(dict), b, props, s.original);
  }
  // Other literal and position bits than the stream's, and properties that are no LZMA.
  for (std::uint8_t first : {std::uint8_t(0), std::uint8_t(1), std::uint8_t(93), std::uint8_t(224), std::uint8_t(225),
                             std::uint8_t(255)}) {
    std::uint8_t props[5] = {first, s.props[1], s.props[2], s.props[3], s.props[4]};
    c.check("properties byte " + std::to_string(first), b, props, s.original);
  }
  return c.count();
}

struct OptionCase {
  const char* name;
  int level;
  unsigned dict;
  int lc, lp, pb, fb;
  std::size_t stride;
};

const OptionCase kOptionCases[] = {
    {"values at load", -1, 0, -1, -1, -1, -1, 1},
    {"entry option set", 0, 0, 0, 0, 0, 5, 1},
    {"4 KB dictionary", 5, 4096, 3, 0, 2, 32, 1},
    {"dictionary of 4097", 1, 4097, 1, 1, 1, 16, 1},
    {"lc 4 lp 4 pb 4", 3, 1 << 16, 4, 4, 4, 273, 7},
    {"lc 8", 7, 1 << 16, 8, 0, 0, 64, 7},
    {"lc 0 lp 4 pb 0", 9, 1 << 20, 0, 4, 0, 128, 3},
};

}  // namespace

// Outputs of 10 KB and 27 KB: the decoder's loop with branches in its bit trees below 16 KB, the
// one with selects above.
TEST(LzmaDecoder, GivesTheSdksResultsForSdkStreamsAndTheirDamage) {
  for (const OptionCase& o : kOptionCases) {
    for (std::size_t textSize : {6000, 17000}) {
      const Bytes data = mixedData(textSize, 11);
      const Stream s = sdkStream(o.name, data, o.level, o.dict, o.lc, o.lp, o.pb, o.fb);
      ASSERT_GT(s.bytes.size(), 200u) << o.name;
      EXPECT_GT(compareDamage(s, textSize > 10000 ? o.stride * 3 : o.stride), 1000) << o.name;
    }
  }
}

// Streams of one symbol or a few, where the input ends inside the first symbols and a repeated
// match can come before any byte.
TEST(LzmaDecoder, GivesTheSdksResultsForTinyAndForgedStreams) {
  for (const Bytes& data : {Bytes{'a'}, Bytes{'a', 'a'}, Bytes(5, 'q'), orvex::test::randomBytes(3, 4)}) {
    const Stream s = sdkStream("tiny", data, 5, 0, 3, 0, 2, 32);
    compareDamage(s, 1);
  }
  // Every stream of 5 to 7 bytes from a small alphabet: garbage symbols of every kind.
  const std::uint8_t props[5] = {0x5D, 0, 0, 1, 0};
  const std::uint8_t alphabet[] = {0x00, 0x01, 0x7F, 0x80, 0xC3, 0xFF};
  Stream forged{"forged", {}, {0x5D, 0, 0, 1, 0}, 0};
  Comparison c(forged);
  for (std::size_t length = 5; length <= 7; ++length) {
    std::vector<std::size_t> digit(length - 1, 0);
    for (;;) {
      Bytes b{0};
      for (std::size_t d : digit) b.push_back(alphabet[d]);
      for (std::size_t size : {1, 2, 3, 10, 300}) c.check("forged", b, props, size);
      std::size_t k = 0;
      while (k < digit.size() && ++digit[k] == std::size(alphabet)) digit[k++] = 0;
      if (k == digit.size()) break;
    }
  }
  EXPECT_GT(c.count(), 5 * 6 * 6 * 6 * 6);
}

// liblzma's streams, with an end marker and without; the marker comes before the output size,
// at it, or past it.
TEST(LzmaDecoder, GivesTheSdksResultsForEndMarkers) {
  const Bytes data = mixedData(5000, 3);
  for (bool marker : {false, true}) {
    const Stream s = liblzmaStream(marker ? "liblzma with end marker" : "liblzma without end marker", data, marker);
    compareDamage(s, 1);
  }
  const Stream s = liblzmaStream("liblzma with end marker", data, true);
  std::uint8_t* out = new std::uint8_t[s.original + 10];
  std::size_t produced = s.original + 10, used = s.bytes.size();
  sdk::StreamEnd end = sdk::StreamEnd::Clean;
  EXPECT_EQ(sdk::LzmaUncompress(out, &produced, s.bytes.data(), &used, s.props, 5, &end), sdk::kOk);
  EXPECT_EQ(end, sdk::StreamEnd::Marker);  // the marker before the size asked for
  EXPECT_EQ(produced, s.original);
  EXPECT_EQ(used, s.bytes.size());
  EXPECT_TRUE(std::equal(data.begin(), data.end(), out));
  delete[] out;
}

// A larger stream at the values at load, decoded whole: the wide copies, long matches and a
// dictionary that the output outgrows.
TEST(LzmaDecoder, RestoresLargeStreamsAsTheSdkDoes) {
  Bytes data;
  for (std::uint32_t seed = 1; data.size() < (3u << 20); ++seed) {
    const Bytes part = mixedData(50000, seed);
    data.insert(data.end(), part.begin(), part.end());
  }
  for (unsigned dict : {0u, 1u << 16}) {
    const Stream s = sdkStream("large", data, 5, dict, 3, 0, 2, 64);
    Comparison c(s);
    c.check("intact", s.bytes);
    Bytes damaged = s.bytes;
    damaged[damaged.size() / 2] ^= 0x20;
    c.check("a byte in the middle flipped", damaged);
  }
}
