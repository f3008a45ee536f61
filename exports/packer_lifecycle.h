// exports/packer_lifecycle.h: the extra load and unload steps of libOrvex_Packer_U.so.
#pragma once

namespace orvex::exports {

void loadPacker() noexcept;
void unloadPacker() noexcept;

}  // namespace orvex::exports
