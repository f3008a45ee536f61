// tools/common/stop_signals.cpp: the stop flag and the handler of SIGINT, SIGTERM and SIGHUP.
#include "stop_signals.h"

#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "cli.h"

namespace orvex::cli {

volatile std::sig_atomic_t gStopRequested = 0;

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

volatile std::sig_atomic_t gSignal = 0;
// The scratch file's path, readable from the handler: a fixed buffer, never reallocated.
char gScratch[PATH_MAX + 1];
volatile std::sig_atomic_t gHasScratch = 0;

void onStopSignal(int sig) {
  if (!gStopRequested) {
    gSignal = sig;
    gStopRequested = 1;
    return;
  }
  // The second signal: the user wants out now. Only async-signal-safe calls from here.
  if (gHasScratch) ::unlink(gScratch);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

sigset_t stopSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kStopSignals) sigaddset(&set, sig);
  return set;
}

}  // namespace

void catchStopSignals() {
  for (int sig : kStopSignals) {
    struct sigaction previous {};
    if (::sigaction(sig, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    action.sa_mask = stopSet();  // one handler at a time
    action.sa_flags = SA_RESTART;
    ::sigaction(sig, &action, nullptr);
  }
}

bool stopSignalWaiting() {
  sigset_t waiting;
  if (::sigpending(&waiting) != 0) return false;
  for (int sig : kStopSignals) {
    struct sigaction action {};
    if (sigismember(&waiting, sig) == 1 && ::sigaction(sig, nullptr, &action) == 0 && action.sa_handler != SIG_IGN)
      return true;
  }
  return false;
}

int stoppedStatus() { return 128 + (gSignal ? int(gSignal) : SIGINT); }

std::string stopCause() {
  switch (gSignal) {
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "Ctrl-C";
  }
}

void reportStopped(std::string_view command, const std::string& file, std::uint64_t done,
                   std::optional<std::uint64_t> total, std::string_view fate) {
  std::string files = std::to_string(done);
  if (total) files += " of " + std::to_string(*total);
  fileError(command, file, "stopped by " + stopCause() + " after " + files + " files: " + std::string(fate));
}

void setScratchFile(const std::string& path) {
  const HeldSignals held;  // the handler never sees half a path
  gHasScratch = 0;
  if (path.empty() || path.size() > PATH_MAX) return;
  std::memcpy(gScratch, path.c_str(), path.size() + 1);
  gHasScratch = 1;
}

HeldSignals::HeldSignals() {
  const sigset_t set = stopSet();
  ::pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

void HeldSignals::release() {
  if (held_) ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  held_ = false;
}

}  // namespace orvex::cli
