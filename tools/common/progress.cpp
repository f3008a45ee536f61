// tools/common/progress.cpp: the status line of the command-line programs.
#include "progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

namespace orvex::cli {

Progress::Progress(bool wanted) : enabled_(wanted && ::isatty(STDERR_FILENO) == 1) {}

void Progress::show(std::string_view status, std::string_view name) {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  if (drawn_ && now - last_ < std::chrono::milliseconds(100)) return;
  drawn_ = true;
  last_ = now;
  std::string line(status);
  winsize ws{};
  // A line as wide as the terminal would wrap, and the wipe clears only the last row.
  const std::size_t width =
      ::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1 ? std::size_t(ws.ws_col) - 1 : 79;
  if (!name.empty()) {
    if (!line.empty()) line += ' ';
    const std::size_t room = line.size() < width ? width - line.size() : 0;
    if (name.size() > room) {
      // Keep the end of the name; cut at a UTF-8 lead byte so no character is split.
      std::size_t from = name.size() - (room > 3 ? room - 3 : 0);
      while (from < name.size() && (static_cast<unsigned char>(name[from]) & 0xC0) == 0x80) ++from;
      line += room > 3 ? "..." : "";
      line += name.substr(from);
    } else {
      line += name;
    }
  }
  if (line.size() > width) line.resize(width);
  std::fprintf(stderr, "\r\033[K%s", line.c_str());
  std::fflush(stderr);
  shown_ = true;
}

void Progress::clear() {
  if (!shown_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  shown_ = false;
}

}  // namespace orvex::cli
