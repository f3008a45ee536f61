// tools/orvex/commands.h: the commands of orvex. Each takes the arguments after its name and
// returns the exit status.
#pragma once

#include <string>
#include <vector>

namespace orvex::cli {

using Args = std::vector<std::string>;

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
