// codec/lzma_decoder.cpp: a one-shot LZMA decoder. The output block is the dictionary, so a
// match is a copy inside it; the whole state of the range coder and of the stream lives in
// locals of one loop.
//
// Copies of the loop are compiled from one template. The fast ones run while at least
// kMostPerSymbol input bytes are left, the most that any symbol can use together with the
// normalisation behind it: they never test for the end of the input. Of those, one decodes the
// bits inside trees with branches, as the SDK does, the other with selects (the large outputs;
// see kBranchesUpTo). The checked one decodes the last symbols; a normalisation there that finds no byte left marks the range decoder starved,
// and the symbol then ends as "the input ends" before anything of it is written. Either way a
// symbol is decoded in full before a fault in it is reported, which gives the faults the order
// that the SDK's decoder gives them (the input running out before a corrupt distance).
#include "codec/lzma_decoder.h"

#include <cstdint>
#include <cstring>

#include "codec/sdk_alloc.h"

#define ORVEX_ALWAYS_INLINE inline __attribute__((always_inline))

namespace orvex::codec::lzma {
namespace {

using Prob = std::uint16_t;

constexpr unsigned kProbBits = 11;
constexpr std::uint32_t kProbOne = 1u << kProbBits;  // probabilities are in 1/2048
constexpr unsigned kProbShift = 5;                   // the adaptation rate
constexpr std::uint32_t kRangeTop = 1u << 24;        // below it, a byte is shifted in
constexpr std::size_t kRangeInitBytes = 5;
constexpr std::size_t kMostPerSymbol = 20;
constexpr std::uint32_t kDictionaryMin = 4096;
constexpr unsigned kPropsLimit = 9 * 5 * 5;
constexpr unsigned kStateCount = 12;
constexpr unsigned kLiteralStates = 7;  // states 0-6 follow a literal, 7-11 a match
constexpr unsigned kPosStatesMax = 16;
constexpr unsigned kLiteralCoderSize = 0x300;
constexpr unsigned kMatchMin = 2;
constexpr std::uint32_t kEndMarker = 0xFFFFFFFF;
// Outputs up to this size are decoded with branches in the bit trees, as the SDK decodes them:
// a call of a few kilobytes repeated on the same input lets the branch predictor learn the
// stream's bits, and branches then cost less than selects (a 1 KB call took twice the time with
// selects). On large outputs the selects win (text about 0.85, binary 0.75, compressed data 0.5
// of the branches' time).
constexpr std::size_t kBranchesUpTo = 16 * 1024;

struct LengthProbs {
  Prob first;   // 0: lengths 0-7 from `low`
  Prob second;  // 0: lengths 8-15 from `mid`, 1: 16-271 from `high`
  Prob low[kPosStatesMax][8];
  Prob mid[kPosStatesMax][8];
  Prob high[256];
};

// Every adaptive probability but the literal coders, which follow this record in its block.
struct Model {
  Prob isMatch[kStateCount][kPosStatesMax];
  Prob isRep0Long[kStateCount][kPosStatesMax];
  Prob isRep[kStateCount];
  Prob isRepG0[kStateCount];
  Prob isRepG1[kStateCount];
  Prob isRepG2[kStateCount];
  Prob slot[4][64];
  // The low bits of distances of slots 4-13 as reverse bit trees: the tree of a slot starts at
  // the slot's base distance (4 to 96), and the trees do not overlap.
  Prob lowBits[128];
  Prob align[16];
  LengthProbs matchLength;
  LengthProbs repLength;
};
static_assert(sizeof(Model) % sizeof(Prob) == 0 && alignof(Model) == alignof(Prob));

// kSelects: the bits inside trees without branches (see maskedBit), or with them.
template <bool kChecked, bool kSelects>
struct RangeDecoder {
  std::uint32_t range;
  std::uint32_t code;
  const std::uint8_t* in;
  const std::uint8_t* end;  // only the checked decoder looks at it
  bool starved;             // the checked decoder needed a byte past `end`

