// tests/lzma_encoder_test.cpp: OrvexLzmaEncode (codec/lzma_encoder.c, Orvex's own encoding loop
// over the SDK's parse) against the SDK's own LzmaEncode: the same result, length, property
// bytes and output bytes for every input, option set and way a call can end: a whole stream,
// with an end marker, an output buffer too small at several points (the bytes written up to its
// end included), a progress callback that stops the call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "codec/lzma_encoder.h"
#include "codec/sdk_alloc.h"
#include "test_support.h"

using orvex::test::Bytes;
namespace sdk = orvex::codec::sdk;

namespace {

// Text with a stretch of random bytes (literals after matches there), then repeats of earlier
// parts: every kind of symbol, literals of both trees, all four repeats, far and near matches.
Bytes mixedInput(std::size_t size, std::uint32_t seed) {
  Bytes data = orvex::test::sampleText(size / 2, seed);
  const Bytes noise = orvex::test::randomBytes(size / 6, seed);
  data.insert(data.begin() + static_cast<std::ptrdiff_t>(data.size() / 3), noise.begin(), noise.end());
  for (std::size_t from = 0; data.size() < size; from = (from * 7 + 12345) % data.size()) {
    const std::size_t n = std::min<std::size_t>({size - data.size(), 2000, data.size() - from});
    data.insert(data.end(), data.begin() + static_cast<std::ptrdiff_t>(from),
                data.begin() + static_cast<std::ptrdiff_t>(from + n));
  }
  return data;
}

// A progress callback that stops the call at its n-th report (never when n is 0).
struct StopAt {
  ICompressProgress vtable;
  int left;
};
SRes stopAtProgress(void* p, UInt64, UInt64) {
  StopAt* s = static_cast<StopAt*>(p);
  return (s->left != 0 && --s->left == 0) ? SZ_ERROR_DATA : SZ_OK;  // any other result stops the call
}

struct Outcome {
  SRes result;
  SizeT length;
  Bytes out;  // the whole buffer, so bytes written past a short length would show
  Bytes props;
};

using Encoder = SRes (*)(Byte*, SizeT*, const Byte*, SizeT, const CLzmaEncProps*, Byte*, SizeT*, int,
                         ICompressProgress*, ISzAlloc*, ISzAlloc*);

Outcome run(Encoder encode, const Bytes& in, const CLzmaEncProps& props, SizeT room, int endMark, int stopAt) {
  Outcome o;
  o.out.assign(room + 64, 0xA5);
  o.props.assign(LZMA_PROPS_SIZE, 0);
  SizeT propsSize = LZMA_PROPS_SIZE;
  o.length = room;
  StopAt progress{{stopAtProgress}, stopAt};
  o.result = encode(o.out.data(), &o.length, in.data(), in.size(), &props, o.props.data(), &propsSize, endMark,
                    stopAt != 0 ? &progress.vtable : nullptr, sdk::smallAllocator(), sdk::bigAllocator());
  return o;
}

struct OptionSet {
  const char* name;
  int level, lc, lp, pb, fb, threads;
  unsigned dict;
};

const OptionSet kOptionSets[] = {
    {"values at load, 1 thread", 5, 3, 0, 2, 32, 1, 1u << 24},
    {"values at load, 2 threads", 5, 3, 0, 2, 32, 2, 1u << 24},
    {"entry set (fast mode, hash chains)", 1, 0, 0, 0, 5, 1, 1u << 14},
    {"level 9, fb 273", 9, 3, 0, 2, 273, 1, 1u << 20},
    {"lc 0 lp 2 pb 0, small dictionary", 5, 0, 2, 0, 16, 1, 1u << 12},
    {"lc 8 pb 4, fb 5", 7, 8, 0, 4, 5, 2, 1u << 16},
};

TEST(LzmaEncoder, WritesTheSdkEncodersStreamForEveryInputOptionSetAndEnd) {
  const std::vector<std::pair<std::string, Bytes>> inputs = {
      {"empty", {}},
      {"one byte", {'x'}},
      {"a run of one byte", Bytes(70000, 'z')},
      {"random", orvex::test::randomBytes(50000, 7)},
      {"mixed, 200 KB", mixedInput(200000, 3)},
  };
  for (const OptionSet& o : kOptionSets) {
    CLzmaEncProps props;
    LzmaEncProps_Init(&props);
    props.level = o.level;
    props.lc = o.lc;
    props.lp = o.lp;
    props.pb = o.pb;
    props.fb = o.fb;
    props.numThreads = o.threads;
    props.dictSize = o.dict;
    for (const auto& [inputName, in] : inputs) {
      const SizeT whole = in.size() + in.size() / 16 + 64;
      const Outcome full = run(LzmaEncode, in, props, whole, 0, 0);
      ASSERT_EQ(full.result, SZ_OK) << o.name << ", " << inputName;
      // the whole stream, with an end marker, cut at several points of the output, stopped by
      // the progress callback (at its first and second report: the calls come every 32 KB)
      struct End {
        const char* what;
        SizeT room;
        int endMark, stopAt;
      };
      const End ends[] = {
          {"whole", whole, 0, 0},
          {"end marker", whole, 1, 0},
          {"room for none", 0, 0, 0},
          {"room for 5 bytes", 5, 0, 0},
          {"room for half", full.length / 2, 0, 0},
          {"one byte short", full.length > 0 ? full.length - 1 : 0, 0, 0},
          {"one byte short of the marker", full.length + 4, 1, 0},
          {"stopped at the first report", whole, 0, 1},
          {"stopped at the second report", whole, 0, 2},
      };
      for (const End& e : ends) {
        SCOPED_TRACE(std::string(o.name) + ", " + inputName + ", " + e.what);
        const Outcome want = run(LzmaEncode, in, props, e.room, e.endMark, e.stopAt);
        const Outcome got = run(OrvexLzmaEncode, in, props, e.room, e.endMark, e.stopAt);
        EXPECT_EQ(got.result, want.result);
        EXPECT_EQ(got.length, want.length);
        EXPECT_TRUE(got.props == want.props);
        EXPECT_TRUE(got.out == want.out) << "first difference at byte "
                                         << std::mismatch(got.out.begin(), got.out.end(), want.out.begin()).first -
                                                got.out.begin();
      }
    }
  }
}

}  // namespace
