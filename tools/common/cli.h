// tools/common/cli.h: what the Orvex command-line programs share for talking to their user:
// argument parsing, messages, UTF-16 conversion for the library's strings, whole-file input and
// the wording of sizes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvex::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitInterrupted = 130;  // 128 + SIGINT, as shells report it

// One option a command takes. `takesValue` options read the next argument (or --name=value).
struct OptionSpec {
  std::string_view name;  // "--password"
  char shortName;         // 'o', or 0
  bool takesValue;
};

struct ParsedArgs {
  std::vector<std::string> positional;
  std::map<std::string, std::string, std::less<>> values;  // option name -> value ("" for flags)
  bool help = false;

  bool has(std::string_view name) const { return values.find(name) != values.end(); }
  std::string value(std::string_view name, std::string fallback = {}) const;
};

// The program named at the start of every message: "orvex" unless set otherwise.
void setProgramName(std::string name);
const std::string& programName();

// Parses argv of one command; prints the problem and returns nullopt on an unknown option or a
// missing value. "--" ends the options.
std::optional<ParsedArgs> parseArgs(std::string_view command, const std::vector<std::string>& args,
                                    const std::vector<OptionSpec>& specs);

// Parses a decimal int32 option; prints the problem and returns nullopt when it is not one.
std::optional<int32_t> intOption(std::string_view command, const ParsedArgs& args, std::string_view name,
                                 int32_t fallback);

// "<program>: <command>: <text>" on stderr; an empty command is left out.
void error(std::string_view command, std::string_view text);
// "<program>: <command>: <file>: <text>" on stderr.
void fileError(std::string_view command, std::string_view file, std::string_view text);
// A usage problem: the message, then "Try '<program> <command> --help'." Returns kExitUsage.
int usageError(std::string_view command, std::string_view text);

// UTF-8 (the terminal's and the file system's) to the library's UTF-16 and back; invalid bytes
// become U+FFFD.
std::u16string toUtf16(std::string_view utf8);
std::string toUtf8(std::u16string_view utf16);

// The whole content of a file, or nullopt with `why` set (errno text, or a size problem).
std::optional<std::vector<std::uint8_t>> readWholeFile(const std::string& path, std::string& why);

// A human size: "1.5 MiB".
std::string humanSize(std::uint64_t bytes);
// "37.2%": packed as a share of original.
std::string ratioText(std::uint64_t original, std::uint64_t packed);
// " (code N)", the library's result at the end of a message.
std::string codeText(std::int64_t code);
// Eight lower-case hexadecimal digits.
std::string hex8(std::uint32_t v);

}  // namespace orvex::cli
