// tools/orvex-sfx/main.cpp: the self-extracting program. 'orvex sfx' puts an archive behind a
// copy of it; when that copy runs, it opens its own file and lists or extracts the entries behind
// its marker. The Orvex engine is linked in, so it runs where Orvex is not installed.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "archive_reading.h"
#include "cli.h"
#include "library_rules.h"
#include "name_quoting.h"
#include "orvex.h"
#include "orvex_version.h"
#include "passwords.h"
#include "records/record_scan.h"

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
         passwordHelp(PasswordUse::Reading, 20) +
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

// Why this program's own file holds no archive that opens.
std::string missingArchive() {
  const int fd = ::open(kSelf, O_RDONLY | O_CLOEXEC);
  const bool marked = fd >= 0 && findSfxMarker(fd).has_value();
  if (fd >= 0) ::close(fd);
  return marked ? "the archive behind this program is damaged: no valid record follows its marker"
                : "this program holds no archive: it is the stub that 'orvex sfx' turns into a "
                  "self-extracting archive";
}

// Intact records that a damaged one cut off from the chain are out of this program's reach, and a
// link to a damaged record or a record cut short by the end of the file means an entry is lost:
// says so, as orvex list, test and extract do, and gives the exit status that the command then has.
int checkedChain(ArchiveBytes& bytes, int status) {
  const orvex::records::ChainSurvey survey = orvex::records::surveyChain(bytes, bytes.base());
  if (!survey.lostRecords() && survey.brokenLinkAt < 0 && !survey.cutShort) return status;
  if (!survey.lostRecords() && survey.cutShort) {
    error("", "the archive behind this program is damaged: a record that its chain reaches runs past the end of "
              "the file (damaged or cut short)");
    return kExitFailure;
  }
  if (!survey.lostRecords()) {
    error("", "the archive behind this program is damaged: a record that its chain links to cannot be read");
    return kExitFailure;
  }
  const std::size_t n = survey.unreachable.size();
  error("", "the archive behind this program is damaged: " + std::to_string(n) +
                (n == 1 ? " intact record lies" : " intact records lie") +
                " beyond the reach of its chain; 'orvex salvage' recovers them");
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

  std::u16string self;
  for (const char* c = kSelf; *c; ++c) self.push_back(char16_t(*c));
  if (Orvex_DLL_Archive_ReadSFX(self.c_str()) == ORVEX_OPEN_FAILED) {
    error("", missingArchive());
    return kExitFailure;
  }
  ArchiveSession session;
  ArchiveBytes bytes;
  std::string why;
  if (!bytes.openFile(kSelf, true, why)) {
    error("", std::string("cannot read this program's own file: ") + why);
    return kExitFailure;
  }
  if (args->has("--list")) return checkedChain(bytes, listRecords(kArchiveFile, false, args->quiet()));
  const RecordWalk walk(kArchiveFile, &bytes);
  if (args->has("--test"))
    return checkedChain(bytes, testRecords("", walk, "", *password, false, args->verbosity));

  ExtractRequest request;
  const auto overwrite = overwriteFrom("", *args);
  if (!overwrite) return kExitUsage;
  request.overwrite = *overwrite;
  request.folder = args->value("--output", ".");
  request.password = *password;
  request.verbosity = args->verbosity;
  return checkedChain(bytes, extractRecords("", walk, request));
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