  ORVEX_ALWAYS_INLINE void normalize() {
    if (range < kRangeTop) {
      range <<= 8;
      std::uint32_t next = 0;
      if (!kChecked || in != end) next = *in++;
      else starved = true;
      code = (code << 8) | next;
    }
  }

  // One bit under the probability at p, which adapts to it.
  ORVEX_ALWAYS_INLINE bool bit(Prob* p) {
    const std::uint32_t prob = *p;
    const std::uint32_t bound = (range >> kProbBits) * prob;
    bool one;
    if (code < bound) {
      range = bound;
      *p = static_cast<Prob>(prob + ((kProbOne - prob) >> kProbShift));
      one = false;
    } else {
      range -= bound;
      code -= bound;
      *p = static_cast<Prob>(prob - (prob >> kProbShift));
      one = true;
    }
    normalize();
    return one;
  }

  // A bit inside a tree (literals, lengths, slots, distance bits) in the loop with branches.
  ORVEX_ALWAYS_INLINE unsigned treeBit(Prob* p) { return bit(p) ? 1u : 0u; }

  // A tree bit without branches: all ones for a 1 bit. Masks rather than conditions, which the
  // compiler would branch on. The new range and code are the chain from bit to bit: on x86-64
  // two conditional moves after one compare keep it shortest (the masks' version is the
  // portable one, and measured about 8% slower on text).
  ORVEX_ALWAYS_INLINE std::uint32_t maskedBit(Prob* p, std::uint32_t prob) {
    const std::uint32_t bound = (range >> kProbBits) * prob;
    const std::uint32_t one = 0u - static_cast<std::uint32_t>(code >= bound);
    *p = static_cast<Prob>(prob + (((kProbOne - prob) >> kProbShift) & ~one) - ((prob >> kProbShift) & one));
#if defined(__x86_64__) && !defined(ORVEX_NO_ASM)
    std::uint32_t r = bound;
    const std::uint32_t rOne = range - bound, cOne = code - bound;
    asm("cmpl %[b], %[c]\n\tcmovael %[rOne], %[r]\n\tcmovael %[cOne], %[c]"
        : [r] "+r"(r), [c] "+r"(code)
        : [b] "r"(bound), [rOne] "r"(rOne), [cOne] "r"(cOne)
        : "cc");
    range = r;
#else
    range = bound + ((range - 2 * bound) & one);  // a 1 bit keeps range - bound
    code -= bound & one;
#endif
    normalize();
    return one;
  }

  // `kCount` bits of a tree read from its root (node 1) down; the leaf less 2^kCount. With
  // selects the chain from one bit to the next is the range: both children's probabilities are
  // loaded while the bit is still being decided, and the right one is taken once it is, so no
  // load waits on the bit.
  template <unsigned kCount>
  ORVEX_ALWAYS_INLINE unsigned tree(Prob* probs) {
    unsigned node = 1;
    if constexpr (!kSelects) {
#pragma GCC unroll 8
      for (unsigned i = 0; i < kCount; ++i) node = node * 2 + treeBit(probs + node);
      return node - (1u << kCount);
    }
    std::uint32_t prob = probs[1];
#pragma GCC unroll 8
    for (unsigned i = 0; i < kCount; ++i) {
      std::uint32_t zeroChild = 0, oneChild = 0;
      if (i + 1 < kCount) zeroChild = probs[2 * node], oneChild = probs[2 * node + 1];
      const std::uint32_t one = maskedBit(probs + node, prob);
      node = 2 * node - one;
      prob = zeroChild ^ ((zeroChild ^ oneChild) & one);
    }
    return node - (1u << kCount);
  }

  // The 8 bits of a plain literal: tree<8>, whose last step loads the children of a leaf too
  // (inside the coder's 0x300 probabilities, and never used).
  ORVEX_ALWAYS_INLINE unsigned literal(Prob* probs) {
    if constexpr (!kSelects) return tree<8>(probs);
    unsigned node = 1;
    std::uint32_t prob = probs[1];
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
      const std::uint32_t zeroChild = probs[2 * node], oneChild = probs[2 * node + 1];
      const std::uint32_t one = maskedBit(probs + node, prob);
      node = 2 * node - one;
      prob = zeroChild ^ ((zeroChild ^ oneChild) & one);
    }
    return node - 0x100;
  }

