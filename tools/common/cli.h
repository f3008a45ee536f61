// tools/common/cli.h: what the Orvex command-line programs share for talking to their user:
// argument parsing, messages, UTF-16 conversion for the library's strings, whole-file input and
// the wording of sizes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvex::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitInterrupted = 130;  // 128 + SIGINT, as shells report it

// One option a command takes. `takesValue` options read the next argument (or --name=value,
// or -xVALUE for a short name); `kind` says what the value must be, and the parser refuses
// anything else with a message that names the option and what it takes.
enum class ValueKind {
  Text,      // any text
  Integer,   // a whole number from `min` to `max`
  Size,      // a byte count from `min` to `max`, with an optional K, M or G suffix (powers of 1024)
  Choice,    // one of the words in `choices`, separated by '|'
  Optional,  // text that may be left out: -xVALUE, --name=VALUE, or --name VALUE when VALUE does
             // not start with '-'; without one, hasNoValue() is true (a password to ask for)
};

struct OptionSpec {
  std::string_view name;  // "--password"
  char shortName;         // 'o', or 0
  bool takesValue;
  ValueKind kind = ValueKind::Text;
  std::int64_t min = 0, max = 0;  // Integer and Size
  std::string_view choices = {};  // Choice: "relative|full|bare"
};

// Builders for the kinds of options.
constexpr OptionSpec flagOption(std::string_view name, char shortName = 0) { return {name, shortName, false}; }
constexpr OptionSpec textOption(std::string_view name, char shortName = 0) { return {name, shortName, true}; }
constexpr OptionSpec integerOption(std::string_view name, std::int64_t min, std::int64_t max, char shortName = 0) {
  return {name, shortName, true, ValueKind::Integer, min, max};
}
constexpr OptionSpec sizeOption(std::string_view name, std::int64_t min, std::int64_t max) {
  return {name, 0, true, ValueKind::Size, min, max};
}
constexpr OptionSpec choiceOption(std::string_view name, std::string_view choices) {
  return {name, 0, true, ValueKind::Choice, 0, 0, choices};
}

// -p/--password and --password-file, for every command that takes a password.
const std::vector<OptionSpec>& passwordOptions();

// `specs` followed by `more`.
std::vector<OptionSpec> withOptions(std::vector<OptionSpec> specs, const std::vector<OptionSpec>& more);

// Every command also takes -q/--quiet and -v/--verbose (never both) and -h/--help.
enum class Verbosity { Quiet, Normal, Verbose };

struct ParsedArgs {
  std::vector<std::string> positional;
  std::map<std::string, std::string, std::less<>> values;  // option name -> value ("" for flags)
  std::vector<std::string> withoutValue;  // Optional options given with no value
  // Every option given with a value, in the command line's order: all the values of an option
  // that may be repeated (values keeps the last).
  std::vector<std::pair<std::string, std::string>> given;
  // The positional argument that came right after a short Optional option left without a value
  // ("-p secret"), and that option's letter: what the user most likely meant as its value.
  std::optional<std::size_t> afterBareOption;
  char bareOption = 0;
  bool help = false;
  Verbosity verbosity = Verbosity::Normal;

  bool has(std::string_view name) const { return values.find(name) != values.end(); }
  std::string value(std::string_view name, std::string fallback = {}) const;
  // An Integer or Size option, already checked against its range by the parser.
  std::int64_t number(std::string_view name, std::int64_t fallback) const;
  bool hasNoValue(std::string_view name) const;
  // Every value given to `name`, in order.
  std::vector<std::string> all(std::string_view name) const;
  bool quiet() const { return verbosity == Verbosity::Quiet; }
  bool verbose() const { return verbosity == Verbosity::Verbose; }
};

// A byte count with an optional suffix: K, KB, KiB, M, MB, MiB, G, GB, GiB (any case, all powers
// of 1024, as xz reads them); nullopt when it is not one or does not fit 63 bits.
std::optional<std::int64_t> parseSize(std::string_view text);

// The program named at the start of every message: "orvex" unless set otherwise.
void setProgramName(std::string name);
const std::string& programName();

// Parses argv of one command; prints the problem and returns nullopt on an unknown option, a
// missing value or a value out of its range. "--" ends the options; short flags may be bundled
// ("-rq"); "-" alone is an argument.
std::optional<ParsedArgs> parseArgs(std::string_view command, const std::vector<std::string>& args,
                                    const std::vector<OptionSpec>& specs);

// Checks that a command got from `least` to `most` positional arguments. Too few is a usage error
// saying `needs` ("needs IN and OUT"); too many names the first one over (or the one after a bare
// -p, with how a password is written). Returns kExitUsage after the message, kExitOk otherwise.
int checkArgumentCount(std::string_view command, const ParsedArgs& args, std::size_t least, std::size_t most,
                       std::string_view needs);

// "<program>: <command>: <text>" on stderr; an empty command is left out.
void error(std::string_view command, std::string_view text);
// "<program>: <command>: <file>: <text>" on stderr; `file` is a path as the user or the file system
// gave it, printed by quotePath (name_quoting.h).
void fileError(std::string_view command, std::string_view file, std::string_view text);
// A usage problem: the message, then "Try '<program> <command> --help'." Returns kExitUsage.
int usageError(std::string_view command, std::string_view text);

// UTF-8 (the terminal's and the file system's) to the library's UTF-16 and back, by the library's
// rule for file-system names (base/utf.h): a byte that is not valid UTF-8 travels as the lone
// low surrogate U+DC00 + byte and comes back as that byte, so every name the file system gives
// reaches the library and the file system again as it was.
std::u16string toUtf16(std::string_view utf8);
std::string toUtf8(std::u16string_view utf16);

// The whole content of a file, or nullopt with `why` set (errno text, or a size problem).
std::optional<std::vector<std::uint8_t>> readWholeFile(const std::string& path, std::string& why);
// Everything that can be read from `fd` (standard input, a pipe) to its end, at most `limit`
// bytes; nullopt with `why` set when reading fails or there is more.
std::optional<std::vector<std::uint8_t>> readToEnd(int fd, std::size_t limit, std::string& why);

// A human size: "1.5 MiB".
std::string humanSize(std::uint64_t bytes);
// "37.2%": packed as a share of original.
std::string ratioText(std::uint64_t original, std::uint64_t packed);
// " (code N)", the library's result at the end of a message.
std::string codeText(std::int64_t code);
// Eight lower-case hexadecimal digits.
std::string hex8(std::uint32_t v);

}  // namespace orvex::cli
