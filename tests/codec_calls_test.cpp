// tests/codec_calls_test.cpp: the codec calls of orvex/orvex_codec.h as a host sees them, beside
// the flat buffer exports of the same library: the same bytes for the same options, the options'
// ranges, the strict end checks, each library's password rule, and calls on several threads with
// options of their own. Built once per library (ORVEX_NARROW for libOrvex.so).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "orvex.h"
#include "orvex/orvex_codec.h"
#include "test_support.h"

using orvex::test::Bytes;

namespace {

// The seven values of Orvex_DLL_SetOptions.
struct Flat {
  int32_t level, dict, lc, lp, pb, fb, threads;
};
constexpr Flat kAtLoad{-1, 0, -1, -1, -1, -1, -1};

orvex_options optionsOf(const Flat& f, int32_t matchFinder = ORVEX_MATCH_FINDER_DEFAULT) {
  orvex_options o;
  orvex_options_init(&o);
  o.level = f.level;
  o.dict_size = static_cast<uint32_t>(f.dict);
  o.lc = f.lc;
  o.lp = f.lp;
  o.pb = f.pb;
  o.fast_bytes = f.fb;
  o.threads = f.threads;
  o.match_finder = matchFinder;
  return o;
}

// A result and its bytes (empty on failure).
struct Packed {
  orvex_result result;
  Bytes bytes;
};

Packed call(const Bytes& in, const orvex_options* o, const char* password = nullptr) {
  void* out = reinterpret_cast<void*>(1);
  size_t size = 1;
  Packed p{orvex_compress(in.data(), in.size(), o, password, &out, &size), {}};
  if (p.result == ORVEX_OK) p.bytes.assign(static_cast<std::uint8_t*>(out), static_cast<std::uint8_t*>(out) + size);
  else EXPECT_TRUE(out == nullptr && size == 0) << "a failed call left *out or *out_size set";
  orvex_free(out);
  return p;
}

// What orvex_uncompress_progress told its callback.
struct Reports {
  std::vector<std::size_t> restored;  // the reports with finished 0, in order
  int finished = 0;
  std::size_t finishedWith = 0, size = 0;
  bool afterFinished = false;
  const Bytes* original = nullptr;  // when known: every reported piece must hold its bytes
  bool pieceDiffers = false;
  std::size_t stopAt = SIZE_MAX;    // the report that answers "stop"

