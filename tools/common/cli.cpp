// tools/common/cli.cpp: argument parsing, messages and text helpers of the command-line programs.
#include "cli.h"

#include "base/utf.h"

#include "name_quoting.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <limits>
#include <utility>

namespace orvex::cli {

// Falls back only when the option is absent. A flag, or an option given without its value, is
// stored as an empty string, so a bare --password yields "" here and hasNoValue tells it apart
// from a value that was typed empty.
std::string ParsedArgs::value(std::string_view name, std::string fallback) const {
  auto it = values.find(name);
  return it == values.end() ? fallback : it->second;
}

// A plain number is taken as it stands. When from_chars stops early the whole text goes to
// parseSize, so "4k" stops at the k and comes back as 4096.
std::int64_t ParsedArgs::number(std::string_view name, std::int64_t fallback) const {
  auto it = values.find(name);
  if (it == values.end()) return fallback;
  const std::string& text = it->second;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec == std::errc() && end == text.data() + text.size()) return v;
  return parseSize(text).value_or(fallback);  // the parser let nothing else through
}

bool ParsedArgs::hasNoValue(std::string_view name) const {
  return std::find(withoutValue.begin(), withoutValue.end(), name) != withoutValue.end();
}

// Reads `given`, which keeps each stored value in command-line order, while `values` holds just
// the last one. This is what makes a repeatable option possible.
std::vector<std::string> ParsedArgs::all(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [option, value] : given)
    if (option == name) out.push_back(value);
  return out;
}

const std::vector<OptionSpec>& passwordOptions() {
  static const std::vector<OptionSpec> options = {{"--password", 'p', true, ValueKind::Optional},
                                                  textOption("--password-file")};
  return options;
}

std::vector<OptionSpec> withOptions(std::vector<OptionSpec> specs, const std::vector<OptionSpec>& more) {
  specs.insert(specs.end(), more.begin(), more.end());
  return specs;
}

// K, KB and KiB in any case all mean 1024: "4k" gives v = 4, suffix "k", shift 10 and so 4096.
// Empty text, a negative number and anything else behind the digits give nullopt, so "1.5g" fails
// on its suffix ".5g".
std::optional<std::int64_t> parseSize(std::string_view text) {
  std::int64_t v = 0;
  const char* end = text.data() + text.size();
  auto [rest, ec] = std::from_chars(text.data(), end, v);
  if (ec != std::errc() || v < 0) return std::nullopt;
  std::string suffix(rest, end);
  // tolower is undefined for negative values, which a plain char can hold for bytes above 127,
  // hence the cast.
  for (char& c : suffix) c = char(std::tolower(static_cast<unsigned char>(c)));
  int shift = 0;
  if (suffix.empty()) shift = 0;
  else if (suffix == "k" || suffix == "kb" || suffix == "kib") shift = 10;
  else if (suffix == "m" || suffix == "mb" || suffix == "mib") shift = 20;
  else if (suffix == "g" || suffix == "gb" || suffix == "gib") shift = 30;
  else return std::nullopt;
  // Tested before shifting, as the shifted value could no longer show the overflow. With G the
  // bound is 8589934591, so 8589934592g is refused.
  if (v > (std::numeric_limits<std::int64_t>::max() >> shift)) return std::nullopt;
  return v << shift;
}