  // A literal after a match, coded against `matchByte` while their bits agree: the coder's
  // part at 0x100 holds the bits where the match byte's bit was 0, at 0x200 where it was 1, and
  // the plain part below 0x100 the bits after the first disagreement. As in literal(), both
  // children's probabilities are loaded before the bit is known.
  ORVEX_ALWAYS_INLINE unsigned matchedLiteral(Prob* probs, unsigned matchByte) {
    std::uint32_t symbol = 1, agree = 0x100;
    if constexpr (!kSelects) {
#pragma GCC unroll 8
      for (int i = 0; i < 8; ++i) {
        matchByte <<= 1;
        const std::uint32_t matchBit = matchByte & agree;
        const std::uint32_t b = treeBit(probs + agree + matchBit + symbol);
        symbol = symbol * 2 + b;
        agree &= matchBit ^ (b - 1u);  // a 1 bit keeps matchBit, a 0 bit its complement
      }
      return symbol - 0x100;
    }
    matchByte <<= 1;
    std::uint32_t matchBit = matchByte & agree;
    std::uint32_t index = agree + matchBit + symbol;
    std::uint32_t prob = probs[index];
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
      const std::uint32_t nextByte = matchByte << 1;
      const std::uint32_t zeroAgree = agree & ~matchBit, oneAgree = agree & matchBit;
      const std::uint32_t zeroMatchBit = nextByte & zeroAgree, oneMatchBit = nextByte & oneAgree;
      const std::uint32_t zeroIndex = zeroAgree + zeroMatchBit + 2 * symbol;
      const std::uint32_t oneIndex = oneAgree + oneMatchBit + 2 * symbol + 1;
      std::uint32_t zeroChild = 0, oneChild = 0;
      if (i < 7) zeroChild = probs[zeroIndex], oneChild = probs[oneIndex];
      const std::uint32_t one = maskedBit(probs + index, prob);
      symbol = 2 * symbol - one;
      agree = zeroAgree ^ ((zeroAgree ^ oneAgree) & one);
      matchBit = zeroMatchBit ^ ((zeroMatchBit ^ oneMatchBit) & one);
      index = zeroIndex ^ ((zeroIndex ^ oneIndex) & one);
      prob = zeroChild ^ ((zeroChild ^ oneChild) & one);
      matchByte = nextByte;
    }
    return symbol - 0x100;
  }

  // `count` bits of a reverse tree: the first bit decoded is the lowest.
  ORVEX_ALWAYS_INLINE std::uint32_t reverseTree(Prob* probs, unsigned count) {
    unsigned node = 1;
    std::uint32_t value = 0;
    for (unsigned i = 0; i < count; ++i) {
      const std::uint32_t b = kSelects ? maskedBit(probs + node, probs[node]) & 1u : treeBit(probs + node);
      node = node * 2 + b;
      value |= b << i;
    }
    return value;
  }

  // `count` (at least 1) bits of even probability, highest first.
  ORVEX_ALWAYS_INLINE std::uint32_t direct(unsigned count) {
    std::uint32_t value = 0;
    do {
      range >>= 1;
      code -= range;
      const std::uint32_t borrow = 0u - (code >> 31);  // all ones when the bit is 0
      code += range & borrow;
      value = (value << 1) + (borrow + 1);
      normalize();
    } while (--count != 0);
    return value;
  }

  ORVEX_ALWAYS_INLINE unsigned length(LengthProbs& probs, unsigned posState) {
    if (!bit(&probs.first)) return tree<3>(probs.low[posState]);
    if (!bit(&probs.second)) return 8 + tree<3>(probs.mid[posState]);
    return 16 + tree<8>(probs.high);
  }
};

