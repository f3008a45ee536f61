// tools/orvex/buffer_commands.cpp: orvex pack and orvex unpack, packed buffers in files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "base/utf.h"
#include "cli.h"
#include "commands.h"
#include "name_quoting.h"
#include "orvex/orvex_codec.h"
#include "output_files.h"
#include "passwords.h"

namespace orvex::cli {
namespace {

// A block that the library handed out, given back when it goes out of scope.
struct LibraryBlock {
  void* data = nullptr;
  std::size_t size = 0;
  ~LibraryBlock() { orvex_free(data); }
};

// The password as the codec calls take it: the bytes it was given as (a byte that is not UTF-8
// came back as its lone surrogate), which the library keys as the same UTF-16 text.
std::string utf8Password(const std::u16string& password) { return utf::utf16ToUtf8(password, utf::Utf8Form::Bytes); }

// Why a pack or an unpack failed, in words.
std::string packWords(orvex_result result) {
  switch (result) {
    case ORVEX_INCOMPRESSIBLE: return "the data cannot be packed smaller than it is";
    case ORVEX_TOO_LARGE: return "too large: a packed buffer holds less than 2 GiB";
    case ORVEX_IO: return "the encoder could not start its threads";
    default: return orvex_result_text(result);
  }
}

std::string unpackWords(orvex_result result) {
  switch (result) {
    case ORVEX_NOT_PACKED: return "not a packed buffer: shorter than its 13-byte header, or no ORVX at its start";
    case ORVEX_DAMAGED:
      return "damaged, or not the password it was packed with: the stream does not restore to the original size "
             "in its header";
    case ORVEX_NO_MEMORY: return "out of memory for the original size in its header";
    default: return orvex_result_text(result);
  }
}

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

// IN whole: a regular file, or standard input, a FIFO or a pipe (as `<(cmd)` names one) read to
// its end into memory, up to `most` bytes: what the call it goes to takes.
bool readInput(std::string_view command, const std::string& path, std::size_t most, std::vector<std::uint8_t>& bytes) {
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
    content = readToEnd(fd, most, why);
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
  if (content->size() > most) {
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

  // An option left out keeps the default that orvex_options_init gives it.
  orvex_options options;
  orvex_options_init(&options);
  auto option = [&](std::string_view name, int32_t& field) { field = int32_t(args->number(name, field)); };
  option("--level", options.level);
  option("--lc", options.lc);
  option("--lp", options.lp);
  option("--pb", options.pb);
  option("--fb", options.fast_bytes);
  option("--threads", options.threads);
  options.dict_size = static_cast<uint32_t>(args->number("--dict", options.dict_size));
  int status = kExitOk;
  const auto password = passwordFrom("pack", *args, PasswordUse::Scrambling, status);
  if (!password) return status;

  if (out == "-" && ::isatty(STDOUT_FILENO) == 1 && !args->has("--force")) {
    fileError("pack", "(standard output)", "is a terminal, which packed bytes would garble; give --force to write there");
    return kExitFailure;
  }
  std::vector<std::uint8_t> data;
  if (!readInput("pack", in, ORVEX_COMPRESS_MAX_INPUT, data)) return kExitFailure;

  LibraryBlock packed;
  const orvex_result result =
      orvex_compress(data.data(), data.size(), &options, utf8Password(*password).c_str(), &packed.data, &packed.size);
  if (result != ORVEX_OK) {
    fileError("pack", in, "cannot pack: " + packWords(result));
    return kExitFailure;
  }
  if (!writeOutput("pack", *args, out, packed.data, packed.size)) return kExitFailure;
  report(*args, out,
         quotePath(in) + "\t" + std::to_string(data.size()) + "\t" + quotePath(out) + "\t" +
             std::to_string(packed.size) + "\t" + ratioText(data.size(), packed.size) + "\n");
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
  if (!readInput("unpack", in, ORVEX_UNCOMPRESS_MAX_INPUT, data)) return kExitFailure;
  LibraryBlock restored;
  const orvex_result result =
      orvex_uncompress(data.data(), data.size(), utf8Password(*password).c_str(), &restored.data, &restored.size);
  if (result != ORVEX_OK) {
    fileError("unpack", in, "cannot unpack: " + unpackWords(result));
    return kExitFailure;
  }
  if (!writeOutput("unpack", *args, out, restored.data, restored.size)) return kExitFailure;
  report(*args, out,
         quotePath(in) + "\t" + std::to_string(data.size()) + "\t" + quotePath(out) + "\t" +
             std::to_string(restored.size) + "\n");
  return kExitOk;
}

}  // namespace orvex::cli
