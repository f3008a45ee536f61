// codec/packed_buffer.cpp: the packed buffer: "ORVX", the original size, the 5 LZMA property
// bytes and the raw stream. One output allocation, no copy of the output, and the decoder writes
// straight into a block of the exact original size.
#include <cstring>
#include <limits>
#include <memory>

#include "codec/codec.h"
#include "codec/lzma_decoder.h"
#include "codec/lzma_one_call.h"

namespace orvex::codec {
namespace {

constexpr std::size_t kPropsOffset = 8;
constexpr std::size_t kPropsSize = 5;

Status encoderStatus(int code) noexcept {
  switch (code) {
    case sdk::kErrorMem: return Status::NoMemory;
    case sdk::kErrorOutputEof: return Status::OutputTooSmall;
    case sdk::kErrorParam: return Status::BadParameter;
    case sdk::kErrorThread: return Status::ThreadError;
    default: return Status::CodecFailed;
  }
}

Status decoderStatus(int code) noexcept {
  switch (code) {
    case sdk::kErrorData: return Status::DataError;
    case sdk::kErrorMem: return Status::NoMemory;
    case sdk::kErrorInputEof: return Status::InputEnds;
    case sdk::kErrorUnsupported: return Status::Unsupported;
    default: return Status::CodecFailed;
  }
}

}  // namespace

bool hasMagic(ByteView bytes) noexcept {
  return bytes.size() >= sizeof kMagic && std::memcmp(bytes.data(), kMagic, sizeof kMagic) == 0;
}

Result<HostBlock> pack(ByteView input, const CodecOptions& options, const CipherKey& key) {
  // The packed length must fit the int32 size that the interface reports.
  if (input.size() > std::size_t(std::numeric_limits<std::int32_t>::max()) - kPackedHeaderSize)
    return Status::NoMemory;
  HostBlock block = HostBlock::allocate(input.size() + kPackedHeaderSize);
  if (block.empty()) return Status::NoMemory;

  std::uint8_t* out = block.data();
  std::memcpy(out, kMagic, sizeof kMagic);
  storeLE32(out + 4, static_cast<std::uint32_t>(input.size()));

  // Room for exactly the input's length: a stream that would grow fails instead.
  std::size_t streamLength = input.size();
  std::size_t propsSize = kPropsSize;
  const int code = sdk::LzmaCompress(out + kPackedHeaderSize, &streamLength, input.data(), input.size(),
                                     out + kPropsOffset, &propsSize, options.level,
                                     static_cast<unsigned>(options.dictSize), options.lc, options.lp, options.pb,
                                     options.fb, options.numThreads, options.btMode, options.numHashBytes);
  if (code != sdk::kOk) return encoderStatus(code);

  applyCipher(MutableBytes(out + kPackedHeaderSize, streamLength), key);
  block.setSize(kPackedHeaderSize + streamLength);
  return block;
}

Result<HostBlock> packEntry(ByteView input, const CipherKey& key) { return pack(input, kEntryOptions, key); }

Result<HostBlock> unpack(ByteView packed, const CipherKey& key, const lzma::Progress* progress) {
  if (packed.size() < kPackedHeaderSize || !hasMagic(packed)) return Status::BadMagic;
  const std::int32_t originalSize = static_cast<std::int32_t>(loadLE32(packed.data() + 4));
  ByteView stream = packed.subspan(kPackedHeaderSize);

  // The caller's bytes are never written: a password works on a private copy of the stream.
  std::unique_ptr<std::uint8_t[]> deciphered;
  if (!key.empty() && !stream.empty()) {
    deciphered.reset(new (std::nothrow) std::uint8_t[stream.size()]);
    if (!deciphered) return Status::NoMemory;
    std::memcpy(deciphered.get(), stream.data(), stream.size());
    applyCipher(MutableBytes(deciphered.get(), stream.size()), key);
    stream = ByteView(deciphered.get(), stream.size());
  }

  if (originalSize <= 0) return Status::NoMemory;
  HostBlock block = HostBlock::allocate(static_cast<std::size_t>(originalSize));
  if (block.empty()) return Status::NoMemory;

  std::size_t produced = block.capacity();
  std::size_t used = stream.size();
  sdk::StreamEnd end = sdk::StreamEnd::Unfinished;
  const int code = sdk::LzmaUncompress(block.data(), &produced, stream.data(), &used,
                                       packed.data() + kPropsOffset, kPropsSize, &end, progress);
  if (progress) progress->ended(progress->context, block.data(), code == sdk::kOk ? produced : 0, block.capacity());
  if (code != sdk::kOk) return decoderStatus(code);
  // Success is exactly the original size, a clean end of the range coder and no byte left: a
  // stream made by pack() always ends so. Anything else is a damaged stream or header.
  switch (end) {
    case sdk::StreamEnd::Marker: return Status::InputEnds;
    case sdk::StreamEnd::Unfinished: return Status::TrailingBytes;
    case sdk::StreamEnd::Clean: break;
  }
  if (used != stream.size() || produced != block.capacity()) return Status::TrailingBytes;
  block.setSize(produced);
  return block;
}

}  // namespace orvex::codec
