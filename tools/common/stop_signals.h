// tools/common/stop_signals.h: SIGINT, SIGTERM and SIGHUP in the commands that write archives
// and in extract.
// The first such signal only raises a flag that the work answers at its next safe point (after
// the file being added); a second one ends the process at once, after removing the temporary
// file that the command has named. A compaction or a rename in progress is never cut short: the
// signals wait while a HeldSignals lives.
#pragma once

#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvex::cli {

// Set by the first stop signal; the flag the batch add's callback and the counting walk read.
extern volatile std::sig_atomic_t gStopRequested;

// Catches the three signals from now on, each unless the process started with it ignored (a
// background job of a shell script ignores SIGINT, nohup ignores SIGHUP), which stays so.
void catchStopSignals();

// The exit status after a stop: 128 + the signal's number, as shells report it (130 for Ctrl-C).
int stoppedStatus();

// What stopped the work, for messages: "Ctrl-C", "SIGTERM" or "SIGHUP".
std::string stopCause();

// Says on stderr that the stop signal ended the work on `file` after `done` files (of `total`,
// when known) and, in `fate`, what became of them: "stopped by Ctrl-C after N of M files: ...".
// The caller then exits with stoppedStatus().
void reportStopped(std::string_view command, const std::string& file, std::uint64_t done,
                   std::optional<std::uint64_t> total, std::string_view fate);

// A second signal removes this file before the process ends (nothing: an empty path).
void setScratchFile(const std::string& path);

// True when a stop signal that is neither ignored nor let through yet waits (a HeldSignals holds
// it back): long work under a HeldSignals asks this to give up early instead of making the signal
// wait for its end.
bool stopSignalWaiting();

// Holds back the stop signals while it lives; one that arrives meanwhile is handled after.
class HeldSignals {
 public:
  HeldSignals();
  ~HeldSignals() { release(); }
  // Lets the signals through from now on.
  void release();
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

 private:
  sigset_t previous_;
  bool held_ = true;
};

}  // namespace orvex::cli
