// tests/stream_digest_test.cpp: the packed bytes of Orvex_DLL_Compress stay what they were when
// the digests below were taken. Hosts compare packed buffers byte for byte, so a change in the
// match finder or the encoder set-up that alters a single stream byte fails here, for one thread
// and for two. The inputs are made here from a fixed generator, so nothing outside this file
// moves them.
//
// To take the digests again after a change that is meant to alter the bytes:
//   ORVEX_PRINT_STREAM_DIGESTS=1 tests/stream_digest_test
// prints the table in the form below.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "orvex.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// ---- Inputs -------------------------------------------------------------------------------------

struct Rng {
  // Must not start at zero: the shifts and XORs below turn 0 into 0, so the generator would give
  // zeros for good. The seeds used here run from 1 to 11, with longRepeats adding 1 and 2 to its
  // own.
  std::uint64_t state;
  // A 64-bit xorshift step with the shift triple 13, 7, 17. Any other shifts, or another way of
  // taking the result out of the state, would give different inputs and so leave the stored
  // digests without meaning.
  std::uint32_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    // Hands out bits 16 to 47 of the state; the cast drops what lies above them.
    return static_cast<std::uint32_t>(state >> 16);
  }
  // Gives 0 to n - 1, so n must not be 0. The remainder favours small values very slightly, which
  // does no harm here because the inputs need to be repeatable, not evenly spread.
  std::uint32_t below(std::uint32_t n) { return next() % n; }
};

// Words of a made-up language, picked with a skewed frequency, in sentences and lines; now and
// then a sentence comes back, as in real prose.
Bytes textLike(std::size_t size, std::uint64_t seed) {
  // The vocabulary comes from the same generator as the sentences, so another seed changes the
  // words themselves and not just their order. An additional draw anywhere in this function shifts
  // everything made after it.
  Rng rng{seed};
  static const char* const syllables[] = {"ka", "to", "re", "mi", "sun", "del", "or", "an", "ves", "li",
                                          "que", "bra", "th", "ing", "e", "o", "u", "st", "pr", "al"};
  // Each word is one to four syllables drawn from the 20 above; the 20 in the draw has to match
  // that list. Nothing prevents the same word from turning up twice.
  std::vector<std::string> words(600);
  for (std::string& w : words)
    for (std::uint32_t n = 1 + rng.below(4); n-- != 0;) w += syllables[rng.below(20)];
  Bytes out;
  // Start offset and length of each newly made sentence, with the space or line break that closes
  // it. A sentence that is brought back is not entered a second time.
  std::vector<std::pair<std::size_t, std::size_t>> sentences;
  while (out.size() < size) {
    // The test for an empty list comes first, so the first pass makes no draw here and below() is
    // not called with 0 a few lines down. After that about one sentence in eight is a repeat.
    if (!sentences.empty() && rng.below(8) == 0) {
      const auto [from, n] = sentences[rng.below(static_cast<std::uint32_t>(sentences.size()))];
      out.insert(out.end(), out.begin() + static_cast<std::ptrdiff_t>(from),
                 out.begin() + static_cast<std::ptrdiff_t>(from + n));
      continue;
    }
    const std::size_t from = out.size();
    // Four to seventeen words. Inside the body n is the number of words still to come, so it is 0
    // at the last one, and that is what puts the full stop there.
    for (std::uint32_t n = 4 + rng.below(14); n-- != 0;) {
      const std::uint32_t r = rng.below(600);
      // Squaring skews the choice: r from 0 to 24 all give word 0 (24 * 24 / 600 = 0), while r =
      // 598 and r = 599 give words 596 and 598. The largest index is 598, so the last word of the
      // list is not used.
      const std::string& w = words[r * r / 600];  // low indices far more often
      out.insert(out.end(), w.begin(), w.end());
      // The draw for a comma is made just for words before the last; the full stop costs no draw.
      out.push_back(n == 0 ? '.' : rng.below(10) == 0 ? ',' : ' ');
    }
    out.push_back(rng.below(5) == 0 ? '\n' : ' ');
    sentences.emplace_back(from, out.size() - from);
  }
  // The loop stops at or past the wanted size, so this cuts and does not pad; the text may end in
  // the middle of a word.
  out.resize(size);
  return out;
}

