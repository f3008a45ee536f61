// tools/orvex/buffer_commands.cpp: orvex pack and orvex unpack, packed buffers in files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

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
         "properties, raw LZMA stream). IN '-' is standard input, OUT '-' standard output (not a\n"
         "terminal, unless --force). IN may also be a FIFO or a pipe (as <(cmd) names one), read\n"
         "into memory to its end (less than 2 GiB). OUT is written whole or not at all, under a\n"
         "temporary name renamed into place. An existing OUT is refused unless --force is given,\n"
         "and then only a regular file with a write permission bit and no other hard link is\n"
         "replaced (its permissions kept); a symbolic link, a FIFO or a device is never\n"
         "written or replaced.\n"
         "\n"
         "Options (each left out takes the encoder's default):\n"
         "  --level N      compression level 0 to 9 (default 5; 0 to 4 the fast method)\n"
         "  --dict SIZE    dictionary size 4KiB to 1GiB, in bytes or with a K, M or G suffix\n"
         "                 (powers of 1024: 64M = 64MiB); default by level, 16MiB at level 5\n"
         "  --lc N         literal context bits 0 to 8 (default 3)\n"
         "  --lp N         literal position bits 0 to 4 (default 0)\n"
         "  --pb N         position bits 0 to 4 (default 2)\n"
         "  --fb N         fast bytes 5 to 273 (default 32, 64 from level 7)\n"
         "  -f, --force    replace an existing OUT (a regular file), or write to a terminal\n"
         "  --threads N    1: everything on one thread; 2 (the default from level 5 on):\n"
         "                 the match finder on two more threads, with the same output\n" +
         passwordHelp(PasswordUse::Scrambling, 17) +
         "  -q, --quiet    print nothing on success\n"
         "  -v, --verbose  that line also when OUT is '-' (on stderr)\n"
         "Prints one line: IN, its size, OUT, the packed size and the ratio (with OUT '-': only\n"
         "with -v, on stderr).\n";
}

std::string unpackHelp() {
  return "Usage: orvex unpack IN OUT [-f] [-p | --password P | --password-file FILE] [-q]\n"
         "Restores the packed buffer file IN into OUT. IN '-' is standard input, OUT '-' standard\n"
         "output; IN may also be a FIFO or a pipe (as <(cmd) names one). OUT is written whole or not at all, as pack writes it: an existing OUT is\n"
         "refused unless --force, which replaces only a regular file (keeping its permissions).\n"
         "  -f, --force    replace an existing OUT that is a regular file\n" +
         passwordHelp(PasswordUse::Reading, 17) +
         "  -q, --quiet    print nothing on success\n"
         "  -v, --verbose  that line also when OUT is '-' (on stderr)\n"
         "Prints one line: IN, its size, OUT and its size (with OUT '-': only with -v, on stderr).\n";
}

const std::vector<OptionSpec> kPackOptions =
    withOptions({integerOption("--level", 0, 9), sizeOption("--dict", 4096, std::int64_t(1) << 30),
                 integerOption("--lc", 0, 8), integerOption("--lp", 0, 4), integerOption("--pb", 0, 4),
                 integerOption("--fb", 5, 273), integerOption("--threads", 1, 2), flagOption("--force", 'f')},
                passwordOptions());
const std::vector<OptionSpec> kUnpackOptions = withOptions({flagOption("--force", 'f')}, passwordOptions());

// The line that pack and unpack print: on stdout, unless OUT is stdout, where it goes to stderr
// with -v and is left out otherwise.
void report(const ParsedArgs& args, const std::string& out, const std::string& line) {
  if (args.quiet()) return;
  if (out != "-") std::fputs(line.c_str(), stdout);
  else if (args.verbose()) std::fputs(line.c_str(), stderr);
}

// Writes OUT by the rules of writeOutputFile; false after a message.
bool writeOutput(std::string_view command, const ParsedArgs& args, const std::string& out, const void* bytes,
                 std::size_t length) {
  std::string why;
  if (!writeOutputFile(out, bytes, length, args.has("--force"), why)) {
    fileError(command, out == "-" ? "(standard output)" : out, why);
    return false;
  }
  return true;
}

// A packed buffer holds less than 2 GiB, its header included.
constexpr std::size_t kMostInput = std::size_t(std::numeric_limits<int32_t>::max()) - 13;

// IN whole: a regular file, or standard input, a FIFO or a pipe (as `<(cmd)` names one) read to
// its end into memory, up to what a packed buffer holds.
bool readInput(std::string_view command, const std::string& path, std::vector<std::uint8_t>& bytes) {
  const auto tooLarge = "too large: a packed buffer holds less than 2 GiB";
  std::string why;
  std::optional<std::vector<std::uint8_t>> content;
  bool stream = path == "-";
  if (!stream) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) stream = true;
  }
  if (stream) {
    const int fd = path == "-" ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      fileError(command, path, std::string("cannot read: ") + std::strerror(errno));
      return false;
    }
    content = readToEnd(fd, kMostInput, why);
    const bool overLimit = !content && why.rfind("more than ", 0) == 0;  // readToEnd's words for the limit
    if (fd != STDIN_FILENO) ::close(fd);
    if (overLimit) {
      fileError(command, path, tooLarge);
      return false;
    }
  } else {
    content = readWholeFile(path, why);
  }
  if (!content) {
    fileError(command, path, "cannot read: " + why);
    return false;
  }
  if (content->size() > kMostInput) {
    fileError(command, path, tooLarge);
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
  if (checkArgumentCount("pack", *args, 2, 2, "needs IN and OUT")) return kExitUsage;
  const std::string& in = args->positional[0];
  const std::string& out = args->positional[1];

  // An option left out is -1 for the encoder (its default) and a dictionary of 0 the level's.
  auto option = [&](std::string_view name, int32_t fallback) { return int32_t(args->number(name, fallback)); };
  int status = kExitOk;
  const auto password = passwordFrom("pack", *args, PasswordUse::Scrambling, status);
  if (!password) return status;

  if (out == "-" && ::isatty(STDOUT_FILENO) == 1 && !args->has("--force")) {
    fileError("pack", "(standard output)", "is a terminal, which packed bytes would garble; give --force to write there");
    return kExitFailure;
  }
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
  if (!writeOutput("pack", *args, out, packed.data, static_cast<std::size_t>(size))) return kExitFailure;
  report(*args, out,
         quotePath(in) + "\t" + std::to_string(data.size()) + "\t" + quotePath(out) + "\t" + std::to_string(size) +
             "\t" + ratioText(data.size(), static_cast<std::uint64_t>(size)) + "\n");
  return kExitOk;
}

int unpackCommand(const Args& argv) {
  auto args = parseArgs("unpack", argv, kUnpackOptions);
  if (!args) return kExitUsage;
  if (args->help) return std::fputs(unpackHelp().c_str(), stdout), kExitOk;
  if (checkArgumentCount("unpack", *args, 2, 2, "needs IN and OUT")) return kExitUsage;
  const std::string& in = args->positional[0];
  const std::string& out = args->positional[1];
  if (in == "-" && ::isatty(STDIN_FILENO) == 1) {
    fileError("unpack", "(standard input)", "is a terminal, which packed bytes do not come from; redirect a file or a pipe");
    return kExitFailure;
  }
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
  if (!writeOutput("unpack", *args, out, restored.data, static_cast<std::size_t>(size))) return kExitFailure;
  report(*args, out,
         quotePath(in) + "\t" + std::to_string(data.size()) + "\t" + quotePath(out) + "\t" + std::to_string(size) + "\n");
  return kExitOk;
}

}  // namespace orvex::cli
