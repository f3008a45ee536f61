// tools/common/progress.h: a transient status line on stderr, drawn only when stderr is a
// terminal, so that pipes and logs never see it.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace orvex::cli {

class Progress {
 public:
  // Draws nothing unless `wanted` and stderr is a terminal.
  explicit Progress(bool wanted);
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  ~Progress() { clear(); }

  bool enabled() const { return enabled_; }
  // Replaces the line by `status` followed by `name`; a name too long for the terminal loses
  // its beginning, where paths differ least, and the status is never cut before it. The line is
  // redrawn at most ten times a second, so that thousands of small files do not flood a slow
  // terminal; the first call always draws.
  void show(std::string_view status, std::string_view name = {});
  // Wipes the line; call it before printing anything else.
  void clear();

 private:
  bool enabled_;
  bool shown_ = false;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace orvex::cli