// Records of 16 bytes (a counter, a slowly moving value, small fields) alternating with stretches
// of machine-code-like bytes: short matches at many distances.
Bytes binaryLike(std::size_t size, std::uint64_t seed) {
  Rng rng{seed};
  Bytes out;
  // Both values carry on from one stretch of records to the next, so the counter keeps rising
  // across the code-like bytes in between.
  std::uint32_t id = 1000, value = 1 << 20;
  while (out.size() < size) {
    // 50 to 249 records of four 32-bit fields.
    for (std::uint32_t n = 50 + rng.below(200); n-- != 0;) {
      // A step of -32 to +31 in unsigned arithmetic: a draw of 10 gives 10 - 32, which wraps to
      // 2^32 - 22, and adding that lowers value by 22.
      value += rng.below(64) - 32;
      // The third field varies in its two lowest bytes alone (0 to 3, and 0 to 2), the fourth in
      // its lowest four bits, so most bytes of a record equal those 16 bytes earlier.
      const std::uint32_t fields[4] = {id++, value, rng.below(4) | (rng.below(3) << 8), 0x7F000000u | rng.below(16)};
      // Written low byte first by shifting, so the input does not depend on the byte order of the
      // host: a counter of 1000 becomes E8 03 00 00.
      for (std::uint32_t f : fields)
        for (int b = 0; b < 4; ++b) out.push_back(static_cast<std::uint8_t>(f >> (8 * b)));
    }
    static const std::uint8_t ops[] = {0x48, 0x89, 0x8B, 0xE8, 0xC3, 0x55, 0x0F, 0x84, 0x85, 0x74, 0x31, 0xC0};
    // 200 to 2199 bytes, about a third of them arbitrary and the rest from the table above. The 12
    // in the draw is the length of that table and has to follow it.
    for (std::uint32_t n = 200 + rng.below(2000); n-- != 0;)
      out.push_back(rng.below(3) == 0 ? static_cast<std::uint8_t>(rng.next()) : ops[rng.below(12)]);
  }
  // Cuts the last stretch, possibly inside a record.
  out.resize(size);
  return out;
}

Bytes randomBytes(std::size_t size, std::uint64_t seed) {
  Rng rng{seed};
  Bytes out(size);
  // One draw for each byte, keeping its low eight bits. The stored result for 64 KB of this is a
  // code and not a stream under every option set.
  for (std::uint8_t& b : out) b = static_cast<std::uint8_t>(rng.next());
  return out;
}

// Matches as long as the encoder takes them: a block repeated with a changed byte now and then,
// a run of one byte, a short period, a random block repeated whole.
Bytes longRepeats(std::size_t size, std::uint64_t seed) {
  Rng rng{seed};
  // Both blocks come from generators of their own, seeded one and two above this one, so their
  // contents stay put when the draws in the loop below change.
  const Bytes block = textLike(5000, seed + 1);
  const Bytes noise = randomBytes(3000, seed + 2);
  Bytes out;
  while (out.size() < size) {
    // The four shapes are equally likely, and each pass adds one of them, until the size is
    // reached.
    switch (rng.below(4)) {
      case 0:
        for (std::uint32_t n = 1 + rng.below(8); n-- != 0;) {
          // Start of this copy, so that the changes below stay inside it and leave earlier copies
          // alone.
          const std::size_t at = out.size();
          out.insert(out.end(), block.begin(), block.end());
          // The first change falls in the first 900 bytes, later ones 300 to 1199 bytes apart, so
          // at least 299 bytes between two changes stay as in the block. Flipping 0x20 turns 'a'
          // into 'A' and back. The change is made in the output; block itself stays clean for the
          // next copy.
          for (std::size_t i = at + rng.below(900); i < out.size(); i += 300 + rng.below(900)) out[i] ^= 0x20;
        }
        break;
      case 1: out.insert(out.end(), 1 + rng.below(30000), static_cast<std::uint8_t>('a' + rng.below(3))); break;
      case 2:
        // n counts down, so the letters run backwards and end on 'x': a draw of 5 gives y x z y x.
        // A draw of 0 adds nothing, and the outer loop simply goes round again.
        for (std::uint32_t n = rng.below(20000); n-- != 0;) out.push_back(static_cast<std::uint8_t>("xyz"[n % 3]));
        break;
      default:
        // One to four whole copies of the same 3000 random bytes. They offer no useful matches the
        // first time, and one match after another from then on.
        for (std::uint32_t n = 1 + rng.below(4); n-- != 0;) out.insert(out.end(), noise.begin(), noise.end());
    }
  }
  // Cuts whichever shape came last.
  out.resize(size);
  return out;
}