namespace {

const OptionSpec kQuiet = flagOption("--quiet", 'q');
const OptionSpec kVerbose = flagOption("--verbose", 'v');

// "0 to 8", "4 KiB to 1 GiB": a range as the help texts write it.
std::string rangeText(const OptionSpec& spec) {
  auto one = [&](std::int64_t v) {
    // Only whole multiples of 1024 get a unit, so the printed limit is exact: 1536 stays in bytes.
    if (spec.kind == ValueKind::Size && v >= 1024 && v % 1024 == 0) {
      static const char* const units[] = {"KiB", "MiB", "GiB"};
      // Starts at -1 because the test above ensures one division, which lands on KiB. 1572864
      // becomes 1536 KiB and stops there, since 1536 is no multiple of 1024.
      int u = -1;
      while (u < 2 && v % 1024 == 0 && v >= 1024) v /= 1024, ++u;
      return std::to_string(v) + units[u];
    }
    return std::to_string(v);
  };
  return one(spec.min) + " to " + one(spec.max);
}

// Checks a value against what its option takes; false after the message.
bool checkValue(std::string_view command, const OptionSpec& spec, const std::string& value) {
  const std::string name(spec.name);
  switch (spec.kind) {
    case ValueKind::Text:
    case ValueKind::Optional:
      return true;
    case ValueKind::Integer:
    case ValueKind::Size: {
      std::optional<std::int64_t> v;
      if (spec.kind == ValueKind::Size) {
        v = parseSize(value);
      } else {
        std::int64_t n = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
        // The number must fill the whole value, so "8x" leaves v empty and gets the same message
        // as a number out of range.
        if (ec == std::errc() && end == value.data() + value.size() && !value.empty()) v = n;
      }
      if (v && *v >= spec.min && *v <= spec.max) return true;
      usageError(command, name + " must be " + rangeText(spec) +
                              (spec.kind == ValueKind::Size ? " (bytes, or with a K, M or G suffix)" : "") +
                              ", not '" + quotePath(value) + "'");
      return false;
    }
    case ValueKind::Choice: {
      std::string_view rest = spec.choices;
      std::string words;
      // Walks the choices separated by '|' and gathers the wording of the message on the way,
      // which is used only if nothing matches: "a|b|c" gives 'a', 'b' or 'c'.
      while (!rest.empty()) {
        const auto bar = rest.find('|');
        const std::string_view word = rest.substr(0, bar);
        if (word == value) return true;
        words += (words.empty() ? "'" : (bar == std::string_view::npos ? " or '" : ", '"));
        words.append(word).append("'");
        rest = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
      }
      usageError(command, name + " must be " + words + ", not '" + quotePath(value) + "'");
      return false;
    }
  }
  return false;
}

}  // namespace