// The stream between the two loops.
struct Stream {
  Model* model;
  Prob* literals;
  std::uint8_t* out;
  std::size_t outSize;
  std::size_t pos;
  std::uint32_t dictSize;
  unsigned lc, lpMask, pbMask;
  unsigned state;
  std::uint32_t rep0, rep1, rep2, rep3;
  std::uint32_t range, code;
  const std::uint8_t* in;
  const std::uint8_t* inEnd;
  std::size_t remain;  // bytes of the last match that the output had no room for
};

enum class Stop {
  OutputFull,
  InputLow,   // the fast loop: fewer than kMostPerSymbol bytes left
  InputEnds,  // a symbol needs a byte past the input
  Corrupt,
  EndMarker,
  Stopped,  // the progress report asked to stop
};

// `n` bytes (at least 1) from `distance` back to `dst`, where `room` bytes (at least n) may be
// written. Far sources go in wide words, which may write up to 15 bytes past the match but
// never past `room`: the bytes there are written again before they count.
ORVEX_ALWAYS_INLINE void copyMatch(std::uint8_t* dst, std::size_t distance, std::size_t n, std::size_t room) {
  const std::uint8_t* src = dst - distance;
  if (distance >= 16 && room - n >= 16) {
    std::uint8_t* const stop = dst + n;
    do {
      std::memcpy(dst, src, 16);
      dst += 16;
      src += 16;
    } while (dst < stop);
  } else if (distance >= 8 && room - n >= 8) {
    std::uint8_t* const stop = dst + n;
    do {
      std::memcpy(dst, src, 8);
      dst += 8;
      src += 8;
    } while (dst < stop);
  } else if (distance == 1) {
    std::memset(dst, *src, n);
  } else {
    do *dst++ = *src++;
    while (--n != 0);
  }
}

