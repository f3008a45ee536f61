// archive/compaction.h: the compaction that Close runs when records were marked deleted.
#pragma once

#include "archive/archive.h"

namespace orvex::archive {

// Copies the live records into a temporary file beside the archive and puts it in the archive's
// place in one step; closes the archive file either way. Anything but Done: the archive was kept
// as it was (its marks included).
CloseOutcome compactAndClose(ArchiveState& s);

}  // namespace orvex::archive
