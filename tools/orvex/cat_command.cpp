// tools/orvex/cat_command.cpp: orvex cat, one entry to standard output, restored through a read
// handle over the archive file or over the bytes of a stream.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "archive_reading.h"
#include "chain_check.h"
#include "cli.h"
#include "commands.h"
#include "name_quoting.h"
#include "passwords.h"
#include "records.h"

namespace orvex::cli {
namespace {

// Runs the cat command in two passes over one open archive handle. The first pass walks every
// entry and remembers the index of the last undeleted match, the second walks to that index again,
// and the entry is then restored whole in memory and written out. Argument and password problems
// end the command before the archive is opened. The chain is checked last, so damage there turns
// the exit status into failure although the entry's bytes are already out.
const std::string kCatHelp = std::string(
    "Usage: orvex cat ARCHIVE NAME [-p | --password P | --password-file FILE]\n"
    "Writes the bytes of the entry NAME of ARCHIVE (plain or self-extracting) to standard\n"
    "output, as they were added. NAME is the stored name, or the path extract would write it\n"
    "to. When several entries have that name, the last one is written, the one extract leaves\n"
    "on disk; records marked deleted are passed over. The entry is restored in memory and\n"
    "checked against both CRC-32 values before a byte is written. The archive file is held\n"
    "with the shared lock the library's readers take, so its writers cannot change it\n"
    "meanwhile; from standard input ('-'), a pipe or any file that is not a regular one it is\n"
    "read whole into memory, so it must be smaller than 2 GiB there. -q and -v are accepted\n"
    "and change nothing: only the entry's bytes go to standard output. As list does, cat\n"
    "fails (after writing the entry) when intact records lie beyond the reach of the\n"
    "archive's chain: a later entry of that name may be among them.\n") +
    passwordHelp(PasswordUse::Reading, 20) + kAskedPasswordHelp + kDashNameHelp;

// Loops because write may take only part of the bytes, as a pipe often does; an interrupted call
// is repeated. An empty entry skips the loop and succeeds without a write.
bool writeAll(const std::uint8_t* p, std::size_t left, std::string& why) {
  while (left > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      why = std::string("cannot write to standard output: ") + std::strerror(errno);
      return false;
    }
    p += n;
    left -= std::size_t(n);
  }
  return true;
}

}  // namespace

int catCommand(const Args& argv) {
  const char* cmd = "cat";
  auto args = parseArgs(cmd, argv, passwordOptions());
  if (!args) return kExitUsage;
  // Tested before the argument count, so that --help works without ARCHIVE and NAME.
  if (args->help) return std::fputs(kCatHelp.c_str(), stdout), kExitOk;
  if (checkArgumentCount(cmd, *args, 2, 2, "needs ARCHIVE and NAME")) return kExitUsage;
  const std::string& archive = args->positional[0];
  const std::u16string wanted = unquoteName(args->positional[1]);
  int status = kExitOk;
  if (standardInputTwice(cmd, args->positional[0], *args)) return kExitUsage;
  const auto password = passwordFrom(cmd, *args, PasswordUse::Reading, status);
  if (!password) return status;

  ArchiveInput input;
  if (!input.open(cmd, archive)) return kExitFailure;
  orvex_archive* handle = input.handle();

  // The walk goes forward only: find the last match first, then walk to it again.
  std::size_t index = 0, chosen = 0;
  bool found = false, onlyDeleted = false;
  // The index also counts deleted and unmatched entries, since the second walk steps over them
  // too. With matches at 1 and 4 where 4 is deleted, chosen stays 1 and onlyDeleted no longer
  // matters.
  for (Entry e;; ++index) {
    const Step step = nextEntry(cmd, handle, e);
    if (step == Step::Failed) return kExitFailure;
    if (step == Step::End) break;
    if (!nameMatches(wanted, e)) continue;
    if (e.deleted()) {
      onlyDeleted = true;
      continue;
    }
    found = true;
    chosen = index;
  }
  if (!found) {
    entryError(cmd, wanted, onlyDeleted ? "only a record marked deleted has this name" : "not in the archive");
    // The missing name may belong to a record that the chain does not reach, so the damage is told
    // here as well; the command fails either way.
    reportChainDamage(cmd, archive, input);
    return kExitFailure;
  }
  Entry e;
  // Relies on nextEntry starting at the first record again once it has reported the end. The bound
  // is inclusive: chosen 1 takes two calls, and e then holds the wanted entry.
  for (std::size_t i = 0; i <= chosen; ++i) {
    if (nextEntry(cmd, handle, e) != Step::Entry) {
      entryError(cmd, wanted, "its record cannot be read again");
      return kExitFailure;
    }
  }
  std::string why;
  ReadPassword pw = readPassword(input, *password);
  const auto bytes = restoreAsking(cmd, handle, e, pw, why);
  if (!bytes || !writeAll(bytes->data(), bytes->size(), why)) {
    // If bytes is set, the restore worked and the output failed, so the message names '-' and not
    // the entry.
    if (bytes) fileError(cmd, "-", why);
    else entryError(cmd, e.name, why);
    return kExitFailure;
  }
  // A record out of the chain's reach may be a later one of this name: say so, and fail.
  return reportChainDamage(cmd, archive, input) ? kExitFailure : kExitOk;
}

}  // namespace orvex::cli