template <bool kChecked, bool kSelects>
Stop run(Stream& s) {
  RangeDecoder<kChecked, kSelects> rc{s.range, s.code, s.in, s.inEnd, false};
  Model& m = *s.model;
  Prob* const literals = s.literals;
  std::uint8_t* const out = s.out;
  const std::size_t outSize = s.outSize;
  const std::uint32_t dictSize = s.dictSize;
  const unsigned prevShift = 8 - s.lc, contextMask = (s.lpMask << s.lc) | ((1u << s.lc) - 1), pbMask = s.pbMask;
  // The fast loop starts a symbol only with kMostPerSymbol bytes left (its caller checked the
  // first), so a pointer this far back from the end is inside the input.
  const std::uint8_t* const fastLimit = kChecked ? nullptr : s.inEnd - kMostPerSymbol;
  std::size_t pos = s.pos;
  unsigned state = s.state;
  std::uint32_t rep0 = s.rep0, rep1 = s.rep1, rep2 = s.rep2, rep3 = s.rep3;
  std::size_t remain = 0;
  Stop stop = Stop::OutputFull;

  while (pos < outSize) {
    if (!kChecked && rc.in > fastLimit) {
      stop = Stop::InputLow;
      break;
    }
    const unsigned posState = static_cast<unsigned>(pos) & pbMask;
    // The coder of a literal's context, found before the bit that says whether one comes: the
    // low lp bits of the position above the high lc bits of the byte before, both at once from
    // the position and that byte side by side.
    const unsigned prev = pos != 0 ? out[pos - 1] : 0;
    Prob* const coder =
        literals + kLiteralCoderSize * ((((static_cast<unsigned>(pos) << 8) | prev) >> prevShift) & contextMask);

    // And the byte at rep0, which a literal after a match is coded against.
    const unsigned matchByte = pos >= rep0 ? out[pos - rep0] : 0;

    if (!rc.bit(&m.isMatch[state][posState])) {
      unsigned symbol;
      if (state < kLiteralStates) {
        symbol = rc.literal(coder);
        state = state < 4 ? 0 : state - 3;
      } else {
        // After a match the literal is coded against the byte at rep0, as long as their bits
        // agree: each bit chooses between the two halves of the matched part of the coder.
        symbol = rc.matchedLiteral(coder, matchByte);
        state = state < 10 ? state - 3 : state - 6;
      }
      if (kChecked && rc.starved) {
        stop = Stop::InputEnds;
        break;
      }
      out[pos++] = static_cast<std::uint8_t>(symbol);
      continue;
    }

    unsigned length;
    if (!rc.bit(&m.isRep[state])) {
      length = rc.length(m.matchLength, posState);
      unsigned slot = rc.template tree<6>(m.slot[length < 4 ? length : 3]);
      std::uint32_t distance = slot;
      if (slot >= 4) {
        const unsigned bits = (slot >> 1) - 1;
        distance = (2 | (slot & 1)) << bits;
        if (slot < 14) {
          distance += rc.reverseTree(m.lowBits + distance, bits);
        } else {
          distance += rc.direct(bits - 4) << 4;
          // A far source is likely out of the cache: its line is asked for while the last four
          // bits are decoded (an address only, never read when the distance turns out wrong).
          __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(out + pos) - distance - 8));
          distance += rc.reverseTree(m.align, 4);
        }
      }
      if (kChecked && rc.starved) {
        stop = Stop::InputEnds;
        break;
      }
      if (distance == kEndMarker) {
        stop = Stop::EndMarker;
        break;
      }
      // A distance reaches back at most to the first byte and at most a dictionary.
      if (distance >= pos || distance >= dictSize) {
        stop = Stop::Corrupt;
        break;
      }
      rep3 = rep2;
      rep2 = rep1;
      rep1 = rep0;
      rep0 = distance + 1;
      state = state < kLiteralStates ? 7 : 10;
    } else {
      // A repeated match before any byte is out is corrupt; its symbol is read in full first,
      // as the input may end inside it.
      const bool nothingOut = pos == 0;
      if (!rc.bit(&m.isRepG0[state])) {
        if (!rc.bit(&m.isRep0Long[state][posState])) {
          if (kChecked && rc.starved) {
            stop = Stop::InputEnds;
            break;
          }
          if (nothingOut) {
            stop = Stop::Corrupt;
            break;
          }
          out[pos] = out[pos - rep0];
          ++pos;
          state = state < kLiteralStates ? 9 : 11;
          continue;
        }
      } else {
        std::uint32_t distance;
        if (!rc.bit(&m.isRepG1[state])) {
          distance = rep1;
        } else {
          if (!rc.bit(&m.isRepG2[state])) {
            distance = rep2;
          } else {
            distance = rep3;
            rep3 = rep2;
          }
          rep2 = rep1;
        }
        rep1 = rep0;
        rep0 = distance;
      }
      __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(out + pos) - rep0));
      length = rc.length(m.repLength, posState);
      if (kChecked && rc.starved) {
        stop = Stop::InputEnds;
        break;
      }
      if (nothingOut) {
        stop = Stop::Corrupt;
        break;
      }
      state = state < kLiteralStates ? 8 : 11;
    }

    const std::size_t room = outSize - pos;
    std::size_t n = length + kMatchMin;
    if (n > room) {
      remain = n - room;
      n = room;
    }
    copyMatch(out + pos, rep0, n, room);
    pos += n;
  }

  s.pos = pos;
  s.state = state;
  s.rep0 = rep0;
  s.rep1 = rep1;
  s.rep2 = rep2;
  s.rep3 = rep3;
  s.range = rc.range;
  s.code = rc.code;
  s.in = rc.in;
  s.remain = remain;
  return stop;
}

// The fast loop in steps of progress.step bytes of output, reporting after each. A step ends
// where a symbol ends, or inside a match, whose rest is copied before the report: the stream is
// decoded as one run over the whole output would decode it.
template <bool kSelects>
Stop runReporting(Stream& s, const Progress& progress) {
  const std::size_t outSize = s.outSize;
  while (true) {
    s.outSize = outSize - s.pos > progress.step ? s.pos + progress.step : outSize;
    const Stop stop = run<false, kSelects>(s);
    if (stop != Stop::OutputFull || s.outSize == outSize) {
      s.outSize = outSize;
      return stop;
    }
    s.outSize = outSize;
    if (s.remain != 0) {
      const std::size_t room = outSize - s.pos;
      const std::size_t n = s.remain < room ? s.remain : room;
      copyMatch(s.out + s.pos, s.rep0, n, room);
      s.pos += n;
      s.remain -= n;
      if (s.pos == outSize) return Stop::OutputFull;  // what is left of the match: s.remain
    }
    if (!progress.restored(progress.context, s.out, s.pos, outSize)) return Stop::Stopped;
  }
}

