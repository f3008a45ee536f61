// tools/orvex/commands.h: the commands of orvex. Each takes the arguments after its name and
// returns the exit status.
#pragma once

#include <string>
#include <vector>

namespace orvex::cli {

using Args = std::vector<std::string>;

// For the help of the commands that take NAMEs: how to give one that reads as an option.
inline constexpr const char* kDashNameHelp =
    "A NAME that starts with '-' goes after '--', which ends the options ('-- -f'), or behind\n"
    "'./' as the path extract writes it to ('./-f').\n";

int packCommand(const Args& args);
int unpackCommand(const Args& args);
int createCommand(const Args& args);
int addCommand(const Args& args);
int deleteCommand(const Args& args);
int sfxCommand(const Args& args);
int listCommand(const Args& args);
int extractCommand(const Args& args);
int testCommand(const Args& args);
int catCommand(const Args& args);
int salvageCommand(const Args& args);

}  // namespace orvex::cli