  static int record(void* context, const void* block, size_t restored, size_t size, int finished) {
    auto& r = *static_cast<Reports*>(context);
    if (r.finished) r.afterFinished = true;
    r.size = size;
    if (finished) {
      ++r.finished;
      r.finishedWith = restored;
      return 0;
    }
    const std::size_t from = r.restored.empty() ? 0 : r.restored.back();
    if (r.original && (restored > r.original->size() ||
                       std::memcmp(static_cast<const std::uint8_t*>(block) + from, r.original->data() + from,
                                   restored - from) != 0))
      r.pieceDiffers = true;
    r.restored.push_back(restored);
    return r.restored.size() == r.stopAt ? 1 : 0;
  }
};

Packed restoreReporting(const Bytes& in, const char* password, size_t length, Reports& reports) {
  void* out = reinterpret_cast<void*>(1);
  size_t size = 1;
  Packed p{orvex_uncompress_progress(in.data(), length == SIZE_MAX ? in.size() : length, password, &out, &size,
                                     Reports::record, &reports),
           {}};
  if (p.result == ORVEX_OK) p.bytes.assign(static_cast<std::uint8_t*>(out), static_cast<std::uint8_t*>(out) + size);
  else EXPECT_TRUE(out == nullptr && size == 0) << "a failed call left *out or *out_size set";
  orvex_free(out);
  return p;
}

// orvex_uncompress, checked against orvex_uncompress_progress: the same result and bytes.
Packed restore(const Bytes& in, const char* password = nullptr, size_t length = SIZE_MAX) {
  void* out = reinterpret_cast<void*>(1);
  size_t size = 1;
  Packed p{orvex_uncompress(in.data(), length == SIZE_MAX ? in.size() : length, password, &out, &size), {}};
  if (p.result == ORVEX_OK) p.bytes.assign(static_cast<std::uint8_t*>(out), static_cast<std::uint8_t*>(out) + size);
  else EXPECT_TRUE(out == nullptr && size == 0) << "a failed call left *out or *out_size set";
  orvex_free(out);
  Reports reports;
  const Packed reported = restoreReporting(in, password, length, reports);
  EXPECT_EQ(reported.result, p.result) << "orvex_uncompress_progress";
  EXPECT_EQ(reported.bytes, p.bytes) << "orvex_uncompress_progress";
  EXPECT_LE(reports.finished, 1);
  EXPECT_FALSE(reports.afterFinished);
  if (p.result == ORVEX_OK) {
    EXPECT_TRUE(reports.finished == 1 && reports.finishedWith == p.bytes.size());
  }
  return p;
}

// The flat interface's bytes with the process-wide options `f` (empty on failure).
Bytes flatPack(const Bytes& in, const Flat& f, const ORVEX_CHAR* password = nullptr) {
  Orvex_DLL_SetOptions(f.level, f.dict, f.lc, f.lp, f.pb, f.fb, f.threads);
  int32_t size = static_cast<int32_t>(in.size());
  const intptr_t r = Orvex_DLL_Compress(in.data(), &size, password);
  Bytes out;
  if (r > 0) out.assign(reinterpret_cast<const std::uint8_t*>(r), reinterpret_cast<const std::uint8_t*>(r) + size);
  Orvex_DLL_FreeBuffer(reinterpret_cast<void*>(r));
  return out;
}

Bytes flatRestore(const Bytes& packed, const ORVEX_CHAR* password = nullptr) {
  int32_t size = static_cast<int32_t>(packed.size());
  const intptr_t r = Orvex_DLL_UnCompress(packed.data(), &size, password);
  Bytes out;
  if (r > 0) out.assign(reinterpret_cast<const std::uint8_t*>(r), reinterpret_cast<const std::uint8_t*>(r) + size);
  Orvex_DLL_FreeBuffer(reinterpret_cast<void*>(r));
  return out;
}

// Words and records: short matches at many distances, which tell the match finders apart.
Bytes mixed(std::size_t size) {
  Bytes out = orvex::test::sampleText(size / 2, 7);
  std::uint32_t value = 12345;
  while (out.size() < size) {
    value = value * 1103515245u + 12345u;
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<std::uint8_t>(b < 2 ? value >> (8 * b) : out.size() >> 4));
  }
  out.resize(size);
  return out;
}

// "abc", one of eight bytes and a 16-bit counter: many positions share their first three and four
// bytes, and the trees of a 2-, 3- and 4-byte hash grow deep enough in different places that the
// search's cut leaves each of them other matches.
Bytes sharedPrefixes(std::size_t size) {
  Bytes out;
  std::uint32_t value = 1;
  for (std::uint32_t i = 0; out.size() < size; ++i) {
    value = value * 1103515245u + 12345u;
    const std::uint8_t group[] = {'a', 'b', 'c', static_cast<std::uint8_t>((value >> 16) % 8),
                                  static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)};
    out.insert(out.end(), std::begin(group), std::end(group));
  }
  out.resize(size);
  return out;
}

class CodecCalls : public ::testing::Test {
 protected:
  void SetUp() override { Orvex_DLL_SetOptions(-1, 0, -1, -1, -1, -1, -1); }
  void TearDown() override { Orvex_DLL_SetOptions(-1, 0, -1, -1, -1, -1, -1); }
  const Bytes text = orvex::test::sampleText(96 << 10);
  const Bytes records = mixed(80 << 10);
};

}  // namespace

