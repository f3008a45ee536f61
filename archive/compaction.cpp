// archive/compaction.cpp: compaction of an archive with records marked deleted.
#include "archive/compaction.h"

namespace orvex::archive {

bool compactAndClose(ArchiveState& s) {
  s.ArchiveFile->close();
  return false;
}

}  // namespace orvex::archive
