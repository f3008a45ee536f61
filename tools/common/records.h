// tools/common/records.h: the records of an open archive as the command-line programs see them,
// through the archive file or the memory archive of libOrvex_Packer_U, and the one way they
// restore a record: in memory, checked against both CRC-32 values before anything is written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvex.h"
#include "results.h"

namespace orvex::cli {

// The exports that read the open archive file or the open memory archive: both offer the same
// navigation and extraction under different names.
struct ArchiveCalls {
  int32_t (*findFirst)();
  int32_t (*findNext)();
  int32_t (*getInfo)(OrvexArchiveInfo*);
  int32_t (*getCrc)();
  int32_t (*extractMem)(void*, int32_t, const char16_t*);
  bool memory;  // the memory archive: ORVEX_EXTRACT_PAYLOAD_CUT means not inside the image

  ResultFamily extractResults() const {
    return memory ? ResultFamily::MemoryExtract : ResultFamily::ArchiveExtract;
  }
};

extern const ArchiveCalls kArchiveFile;
extern const ArchiveCalls kMemoryArchive;
extern const ArchiveCalls kNoRecords;  // an archive without entries, such as an empty file

struct Entry {
  std::u16string name;
  std::uint32_t originalCrc = 0;
  std::uint32_t payloadCrc = 0;
  std::int32_t originalSize = 0;
  std::int32_t payloadSize = 0;
  std::uint32_t flags = 0;
  std::uint32_t attributes = 0;

  bool packed() const { return (flags & ORVEX_FLAG_COMPRESSED) != 0; }
  bool scrambled() const { return (flags & ORVEX_FLAG_PASSWORD) != 0; }
  bool deleted() const { return (flags & ORVEX_FLAG_DELETED) != 0; }
};

// The current record of `source`, with its name copied out; false when none is current.
bool currentEntry(const ArchiveCalls& source, Entry& e);

// Restores the current record into memory and checks it: the payload's CRC-32 as it lies in the
// archive against PayloadCRC first, then the restored bytes against OriginalCRC. Returns the
// bytes, or nullopt with `why` set. Nothing touches the disk here. The password is given only to
// entries that carry the password flag, so one password serves archives that mix both kinds.
std::optional<std::vector<std::uint8_t>> restoreCurrent(const ArchiveCalls& source, const Entry& e,
                                                        const std::u16string& password, std::string& why);

// A stored name for messages and listings, quoted by quoteName (name_quoting.h).
std::string displayName(std::u16string_view name);
// displayName, or "(no name)".
std::string messageName(std::u16string_view name);
// "<program>: <command>: <name>: <text>" on stderr, the name as messageName shows it.
void entryError(std::string_view command, std::u16string_view name, std::string_view text);

// Whether a name the user gave (read back by unquoteName) stands for a record: the stored name as
// it is, or the path that extraction would write it to ('/' for '\', no "." or empty components).
bool nameMatches(std::u16string_view wanted, const Entry& e);

}  // namespace orvex::cli
