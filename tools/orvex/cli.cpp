// tools/orvex/cli.cpp: the shared helpers of the orvex commands.
#include "cli.h"

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>

namespace orvex::cli {

// Turns command arguments into a ParsedArgs, prints the commands' error messages, converts text
// between UTF-8 and UTF-16, reads and replaces whole files, and words sizes and result codes.
// parseArgs stores each option under its spec's full name, whichever form was typed, and value and
// intOption look it up by that name. Bad arguments are reported through usageError on stderr,
// while the two file functions print nothing and hand the reason back in why. A lookup falls back
// only when the option is absent: one given with an empty value returns that empty value.
std::string ParsedArgs::value(std::string_view name, std::string fallback) const {
  auto it = values.find(name);
  return it == values.end() ? fallback : it->second;
}

// Stops at the first bad option, with the message already printed, so a caller only has to return.
// An option given twice keeps its last value. Parsing goes on after --help, so a bad option behind
// it still fails.
std::optional<ParsedArgs> parseArgs(std::string_view command, const std::vector<std::string>& args,
                                    const std::vector<OptionSpec>& specs) {
  ParsedArgs parsed;
  bool optionsDone = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone '-' is too short to be an option and becomes a positional, which is how it can stand
    // for standard input.
    if (optionsDone || arg.size() < 2 || arg[0] != '-') {
      parsed.positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsDone = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      parsed.help = true;
      continue;
    }
    std::string name = arg;
    std::optional<std::string> inlineValue;
    const OptionSpec* spec = nullptr;
    if (arg.rfind("--", 0) == 0) {
      if (auto eq = arg.find('='); eq != std::string::npos) {
        name = arg.substr(0, eq);
        inlineValue = arg.substr(eq + 1);
      }
      for (const auto& s : specs)
        if (s.name == name) spec = &s;
    } else {
      for (const auto& s : specs)
        if (s.shortName != 0 && arg.size() >= 2 && arg[1] == s.shortName) spec = &s;
      // For an option with a value, -pabc gives abc. For a flag, extra letters clear spec, and the
      // whole argument is refused below as unknown.
      if (spec && arg.size() > 2) {
        if (!spec->takesValue) spec = nullptr;  // no bundling of short flags
        else inlineValue = arg.substr(2);
      }
    }
    if (!spec) {
      usageError(command, "unknown option '" + arg + "'");
      return std::nullopt;
    }
    std::string value;
    if (spec->takesValue) {
      if (inlineValue) {
        value = *inlineValue;
      } else if (i + 1 < args.size()) {
        // The next argument is taken whatever it looks like, so a value may begin with a dash;
        // even '--' is used up here as a value.
        value = args[++i];
      } else {
        usageError(command, "option '" + std::string(spec->name) + "' needs a value");
        return std::nullopt;
      }
    } else if (inlineValue) {
      usageError(command, "option '" + std::string(spec->name) + "' takes no value");
      return std::nullopt;
    }
    parsed.values[std::string(spec->name)] = value;
  }
  return parsed;
}

// An empty result means that the error is already printed; an absent option gives fallback
// instead.
std::optional<int32_t> intOption(std::string_view command, const ParsedArgs& args, std::string_view name,
                                 int32_t fallback) {
  if (!args.has(name)) return fallback;
  const std::string text = args.value(name);
  long long v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Comparing end with the end of the text refuses '12x', and empty text fails through ec. The
  // wider type lets 2147483648 be read and then refused by the range test instead of wrapping.
  if (ec != std::errc() || end != text.data() + text.size() || v < std::numeric_limits<int32_t>::min() ||
      v > std::numeric_limits<int32_t>::max()) {
    usageError(command, "option '" + std::string(name) + "' needs a whole number, not '" + text + "'");
    return std::nullopt;
  }
  return static_cast<int32_t>(v);
}

void error(std::string_view command, std::string_view text) {
  // The precision bounds each text, because a string_view need not end in a zero byte.
  std::fprintf(stderr, "orvex: %.*s: %.*s\n", int(command.size()), command.data(), int(text.size()), text.data());
}

void fileError(std::string_view command, std::string_view file, std::string_view text) {
  std::fprintf(stderr, "orvex: %.*s: %.*s: %.*s\n", int(command.size()), command.data(), int(file.size()),
               file.data(), int(text.size()), text.data());
}

int usageError(std::string_view command, std::string_view text) {
  error(command, text);
  std::fprintf(stderr, "Try 'orvex %.*s --help'.\n", int(command.size()), command.data());
  return kExitUsage;
}

