// tests/lzma_encoder_test.cpp: OrvexLzmaEncode (codec/lzma_encoder.c, Orvex's own parse and
// encoding loop) against the SDK's own LzmaEncode: the same result, length, property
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

// Inputs that take the parse down its rarer paths, each from a small generator with a seed.
struct Lcg {
  std::uint32_t s;
  std::uint32_t next() { return s = s * 1664525u + 1013904223u; }
  std::uint32_t below(std::uint32_t n) { return (next() >> 8) % n; }
};

// Records of a few fields that repeat with small changes: the four repeats in turn, a literal
// between two repeats of the same distance, short repeats.
Bytes recordsInput(std::size_t size, std::uint32_t seed) {
  Lcg r{seed};
  Bytes data;
  const char* fields[] = {"name=", "size=", "kind=file;", "owner=root;", "mode=0644;"};
  while (data.size() < size) {
    for (const char* f : fields) {
      data.insert(data.end(), f, f + std::strlen(f));
      const std::uint32_t n = r.below(4);
      for (std::uint32_t i = 0; i < n; i++)
        data.push_back(static_cast<Byte>('0' + r.below(10)));
    }
    data.push_back('\n');
  }
  data.resize(size);
  return data;
}

// Little-endian words that grow slowly, with pointers among them: matches at distances of a few
// words, a literal then the same distance again, long and short match lists.
Bytes wordsInput(std::size_t size, std::uint32_t seed) {
  Lcg r{seed};
  Bytes data;
  std::uint32_t value = r.next();
  while (data.size() < size) {
    const std::uint32_t word = (r.below(8) == 0) ? (0x7f000000u | r.below(1u << 16)) : (value += r.below(64));
    for (int i = 0; i < 4; i++)
      data.push_back(static_cast<Byte>(word >> (8 * i)));
  }
  data.resize(size);
  return data;
}

// Copies of earlier stretches of between minLen and maxLen bytes, one changed byte between them:
// with lengths just below the fast-byte limit the parse runs on for thousands of cells, up to
// the end of its array.
Bytes copiesInput(std::size_t size, std::uint32_t seed, std::uint32_t minLen, std::uint32_t maxLen) {
  Lcg r{seed};
  Bytes data = orvex::test::randomBytes(4096, seed);
  while (data.size() < size) {
    const std::uint32_t len = minLen + r.below(maxLen - minLen + 1);
    const std::size_t from = r.below(static_cast<std::uint32_t>(data.size() - len));
    for (std::uint32_t i = 0; i < len; i++)
      data.push_back(data[from + i]);
    data.push_back(static_cast<Byte>(r.next() >> 24));
  }
  data.resize(size);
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

CLzmaEncProps propsOf(const OptionSet& o) {
  CLzmaEncProps props;
  LzmaEncProps_Init(&props);
  props.level = o.level;
  props.lc = o.lc;
  props.lp = o.lp;
  props.pb = o.pb;
  props.fb = o.fb;
  props.numThreads = o.threads;
  props.dictSize = o.dict;
  return props;
}

TEST(LzmaEncoder, WritesTheSdkEncodersStreamForEveryInputOptionSetAndEnd) {
  const std::vector<std::pair<std::string, Bytes>> inputs = {
      {"empty", {}},
      {"one byte", {'x'}},
      {"a run of one byte", Bytes(70000, 'z')},
      {"random", orvex::test::randomBytes(50000, 7)},
      {"mixed, 200 KB", mixedInput(200000, 3)},
  };
  for (const OptionSet& o : kOptionSets) {
    const CLzmaEncProps props = propsOf(o);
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

// The whole stream of generated inputs over more option sets: the parse's decisions (its ties, the
// repeats after a literal, the literal after a match or a repeat, the end of its array) must be
// the SDK's for every one.
TEST(LzmaEncoder, MakesTheSdkParsesDecisionsOnGeneratedInputs) {
  const OptionSet sets[] = {
      {"values at load", 5, 3, 0, 2, 32, 1, 1u << 24},
      {"level 9, fb 273", 9, 3, 0, 2, 273, 1, 1u << 24},
      {"fb 273, 2 threads", 7, 3, 0, 2, 273, 2, 1u << 22},
      {"lc 0 lp 2 pb 2, fb 64", 7, 0, 2, 2, 64, 1, 1u << 20},
      {"lc 4 lp 1 pb 1, fb 5", 5, 4, 1, 1, 5, 1, 1u << 16},
      {"lc 1 lp 4 pb 4, fb 128", 6, 1, 4, 4, 128, 1, 1u << 18},
      {"lc 8 pb 0, fb 16, 4 KB dictionary", 5, 8, 0, 0, 16, 1, 1u << 12},
  };
  std::vector<std::pair<std::string, Bytes>> inputs;
  for (std::uint32_t seed = 1; seed <= 2; seed++) {
    const std::string s = std::string(" ") + std::to_string(seed);
    inputs.emplace_back("records" + s, recordsInput(150000, seed));
    inputs.emplace_back("words" + s, wordsInput(150000, seed));
    inputs.emplace_back("copies of 2 to 40 bytes" + s, copiesInput(150000, seed, 2, 40));
    inputs.emplace_back("copies of 200 to 272 bytes" + s, copiesInput(300000, seed, 200, 272));
    inputs.emplace_back("mixed, 300 KB" + s, mixedInput(300000, seed + 10));
  }
  for (const OptionSet& o : sets) {
    const CLzmaEncProps props = propsOf(o);
    for (const auto& [inputName, in] : inputs) {
      SCOPED_TRACE(std::string(o.name) + ", " + inputName);
      const SizeT whole = in.size() + in.size() / 16 + 64;
      const Outcome want = run(LzmaEncode, in, props, whole, 0, 0);
      const Outcome got = run(OrvexLzmaEncode, in, props, whole, 0, 0);
      ASSERT_EQ(want.result, SZ_OK);
      EXPECT_EQ(got.result, want.result);
      EXPECT_EQ(got.length, want.length);
      EXPECT_TRUE(got.out == want.out) << "first difference at byte "
                                       << std::mismatch(got.out.begin(), got.out.end(), want.out.begin()).first -
                                              got.out.begin();
    }
  }
}

}  // namespace