TEST_F(CodecCalls, SameBytesAsTheFlatCallForTheSameOptions) {
  struct Case {
    const char* name;
    Flat flat;
    int32_t matchFinder;  // the call's; the level's own one gives the same bytes as DEFAULT
  };
  const Case cases[] = {
      {"at load", kAtLoad, ORVEX_MATCH_FINDER_DEFAULT},
      {"at load, BT4 named", kAtLoad, ORVEX_MATCH_FINDER_BT4},
      {"level 5, 1 thread", {5, 0, -1, -1, -1, -1, 1}, ORVEX_MATCH_FINDER_DEFAULT},
      {"level 5, 2 threads", {5, 1 << 20, -1, -1, -1, -1, 2}, ORVEX_MATCH_FINDER_DEFAULT},
      {"level 0", {0, 0, -1, -1, -1, -1, -1}, ORVEX_MATCH_FINDER_DEFAULT},
      {"level 3, HC4 named, 2 threads", {3, 0, -1, -1, -1, -1, 2}, ORVEX_MATCH_FINDER_HC4},
      {"level 9, 64 KiB, 2 threads", {9, 65536, -1, -1, -1, -1, 2}, ORVEX_MATCH_FINDER_DEFAULT},
      {"lc 0 lp 2 pb 0, fb 273, 1 thread", {6, 1 << 20, 0, 2, 0, 273, 1}, ORVEX_MATCH_FINDER_DEFAULT},
      {"lc 8 lp 4 pb 4, fb 5, 2 threads", {7, 1 << 20, 8, 4, 4, 5, 2}, ORVEX_MATCH_FINDER_BT4},
      {"dictionary 4096", {5, 4096, -1, -1, -1, -1, -1}, ORVEX_MATCH_FINDER_DEFAULT},
  };
  for (const Case& c : cases) {
    for (const Bytes* in : {&text, &records}) {
      const Bytes flat = flatPack(*in, c.flat);
      ASSERT_FALSE(flat.empty()) << c.name;
      const orvex_options o = optionsOf(c.flat, c.matchFinder);
      const Packed packed = call(*in, &o);
      ASSERT_EQ(packed.result, ORVEX_OK) << c.name;
      EXPECT_EQ(packed.bytes, flat) << c.name;
      EXPECT_EQ(restore(packed.bytes).bytes, *in) << c.name;
      EXPECT_EQ(flatRestore(packed.bytes), *in) << c.name;
    }
  }
  // NULL options are the defaults.
  EXPECT_EQ(call(text, nullptr).bytes, flatPack(text, kAtLoad));
}

TEST_F(CodecCalls, MatchFinderReachesTheEncoder) {
  const Bytes prefixes = sharedPrefixes(64 << 10);
  struct Case {
    int32_t level;
    int32_t matchFinder;
    const Bytes& input;
  };
  // Each against the level's own match finder, on an input where the two find other matches
  // (on most inputs the three binary trees find the same ones).
  const Case cases[] = {{5, ORVEX_MATCH_FINDER_HC4, prefixes}, {5, ORVEX_MATCH_FINDER_BT2, prefixes},
                        {5, ORVEX_MATCH_FINDER_BT3, prefixes}, {1, ORVEX_MATCH_FINDER_BT4, text},
                        {1, ORVEX_MATCH_FINDER_BT2, text}};
  for (const Case& c : cases) {
    const Flat flat{c.level, 1 << 20, -1, -1, -1, -1, 1};
    const orvex_options own = optionsOf(flat);
    const orvex_options other = optionsOf(flat, c.matchFinder);
    const Packed a = call(c.input, &own);
    const Packed b = call(c.input, &other);
    ASSERT_EQ(b.result, ORVEX_OK) << c.level << " " << c.matchFinder;
    EXPECT_NE(a.bytes, b.bytes) << "level " << c.level << ": match finder " << c.matchFinder << " changed nothing";
    EXPECT_EQ(restore(b.bytes).bytes, c.input) << c.level << " " << c.matchFinder;
    // Two threads give the same bytes (only BT4 with the normal method runs on them).
    orvex_options two = other;
    two.threads = 2;
    EXPECT_EQ(call(c.input, &two).bytes, b.bytes) << c.level << " " << c.matchFinder;
  }
}

