// tools/orvex-sfx/main.cpp: the self-extracting program. 'orvex sfx' puts an archive behind a
// copy of it; when that copy runs, it opens its own file and lists or extracts the entries behind
// its marker. The Orvex engine is linked in, so it runs where Orvex is not installed.
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "archive_reading.h"
#include "cli.h"
#include "name_quoting.h"
#include "orvex/orvex_archive.h"
#include "orvex_version.h"
#include "passwords.h"

namespace {

using namespace orvex::cli;

constexpr const char* kSelf = "/proc/self/exe";

std::string helpText(const std::string& name) {
  return "Usage: " + name + " [-o DIR] [-l | -t] [-f | -k] [-p | --password P | --password-file FILE] [-q | -v]\n"
         "       " + name + " --version\n"
         "A self-extracting archive: extracts the entries it holds below DIR (default: the current\n"
         "folder, created when missing) under their stored names. A name that is empty, absolute or\n"
         "holds a '..' component, or whose path below DIR passes through a symbolic link, is\n"
         "refused; the other entries go on. Each entry is checked against both CRC-32 values of its\n"
         "record before its file is written, whole or not at all; a file already there with the\n"
         "entry's bytes is left as it is.\n" +
         std::string(kOverwriteHelp) +
         "  -o, --output DIR  the folder to extract into\n"
         "  -l, --list        list the entries instead, with their sizes and CRC-32\n"
         "  -t, --test        check every entry in memory instead, writing nothing: prints\n"
         "                    'OK NAME' or 'FAILED NAME: cause' per entry\n"
         "  -q, --quiet       print nothing but errors (with -t: only the FAILED lines)\n"
         "  -v, --verbose     also a line for each record passed over as marked deleted\n"
         "  -h, --help        this text\n"
         "  --version         the version of the program inside\n" +
         passwordHelp(PasswordUse::Reading, 20) + kAskedPasswordHelp +
         "Prints the path of each entry it wrote or found already holding the entry's bytes (left\n"
         "as it is), not of a file it kept. The exit status is 1 when any entry failed, the chain\n"
         "of records is damaged or cut short, or intact records lie beyond its reach (which\n"
         "'orvex salvage' recovers), 2 for a usage error.\n";
}

const std::vector<OptionSpec> kOptions =
    withOptions(withOptions({textOption("--output", 'o'), flagOption("--list", 'l'), flagOption("--test", 't'),
                             flagOption("--version")},
                            overwriteOptions()),
                passwordOptions());

// The library's message without the path it starts with, which is this program's own.
std::string causeOf(std::string message) {
  const std::string self = std::string("'") + kSelf + "': ";
  if (message.compare(0, self.size(), self) == 0) message.erase(0, self.size());
  return message;
}

// A link to a damaged record, a record cut short by the end of the file, or intact records out
// of the chain's reach mean an entry is lost: the end of a walk over the handle tells it. Says so,
// as orvex list, test and extract do, and gives the exit status that the command then has.
int checkedChain(orvex_archive* archive, int status) {
  rewind(archive);
  orvex_entry e{};
  orvex_result r;
  while ((r = orvex_archive_next(archive, &e)) == ORVEX_OK) {
  }
  if (r == ORVEX_END) return status;
  std::string cause = causeOf(orvex_archive_last_error(archive));
  if (cause.compare(0, 9, "damaged: ") == 0) cause.erase(0, 9);
  if (cause.find("intact records") != std::string::npos) cause += "; 'orvex salvage' recovers them";
  error("", "the archive behind this program is damaged: " + cause);
  return kExitFailure;
}

int run(int argc, char** argv) {
  std::string name = argc > 0 && argv[0] && *argv[0] ? argv[0] : "orvex-sfx";
  if (const auto slash = name.find_last_of('/'); slash != std::string::npos) name.erase(0, slash + 1);
  setProgramName(name);

  const auto args = parseArgs("", std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc), kOptions);
  if (!args) return kExitUsage;
  if (args->help) return std::fputs(helpText(name).c_str(), stdout), kExitOk;
  if (args->has("--version")) return std::puts("orvex-sfx " ORVEX_VERSION), kExitOk;
  if (checkArgumentCount("", *args, 0, 0, {})) return kExitUsage;
  if (args->has("--list") && args->has("--test")) return usageError("", "-l (--list) and -t (--test) exclude each other");
  int status = kExitOk;
  const auto password = args->has("--list") ? std::optional<std::u16string>(u"")
                                            : passwordFrom("", *args, PasswordUse::Reading, status);
  if (!password) return status;

  orvex_archive* archive = nullptr;
  if (const orvex_result r = orvex_archive_open(kSelf, ORVEX_ARCHIVE_READ | ORVEX_ARCHIVE_SFX, &archive); r != ORVEX_OK) {
    error("", "the archive behind this program cannot be opened: " + causeOf(orvex_archive_last_error(nullptr)) +
                  (r == ORVEX_NOT_AN_ARCHIVE ? " (a stub that 'orvex sfx' has not made into a self-extracting archive?)" : ""));
    return kExitFailure;
  }
  ArchiveInput input;
  input.adopt(archive, kSelf, ORVEX_ARCHIVE_READ | ORVEX_ARCHIVE_SFX);
  if (args->has("--list")) return checkedChain(archive, listRecords(archive, false, args->quiet()));
  if (args->has("--test"))
    return checkedChain(archive, testRecords("", input, "", *password, false, args->verbosity, nullptr, 1));

  ExtractRequest request;
  const auto overwrite = overwriteFrom("", *args);
  if (!overwrite) return kExitUsage;
  request.overwrite = *overwrite;
  request.folder = args->value("--output", ".");
  request.password = *password;
  request.verbosity = args->verbosity;
  return checkedChain(archive, extractRecords("", input, request));
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    error("", "out of memory");
    return kExitFailure;
  }
}
