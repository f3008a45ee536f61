// fuzz/compress_vs_sdk_target.cpp: Orvex's encoder (its own optimal parse and encoding loop)
// against the SDK's LzmaEncode on arbitrary data and options: the same result, length, property
// bytes and stream. The first five bytes choose the options (level and threads; lc and lp; pb, the
// end marker and the repeat mode; fb; the dictionary, 4 KB to 1 MB), the rest is the data, or in
// repeat mode eight copies of it with one byte changed in each, which gives the parse long repeats
// and matches to choose between.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/lzma_encoder.h"
#include "codec/sdk_alloc.h"
#include "fuzz_options.h"

namespace {

struct Stream {
  SRes result;
  SizeT length;
  std::vector<Byte> out;
  Byte props[LZMA_PROPS_SIZE];
};

using Encoder = SRes (*)(Byte*, SizeT*, const Byte*, SizeT, const CLzmaEncProps*, Byte*, SizeT*, int,
                         ICompressProgress*, ISzAlloc*, ISzAlloc*);

Stream encode(Encoder e, const std::vector<Byte>& in, const CLzmaEncProps& props, int endMark) {
  Stream s;
  s.out.assign(in.size() + in.size() / 8 + 64, 0);
  s.length = s.out.size();
  SizeT propsSize = LZMA_PROPS_SIZE;
  s.result = e(s.out.data(), &s.length, in.data(), in.size(), &props, s.props, &propsSize, endMark, nullptr,
               orvex::codec::sdk::smallAllocator(), orvex::codec::sdk::bigAllocator());
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5 || size > (1u << 20)) return 0;
  CLzmaEncProps props;
  LzmaEncProps_Init(&props);
  props.level = data[0] % 10;
  props.numThreads = ((data[0] >> 4) & 7) == 7 ? 2 : 1;
  props.lc = data[1] % 9;
  props.lp = (data[1] / 9) % 5;
  props.pb = data[2] % 5;
  const int endMark = (data[2] >> 3) & 1;
  props.fb = 5 + data[3] * 268 / 255;
  props.dictSize = 1u << (12 + data[4] % 9);
  std::vector<Byte> in(data + 5, data + size);
  if ((data[2] >> 4) & 1 && !in.empty()) {
    const std::size_t n = in.size();
    for (std::size_t copy = 1; copy < 8; copy++) {
      in.insert(in.end(), in.begin(), in.begin() + static_cast<std::ptrdiff_t>(n));
      in[copy * n + (copy * 7919) % n] ^= static_cast<Byte>(copy);
    }
  }
  const Stream want = encode(LzmaEncode, in, props, endMark);
  const Stream got = encode(OrvexLzmaEncode, in, props, endMark);
  if (got.result != want.result || got.length != want.length ||
      !std::equal(got.props, got.props + LZMA_PROPS_SIZE, want.props) || got.out != want.out)
    __builtin_trap();
  return 0;
}