namespace {

// iconv between UTF-8 and native UTF-16; invalid input becomes U+FFFD.
template <class Out>
Out convert(const char* to, const char* from, const char* in, std::size_t inBytes, std::size_t unit,
            const char* replacement, std::size_t replacementBytes) {
  Out out;
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return out;
  std::string buffer(inBytes * 4 + 16, '\0');
  char* inPtr = const_cast<char*>(in);
  std::size_t inLeft = inBytes;
  std::string result;
  // Each pass converts as much as it can and keeps that output before looking at the error, so the
  // good text in front of a bad unit is not lost.
  while (inLeft > 0) {
    char* outPtr = buffer.data();
    std::size_t outLeft = buffer.size();
    const std::size_t r = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    result.append(buffer.data(), buffer.size() - outLeft);
    if (r == static_cast<std::size_t>(-1)) {
      // Only the output buffer was full: iconv has advanced inPtr and inLeft, so the next pass
      // goes on from there with the buffer emptied.
      if (errno == E2BIG) continue;
      // EILSEQ or EINVAL: one bad unit, replaced.
      result.append(replacement, replacementBytes);
      // Skipping at least one unit guarantees progress. A UTF-8 text cut off after E2 82 gives two
      // replacements, one for each byte; a lone UTF-16 surrogate gives one, for its two bytes.
      const std::size_t skip = std::min(inLeft, unit);
      inPtr += skip;
      inLeft -= skip;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  out.resize(result.size() / sizeof(typename Out::value_type));
  std::memcpy(out.data(), result.data(), out.size() * sizeof(typename Out::value_type));
  return out;
}

// The byte order is named because plain "UTF-16" may make iconv put a byte order mark in front of
// the text.
constexpr const char* kUtf16Native = (std::endian::native == std::endian::little) ? "UTF-16LE" : "UTF-16BE";

}  // namespace

std::u16string toUtf16(std::string_view utf8) {
  const char16_t fffd = u'\uFFFD';
  return convert<std::u16string>(kUtf16Native, "UTF-8", utf8.data(), utf8.size(), 1,
                                 reinterpret_cast<const char*>(&fffd), 2);
}

std::string toUtf8(std::u16string_view utf16) {
  return convert<std::string>("UTF-8", kUtf16Native, reinterpret_cast<const char*>(utf16.data()),
                              utf16.size() * 2, 2, "\xEF\xBF\xBD", 3);
}

// The size from fstat is only a first guess; the bytes actually read decide the length of the
// result. Each failure sets why before the descriptor is closed, since close may change errno.
std::optional<std::vector<std::uint8_t>> readWholeFile(const std::string& path, std::string& why) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    why = std::strerror(errno);
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    why = S_ISDIR(st.st_mode) ? "is a directory" : "not a regular file";
    ::close(fd);
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes;
  bytes.resize(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (true) {
    // A read of length zero would return 0 and look like the end of the file, so there must be
    // room before each read. A 10-byte file is read, the buffer grows to 65546, the next read
    // returns 0, and the result is trimmed to 10.
    if (done == bytes.size()) bytes.resize(bytes.size() + 65536);  // the file may have grown
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = std::strerror(errno);
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  ::close(fd);
  return bytes;
}

// Writes a temporary file in the same directory and renames it over path, so that a failure on the
// way leaves an existing file as it was. Being beside the target keeps the rename within one file
// system.
bool writeWholeFile(const std::string& path, const void* bytes, std::size_t length, std::string& why) {
  std::string temp = path + ".orvex-XXXXXX";
  // mkstemp fills in the X characters in place, so temp holds the real name from here on.
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    why = std::string("cannot create a file beside it: ") + std::strerror(errno);
    return false;
  }
  // The message is built first, because close and unlink may overwrite errno.
  auto fail = [&](const char* what) {
    why = std::string(what) + ": " + std::strerror(errno);
    ::close(fd);
    ::unlink(temp.c_str());
    return false;
  };
  const auto* p = static_cast<const char*>(bytes);
  std::size_t left = length;
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("write failed");
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // mkstemp makes 0600; give the file the permissions a plain create would.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(fd, 0666 & ~mask) != 0) return fail("cannot set permissions");
  // Flushed before the rename, so that the name does not come to stand for contents that have not
  // reached the disk.
  if (::fsync(fd) != 0) return fail("cannot flush");
  // Handled apart from fail, which would close the descriptor a second time.
  if (::close(fd) != 0) {
    why = std::string("close failed: ") + std::strerror(errno);
    ::unlink(temp.c_str());
    return false;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    why = std::string("cannot replace it: ") + std::strerror(errno);
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

// Divides by 1024 up to TiB, the last unit, so larger sizes just get a longer number. 1023 gives
// "1023 B" and 1536 gives "1.5 KiB".
std::string humanSize(std::uint64_t bytes) {
  static const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  double v = double(bytes);
  int u = 0;
  while (v >= 1024 && u < 4) {
    v /= 1024;
    ++u;
  }
  char text[32];
  if (u == 0) std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
  else std::snprintf(text, sizeof text, "%.1f %s", v, units[u]);
  return text;
}

// The packed size as a share of the original: 50 of 200 gives "25.0%", and data that grew gives
// more than 100%. An empty original has no ratio and would divide by zero.
std::string ratioText(std::uint64_t original, std::uint64_t packed) {
  char text[32];
  if (original == 0) return "-";
  std::snprintf(text, sizeof text, "%.1f%%", 100.0 * double(packed) / double(original));
  return text;
}

// Meant for a call that produced no output: 0 is worded as a reason too, and a positive code would
// come out as unexpected.
std::string compressResultText(intptr_t code) {
  switch (code) {
    case 0: return "nothing to pack (code 0)";
    case -1: return "out of memory (code -1)";
    case -2: return "the data cannot be packed smaller than it is (code -2)";
    case -3: return "the encoder refused the options or failed (code -3)";
    default: return "unexpected result " + std::to_string(code);
  }
}

// Kept apart from compressResultText because the same numbers mean other things here: -2 is a
// stream cut short, not data that will not shrink.
std::string uncompressResultText(intptr_t code) {
  switch (code) {
    case 0: return "not a packed buffer, a corrupt stream or a wrong password (code 0)";
    case -1: return "out of memory for the original size in its header (code -1)";
    case -2: return "the stream is cut short (code -2)";
    case -3: return "the stream is invalid (code -3)";
    case -4: return "bytes follow the end of the stream (code -4)";
    default: return "unexpected result " + std::to_string(code);
  }
}

}  // namespace orvex::cli