// Stops at the first mistake with its message already printed, so a caller that gets nullopt only
// has to return a status. Asking for help does not end the parse: a wrong option after --help is
// still an error.
std::optional<ParsedArgs> parseArgs(std::string_view command, const std::vector<std::string>& args,
                                    const std::vector<OptionSpec>& commandSpecs) {
  std::vector<OptionSpec> specs = commandSpecs;
  // A command that declares an option of the same name keeps its own spec, and the common one is
  // not added.
  for (const OptionSpec& common : {kQuiet, kVerbose})
    if (std::none_of(specs.begin(), specs.end(), [&](const OptionSpec& s) { return s.name == common.name; }))
      specs.push_back(common);
  // Both lookups return pointers into `specs`, so the list must not change from here on.
  auto byShort = [&](char c) -> const OptionSpec* {
    for (const auto& s : specs)
      if (s.shortName != 0 && s.shortName == c) return &s;
    return nullptr;
  };
  auto byName = [&](std::string_view n) -> const OptionSpec* {
    for (const auto& s : specs)
      if (s.name == n) return &s;
    return nullptr;
  };

  ParsedArgs parsed;
  // Stores one option; false after a message.
  auto store = [&](const OptionSpec& spec, std::optional<std::string> value) {
    const std::string name(spec.name);
    if (spec.takesValue && value && !checkValue(command, spec, *value)) return false;
    // Clearing the mark first lets the last use win: "-p --password=x" ends with the value x, and
    // "--password=x -p" ends marked as without value. It also keeps a name from being listed
    // twice.
    std::erase(parsed.withoutValue, name);
    if (spec.kind == ValueKind::Optional && spec.takesValue && !value) parsed.withoutValue.push_back(name);
    parsed.values[name] = value.value_or("");
    if (spec.takesValue && value) parsed.given.emplace_back(name, *value);
    return true;
  };
  auto needsValue = [&](const OptionSpec& spec) {
    usageError(command, "option '" + std::string(spec.name) + "' needs a value");
    return std::nullopt;
  };

  bool optionsDone = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" is too short to be an option and stays an argument, which lets it stand for
    // standard input.
    if (optionsDone || arg.size() < 2 || arg[0] != '-') {
      parsed.positional.push_back(arg);
      continue;
    }
    // Only the first "--" is dropped. A second one meets optionsDone above and is kept as an
    // argument.
    if (arg == "--") {
      optionsDone = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      parsed.help = true;
      continue;
    }
    const bool hasNext = i + 1 < args.size();
    if (arg.rfind("--", 0) == 0) {
      // Splits at the first '=', so "--password=a=b" gives "a=b", and "--password=" gives an empty
      // value rather than none.
      const auto eq = arg.find('=');
      const std::string name = arg.substr(0, eq);
      const OptionSpec* spec = byName(name);
      if (!spec) {
        usageError(command, "unknown option '" + quotePath(name) + "'");
        return std::nullopt;
      }
      std::optional<std::string> value;
      if (eq != std::string::npos) {
        if (!spec->takesValue) {
          usageError(command, "option '" + name + "' takes no value");
          return std::nullopt;
        }
        value = arg.substr(eq + 1);
      } else if (spec->takesValue && spec->kind == ValueKind::Optional) {
        // A next word that begins with '-' is left to be parsed as an option, so such a value has
        // to be attached with '='.
        if (hasNext && !args[i + 1].starts_with("-")) value = args[++i];
      } else if (spec->takesValue) {
        // A required value takes the next word whatever it looks like, even "-" or a negative
        // number.
        if (!hasNext) return needsValue(*spec);
        value = args[++i];
      }
      if (!store(*spec, value)) return std::nullopt;
      continue;
    }
    // One or more short options: "-r", "-rq", "-oDIR", "-rqo DIR".
    for (std::size_t at = 1; at < arg.size(); ++at) {
      const OptionSpec* spec = byShort(arg[at]);
      if (!spec) {
        usageError(command, "unknown option '-" + quotePath(std::string(1, arg[at])) + "'" +
                                (arg.size() > 2 ? " in '" + quotePath(arg) + "'" : ""));
        return std::nullopt;
      }
      if (!spec->takesValue) {
        if (!store(*spec, std::nullopt)) return std::nullopt;
        continue;
      }
      std::optional<std::string> value;
      // The rest of the word is the value as it stands: "-oDIR" gives "DIR", and an '=' there
      // would be part of the value.
      if (at + 1 < arg.size()) value = arg.substr(at + 1);
      else if (spec->kind == ValueKind::Optional) {
        // Unlike the long form, a bare short option does not take the next word. That word becomes
        // the next positional argument, and its index is noted here for checkArgumentCount.
        if (hasNext && !args[i + 1].starts_with("-")) {
          parsed.afterBareOption = parsed.positional.size();
          parsed.bareOption = spec->shortName;
        }
      } else {
        if (!hasNext) return needsValue(*spec);
        value = args[++i];
      }
      if (!store(*spec, value)) return std::nullopt;
      // The value used up the rest of the word, so no further letters are left to read.
      break;
    }
  }
  // Checked after the loop so that the order of the two does not matter. With --help the clash is
  // ignored, so the help can still be shown.
  const bool quiet = parsed.has("--quiet"), verbose = parsed.has("--verbose");
  if (quiet && verbose && !parsed.help) {
    usageError(command, "-q (--quiet) and -v (--verbose) exclude each other");
    return std::nullopt;
  }
  parsed.verbosity = quiet ? Verbosity::Quiet : verbose ? Verbosity::Verbose : Verbosity::Normal;
  return parsed;
}

namespace {
// A static inside a function is set up on first use, so a message has a program name even before
// setProgramName is called.
std::string& programSlot() {
  static std::string name = "orvex";
  return name;
}
}  // namespace

// Quoted once here, so the messages can insert the name as it is.
void setProgramName(std::string name) { programSlot() = quotePath(name); }
const std::string& programName() { return programSlot(); }

// The line is built first and written by a single fputs, which keeps messages of several threads
// from mixing within a line. The text is printed unchanged: callers quote the names they put into
// it.
void error(std::string_view command, std::string_view text) {
  std::string line = programName() + ": ";
  if (!command.empty()) line.append(command).append(": ");
  line.append(text).append("\n");
  std::fputs(line.c_str(), stderr);
}

void fileError(std::string_view command, std::string_view file, std::string_view text) {
  error(command, quotePath(file) + ": " + std::string(text));
}

