// exports/packer_lifecycle.cpp: the archive engine's part of load and unload.
#include "exports/packer_lifecycle.h"

#include "archive/archive.h"
#include "memarchive/mem_archive.h"
#include "platform/platform.h"
#include "records/name_block.h"

namespace orvex::exports {

void loadPacker() noexcept {
  platform::load();
  archive::load();
}

void unloadPacker() noexcept {
  // Every file still open is closed as it is: an open archive keeps its marks, uncompacted.
  platform::unload();
  archive::unload();
  memarchive::close(memarchive::state());
  records::releaseNames();
}

}  // namespace orvex::exports
