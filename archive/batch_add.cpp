// archive/batch_add.cpp: the folder scan and batch add.
#include "archive/archive.h"

namespace orvex::archive {

void clearBatchList() noexcept {}

}  // namespace orvex::archive
