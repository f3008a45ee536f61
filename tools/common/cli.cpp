// tools/common/cli.cpp: argument parsing, messages and text helpers of the command-line programs.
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
#include <utility>

namespace orvex::cli {

std::string ParsedArgs::value(std::string_view name, std::string fallback) const {
  auto it = values.find(name);
  return it == values.end() ? fallback : it->second;
}

std::optional<ParsedArgs> parseArgs(std::string_view command, const std::vector<std::string>& args,
                                    const std::vector<OptionSpec>& specs) {
  ParsedArgs parsed;
  bool optionsDone = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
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

std::optional<int32_t> intOption(std::string_view command, const ParsedArgs& args, std::string_view name,
                                 int32_t fallback) {
  if (!args.has(name)) return fallback;
  const std::string text = args.value(name);
  long long v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < std::numeric_limits<int32_t>::min() ||
      v > std::numeric_limits<int32_t>::max()) {
    usageError(command, "option '" + std::string(name) + "' needs a whole number, not '" + text + "'");
    return std::nullopt;
  }
  return static_cast<int32_t>(v);
}

namespace {
std::string& programSlot() {
  static std::string name = "orvex";
  return name;
}
}  // namespace

void setProgramName(std::string name) { programSlot() = std::move(name); }
const std::string& programName() { return programSlot(); }

void error(std::string_view command, std::string_view text) {
  std::string line = programName() + ": ";
  if (!command.empty()) line.append(command).append(": ");
  line.append(text).append("\n");
  std::fputs(line.c_str(), stderr);
}

void fileError(std::string_view command, std::string_view file, std::string_view text) {
  error(command, std::string(file) + ": " + std::string(text));
}

int usageError(std::string_view command, std::string_view text) {
  error(command, text);
  std::string again = programName();
  if (!command.empty()) again.append(" ").append(command);
  std::fprintf(stderr, "Try '%s --help'.\n", again.c_str());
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
  while (inLeft > 0) {
    char* outPtr = buffer.data();
    std::size_t outLeft = buffer.size();
    const std::size_t r = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    result.append(buffer.data(), buffer.size() - outLeft);
    if (r == static_cast<std::size_t>(-1)) {
      if (errno == E2BIG) continue;
      // EILSEQ or EINVAL: one bad unit, replaced.
      result.append(replacement, replacementBytes);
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

std::string ratioText(std::uint64_t original, std::uint64_t packed) {
  char text[32];
  if (original == 0) return "-";
  std::snprintf(text, sizeof text, "%.1f%%", 100.0 * double(packed) / double(original));
  return text;
}

std::string codeText(std::int64_t code) { return " (code " + std::to_string(code) + ")"; }

std::string hex8(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", v);
  return text;
}

}  // namespace orvex::cli
