// tools/orvex/main.cpp: orvex, the command-line host of the Orvex libraries.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "cli.h"
#include "commands.h"

namespace {

struct Command {
  std::string_view name;
  int (*run)(const orvex::cli::Args&);
  std::string_view summary;
};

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
};

void printHelp(std::FILE* out) {
  std::fputs("Usage: orvex COMMAND [ARGS...]\n"
             "Packs files with LZMA through the Orvex library.\n\nCommands:\n",
             out);
  for (const auto& c : kCommands)
    std::fprintf(out, "  %-8.*s %.*s\n", int(c.name.size()), c.name.data(), int(c.summary.size()), c.summary.data());
  std::fputs("\nRun 'orvex COMMAND --help' for the options of a command.\n", out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    printHelp(stderr);
    return orvex::cli::kExitUsage;
  }
  const std::string_view name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    printHelp(stdout);
    return orvex::cli::kExitOk;
  }
  for (const auto& c : kCommands)
    if (c.name == name) return c.run(orvex::cli::Args(argv + 2, argv + argc));
  std::fprintf(stderr, "orvex: unknown command '%s'\n", argv[1]);
  printHelp(stderr);
  return orvex::cli::kExitUsage;
}
