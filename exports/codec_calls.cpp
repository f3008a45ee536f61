// exports/codec_calls.cpp: the calls of orvex/orvex_codec.h, in every library: packed buffers with
// the options given per call, the named results' words and orvex_free. The options are checked
// against their ranges here and handed to the same codec::pack that Orvex_DLL_Compress calls with
// the process-wide ones; nothing outside the call is read or written.
#include <cstdlib>
#include <limits>

#include "codec/lzma_decoder.h"
#include "exports/boundary.h"
#include "orvex/orvex_codec.h"

using namespace orvex;

static_assert(ORVEX_PACKED_HEADER_SIZE == codec::kPackedHeaderSize, "the header's size in orvex_codec.h");

namespace {

// The largest dictionary the encoder takes: 2^30 bytes, 2^27 in a 32-bit build.
constexpr std::uint32_t kMaxDictionary = sizeof(std::size_t) >= 8 ? std::uint32_t(1) << 30 : std::uint32_t(1) << 27;
constexpr std::uint32_t kMinDictionary = 4096;

bool inRange(std::int32_t value, std::int32_t low, std::int32_t high) { return value == -1 || (value >= low && value <= high); }

const char* invalidField(const orvex_options& o) noexcept {
  if (o.size != sizeof(orvex_options)) return "size: sizeof(orvex_options), as orvex_options_init sets it";
  if (!inRange(o.level, 0, 9)) return "level: 0 to 9, or -1 for 5";
  if (o.dict_size != 0 && (o.dict_size < kMinDictionary || o.dict_size > kMaxDictionary))
    return sizeof(std::size_t) >= 8 ? "dict_size: 4096 to 2^30 bytes, or 0 for the level's"
                                    : "dict_size: 4096 to 2^27 bytes, or 0 for the level's";
  if (!inRange(o.lc, 0, 8)) return "lc: 0 to 8, or -1 for 3";
  if (!inRange(o.lp, 0, 4)) return "lp: 0 to 4, or -1 for 0";
  if (!inRange(o.pb, 0, 4)) return "pb: 0 to 4, or -1 for 2";
  if (!inRange(o.fast_bytes, 5, 273)) return "fast_bytes: 5 to 273, or -1 for the level's";
  if (o.match_finder < ORVEX_MATCH_FINDER_DEFAULT || o.match_finder > ORVEX_MATCH_FINDER_BT4)
    return "match_finder: an orvex_match_finder, ORVEX_MATCH_FINDER_DEFAULT to ORVEX_MATCH_FINDER_BT4";
  if (!inRange(o.threads, 1, 2)) return "threads: 1 or 2, or -1 for the level's";
  return nullptr;
}

// The encoder's values for options in range; the defaults are the values at load, which the
// flat calls hand over as they are, so the same options give the same bytes.
codec::CodecOptions encoderOptions(const orvex_options& o) noexcept {
  codec::CodecOptions c;
  c.level = o.level;
  c.dictSize = static_cast<std::int32_t>(o.dict_size);
  c.lc = o.lc;
  c.lp = o.lp;
  c.pb = o.pb;
  c.fb = o.fast_bytes;
  c.numThreads = o.threads;
  switch (o.match_finder) {
    case ORVEX_MATCH_FINDER_HC4: c.btMode = 0, c.numHashBytes = 4; break;
    case ORVEX_MATCH_FINDER_BT2: c.btMode = 1, c.numHashBytes = 2; break;
    case ORVEX_MATCH_FINDER_BT3: c.btMode = 1, c.numHashBytes = 3; break;
    case ORVEX_MATCH_FINDER_BT4: c.btMode = 1, c.numHashBytes = 4; break;
    default: break;  // the level's
  }
  return c;
}

// The one table from a codec Status to the results of these calls.
orvex_result callResult(Status status) noexcept {
  switch (status) {
    case Status::Ok:
      return ORVEX_OK;
    case Status::OutputTooSmall:
      return ORVEX_INCOMPRESSIBLE;
    case Status::NoMemory:
      return ORVEX_NO_MEMORY;
    case Status::BadMagic:
      return ORVEX_NOT_PACKED;
    case Status::DataError:
    case Status::InputEnds:
    case Status::TrailingBytes:
    case Status::Unsupported:
      return ORVEX_DAMAGED;
    case Status::BadParameter:
      return ORVEX_INVALID_ARGUMENT;
    case Status::ThreadError:
    case Status::CodecFailed:
      return ORVEX_IO;
    case Status::NothingDone:
    case Status::NotOpen:
    case Status::CannotRead:
    case Status::NameRefused:
    case Status::ReadOnly:
    case Status::WriteFailed:
    case Status::CannotCreate:
    case Status::CrcMismatch:
    case Status::BadPassword:
      break;
  }
  return ORVEX_IO;
}

// Hands a result block to the host.
orvex_result handOver(Result<HostBlock>& block, void** out, std::size_t* outSize) noexcept {
  if (!block) return callResult(block.status());
  *outSize = block->size();
  *out = block->release();
  return ORVEX_OK;
}

}  // namespace

