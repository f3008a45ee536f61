// tools/orvex/main.cpp: orvex, the command-line host of the Orvex libraries.
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include "cli.h"
#include "commands.h"
#include "name_quoting.h"
#include "orvex_version.h"

namespace {

// One row of the command table. `run` gets only the arguments behind the command's name, and what
// it returns becomes the exit status of the program.
struct Command {
  std::string_view name;
  int (*run)(const orvex::cli::Args&);
  std::string_view summary;
};

// Dispatch and the general help both read this table, so a new command needs one row here and is
// listed in this order.
const Command kCommands[] = {
    {"pack", orvex::cli::packCommand, "pack a file into a packed buffer file"},
    {"unpack", orvex::cli::unpackCommand, "restore a packed buffer file"},
    {"create", orvex::cli::createCommand, "create an archive from files, folder trees and patterns"},
    {"add", orvex::cli::addCommand, "add files, folder trees and patterns to an archive"},
    {"delete", orvex::cli::deleteCommand, "delete entries from an archive and compact it"},
    {"sfx", orvex::cli::sfxCommand, "make a self-extracting archive, a program that extracts itself"},
    {"list", orvex::cli::listCommand, "list the entries of an archive"},
    {"extract", orvex::cli::extractCommand, "extract the entries of an archive below a folder"},
    {"test", orvex::cli::testCommand, "check every entry of an archive without writing files"},
    {"cat", orvex::cli::catCommand, "write one entry of an archive to standard output"},
    {"salvage", orvex::cli::salvageCommand, "copy every intact record of a damaged archive into a new one"},
};

void printHelp(std::FILE* out) {
  std::fputs("Usage: orvex COMMAND [ARGS...]\n"
             "       orvex help [COMMAND]\n"
             "       orvex --version\n"
             "Packs files with LZMA through the Orvex library.\n\nCommands:\n",
             out);
  // The lengths go along as precisions because a string_view need not end in a null. Names are
  // padded to 8 columns: "salvage" has 7 letters and gets one space more, while a name longer than
  // 8 would push its summary out of line.
  for (const auto& c : kCommands)
    std::fprintf(out, "  %-8.*s %.*s\n", int(c.name.size()), c.name.data(), int(c.summary.size()), c.summary.data());
  std::fputs("\nEvery command takes -h/--help, -q/--quiet and -v/--verbose. Run 'orvex help COMMAND'\n"
             "(or 'orvex COMMAND --help') for the options of a command, 'man orvex' for all of it.\n",
             out);
}

const Command* findCommand(std::string_view name) {
  for (const auto& c : kCommands)
    if (c.name == name) return &c;
  // Null tells the caller that no row has exactly this name; upper and lower case differ, and
  // abbreviations do not match.
  return nullptr;
}

int unknownCommand(std::string_view name) {
  std::fprintf(stderr, "orvex: unknown command '%s'; see 'orvex --help'\n", orvex::cli::quotePath(name).c_str());
  return orvex::cli::kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  // Without a command the help is an error message, so it goes to stderr with the usage status;
  // help that was asked for goes to stdout with success.
  if (argc < 2) {
    printHelp(stderr);
    return orvex::cli::kExitUsage;
  }
  const std::string_view name = argv[1];
  if (name == "--version") {
    std::puts("orvex " ORVEX_VERSION);
    return orvex::cli::kExitOk;
  }
  // `argc == 2` is tested before argv[2] is read: with 'orvex help' alone argv[2] is null, and a
  // string_view must not be made from that.
  if (name == "--help" || name == "-h" ||
      (name == "help" && (argc == 2 || std::string_view(argv[2]) == "--help" || std::string_view(argv[2]) == "-h"))) {
    printHelp(stdout);
    return orvex::cli::kExitOk;
  }
  if (name == "help") {  // orvex help COMMAND is orvex COMMAND --help
    // At least three arguments are certain here, so argv[2] exists. 'orvex help add list' has argc
    // 4 and is refused.
    if (argc > 3) return orvex::cli::usageError("help", "takes one COMMAND");
    if (std::string_view(argv[2]) == "help") {  // help about help: the general help, which shows its usage
      printHelp(stdout);
      return orvex::cli::kExitOk;
    }
    const Command* c = findCommand(argv[2]);
    return c ? c->run({"--help"}) : unknownCommand(argv[2]);
  }
  const Command* c = findCommand(name);
  if (!c) return unknownCommand(name);
  try {
    // With argc 2 both pointers are equal and the command gets an empty list; 'orvex list a' has
    // argc 3 and passes on just "a".
    return c->run(orvex::cli::Args(argv + 2, argv + argc));
  } catch (const std::bad_alloc&) {
    // What the command holds is given back on the way here: archives closed, temporary files removed.
    orvex::cli::error(name, "out of memory");
    return orvex::cli::kExitFailure;
  }
}
