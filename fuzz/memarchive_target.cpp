// fuzz/memarchive_target.cpp: the memory archive over an arbitrary image: Read, a walk with
// GetArchiveInfo and GetCRC on each record, and ExtractMem of each into a buffer of its
// OriginalSize, with and without a password. A packed entry that extracts with success must hold
// the bytes that liblzma's strict decode restores from its payload.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/codec.h"
#include "fuzz_options.h"
#include "liblzma_oracle.h"
#include "memarchive/mem_source.h"
#include "orvex.h"

namespace {

// The second opinion on the current record, extracted with success into out[0, capacity).
void checkWithLiblzma(const std::vector<std::uint8_t>& out, const char16_t* password) {
  const auto& state = orvex::memarchive::state();
  if (!(state.CurrentHeader.Flags & ORVEX_FLAG_COMPRESSED)) return;
  const auto payload = orvex::memarchive::MemSource(state).payloadOf(state.CurrentOffset, state.CurrentHeader);
  if (!payload || payload->size() < 13) std::abort();  // it extracted, so it lies inside
  std::vector<std::uint8_t> stream(payload->begin() + 13, payload->end());
  if (password) orvex::codec::applyCipher(stream, orvex::codec::CipherKey::fromPassword(password));
  const auto second = orvex::oracle::liblzmaDecode(payload->data(), stream.data(), stream.size());
  if (second.opinion == orvex::oracle::Opinion::None) return;  // lc + lp above 4
  if (second.opinion != orvex::oracle::Opinion::Restored || !second.everyByteUsed ||
      second.bytes.size() > out.size() || std::memcmp(second.bytes.data(), out.data(), second.bytes.size()) != 0) {
    std::fprintf(stderr,
                 "\nmemarchive: an entry that extracts with success holds the bytes liblzma restores\n"
                 "  the record at offset %lld (payload of %zu bytes, %s) extracted with result 1; liblzma %s\n",
                 static_cast<long long>(state.CurrentOffset), payload->size(),
                 password ? "with a password" : "without a password",
                 second.opinion == orvex::oracle::Opinion::Refused ? "refuses the payload"
                 : !second.everyByteUsed                           ? "leaves payload bytes over"
                                                                   : "restores other bytes");
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 0x7FFFFFFF) return 0;
  const std::vector<std::uint8_t> image(data, data + size);
  if (!Orvex_DLL_MemArchive_Read(image.data(), static_cast<int32_t>(image.size()))) return 0;
  // One record for every run: its Name block is reused, as a host's would be.
  static OrvexArchiveInfo info{};
  int records = 0;
  for (int32_t found = Orvex_DLL_MemArchive_FindFirst(); found == 1 && records < 10000;
       found = Orvex_DLL_MemArchive_FindNext(), ++records) {
    if (Orvex_DLL_MemArchive_GetArchiveInfo(&info) != 1) __builtin_trap();
    (void)Orvex_DLL_MemArchive_GetCRC();
    if (info.OriginalSize > 0 && info.OriginalSize <= (4 << 20)) {
      std::vector<std::uint8_t> out(static_cast<std::size_t>(info.OriginalSize));
      const int32_t capacity = info.OriginalSize;
      for (const char16_t* password : {static_cast<const char16_t*>(nullptr), u"pw"})
        if (Orvex_DLL_MemArchive_ExtractMem(out.data(), capacity, password) == 1) checkWithLiblzma(out, password);
    }
  }
  Orvex_DLL_MemArchive_Close();
  if (image != std::vector<std::uint8_t>(data, data + size)) __builtin_trap();  // never written
  return 0;
}