// Joins the parts in the order listed, so "random then text" is 96 KB of noise followed by 32 KB
// of text, 128 KB in all.
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The name is also the key under which kDigests stores the results, so renaming an input means
// renaming its rows there.
struct Input {
  const char* name;
  Bytes bytes;
};

// The few-MB input is packed with fewer option sets (those marked `large`) to keep the time.
constexpr std::size_t kLargeInput = 2u << 20;

// Built on the first call and kept, so every option set packs the very same buffers without making
// them again. The parts of "mixed 2M" are 1 MB, 512 KB, 256 KB and 256 KB, which add up to exactly
// kLargeInput; usedFor() relies on that.
const std::vector<Input>& inputs() {
  static const std::vector<Input> table = {
      {"empty", {}},
      {"one byte", {'q'}},
      {"zeros 20", Bytes(20, 0)},
      {"text 200", textLike(200, 1)},
      {"text 160K", textLike(160 << 10, 2)},
      {"binary 128K", binaryLike(128 << 10, 3)},
      {"random 64K", randomBytes(64 << 10, 4)},
      {"random then text", concat({randomBytes(96 << 10, 5), textLike(32 << 10, 6)})},
      {"long repeats 256K", longRepeats(256 << 10, 7)},
      {"run 100K", Bytes(100 << 10, 'a')},
      {"mixed 2M", concat({textLike(kLargeInput / 2, 8), binaryLike(kLargeInput / 4, 9), longRepeats(kLargeInput / 8, 10),
                           randomBytes(kLargeInput / 8, 11)})},
  };
  return table;
}

// ---- Option sets --------------------------------------------------------------------------------

struct OptionSet {
  // The second half of the key into kDigests.
  const char* name;
  // In the order in which Orvex_DLL_SetOptions takes them. The rows below are filled by position,
  // so swapping two fields here would silently swap their values in every row.
  std::int32_t level, dictSize, lc, lp, pb, fb, numThreads;
  bool large;  // also used for the few-MB input
};

// Sets that differ just in the thread count, such as "fb 5, 2 threads" and "fb 5, 1 thread", have
// equal digests in the table: the thread count must not show in the bytes. 0 is not another way of
// writing -1: with the row of zeros "text 160K" packs to 52945 bytes, with the first row to 39583.
const OptionSet kOptionSets[] = {
    {"values at load", -1, 0, -1, -1, -1, -1, -1, true},
    {"values at load, 1 thread", -1, 0, -1, -1, -1, -1, 1, true},
    {"archive entries", 0, 0, 0, 0, 0, 0, 0, true},
    {"level 1", 1, 0, -1, -1, -1, -1, -1, false},
    {"level 5, 2 threads", 5, 0, -1, -1, -1, -1, 2, false},
    {"level 9, 2 threads", 9, 0, -1, -1, -1, -1, 2, false},
    {"level 9, 1 thread", 9, 0, -1, -1, -1, -1, 1, false},
    {"64 KB dictionary, 2 threads", 5, 1 << 16, -1, -1, -1, -1, 2, false},
    {"64 KB dictionary, 1 thread", 5, 1 << 16, -1, -1, -1, -1, 1, false},
    {"64 MB dictionary, 2 threads", 5, 1 << 26, -1, -1, -1, -1, 2, false},
    {"fb 5, 2 threads", 5, 0, -1, -1, -1, 5, 2, false},
    {"fb 5, 1 thread", 5, 0, -1, -1, -1, 5, 1, false},
    {"fb 273, 2 threads", 5, 0, -1, -1, -1, 273, 2, false},
    {"fb 273, 1 thread", 5, 0, -1, -1, -1, 273, 1, false},
    {"lc 0 lp 2 pb 0, 2 threads", 5, 0, 0, 2, 0, -1, 2, false},
    {"lc 4 lp 0 pb 4, 1 thread", 5, 0, 4, 0, 4, -1, 1, false},
    {"lc 8 lp 4 pb 1, level 7, 2 threads", 7, 0, 8, 4, 1, 40, 2, false},
};