std::uint32_t loadLE32(const unsigned char* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

}  // namespace

DecodeResult decode(unsigned char* dest, std::size_t destLen, const unsigned char* src, std::size_t srcLen,
                    const unsigned char* props, std::size_t propsSize, const Progress* progress) {
  DecodeResult result;
  if (srcLen < kRangeInitBytes) {
    result.code = sdk::kErrorInputEof;
    return result;
  }
  if (propsSize < 5 || props[0] >= kPropsLimit) {
    result.code = sdk::kErrorUnsupported;
    return result;
  }
  const unsigned lc = props[0] % 9, lp = props[0] / 9 % 5, pb = props[0] / 45;
  std::uint32_t dictSize = loadLE32(props + 1);
  if (dictSize < kDictionaryMin) dictSize = kDictionaryMin;

  // The probabilities as one block: the model, then 0x300 for each literal context.
  const std::size_t literalCount = std::size_t(kLiteralCoderSize) << (lc + lp);
  const std::size_t probCount = sizeof(Model) / sizeof(Prob) + literalCount;
  ISzAlloc* const allocator = sdk::smallAllocator();
  auto* const probs = static_cast<Prob*>(allocator->Alloc(allocator, probCount * sizeof(Prob)));
  if (!probs) {
    result.code = sdk::kErrorMem;
    return result;
  }
  for (std::size_t i = 0; i < probCount; ++i) probs[i] = kProbOne / 2;

  if (src[0] != 0) {
    allocator->Free(allocator, probs);
    result.code = sdk::kErrorData;
    return result;
  }

  Stream s{};
  s.model = reinterpret_cast<Model*>(probs);
  s.literals = probs + sizeof(Model) / sizeof(Prob);
  s.out = dest;
  s.outSize = destLen;
  s.dictSize = dictSize;
  s.lc = lc;
  s.lpMask = (1u << lp) - 1;
  s.pbMask = (1u << pb) - 1;
  s.rep0 = s.rep1 = s.rep2 = s.rep3 = 1;
  s.range = 0xFFFFFFFF;
  s.code = std::uint32_t(src[1]) << 24 | std::uint32_t(src[2]) << 16 | std::uint32_t(src[3]) << 8 | src[4];
  s.in = src + kRangeInitBytes;
  s.inEnd = src + srcLen;

  Stop stop = Stop::InputLow;
  if (std::size_t(s.inEnd - s.in) >= kMostPerSymbol) {
    const bool selects = destLen > kBranchesUpTo;
    if (progress) stop = selects ? runReporting<true>(s, *progress) : runReporting<false>(s, *progress);
    else stop = selects ? run<false, true>(s) : run<false, false>(s);
  }
  if (stop == Stop::InputLow) stop = run<true, false>(s);
  allocator->Free(allocator, probs);

  result.produced = s.pos;
  result.used = static_cast<std::size_t>(s.in - src);
  switch (stop) {
    case Stop::OutputFull:
      result.end = s.remain == 0 && s.code == 0 ? sdk::StreamEnd::Clean : sdk::StreamEnd::Unfinished;
      break;
    case Stop::EndMarker:
      if (s.code == 0) result.end = sdk::StreamEnd::Marker;
      else result.code = sdk::kErrorData;
      break;
    case Stop::InputEnds: result.code = sdk::kErrorInputEof; break;
    case Stop::Corrupt: result.code = sdk::kErrorData; break;
    case Stop::Stopped: result.code = sdk::kErrorProgress; break;
    case Stop::InputLow: break;  // not left by the checked loop
  }
  return result;
}

}  // namespace orvex::codec::lzma
