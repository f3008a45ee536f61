// archive/salvage.h: copying every intact record of a damaged archive file into a new archive,
// written whole or not at all beside its name, by the rules of an output file that a caller
// names.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "archive/archive.h"

namespace orvex::archive {

// What lies at the name of the new archive. Only a regular file with a write permission bit and
// no other hard link is ever replaced, and only when the caller asks for it; nothing else there
// is ever written through or replaced.
enum class OutputPlace {
  Free,         // nothing
  Replaceable,  // a regular file that may be replaced
  NamesFolder,  // the path ends in '/', '.' or '..'
  Folder,
  Link,         // a symbolic link
  Special,      // a FIFO, a device or a socket
  HardLinked,   // a regular file with other hard links, which would keep the old bytes
  ReadOnly,     // a regular file without write permission bits
  Input,        // the damaged file itself
};

// One step of a salvage, in the order they come: the records of the chain that are not intact,
// then the records kept and the ranges skipped in file order, then the write.
struct SalvageStep {
  enum class Kind { Lost, Kept, Skipped, Writing } kind = Kind::Kept;
  enum class Cause { None, PayloadSize, PayloadPastEnd, PayloadCrc, NoRecord } cause = Cause::None;
  std::int64_t offset = 0;
  std::int64_t bytes = 0;  // Lost, Kept: the record's extent; Skipped: the range; Writing: the new file
  std::u16string name;     // Lost, Kept
};

struct Salvaged {
  enum class Failure {
    None,
    CannotOpen,    // the damaged file (`error`)
    NoFolder,      // the new archive's folder (`error`)
    Refused,       // what lies at the name (`place`)
    Exists,        // a replaceable file, but replacing was not asked for
    NoRecord,      // no intact record anywhere
    Stopped,       // the step callback said so
    ReadFailed,    // the record at `at` could not be read again
    CannotCreate,  // the temporary file (`error`)
    WriteFailed,   // writing, flushing or renaming (`error`)
    Moved,         // the name, or the temporary name, leads elsewhere than it did
    Came,          // another program's file took the free name meanwhile
  } failure = Failure::None;
  int error = 0;
  OutputPlace place = OutputPlace::Free;
  std::int64_t at = 0;
  std::int64_t length = 0, base = 0;
  std::int64_t recordsKept = 0, bytesKept = 0, recordsLost = 0, rangesSkipped = 0, bytesSkipped = 0;
};

// Reads `damaged` under the readers' shared lock, scans every offset of it for intact records
// and copies them, in file order with their links rewritten, into a new archive at `out`: a
// temporary file beside it, flushed, given its mode and renamed over the name in one step in
// the folder opened once, after a check that the name still leads where it did. What lies at
// `out` is checked before the scan and again right before the rename. `onStep` sees every step;
// false stops the salvage before anything is written.
Salvaged salvage(const std::string& damaged, const std::string& out, bool replace,
                 const std::function<bool(const SalvageStep&)>& onStep);

}  // namespace orvex::archive
