// fuzz/uncompress_vs_liblzma_target.cpp: Orvex_DLL_UnCompress against liblzma's strict decode of
// the same stream, so that a damaged stream restored with success cannot go unseen, and Orvex's
// LZMA decoder against the SDK's, whose results it must keep for every stream. Byte 0: bit 0
// a password, bit 1 the mode. Packed mode: the rest is a packed buffer. Pack mode: bytes 1 to 7
// choose an option set, byte 8 a damage, the rest is data packed with those options; the packed
// buffer must decode with liblzma, and its damaged copy then goes through the packed mode.
// Each rule that breaks ends in abort() with a message that names it.
#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "codec/codec.h"
#include "decoder_vs_sdk.h"
#include "fuzz_options.h"
#include "liblzma_oracle.h"
#include "orvex.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using orvex::oracle::Opinion;

constexpr const char16_t* kPassword = u"fuzz password";
constexpr std::size_t kMaxData = 64 * 1024;  // pack mode: larger data reaches no other code
constexpr std::int32_t kMaxOriginal = 64 * 1024;  // packed mode: the header's original size

[[noreturn]] void broken(const char* rule, const char* format, ...) {
  std::fprintf(stderr, "\nuncompress_vs_liblzma: %s\n  ", rule);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fprintf(stderr, "\n");
  std::abort();
}

