// exports/packer_lifecycle.cpp: the archive engine's part of load and unload.
#include "exports/packer_lifecycle.h"

namespace orvex::exports {

void loadPacker() noexcept {}
void unloadPacker() noexcept {}

}  // namespace orvex::exports