TEST_F(CodecCalls, OptionsOutOfRangeAreRefusedByName) {
  struct Case {
    const char* field;  // how orvex_options_invalid's text starts
    void (*set)(orvex_options&);
  };
  const Case refused[] = {
      {"size:", [](orvex_options& o) { o.size = 0; }},
      {"size:", [](orvex_options& o) { o.size = sizeof(orvex_options) + 8; }},
      {"level:", [](orvex_options& o) { o.level = 10; }},
      {"level:", [](orvex_options& o) { o.level = -2; }},
      {"dict_size:", [](orvex_options& o) { o.dict_size = 4095; }},
      {"dict_size:", [](orvex_options& o) { o.dict_size = (sizeof(size_t) >= 8 ? 1u << 30 : 1u << 27) + 1; }},
      {"dict_size:", [](orvex_options& o) { o.dict_size = UINT32_MAX; }},
      {"lc:", [](orvex_options& o) { o.lc = 9; }},
      {"lp:", [](orvex_options& o) { o.lp = 5; }},
      {"pb:", [](orvex_options& o) { o.pb = 5; }},
      {"pb:", [](orvex_options& o) { o.pb = -3; }},
      {"fast_bytes:", [](orvex_options& o) { o.fast_bytes = 4; }},
      {"fast_bytes:", [](orvex_options& o) { o.fast_bytes = 274; }},
      {"match_finder:", [](orvex_options& o) { o.match_finder = ORVEX_MATCH_FINDER_BT4 + 1; }},
      {"match_finder:", [](orvex_options& o) { o.match_finder = -1; }},
      {"threads:", [](orvex_options& o) { o.threads = 0; }},
      {"threads:", [](orvex_options& o) { o.threads = 3; }},
  };
  for (const Case& c : refused) {
    orvex_options o;
    orvex_options_init(&o);
    c.set(o);
    const char* why = orvex_options_invalid(&o);
    ASSERT_NE(why, nullptr) << c.field;
    EXPECT_EQ(std::string(why).rfind(c.field, 0), 0u) << why;
    EXPECT_EQ(call(text, &o).result, ORVEX_INVALID_ARGUMENT) << c.field;
  }
  // The ends of each range are in it.
  const Case accepted[] = {
      {"level 0", [](orvex_options& o) { o.level = 0; }},
      {"level 9", [](orvex_options& o) { o.level = 9; }},
      {"dictionary 4096", [](orvex_options& o) { o.dict_size = 4096; }},
      {"dictionary at most", [](orvex_options& o) { o.dict_size = sizeof(size_t) >= 8 ? 1u << 30 : 1u << 27; }},
      {"lc 8 lp 4 pb 4", [](orvex_options& o) { o.lc = 8, o.lp = 4, o.pb = 4; }},
      {"lc 0 lp 0 pb 0", [](orvex_options& o) { o.lc = 0, o.lp = 0, o.pb = 0; }},
      {"fast bytes 5", [](orvex_options& o) { o.fast_bytes = 5; }},
      {"fast bytes 273", [](orvex_options& o) { o.fast_bytes = 273; }},
      {"BT4", [](orvex_options& o) { o.match_finder = ORVEX_MATCH_FINDER_BT4; }},
      {"1 thread", [](orvex_options& o) { o.threads = 1; }},
      {"2 threads", [](orvex_options& o) { o.threads = 2; }},
  };
  for (const Case& c : accepted) {
    orvex_options o;
    orvex_options_init(&o);
    c.set(o);
    EXPECT_EQ(orvex_options_invalid(&o), nullptr) << c.field << ": " << orvex_options_invalid(&o);
  }
  EXPECT_EQ(orvex_options_invalid(nullptr), nullptr);
  orvex_options_init(nullptr);  // nothing to fill, nothing done
}