extern "C" {

ORVEX_CODEC_API const char* orvex_result_text(orvex_result result) {
  switch (result) {
    case ORVEX_OK: return "success";
    case ORVEX_END: return "end of the archive";
    case ORVEX_NOT_FOUND: return "no such file";
    case ORVEX_NOT_AN_ARCHIVE: return "not an archive";
    case ORVEX_DAMAGED: return "damaged";
    case ORVEX_IN_USE: return "in use by another program";
    case ORVEX_BAD_PASSWORD: return "wrong password";
    case ORVEX_CRC_MISMATCH: return "CRC-32 mismatch";
    case ORVEX_UNSAFE_NAME: return "unsafe name";
    case ORVEX_EXISTS: return "already exists";
    case ORVEX_TOO_LARGE: return "too large for the format";
    case ORVEX_NO_MEMORY: return "out of memory";
    case ORVEX_IO: return "input/output error";
    case ORVEX_STOPPED: return "stopped";
    case ORVEX_INVALID_ARGUMENT: return "invalid argument";
    case ORVEX_READ_ONLY: return "read only";
    case ORVEX_NAME_REFUSED: return "name refused";
    case ORVEX_TOO_SMALL: return "block too small";
    case ORVEX_INCOMPRESSIBLE: return "cannot be packed smaller than it is";
    case ORVEX_NOT_PACKED: return "not a packed buffer";
    case ORVEX_UNCHANGED: return "left unchanged: the file holds these bytes already";
  }
  return "unknown result";
}

ORVEX_CODEC_API void orvex_free(void* block) { std::free(block); }

ORVEX_CODEC_API void orvex_options_init(orvex_options* options) {
  if (!options) return;
  *options = orvex_options{};
  options->size = sizeof(orvex_options);
  options->level = codec::kOptionsAtLoad.level;
  options->dict_size = static_cast<std::uint32_t>(codec::kOptionsAtLoad.dictSize);
  options->lc = codec::kOptionsAtLoad.lc;
  options->lp = codec::kOptionsAtLoad.lp;
  options->pb = codec::kOptionsAtLoad.pb;
  options->fast_bytes = codec::kOptionsAtLoad.fb;
  options->match_finder = ORVEX_MATCH_FINDER_DEFAULT;
  options->threads = codec::kOptionsAtLoad.numThreads;
}

ORVEX_CODEC_API const char* orvex_options_invalid(const orvex_options* options) {
  return options ? invalidField(*options) : nullptr;
}

ORVEX_CODEC_API orvex_result orvex_compress(const void* in, size_t n, const orvex_options* options,
                                            const char* password, void** out, size_t* out_size) {
  if (!out || !out_size) return ORVEX_INVALID_ARGUMENT;
  *out = nullptr;
  *out_size = 0;
  if (!in && n != 0) return ORVEX_INVALID_ARGUMENT;
  orvex_options defaults;
  if (!options) {
    orvex_options_init(&defaults);
    options = &defaults;
  }
  if (invalidField(*options)) return ORVEX_INVALID_ARGUMENT;
  if (n > ORVEX_COMPRESS_MAX_INPUT) return ORVEX_TOO_LARGE;
  // No bytes never shrink; the encoder is not asked.
  if (n == 0) return ORVEX_INCOMPRESSIBLE;
  return exports::guarded<orvex_result>(ORVEX_NO_MEMORY, [&] {
    const codec::ByteView input(static_cast<const std::uint8_t*>(in), n);
    auto packed = codec::pack(input, encoderOptions(*options), exports::utf8Key(password));
    return handOver(packed, out, out_size);
  });
}

}  // extern "C"

