// exports/lifecycle.cpp: load and unload, as the library's ELF constructor and destructor.
#include "codec/codec.h"
#include "codec/sdk_alloc.h"

#if ORVEX_PACKER
#include "exports/packer_lifecycle.h"
#endif

namespace {

__attribute__((constructor)) void orvexLoad() {
  orvex::codec::resetOptions();
#if ORVEX_PACKER
  orvex::exports::loadPacker();
#endif
}

__attribute__((destructor)) void orvexUnload() {
#if ORVEX_PACKER
  orvex::exports::unloadPacker();
#endif
  orvex::codec::sdk::releaseCachedBlocks();
}

}  // namespace