TEST_F(CodecCalls, CompressResults) {
  void* out = nullptr;
  size_t size = 0;
  const Bytes random = orvex::test::randomBytes(5000);
  EXPECT_EQ(call(Bytes{}, nullptr).result, ORVEX_INCOMPRESSIBLE);
  EXPECT_EQ(orvex_compress(nullptr, 0, nullptr, nullptr, &out, &size), ORVEX_INCOMPRESSIBLE);
  EXPECT_EQ(call(Bytes{'q'}, nullptr).result, ORVEX_INCOMPRESSIBLE);
  EXPECT_EQ(call(random, nullptr).result, ORVEX_INCOMPRESSIBLE);
  EXPECT_EQ(orvex_compress(nullptr, 10, nullptr, nullptr, &out, &size), ORVEX_INVALID_ARGUMENT);
  EXPECT_EQ(orvex_compress(text.data(), text.size(), nullptr, nullptr, nullptr, &size), ORVEX_INVALID_ARGUMENT);
  EXPECT_EQ(orvex_compress(text.data(), text.size(), nullptr, nullptr, &out, nullptr), ORVEX_INVALID_ARGUMENT);
  // A packed buffer's length must fit its header's int32: refused before the input is read.
  EXPECT_EQ(orvex_compress(text.data(), size_t(INT32_MAX) - 12, nullptr, nullptr, &out, &size), ORVEX_TOO_LARGE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(size, 0u);
}

TEST_F(CodecCalls, UncompressKeepsTheStrictEndChecks) {
  const Bytes packed = call(text, nullptr).bytes;
  ASSERT_FALSE(packed.empty());
  Bytes trailing = packed;
  trailing.push_back(0x55);
  Bytes badMagic = packed;
  badMagic[3] = 'Y';
  Bytes zeroSize = packed;
  std::memset(zeroSize.data() + 4, 0, 4);
  Bytes negativeSize = packed;
  std::memset(negativeSize.data() + 4, 0xFF, 4);
  Bytes smallSize = packed;  // the header claims fewer bytes than the stream holds
  smallSize[4] = 10, smallSize[5] = smallSize[6] = smallSize[7] = 0;
  Bytes badProps = packed;
  badProps[8] = 225;
  Bytes corrupt = packed;
  for (std::size_t i = 20; i < 60; ++i) corrupt[i] ^= 0xA5;
  struct Case {
    const char* what;
    const Bytes& bytes;
    size_t length;
    orvex_result expected;
  };
  const Bytes fewStreamBytes(packed.begin(), packed.begin() + 13 + 4);
  const Bytes headerOnly(packed.begin(), packed.begin() + 13);
  const Case cases[] = {
      {"trailing byte", trailing, SIZE_MAX, ORVEX_DAMAGED},
      {"cut short", packed, packed.size() - 10, ORVEX_DAMAGED},
      {"stream of 4 bytes", fewStreamBytes, SIZE_MAX, ORVEX_DAMAGED},
      {"header only", headerOnly, SIZE_MAX, ORVEX_DAMAGED},
      {"12 bytes", packed, 12, ORVEX_NOT_PACKED},
      {"wrong magic", badMagic, SIZE_MAX, ORVEX_NOT_PACKED},
      {"original size 0", zeroSize, SIZE_MAX, ORVEX_DAMAGED},
      {"negative original size", negativeSize, SIZE_MAX, ORVEX_DAMAGED},
      {"original size too small", smallSize, SIZE_MAX, ORVEX_DAMAGED},
      {"properties byte 225", badProps, SIZE_MAX, ORVEX_DAMAGED},
      {"corrupt stream", corrupt, SIZE_MAX, ORVEX_DAMAGED},
      {"2 GiB", packed, size_t(INT32_MAX) + 1, ORVEX_TOO_LARGE},
  };
  for (const Case& c : cases) {
    const Bytes before = c.bytes;
    EXPECT_EQ(restore(c.bytes, nullptr, c.length).result, c.expected) << c.what;
    EXPECT_EQ(c.bytes, before) << c.what << ": the caller's block changed";
  }
  void* out = nullptr;
  size_t size = 0;
  EXPECT_EQ(orvex_uncompress(nullptr, 20, nullptr, &out, &size), ORVEX_INVALID_ARGUMENT);
  // No bytes, as an empty vector gives them: no packed buffer, as the flat call says.
  EXPECT_EQ(orvex_uncompress(nullptr, 0, nullptr, &out, &size), ORVEX_NOT_PACKED);
  EXPECT_EQ(orvex_uncompress(packed.data(), packed.size(), nullptr, nullptr, &size), ORVEX_INVALID_ARGUMENT);
  EXPECT_EQ(orvex_uncompress(packed.data(), packed.size(), nullptr, &out, nullptr), ORVEX_INVALID_ARGUMENT);
}

TEST_F(CodecCalls, PasswordsKeyAsTheFlatCallsOfTheLibrary) {
  struct Case {
    const char* bytes;       // the password as the orvex_* calls take it
    const ORVEX_CHAR* flat;  // the same password as this library's flat calls take it
  };
#ifdef ORVEX_NARROW
  // libOrvex.so: the bytes as they are, UTF-8 or not.
  const Case cases[] = {{"secret", "secret"}, {"p\xc3\xa4ssword", "p\xc3\xa4ssword"}, {"\xff\xfe", "\xff\xfe"}};
#else
  // The wide libraries: UTF-8 read into UTF-16; a byte that is not UTF-8 is its lone surrogate.
  const Case cases[] = {{"secret", u"secret"}, {"p\xc3\xa4ssword", u"p\u00e4ssword"},
                        {"\xe2\x82\xac\xf0\x9f\x94\x91", u"\u20ac\U0001F511"}, {"\xff\xfe", u"\xdcff\xdcfe"}};
#endif
  const orvex_options o = optionsOf({5, 1 << 20, -1, -1, -1, -1, 1});
  const Flat flat{5, 1 << 20, -1, -1, -1, -1, 1};
  const Bytes plain = call(text, &o).bytes;
  for (const Case& c : cases) {
    const Packed scrambled = call(text, &o, c.bytes);
    ASSERT_EQ(scrambled.result, ORVEX_OK) << c.bytes;
    EXPECT_NE(scrambled.bytes, plain) << c.bytes;
    EXPECT_EQ(scrambled.bytes, flatPack(text, flat, c.flat)) << c.bytes;
    EXPECT_EQ(flatRestore(scrambled.bytes, c.flat), text) << c.bytes;
    EXPECT_EQ(restore(scrambled.bytes, c.bytes).bytes, text) << c.bytes;
    EXPECT_NE(restore(scrambled.bytes).result, ORVEX_OK) << c.bytes;
  }
  EXPECT_EQ(call(text, &o, "").bytes, plain);
  EXPECT_EQ(call(text, &o, nullptr).bytes, plain);
}

// The key length a host may warn with is the cipher's: passwords that agree in those bytes
// scramble alike, and a long one is cut at 256 bytes.
TEST_F(CodecCalls, PasswordKeyBytesAreWhatTheCipherUses) {
  const std::string longest(300, 'x');
  const std::string longestOther = std::string(299, 'x') + "y";
  struct Case {
    const char* password;
    size_t narrow, wide;  // libOrvex.so: n bytes and the NUL; the wide libraries: n UTF-16 units + 1
  };
  const Case cases[] = {{nullptr, 0, 0},
                        {"", 0, 0},
                        {"abc", 4, 4},
                        {"p\xc3\xa4ssword", 10, 9},
                        {"\xe2\x82\xac\xf0\x9f\x94\x91", 8, 4},
                        {longest.c_str(), 256, 256}};
  for (const Case& c : cases) {
#ifdef ORVEX_NARROW
    EXPECT_EQ(orvex_password_key_bytes(c.password), c.narrow) << (c.password ? c.password : "NULL");
#else
    EXPECT_EQ(orvex_password_key_bytes(c.password), c.wide) << (c.password ? c.password : "NULL");
#endif
  }
  const orvex_options o = optionsOf({5, 1 << 20, -1, -1, -1, -1, 1});
  EXPECT_EQ(call(text, &o, longest.c_str()).bytes, call(text, &o, longestOther.c_str()).bytes);
#ifndef ORVEX_NARROW
  // 'a', 0, 'b', 0: the third character is not in the key.
  EXPECT_EQ(call(text, &o, "abX").bytes, call(text, &o, "abY").bytes);
#endif
}

TEST_F(CodecCalls, NoProcessWideOptionsAreReadOrWritten) {
  const Bytes atLoad = flatPack(text, kAtLoad);
  const Flat fast{1, 65536, 0, 0, 0, 5, 1};
  const Bytes fastFlat = flatPack(text, fast);  // leaves the process-wide options at `fast`
  ASSERT_NE(fastFlat, atLoad);
  // The defaults of a call are the values at load, whatever Orvex_DLL_SetOptions set.
  orvex_options defaults;
  orvex_options_init(&defaults);
  EXPECT_EQ(call(text, &defaults).bytes, atLoad);
  EXPECT_EQ(call(text, nullptr).bytes, atLoad);
  // And a call with options of its own leaves the flat call's options as they were.
  const orvex_options nine = optionsOf({9, 1 << 20, -1, -1, -1, -1, 2});
  ASSERT_EQ(call(text, &nine).result, ORVEX_OK);
  int32_t size = static_cast<int32_t>(text.size());
  const intptr_t r = Orvex_DLL_Compress(text.data(), &size, nullptr);
  ASSERT_GT(r, 0);
  EXPECT_EQ(Bytes(reinterpret_cast<const std::uint8_t*>(r), reinterpret_cast<const std::uint8_t*>(r) + size), fastFlat);
  Orvex_DLL_FreeBuffer(reinterpret_cast<void*>(r));
}

// Under ThreadSanitizer too (scripts/test.sh): each thread packs and restores with options of its
// own, two of them with the threaded match finder, while another thread keeps changing the flat
// calls' options; every result is the bytes that one thread alone made.
TEST_F(CodecCalls, ThreadsPackAndRestoreAtTheSameTime) {
  struct Job {
    Flat flat;
    int32_t matchFinder;
    const char* password;
    const Bytes* input;
    Bytes expected;
  };
  std::vector<Job> jobs = {
      {{5, 1 << 20, -1, -1, -1, -1, 2}, ORVEX_MATCH_FINDER_DEFAULT, nullptr, &text, {}},
      {{7, 1 << 20, 0, 2, 0, 64, 2}, ORVEX_MATCH_FINDER_BT4, "key", &records, {}},
      {{1, 65536, -1, -1, -1, -1, 1}, ORVEX_MATCH_FINDER_DEFAULT, "\xc3\xa4", &text, {}},
      {{5, 1 << 18, -1, -1, -1, 16, 1}, ORVEX_MATCH_FINDER_BT2, nullptr, &records, {}},
  };
  for (Job& j : jobs) {
    const orvex_options o = optionsOf(j.flat, j.matchFinder);
    j.expected = call(*j.input, &o, j.password).bytes;
    ASSERT_FALSE(j.expected.empty());
  }
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::thread flatSetter([&] {
    for (int32_t level = 0; !done.load(); level = (level + 1) % 10)
      Orvex_DLL_SetOptions(level, 0, -1, -1, -1, -1, 1);
  });
  std::vector<std::thread> workers;
  for (const Job& j : jobs) {
    workers.emplace_back([&j, &failures] {
      const orvex_options o = optionsOf(j.flat, j.matchFinder);
      for (int round = 0; round < 3; ++round) {
        void* out = nullptr;
        size_t size = 0;
        if (orvex_compress(j.input->data(), j.input->size(), &o, j.password, &out, &size) != ORVEX_OK ||
            Bytes(static_cast<std::uint8_t*>(out), static_cast<std::uint8_t*>(out) + size) != j.expected)
          ++failures;
        orvex_free(out);
        if (orvex_uncompress(j.expected.data(), j.expected.size(), j.password, &out, &size) != ORVEX_OK ||
            Bytes(static_cast<std::uint8_t*>(out), static_cast<std::uint8_t*>(out) + size) != *j.input)
          ++failures;
        orvex_free(out);
      }
    });
  }
  for (std::thread& t : workers) t.join();
  done = true;
  flatSetter.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(CodecCallResults, EveryResultHasItsOwnText) {
  std::vector<std::string> seen;
  for (int r = ORVEX_NOT_PACKED; r <= ORVEX_UNCHANGED; ++r) {
    const std::string text = orvex_result_text(static_cast<orvex_result>(r));
    EXPECT_NE(text, "unknown result") << r;
    for (const std::string& other : seen) EXPECT_NE(text, other) << r;
    seen.push_back(text);
  }
  EXPECT_STREQ(orvex_result_text(static_cast<orvex_result>(ORVEX_NOT_PACKED - 1)), "unknown result");
  EXPECT_STREQ(orvex_result_text(static_cast<orvex_result>(ORVEX_UNCHANGED + 1)), "unknown result");
  orvex_free(nullptr);
}

// Large outputs are reported piece by piece while they are decoded: each piece holds its final
// bytes when it is reported, the last report comes once at the end, and a stop is a result of
// its own. A stream that turns out damaged after its first pieces still fails as it did.
TEST_F(CodecCalls, UncompressReportsItsProgress) {
  Bytes data;
  for (std::uint32_t seed = 1; data.size() < (3u << 20); ++seed) {
    const Bytes part = orvex::test::sampleText(200 << 10, seed);
    data.insert(data.end(), part.begin(), part.end());
  }
  orvex_options o;
  orvex_options_init(&o);
  o.level = 1;
  for (const char* password : {static_cast<const char*>(nullptr), "progress"}) {
    const std::string what = password ? "with a password" : "without a password";
    const Packed packed = call(data, &o, password);
    ASSERT_EQ(packed.result, ORVEX_OK) << what;

    Reports reports;
    reports.original = &data;
    const Packed restored = restoreReporting(packed.bytes, password, SIZE_MAX, reports);
    EXPECT_EQ(restored.result, ORVEX_OK) << what;
    EXPECT_TRUE(restored.bytes == data) << what;
    EXPECT_GE(reports.restored.size(), 4u) << what;
    EXPECT_TRUE(std::is_sorted(reports.restored.begin(), reports.restored.end())) << what;
    EXPECT_FALSE(reports.pieceDiffers) << what;
    EXPECT_TRUE(reports.restored.empty() || reports.restored.back() < data.size()) << what;
    EXPECT_EQ(reports.size, data.size()) << what;
    EXPECT_EQ(reports.finished, 1) << what;
    EXPECT_EQ(reports.finishedWith, data.size()) << what;
    EXPECT_FALSE(reports.afterFinished) << what;

    Reports stopping;
    stopping.stopAt = 2;
    EXPECT_EQ(restoreReporting(packed.bytes, password, SIZE_MAX, stopping).result, ORVEX_STOPPED) << what;
    EXPECT_EQ(stopping.restored.size(), 2u) << what;
    EXPECT_EQ(stopping.finished, 1) << what;
    EXPECT_EQ(stopping.finishedWith, 0u) << what;

    Bytes damaged = packed.bytes;
    damaged[damaged.size() - 1000] ^= 0x40;
    Reports late;
    EXPECT_EQ(restoreReporting(damaged, password, SIZE_MAX, late).result, ORVEX_DAMAGED) << what;
    EXPECT_EQ(restore(damaged, password).result, ORVEX_DAMAGED) << what;
    EXPECT_GE(late.restored.size(), 4u) << what;
    EXPECT_EQ(late.finished, 1) << what;
    EXPECT_EQ(late.finishedWith, 0u) << what;

    Reports wrong;
    EXPECT_EQ(restoreReporting(packed.bytes, password ? nullptr : "other", SIZE_MAX, wrong).result, ORVEX_DAMAGED)
        << what;
    EXPECT_LE(wrong.finished, 1) << what;
  }
}
