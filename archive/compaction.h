// archive/compaction.h: the compaction that Close runs when records were marked deleted.
#pragma once

#include "archive/archive.h"

namespace orvex::archive {

// Copies the live records into a temporary file beside the archive and puts it in the archive's
// place in one step; closes the archive file either way. Anything but Done: the archive was kept
// as it was (its marks included).
CloseOutcome compactAndClose(ArchiveState& s);

// A new file for this process alone beside `name` in `folder`, "<name>.<16 random hex
// digits>.~lzma~" (the name cut short when the whole would pass the folder's limit), of mode
// 0600 and locked; a name that is taken already is never used, another is drawn. nullopt with
// errno set.
struct Temporary {
  platform::File file;
  std::string name;
};
std::optional<Temporary> createTemporaryBeside(const platform::Folder& folder, const std::string& name);

}  // namespace orvex::archive
