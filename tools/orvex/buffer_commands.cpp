// tools/orvex/buffer_commands.cpp: orvex pack and orvex unpack, packed buffers in files.
#include <cstdio>
#include <limits>
#include <memory>

#include "cli.h"
#include "commands.h"
#include "name_quoting.h"
#include "orvex.h"
#include "output_files.h"
#include "passwords.h"
#include "results.h"

namespace orvex::cli {
namespace {

// A block that the library handed out, given back when it goes out of scope.
struct LibraryBlock {
  void* data;
  ~LibraryBlock() { Orvex_DLL_FreeBuffer(data); }
};

std::string packHelp() {
  return "Usage: orvex pack IN OUT [options]\n"
         "Packs the file IN into the packed buffer file OUT (\"ORVX\", original size, LZMA\n"
         "properties, raw LZMA stream). OUT is written whole or not at all; a read-only OUT is\n"
         "kept and refused.\n"
         "\n"
         "Options (each left out takes the encoder's default):\n"
         "  --level N      compression level 0 to 9 (default 5; 0 to 4 the fast method)\n"
         "  --dict SIZE    dictionary size 4KiB to 1GiB, in bytes or with a K, M or G suffix\n"
         "                 (powers of 1024: 64M = 64MiB); default by level, 16MiB at level 5\n"
         "  --lc N         literal context bits 0 to 8 (default 3)\n"
         "  --lp N         literal position bits 0 to 4 (default 0)\n"
         "  --pb N         position bits 0 to 4 (default 2)\n"
         "  --fb N         fast bytes 5 to 273 (default 32, 64 from level 7)\n"
         "  --threads N    1: everything on one thread; 2 (the default from level 5 on): the\n"
         "                 match finder on two more threads, with the same output\n" +
         passwordHelp(PasswordUse::Scrambling, 17) +
         "  -q, --quiet    print nothing on success\n"
         "  -v, --verbose  the same line as without it\n"
         "Prints one line: IN, its size, OUT, the packed size and the ratio.\n";
}

std::string unpackHelp() {
  return "Usage: orvex unpack IN OUT [-p | --password P | --password-file FILE] [-q]\n"
         "Restores the packed buffer file IN into OUT. OUT is written whole or not at all; a\n"
         "read-only OUT is kept and refused.\n" +
         passwordHelp(PasswordUse::Reading, 17) +
         "  -q, --quiet    print nothing on success\n"
         "  -v, --verbose  the same line as without it\n"
         "Prints one line: IN, its size, OUT and its size.\n";
}

const std::vector<OptionSpec> kPackOptions =
    withOptions({integerOption("--level", 0, 9), sizeOption("--dict", 4096, std::int64_t(1) << 30),
                 integerOption("--lc", 0, 8), integerOption("--lp", 0, 4), integerOption("--pb", 0, 4),
                 integerOption("--fb", 5, 273), integerOption("--threads", 1, 2)},
                passwordOptions());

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
  if (args->help) return std::fputs(packHelp().c_str(), stdout), kExitOk;
  if (args->positional.size() != 2) return usageError("pack", "needs IN and OUT");
  const std::string& in = args->positional[0];
  const std::string& out = args->positional[1];

  // An option left out is -1 for the encoder (its default) and a dictionary of 0 the level's.
  auto option = [&](std::string_view name, int32_t fallback) { return int32_t(args->number(name, fallback)); };
  int status = kExitOk;
  const auto password = passwordFrom("pack", *args, PasswordUse::Scrambling, status);
  if (!password) return status;

  std::vector<std::uint8_t> data;
  if (!readInput("pack", in, data)) return kExitFailure;
  Orvex_DLL_SetOptions(option("--level", -1), option("--dict", 0), option("--lc", -1), option("--lp", -1),
                       option("--pb", -1), option("--fb", -1), option("--threads", -1));

  int32_t size = static_cast<int32_t>(data.size());
  // A zero-length file still needs a valid pointer for the library to try it.
  static const std::uint8_t kNothing = 0;
  const intptr_t result = Orvex_DLL_Compress(data.empty() ? &kNothing : data.data(), &size, password->c_str());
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
    std::printf("%s\t%zu\t%s\t%d\t%s\n", quotePath(in).c_str(), data.size(), quotePath(out).c_str(), size,
                ratioText(data.size(), static_cast<std::uint64_t>(size)).c_str());
  return kExitOk;
}

int unpackCommand(const Args& argv) {
  auto args = parseArgs("unpack", argv, passwordOptions());
  if (!args) return kExitUsage;
  if (args->help) return std::fputs(unpackHelp().c_str(), stdout), kExitOk;
  if (args->positional.size() != 2) return usageError("unpack", "needs IN and OUT");
  const std::string& in = args->positional[0];
  const std::string& out = args->positional[1];
  int status = kExitOk;
  const auto password = passwordFrom("unpack", *args, PasswordUse::Reading, status);
  if (!password) return status;

  std::vector<std::uint8_t> data;
  if (!readInput("unpack", in, data)) return kExitFailure;
  if (data.size() < 13) {
    fileError("unpack", in, "not a packed buffer: shorter than its 13-byte header");
    return kExitFailure;
  }
  int32_t size = static_cast<int32_t>(data.size());
  const intptr_t result = Orvex_DLL_UnCompress(data.data(), &size, password->c_str());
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
    std::printf("%s\t%zu\t%s\t%d\n", quotePath(in).c_str(), data.size(), quotePath(out).c_str(), size);
  return kExitOk;
}

}  // namespace orvex::cli
