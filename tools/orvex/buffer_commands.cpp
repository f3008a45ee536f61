// tools/orvex/buffer_commands.cpp: orvex pack and orvex unpack, packed buffers in files.
#include <cstdio>
#include <limits>
#include <memory>

#include "cli.h"
#include "commands.h"
#include "orvex.h"
#include "output_files.h"
#include "results.h"

namespace orvex::cli {
namespace {

// A block that the library handed out, given back when it goes out of scope.
struct LibraryBlock {
  void* data;
  ~LibraryBlock() { Orvex_DLL_FreeBuffer(data); }
};

const char kPackHelp[] =
    "Usage: orvex pack IN OUT [options]\n"
    "Packs the file IN into the packed buffer file OUT (\"ORVX\", original size, LZMA\n"
    "properties, raw LZMA stream). OUT is written whole or not at all; a read-only OUT is\n"
    "kept and refused.\n"
    "\n"
    "Options (a negative value asks for the encoder's default):\n"
    "  --password P   scramble the stream with P (obfuscation, not strong encryption)\n"
    "  --level N      compression level 0-9 (default 5)\n"
    "  --dict BYTES   dictionary size (default by level: 16 MiB at level 5)\n"
    "  --lc N         literal context bits 0-8 (default 3)\n"
    "  --lp N         literal position bits 0-4 (default 0)\n"
    "  --pb N         position bits 0-4 (default 2)\n"
    "  --fb N         fast bytes 5-273 (default 32)\n"
    "  --threads N    encoder threads 1-2 (accepted; the encoder runs on one)\n"
    "  -q, --quiet    print nothing on success\n"
    "Prints one line: IN, its size, OUT, the packed size and the ratio.\n";

const char kUnpackHelp[] =
    "Usage: orvex unpack IN OUT [--password P] [-q]\n"
    "Restores the packed buffer file IN into OUT. OUT is written whole or not at all; a\n"
    "read-only OUT is kept and refused.\n"
    "  --password P   the password IN was packed with\n"
    "  -q, --quiet    print nothing on success\n";

const std::vector<OptionSpec> kPackOptions = {
    {"--password", 0, true}, {"--level", 0, true}, {"--dict", 0, true},    {"--lc", 0, true},
    {"--lp", 0, true},       {"--pb", 0, true},    {"--fb", 0, true},      {"--threads", 0, true},
    {"--quiet", 'q', false},
};
const std::vector<OptionSpec> kUnpackOptions = {{"--password", 0, true}, {"--quiet", 'q', false}};

bool readInput(std::string_view command, const std::string& path, std::vector<std::uint8_t>& bytes) {
  std::string why;
  auto content = readWholeFile(path, why);
  if (!content) {
    fileError(command, path, "cannot read: " + why);
    return false;
  }
  if (content->size() > std::size_t(std::numeric_limits<int32_t>::max()) - 13) {
    fileError(command, path, "too large: a packed buffer holds less than 2 GiB");
    return false;
  }
  bytes = std::move(*content);
  return true;
}

}  // namespace

int packCommand(const Args& argv) {
  auto args = parseArgs("pack", argv, kPackOptions);
  if (!args) return kExitUsage;
  if (args->help) return std::fputs(kPackHelp, stdout), kExitOk;
  if (args->positional.size() != 2) return usageError("pack", "needs IN and OUT");
  const std::string& in = args->positional[0];
  const std::string& out = args->positional[1];

  const auto level = intOption("pack", *args, "--level", -1);
  const auto dict = intOption("pack", *args, "--dict", 0);
  const auto lc = intOption("pack", *args, "--lc", -1);
  const auto lp = intOption("pack", *args, "--lp", -1);
  const auto pb = intOption("pack", *args, "--pb", -1);
  const auto fb = intOption("pack", *args, "--fb", -1);
  const auto threads = intOption("pack", *args, "--threads", -1);
  if (!level || !dict || !lc || !lp || !pb || !fb || !threads) return kExitUsage;

  std::vector<std::uint8_t> data;
  if (!readInput("pack", in, data)) return kExitFailure;
  Orvex_DLL_SetOptions(*level, *dict, *lc, *lp, *pb, *fb, *threads);

  const std::u16string password = toUtf16(args->value("--password"));
  int32_t size = static_cast<int32_t>(data.size());
  // A zero-length file still needs a valid pointer for the library to try it.
  static const std::uint8_t kNothing = 0;
  const intptr_t result = Orvex_DLL_Compress(data.empty() ? &kNothing : data.data(), &size, password.c_str());
  if (result <= 0) {
    fileError("pack", in, "cannot pack: " + resultText(ResultFamily::Compress, result));
    return kExitFailure;
  }
  LibraryBlock packed{reinterpret_cast<void*>(result)};
  std::string why;
  if (!writeWholeFile(out, packed.data, static_cast<std::size_t>(size), why)) {
    fileError("pack", out, why);
    return kExitFailure;
  }
  if (!args->has("--quiet"))
    std::printf("%s\t%zu\t%s\t%d\t%s\n", in.c_str(), data.size(), out.c_str(), size,
                ratioText(data.size(), static_cast<std::uint64_t>(size)).c_str());
  return kExitOk;
}

int unpackCommand(const Args& argv) {
  auto args = parseArgs("unpack", argv, kUnpackOptions);
  if (!args) return kExitUsage;
  if (args->help) return std::fputs(kUnpackHelp, stdout), kExitOk;
  if (args->positional.size() != 2) return usageError("unpack", "needs IN and OUT");
  const std::string& in = args->positional[0];
  const std::string& out = args->positional[1];

  std::vector<std::uint8_t> data;
  if (!readInput("unpack", in, data)) return kExitFailure;
  if (data.size() < 13) {
    fileError("unpack", in, "not a packed buffer: shorter than its 13-byte header");
    return kExitFailure;
  }
  const std::u16string password = toUtf16(args->value("--password"));
  int32_t size = static_cast<int32_t>(data.size());
  const intptr_t result = Orvex_DLL_UnCompress(data.data(), &size, password.c_str());
  if (result <= 0) {
    fileError("unpack", in, "cannot unpack: " + resultText(ResultFamily::UnCompress, result));
    return kExitFailure;
  }
  LibraryBlock restored{reinterpret_cast<void*>(result)};
  std::string why;
  if (!writeWholeFile(out, restored.data, static_cast<std::size_t>(size), why)) {
    fileError("unpack", out, why);
    return kExitFailure;
  }
  if (!args->has("--quiet"))
    std::printf("%s\t%zu\t%s\t%d\n", in.c_str(), data.size(), out.c_str(), size);
  return kExitOk;
}

}  // namespace orvex::cli