// ---- Digests ------------------------------------------------------------------------------------

// CRC-64 with the reflected ECMA-182 polynomial.
std::uint64_t crc64(const std::uint8_t* p, std::size_t n) {
  // Built once, on the first call. An entry is what its index becomes after eight single-bit
  // steps, low bit first: 128 is shifted down to 1 in seven steps, and the eighth leaves the
  // polynomial itself.
  static const auto table = [] {
    std::vector<std::uint64_t> t(256);
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint64_t c = i;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ ((c & 1) ? 0xC96C5795D7870F42ull : 0);
      t[i] = c;
    }
    return t;
  }();
  // Starting from all ones makes leading zero bytes count, which a start from zero would not. With
  // the inversion at the end, no bytes at all give 0.
  std::uint64_t c = ~0ull;
  while (n-- != 0) c = table[(c ^ *p++) & 0xFF] ^ (c >> 8);
  return ~c;
}

// The packed buffer as "length:crc", or the result code as "code N".
std::string digestOf(const Bytes& input, const OptionSet& o) {
  // The options belong to the library and not to the call, so they are set before each packing and
  // stay in force afterwards; the fixture's TearDown puts them back.
  Orvex_DLL_SetOptions(o.level, o.dictSize, o.lc, o.lp, o.pb, o.fb, o.numThreads);
  // Goes in as the input length and comes back as the packed length, which is what the digest
  // prints and covers. The largest input is 2 MB, far within 32 bits.
  std::int32_t size = static_cast<std::int32_t>(input.size());
  static const std::uint8_t kNone = 0;  // a valid pointer for the empty input
  // The result is either the address of a packed buffer or a code that is not positive, both in
  // one integer. The empty input needs kNone because data() of an empty vector may be null.
  const intptr_t r = Orvex_DLL_Compress(input.empty() ? &kNone : input.data(), &size, nullptr);
  // Room enough: a length takes at most 11 characters, the colon 1, the CRC 16 and the terminator
  // 1.
  char text[48];
  // A refusal is a result to be kept as well: "one byte" and "random 64K" are stored as "code -2",
  // so a change that began to pack them would fail the test.
  if (r <= 0) {
    std::snprintf(text, sizeof text, "code %d", static_cast<int>(r));
  } else {
    // The CRC is padded to 16 digits, as some stored ones begin with a zero (02967030f2acae5e),
    // and the comparison is between strings.
    std::snprintf(text, sizeof text, "%d:%016llx", static_cast<int>(size),
                  static_cast<unsigned long long>(crc64(reinterpret_cast<const std::uint8_t*>(r),
                                                        static_cast<std::size_t>(size))));
    // The buffer is given back through the library once the CRC has been read from it.
    Orvex_DLL_FreeBuffer(reinterpret_cast<void*>(r));
  }
  return text;
}

// One expected result, found by the pair of input name and option set name. A pair may appear
// once: a second row for it would leave the number of rows checked below the number stored.
struct Digest {
  const char* input;
  const char* options;
  const char* digest;
};