namespace {

// The decoder's reports handed to the host's callback; `stopped` tells a stop it asked for from
// the decoder's own failures.
struct ProgressRelay {
  orvex_uncompress_callback callback;
  void* context;
  bool stopped;
};

bool relayProgress(void* relay, unsigned char* block, std::size_t restored, std::size_t size) {
  auto& r = *static_cast<ProgressRelay*>(relay);
  if (r.callback(r.context, block, restored, size, 0) == 0) return true;
  r.stopped = true;
  return false;
}

void relayEnd(void* relay, unsigned char* block, std::size_t restored, std::size_t size) {
  auto& r = *static_cast<ProgressRelay*>(relay);
  r.callback(r.context, block, restored, size, 1);
}

// The progress reports come about this often: a piece the host writes on while it is still in
// the cache.
constexpr std::size_t kProgressStep = std::size_t(1) << 19;

orvex_result uncompressWith(const void* in, size_t n, const char* password, void** out, size_t* out_size,
                            orvex_uncompress_callback callback, void* context) {
  if (!out || !out_size) return ORVEX_INVALID_ARGUMENT;
  *out = nullptr;
  *out_size = 0;
  if (!in && n != 0) return ORVEX_INVALID_ARGUMENT;
  if (n > ORVEX_UNCOMPRESS_MAX_INPUT) return ORVEX_TOO_LARGE;
  const codec::ByteView packed(static_cast<const std::uint8_t*>(in), n);
  if (n < codec::kPackedHeaderSize || !codec::hasMagic(packed)) return ORVEX_NOT_PACKED;
  // A header that claims no bytes is damage, not a request for an empty block.
  if (static_cast<std::int32_t>(loadLE32(packed.data() + 4)) <= 0) return ORVEX_DAMAGED;
  ProgressRelay relay{callback, context, false};
  const codec::lzma::Progress progress{relayProgress, relayEnd, &relay, kProgressStep};
  return exports::guarded<orvex_result>(ORVEX_NO_MEMORY, [&] {
    auto restored = codec::unpack(packed, exports::utf8Key(password), callback ? &progress : nullptr);
    if (relay.stopped) return ORVEX_STOPPED;
    return handOver(restored, out, out_size);
  });
}

}  // namespace

extern "C" {

ORVEX_CODEC_API orvex_result orvex_uncompress(const void* in, size_t n, const char* password, void** out,
                                              size_t* out_size) {
  return uncompressWith(in, n, password, out, out_size, nullptr, nullptr);
}

ORVEX_CODEC_API orvex_result orvex_uncompress_progress(const void* in, size_t n, const char* password, void** out,
                                                       size_t* out_size, orvex_uncompress_callback callback,
                                                       void* context) {
  return uncompressWith(in, n, password, out, out_size, callback, context);
}

ORVEX_CODEC_API size_t orvex_password_key_bytes(const char* password) {
  return exports::utf8Key(password).bytes().size();
}

}  // extern "C"
