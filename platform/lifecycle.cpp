// platform/lifecycle.cpp: the platform layer's part of load and unload.
#include "platform/platform.h"

namespace orvex::platform {

void load() noexcept { openLowerCaseLocale(); }

void unload() noexcept {
  closeAllFiles();
  closeLowerCaseLocale();
}

}  // namespace orvex::platform