// Taken from the streams of 2026-12-25, before the match finder's search loop, block-wise tree
// stage and long-match shortcut went in.
const Digest kDigests[] = {
    {"empty", "values at load", "code -2"},
    {"one byte", "values at load", "code -2"},
    {"zeros 20", "values at load", "20:61406327a67df362"},
    {"text 200", "values at load", "113:bd121b4a63164775"},
    {"text 160K", "values at load", "39583:cd2b64b705a29a4b"},
    {"binary 128K", "values at load", "51031:74605a8895f64909"},
    {"random 64K", "values at load", "code -2"},
    {"random then text", "values at load", "108423:ef8aafeea4dcb490"},
    {"long repeats 256K", "values at load", "5876:849af0a8d7150e6e"},
    {"run 100K", "values at load", "97:2244a43135bca968"},
    {"mixed 2M", "values at load", "722750:7050ef33aeeb0314"},
    {"empty", "values at load, 1 thread", "code -2"},
    {"one byte", "values at load, 1 thread", "code -2"},
    {"zeros 20", "values at load, 1 thread", "20:61406327a67df362"},
    {"text 200", "values at load, 1 thread", "113:bd121b4a63164775"},
    {"text 160K", "values at load, 1 thread", "39583:cd2b64b705a29a4b"},
    {"binary 128K", "values at load, 1 thread", "51031:74605a8895f64909"},
    {"random 64K", "values at load, 1 thread", "code -2"},
    {"random then text", "values at load, 1 thread", "108423:ef8aafeea4dcb490"},
    {"long repeats 256K", "values at load, 1 thread", "5876:849af0a8d7150e6e"},
    {"run 100K", "values at load, 1 thread", "97:2244a43135bca968"},
    {"mixed 2M", "values at load, 1 thread", "722750:7050ef33aeeb0314"},
    {"empty", "archive entries", "code -2"},
    {"one byte", "archive entries", "code -2"},
    {"zeros 20", "archive entries", "20:1d6e9c88f07cff63"},
    {"text 200", "archive entries", "111:55cb4feca5eca91e"},
    {"text 160K", "archive entries", "52945:bf608eb70da47e2e"},
    {"binary 128K", "archive entries", "60219:7dd2b2ab958d0415"},
    {"random 64K", "archive entries", "code -2"},
    {"random then text", "archive entries", "110089:6c4e6c646fc346da"},
    {"long repeats 256K", "archive entries", "14293:a701172a4b71ad1b"},
    {"run 100K", "archive entries", "79:e5cb903cc2f8f5d5"},
    {"mixed 2M", "archive entries", "873897:c775922d85cb85ec"},
    {"empty", "level 1", "code -2"},
    {"one byte", "level 1", "code -2"},
    {"zeros 20", "level 1", "20:df9263d725feacdc"},
    {"text 200", "level 1", "114:a325293e6aa4a119"},
    {"text 160K", "level 1", "46405:b5f096adedd9d931"},
    {"binary 128K", "level 1", "62078:ae6519d77653cde5"},
    {"random 64K", "level 1", "code -2"},
    {"random then text", "level 1", "109289:bf18d991dfa000f1"},
    {"long repeats 256K", "level 1", "9179:a4a70a371db3ec64"},
    {"run 100K", "level 1", "97:7e2f6d8deaa1fa99"},
    {"empty", "level 5, 2 threads", "code -2"},
    {"one byte", "level 5, 2 threads", "code -2"},
    {"zeros 20", "level 5, 2 threads", "20:61406327a67df362"},
    {"text 200", "level 5, 2 threads", "113:bd121b4a63164775"},
    {"text 160K", "level 5, 2 threads", "39583:cd2b64b705a29a4b"},
    {"binary 128K", "level 5, 2 threads", "51031:74605a8895f64909"},
    {"random 64K", "level 5, 2 threads", "code -2"},
    {"random then text", "level 5, 2 threads", "108423:ef8aafeea4dcb490"},
    {"long repeats 256K", "level 5, 2 threads", "5876:849af0a8d7150e6e"},
    {"run 100K", "level 5, 2 threads", "97:2244a43135bca968"},
    {"empty", "level 9, 2 threads", "code -2"},
    {"one byte", "level 9, 2 threads", "code -2"},
    {"zeros 20", "level 9, 2 threads", "20:f4b5fe6021fbec28"},
    {"text 200", "level 9, 2 threads", "113:de7852fd998f80ab"},
    {"text 160K", "level 9, 2 threads", "39590:140ace700ba697b1"},
    {"binary 128K", "level 9, 2 threads", "51134:4356b5f88cbff136"},
    {"random 64K", "level 9, 2 threads", "code -2"},
    {"random then text", "level 9, 2 threads", "108433:338ccba0a5a57ce8"},
    {"long repeats 256K", "level 9, 2 threads", "5865:bab56c36e8a08e4b"},
    {"run 100K", "level 9, 2 threads", "97:84d3f9fa4857a138"},
    {"empty", "level 9, 1 thread", "code -2"},
    {"one byte", "level 9, 1 thread", "code -2"},
    {"zeros 20", "level 9, 1 thread", "20:f4b5fe6021fbec28"},
    {"text 200", "level 9, 1 thread", "113:de7852fd998f80ab"},
    {"text 160K", "level 9, 1 thread", "39590:140ace700ba697b1"},
    {"binary 128K", "level 9, 1 thread", "51134:4356b5f88cbff136"},
    {"random 64K", "level 9, 1 thread", "code -2"},
    {"random then text", "level 9, 1 thread", "108433:338ccba0a5a57ce8"},
    {"long repeats 256K", "level 9, 1 thread", "5865:bab56c36e8a08e4b"},
    {"run 100K", "level 9, 1 thread", "97:84d3f9fa4857a138"},
    {"empty", "64 KB dictionary, 2 threads", "code -2"},
    {"one byte", "64 KB dictionary, 2 threads", "code -2"},
    {"zeros 20", "64 KB dictionary, 2 threads", "20:df9263d725feacdc"},
    {"text 200", "64 KB dictionary, 2 threads", "113:809e675fe18222ac"},
    {"text 160K", "64 KB dictionary, 2 threads", "40876:02967030f2acae5e"},
    {"binary 128K", "64 KB dictionary, 2 threads", "51019:b7ce08c06d2ac370"},
    {"random 64K", "64 KB dictionary, 2 threads", "code -2"},
    {"random then text", "64 KB dictionary, 2 threads", "108423:384e14bbdcdd3e31"},
    {"long repeats 256K", "64 KB dictionary, 2 threads", "8864:160fd1d2ea8acc0b"},
    {"run 100K", "64 KB dictionary, 2 threads", "97:7e2f6d8deaa1fa99"},
    {"empty", "64 KB dictionary, 1 thread", "code -2"},
    {"one byte", "64 KB dictionary, 1 thread", "code -2"},
    {"zeros 20", "64 KB dictionary, 1 thread", "20:df9263d725feacdc"},
    {"text 200", "64 KB dictionary, 1 thread", "113:809e675fe18222ac"},
    {"text 160K", "64 KB dictionary, 1 thread", "40876:02967030f2acae5e"},
    {"binary 128K", "64 KB dictionary, 1 thread", "51019:b7ce08c06d2ac370"},
    {"random 64K", "64 KB dictionary, 1 thread", "code -2"},
    {"random then text", "64 KB dictionary, 1 thread", "108423:384e14bbdcdd3e31"},
    {"long repeats 256K", "64 KB dictionary, 1 thread", "8864:160fd1d2ea8acc0b"},
    {"run 100K", "64 KB dictionary, 1 thread", "97:7e2f6d8deaa1fa99"},
    {"empty", "64 MB dictionary, 2 threads", "code -2"},
    {"one byte", "64 MB dictionary, 2 threads", "code -2"},
    {"zeros 20", "64 MB dictionary, 2 threads", "20:f4b5fe6021fbec28"},
    {"text 200", "64 MB dictionary, 2 threads", "113:de7852fd998f80ab"},
    {"text 160K", "64 MB dictionary, 2 threads", "39583:b69269405639c055"},
    {"binary 128K", "64 MB dictionary, 2 threads", "51031:6a572f01ffa23cba"},
    {"random 64K", "64 MB dictionary, 2 threads", "code -2"},
    {"random then text", "64 MB dictionary, 2 threads", "108423:7f95d90dfe5a0012"},
    {"long repeats 256K", "64 MB dictionary, 2 threads", "5876:4c37aeb679b39831"},
    {"run 100K", "64 MB dictionary, 2 threads", "97:84d3f9fa4857a138"},
    {"empty", "fb 5, 2 threads", "code -2"},
    {"one byte", "fb 5, 2 threads", "code -2"},
    {"zeros 20", "fb 5, 2 threads", "20:61406327a67df362"},
    {"text 200", "fb 5, 2 threads", "113:70c9147f0e86db6c"},
    {"text 160K", "fb 5, 2 threads", "50688:0c9fe8cfcaab58b9"},
    {"binary 128K", "fb 5, 2 threads", "59810:5b564e54771854f4"},
    {"random 64K", "fb 5, 2 threads", "code -2"},
    {"random then text", "fb 5, 2 threads", "109858:a16bc0a3b2835c2f"},
    {"long repeats 256K", "fb 5, 2 threads", "6138:38fcaf1a4f68ec1d"},
    {"run 100K", "fb 5, 2 threads", "97:2244a43135bca968"},
    {"empty", "fb 5, 1 thread", "code -2"},
    {"one byte", "fb 5, 1 thread", "code -2"},
    {"zeros 20", "fb 5, 1 thread", "20:61406327a67df362"},
    {"text 200", "fb 5, 1 thread", "113:70c9147f0e86db6c"},
    {"text 160K", "fb 5, 1 thread", "50688:0c9fe8cfcaab58b9"},
    {"binary 128K", "fb 5, 1 thread", "59810:5b564e54771854f4"},
    {"random 64K", "fb 5, 1 thread", "code -2"},
    {"random then text", "fb 5, 1 thread", "109858:a16bc0a3b2835c2f"},
    {"long repeats 256K", "fb 5, 1 thread", "6138:38fcaf1a4f68ec1d"},
    {"run 100K", "fb 5, 1 thread", "97:2244a43135bca968"},
    {"empty", "fb 273, 2 threads", "code -2"},
    {"one byte", "fb 273, 2 threads", "code -2"},
    {"zeros 20", "fb 273, 2 threads", "20:61406327a67df362"},
    {"text 200", "fb 273, 2 threads", "113:86ad3029f1e3743d"},
    {"text 160K", "fb 273, 2 threads", "39658:4c7ecc10d4f271ed"},
    {"binary 128K", "fb 273, 2 threads", "51532:784c212ece55d7ea"},
    {"random 64K", "fb 273, 2 threads", "code -2"},
    {"random then text", "fb 273, 2 threads", "108457:44c0440b2e55da77"},
    {"long repeats 256K", "fb 273, 2 threads", "5845:66bec3cb84835573"},
    {"run 100K", "fb 273, 2 threads", "98:c7ba29d70e8a6d77"},
    {"empty", "fb 273, 1 thread", "code -2"},
    {"one byte", "fb 273, 1 thread", "code -2"},
    {"zeros 20", "fb 273, 1 thread", "20:61406327a67df362"},
    {"text 200", "fb 273, 1 thread", "113:86ad3029f1e3743d"},
    {"text 160K", "fb 273, 1 thread", "39658:4c7ecc10d4f271ed"},
    {"binary 128K", "fb 273, 1 thread", "51532:784c212ece55d7ea"},
    {"random 64K", "fb 273, 1 thread", "code -2"},
    {"random then text", "fb 273, 1 thread", "108457:44c0440b2e55da77"},
    {"long repeats 256K", "fb 273, 1 thread", "5845:66bec3cb84835573"},
    {"run 100K", "fb 273, 1 thread", "98:c7ba29d70e8a6d77"},
    {"empty", "lc 0 lp 2 pb 0, 2 threads", "code -2"},
    {"one byte", "lc 0 lp 2 pb 0, 2 threads", "code -2"},
    {"zeros 20", "lc 0 lp 2 pb 0, 2 threads", "20:bf9a3cab6ee86b56"},
    {"text 200", "lc 0 lp 2 pb 0, 2 threads", "114:4136e9ff19744016"},
    {"text 160K", "lc 0 lp 2 pb 0, 2 threads", "39859:95b6ff8002ee813b"},
    {"binary 128K", "lc 0 lp 2 pb 0, 2 threads", "50746:b05550b0e84d5641"},
    {"random 64K", "lc 0 lp 2 pb 0, 2 threads", "code -2"},
    {"random then text", "lc 0 lp 2 pb 0, 2 threads", "108473:033a8e22862122a7"},
    {"long repeats 256K", "lc 0 lp 2 pb 0, 2 threads", "5811:ddc64af28d548014"},
    {"run 100K", "lc 0 lp 2 pb 0, 2 threads", "79:3c8ad7b871f353cc"},
    {"empty", "lc 4 lp 0 pb 4, 1 thread", "code -2"},
    {"one byte", "lc 4 lp 0 pb 4, 1 thread", "code -2"},
    {"zeros 20", "lc 4 lp 0 pb 4, 1 thread", "20:2dd9a26abf01d375"},
    {"text 200", "lc 4 lp 0 pb 4, 1 thread", "115:a9f81ace2b34f15f"},
    {"text 160K", "lc 4 lp 0 pb 4, 1 thread", "39792:d98f2d252a1000a9"},
    {"binary 128K", "lc 4 lp 0 pb 4, 1 thread", "52268:47bdbed443e2f4cf"},
    {"random 64K", "lc 4 lp 0 pb 4, 1 thread", "code -2"},
    {"random then text", "lc 4 lp 0 pb 4, 1 thread", "108588:dce3d38c896877bf"},
    {"long repeats 256K", "lc 4 lp 0 pb 4, 1 thread", "6005:e04b1d60b6cc7c81"},
    {"run 100K", "lc 4 lp 0 pb 4, 1 thread", "132:3ce6a1853fbac355"},
    {"empty", "lc 8 lp 4 pb 1, level 7, 2 threads", "code -2"},
    {"one byte", "lc 8 lp 4 pb 1, level 7, 2 threads", "code -2"},
    {"zeros 20", "lc 8 lp 4 pb 1, level 7, 2 threads", "20:61cf9fdbf06864d6"},
    {"text 200", "lc 8 lp 4 pb 1, level 7, 2 threads", "117:2533f83b38338f34"},
    {"text 160K", "lc 8 lp 4 pb 1, level 7, 2 threads", "39959:e8c1480b47a04edb"},
    {"binary 128K", "lc 8 lp 4 pb 1, level 7, 2 threads", "57966:4b65471a9d78be34"},
    {"random 64K", "lc 8 lp 4 pb 1, level 7, 2 threads", "code -2"},
    {"random then text", "lc 8 lp 4 pb 1, level 7, 2 threads", "107552:c682b0ce6909a450"},
    {"long repeats 256K", "lc 8 lp 4 pb 1, level 7, 2 threads", "5866:e79759b538665276"},
    {"run 100K", "lc 8 lp 4 pb 1, level 7, 2 threads", "85:6872c79cfca3d9de"},
};