int checkArgumentCount(std::string_view command, const ParsedArgs& args, std::size_t least, std::size_t most,
                       std::string_view needs) {
  const std::size_t count = args.positional.size();
  if (count < least) return usageError(command, needs);
  if (count <= most) return kExitOk;
  // With `most` at 1, "-p secret FILE" records index 0 and leaves two arguments. The word after -p
  // probably caused the surplus, so this case comes before the message that quotes an argument.
  if (args.afterBareOption && *args.afterBareOption < count) {
    // The word may be the password itself: it is described, never shown.
    const std::string letter(1, args.bareOption);
    return usageError(command, "unexpected argument: the word after -" + letter +
                                   " (not shown, as it may be a password); a password after -" + letter +
                                   " is written with no space, -" + letter + "PASSWORD, or use --password PASSWORD");
  }
  // Index `most` is the first argument beyond those allowed.
  return usageError(command, "unexpected argument '" + quotePath(args.positional[most]) + "'");
}

// Returns the exit status so that a caller can report and leave in one statement.
int usageError(std::string_view command, std::string_view text) {
  error(command, text);
  std::string again = programName();
  if (!command.empty()) again.append(" ").append(command);
  std::fprintf(stderr, "Try '%s --help'.\n", again.c_str());
  return kExitUsage;
}

std::u16string toUtf16(std::string_view utf8) { return utf::utf8ToUtf16(utf8, true); }

std::string toUtf8(std::u16string_view utf16) { return utf::utf16ToUtf8(utf16, utf::Utf8Form::Bytes); }

std::optional<std::vector<std::uint8_t>> readWholeFile(const std::string& path, std::string& why) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    why = std::strerror(errno);
    return std::nullopt;
  }
  // Zeroed so that st_mode can be read for the message even when fstat fails.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    why = S_ISDIR(st.st_mode) ? "is a directory" : "not a regular file";
    ::close(fd);
    return std::nullopt;
  }
  // One byte more than the file holds, so that the read that finds its end needs no larger
  // block (and no copy of the bytes read so far).
  std::vector<std::uint8_t> bytes;
  bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t done = 0;
  // Ends only when read returns 0. A file of 100 bytes gets a block of 101: the first read may
  // fill 100, and the next asks for 1 and gets 0. A full block must grow first, as a request for 0
  // bytes would also return 0 and pass for the end.
  while (true) {
    if (done == bytes.size()) bytes.resize(bytes.size() + 65536);  // the file has grown
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    // A signal interrupted the read before it got any bytes, so it is simply repeated.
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

// For input whose size is not known beforehand. The descriptor stays open on every path and
// remains the caller's to close.
std::optional<std::vector<std::uint8_t>> readToEnd(int fd, std::size_t limit, std::string& why) {
  std::vector<std::uint8_t> bytes;
  std::size_t done = 0;
  while (true) {
    if (done == bytes.size()) {
      if (bytes.size() > limit) {
        why = "more than " + humanSize(limit) + " of input";
        return std::nullopt;
      }
      // Doubles from 64 KiB but stops at one byte over the limit, which tells input of exactly the
      // limit from longer input. With a limit of 100000 the sizes are 65536 and 100001, and
      // filling the latter is the refusal above.
      bytes.resize(std::min(limit + 1, std::max<std::size_t>(65536, bytes.size() * 2)));
    }
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = std::strerror(errno);
      return std::nullopt;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (done > limit) {
    why = "more than " + humanSize(limit) + " of input";
    return std::nullopt;
  }
  bytes.resize(done);
  return bytes;
}

std::string humanSize(std::uint64_t bytes) {
  static const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  double v = double(bytes);
  int u = 0;
  // Stops at TiB, so larger sizes just get a larger number. 1536 gives "1.5 KiB", while sizes
  // below 1024 are printed from the integer without a decimal.
  while (v >= 1024 && u < 4) {
    v /= 1024;
    ++u;
  }
  char text[32];
  if (u == 0) std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
  else std::snprintf(text, sizeof text, "%.1f %s", v, units[u]);
  return text;
}

// The packed size as a share of the original, so smaller is better: 200 packed to 50 gives
// "25.0%", and data that grew passes 100%. An empty original gives "-", which avoids dividing by
// zero.
std::string ratioText(std::uint64_t original, std::uint64_t packed) {
  char text[32];
  if (original == 0) return "-";
  std::snprintf(text, sizeof text, "%.1f%%", 100.0 * double(packed) / double(original));
  return text;
}

std::string codeText(std::int64_t code) { return " (code " + std::to_string(code) + ")"; }

// Padded with zeros to eight lowercase digits, so 0x1f prints as 0000001f and columns line up.
std::string hex8(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", v);
  return text;
}

}  // namespace orvex::cli