std::size_t firstDifference(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  std::size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// liblzma's verdict on a packed buffer, its stream deciphered on a copy when there is a password.
orvex::oracle::SecondOpinion secondOpinion(const Bytes& packed, bool password, bool dictionaryDown = false) {
  Bytes stream(packed.begin() + 13, packed.end());
  if (password) orvex::codec::applyCipher(stream, orvex::codec::CipherKey::fromPassword(kPassword));
  return orvex::oracle::liblzmaDecode(packed.data(), stream.data(), stream.size(), dictionaryDown);
}

bool restoresCleanly(const orvex::oracle::SecondOpinion& second) {
  return second.opinion == Opinion::Restored && second.everyByteUsed;
}

// The rules for any packed buffer: Orvex restores exactly where liblzma restores a stream without
// marker and with every byte used, with the same bytes, and never writes the caller's buffer.
// Returns what Orvex restored (nothing on failure).
Bytes comparePacked(const Bytes& packed, bool password) {
  const Bytes before = packed;
  int32_t length = static_cast<int32_t>(packed.size());
  const intptr_t result = Orvex_DLL_UnCompress(packed.data(), &length, password ? kPassword : nullptr);
  if (packed != before) broken("the caller's buffer is unchanged", "Orvex_DLL_UnCompress wrote into its input");
  if (result < -4) broken("results are documented", "Orvex_DLL_UnCompress returned %ld", long(result));
  const auto* restored = reinterpret_cast<const std::uint8_t*>(result);
  if (packed.size() >= 13) {
    // The decoder's own rule: the SDK's result for the same stream, header size and properties.
    Bytes stream(packed.begin() + 13, packed.end());
    if (password) orvex::codec::applyCipher(stream, orvex::codec::CipherKey::fromPassword(kPassword));
    const auto original = static_cast<std::int32_t>(orvex::oracle::le32(packed.data() + 4));
    if (original > 0) {
      const std::string difference =
          orvex::oracle::differenceFromSdk(stream.data(), stream.size(), packed.data() + 8, std::size_t(original));
      if (!difference.empty())
        broken("the decoder gives the SDK decoder's results", "%zu-byte stream into %d bytes: %s", stream.size(),
               original, difference.c_str());
    }
    const auto second = secondOpinion(packed, password);
    if (result > 0 && second.opinion != Opinion::None) {
      if (!restoresCleanly(second))
        broken("Orvex succeeds only where liblzma succeeds",
               "Orvex restored %d bytes from a %zu-byte buffer that liblzma %s", length, packed.size(),
               second.opinion == Opinion::Restored ? "restores only with bytes left over" : "refuses");
      if (std::size_t(length) != second.bytes.size() || std::memcmp(restored, second.bytes.data(), second.bytes.size()))
        broken("Orvex succeeds only with liblzma's bytes",
               "Orvex restored %d bytes, liblzma %zu; they differ from byte %zu on", length, second.bytes.size(),
               firstDifference(restored, second.bytes.data(), std::min(std::size_t(length), second.bytes.size())));
    }
    // liblzma's larger dictionary may allow a distance that Orvex refuses: then its opinion
    // with the dictionary rounded down is the one that counts.
    if (result <= 0 && restoresCleanly(second) &&
        (!orvex::oracle::dictionaryRounds(packed.data()) || restoresCleanly(secondOpinion(packed, password, true))))
      broken("Orvex succeeds where liblzma restores a stream without marker and every byte used",
             "liblzma restores %zu bytes from a %zu-byte buffer; Orvex_DLL_UnCompress returned %ld",
             second.bytes.size(), packed.size(), long(result));
  }
  if (result <= 0) return {};
  Bytes bytes(restored, restored + length);
  Orvex_DLL_FreeBuffer(reinterpret_cast<void*>(result));
  return bytes;
}

struct OptionSet {
  int32_t level, dictSize, lc, lp, pb, fb, numThreads;
};

// Legal values only (the encoder's refusals have tests of their own), lc + lp at most 4, where
// liblzma decodes (larger literal tables would only cost time: liblzma has no opinion on them),
// and dictionaries of at most 1 MB, so the encoder's tables stay small.
OptionSet optionsFrom(const std::uint8_t* b) {
  static constexpr int32_t kDict[] = {0, 4096, 4097, 65535, 65536, 100000, 1 << 20};
  OptionSet o{};
  o.level = b[0] % 11 - 1;
  o.dictSize = kDict[b[1] % std::size(kDict)];
  if (o.dictSize == 0 && (o.level < 0 || o.level > 3)) o.dictSize = 65536;  // level 4 on: 4 MB or more
  o.lp = b[3] % 6 - 1;                                 // -1 is the default, 0
  const int32_t room = 4 - (o.lp < 0 ? 0 : o.lp);      // for lc
  o.lc = b[2] % (room + 2) - 1;                        // -1 is the default, 3
  if (o.lc < 0 && room < 3) o.lc = room;
  o.pb = b[4] % 6 - 1;
  o.fb = b[5] == 0 ? -1 : b[5] == 255 ? 273 : 4 + b[5];
  o.numThreads = b[6] % 3 == 0 ? -1 : b[6] % 3;
  return o;
}

// Damage of the kinds that once went unseen: the last stream bytes, the header's size, the end.
void damage(Bytes& packed, std::uint8_t how) {
  if (how == 0 || packed.size() <= 13) return;
  const unsigned amount = how >> 2;
  const std::uint32_t size = orvex::oracle::le32(packed.data() + 4);
  switch (how & 3) {
    case 0: {  // a bit of one of the last 8 bytes
      const std::size_t back = std::min<std::size_t>(amount / 8, packed.size() - 14);
      packed[packed.size() - 1 - back] ^= std::uint8_t(1u << (amount % 8));
      break;
    }
    case 1: orvex::storeLE32(packed.data() + 4, size - (amount + 1)); break;
    case 2: orvex::storeLE32(packed.data() + 4, size + (amount + 1)); break;
    case 3:
      if (amount & 1) packed.resize(packed.size() - std::min<std::size_t>(amount / 2 % 8 + 1, packed.size() - 13));
      else packed.insert(packed.end(), amount / 2 + 1, std::uint8_t(amount));
      break;
  }
}

void packAndCompare(const std::uint8_t* data, std::size_t size, bool password) {
  if (size < 8) return;
  const OptionSet o = optionsFrom(data);
  const std::uint8_t how = data[7];
  const Bytes input(data + 8, data + std::min(size, 8 + kMaxData));
  const Bytes before = input;
  Orvex_DLL_SetOptions(o.level, o.dictSize, o.lc, o.lp, o.pb, o.fb, o.numThreads);
  int32_t length = static_cast<int32_t>(input.size());
  const intptr_t result = Orvex_DLL_Compress(input.data(), &length, password ? kPassword : nullptr);
  if (input != before) broken("the caller's buffer is unchanged", "Orvex_DLL_Compress wrote into its input");
  if (result <= 0) {
    if (result < -3) broken("results are documented", "Orvex_DLL_Compress returned %ld", long(result));
    return;
  }
  const Bytes packed(reinterpret_cast<const std::uint8_t*>(result), reinterpret_cast<const std::uint8_t*>(result) + length);
  Orvex_DLL_FreeBuffer(reinterpret_cast<void*>(result));

  const auto second = secondOpinion(packed, password);
  if (second.opinion != Opinion::None && !(restoresCleanly(second) && second.bytes == input))
    broken("a buffer packed by Orvex decodes with liblzma",
           "%zu bytes packed at level %d, dictionary %d, lc %d, lp %d, pb %d, fb %d, threads %d, %s: liblzma %s",
           input.size(), o.level, o.dictSize, o.lc, o.lp, o.pb, o.fb, o.numThreads,
           password ? "with a password" : "without a password",
           second.opinion == Opinion::Refused ? "refuses it"
           : !second.everyByteUsed            ? "leaves bytes over"
                                              : "restores other bytes");
  if (comparePacked(packed, password) != input)
    broken("a buffer packed by Orvex decodes with liblzma", "Orvex does not restore its own buffer");

  Bytes damaged = packed;
  damage(damaged, how);
  if (damaged != packed) comparePacked(damaged, password);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 0x7FFFFFFF) return 0;
  const bool password = (data[0] & 1) != 0;
  if (data[0] & 2) {
    packAndCompare(data + 1, size - 1, password);
    return 0;
  }
  Bytes packed(data + 1, data + size);  // an exact-size copy, so that a read past it is caught
  capOriginalSize(packed.data(), packed.size(), kMaxOriginal);
  // Where liblzma has no opinion (lc + lp above 4, sizes of 0 or less) there is nothing to
  // compare; the uncompress target runs those, and their large literal tables only cost time.
  if (packed.size() >= 13 && !orvex::oracle::canJudge(packed.data())) return 0;
  comparePacked(packed, password);
  return 0;
}