// The comparison is strict, so the 2 MB input, exactly kLargeInput long, goes to the three sets
// marked large. That makes 3 * 11 + 14 * 10 = 173 pairs, the number of rows in kDigests.
bool usedFor(const Input& in, const OptionSet& o) { return o.large || in.bytes.size() < kLargeInput; }

class StreamDigests : public ::testing::Test {
 protected:
  // Puts back the values of the "values at load" row, also after a failed assertion. Otherwise the
  // last option set would stay in force for whatever runs next in this process.
  void TearDown() override { Orvex_DLL_SetOptions(-1, 0, -1, -1, -1, -1, -1); }
};

// Packs every input under the option sets meant for it and looks each result up in kDigests, then
// makes sure no stored row was left over. In print mode it compares nothing and writes the rows
// out instead.
TEST_F(StreamDigests, EveryInputAndOptionSetPacksToTheStoredBytes) {
  // It is enough that the variable is set; its value is not looked at, so 0 prints as well.
  const bool print = std::getenv("ORVEX_PRINT_STREAM_DIGESTS") != nullptr;
  std::size_t checked = 0;
  // Option sets outermost: the encoder keeps its tables from call to call while they stay.
  for (const OptionSet& o : kOptionSets) {
    for (const Input& in : inputs()) {
      if (!usedFor(in, o)) continue;
      const std::string got = digestOf(in.bytes, o);
      if (print) {
        // Prints a row just as it stands in kDigests, indent and trailing comma included, so the
        // rows can be pasted over the old ones. GoogleTest writes its own lines to the same
        // output, and those have to be left out.
        std::printf("    {\"%s\", \"%s\", \"%s\"},\n", in.name, o.name, got.c_str());
        continue;
      }
      const Digest* stored = nullptr;
      // The names become std::string for the comparison, since == on two char pointers would
      // compare addresses. The scan does not stop at a match, so the last matching row would win.
      for (const Digest& d : kDigests)
        if (d.input == std::string(in.name) && d.options == std::string(o.name)) stored = &d;
      // Ends the test here, because the next line reads through the pointer. A new input or option
      // set without stored rows fails at this point.
      ASSERT_NE(stored, nullptr) << in.name << ", " << o.name << ": no stored digest";
      // Does not end the test, so one run lists every pair whose bytes have changed.
      EXPECT_EQ(got, stored->digest) << in.name << ", " << o.name;
      // Counts rows that were looked up, whether or not the digest agreed, so a changed stream
      // does not also upset the count below.
      ++checked;
    }
  }
  if (!print) {
    // Catches rows left behind when an input or option set is removed or loses its large mark:
    // without "run 100K", for example, 17 rows would go unchecked and the count would be 156
    // against 173. Print mode skips this, as nothing is counted there.
    EXPECT_EQ(checked, std::size(kDigests)) << "stored digests that no row checks";
  }
}

}  // namespace
