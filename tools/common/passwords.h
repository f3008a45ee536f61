// tools/common/passwords.h: where the password of a command comes from: the command line, the
// first line of a file, or the terminal, asked without echo.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli.h"

namespace orvex::cli {

enum class PasswordUse {
  Reading,     // restoring: asked once
  Scrambling,  // packing or adding: asked twice, and the weakness of the cipher is told once
};

// The option lines of -p/--password and --password-file for a command's --help, their texts
// starting at `column` as the command's other options do, then what the cipher is worth.
std::string passwordHelp(PasswordUse use, std::size_t column);

// For the help of the archive readers: the question a scrambled entry asks without a password.
extern const char kAskedPasswordHelp[];

// The password that the options in `args` give, empty when they give none:
//   --password P, --password=P, -pP   P itself
//   -p, --password (no value)         asked on the terminal without echo, twice when scrambling
//   --password-file FILE              the first line of FILE ('-': standard input, unless the
//                                     first argument, the command's input, is '-' too)
// For Scrambling with a password, the weak-key warning goes to stderr here, once. Returns
// nullopt after a message, with `status` set to the exit status.
std::optional<std::u16string> passwordFrom(std::string_view command, const ParsedArgs& args, PasswordUse use,
                                           int& status);

// Asks on the terminal, without echo, for the password of the scrambled entry `shown` that a
// reader met without one ("Password for NAME: "); nullopt when nothing was typed or no terminal
// answers, after saying why.
std::optional<std::u16string> askEntryPassword(std::string_view command, const std::string& shown);

}  // namespace orvex::cli
