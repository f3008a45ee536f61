// exports/handle.h: what every file of the handle interface shares: the handle itself and the
// way a call ends, with its named result and the message that goes with it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "codec/codec.h"
#include "memarchive/mem_archive.h"
#include "orvex/orvex_archive.h"
#include "records/record_format.h"
#include "records/record_scan.h"

struct orvex_archive {
  bool memory = false;
  bool writable = false;
  bool creating = false;  // opened with ORVEX_ARCHIVE_CREATE
  bool started = false;   // false: the next step gives the first entry
  std::string path;       // UTF-8, as the caller gave it
  orvex::archive::ArchiveState file;
  orvex::memarchive::MemArchiveState image;
  std::string name;   // the current entry's name in UTF-8
  // What the walk since the first step covered: the end of the bytes that its records cover
  // from the base without a gap (walkWhole while there was none), and the last record it
  // reached. A walk that covered the whole file and ended at a record without a link needs no
  // survey at its end: nothing lies outside it.
  std::int64_t walkCovered = 0;
  bool walkWhole = true;
  std::int64_t walkLastAt = -1;
  orvex::records::EntryHeader walkLast;
  std::string error;  // the last failure's message
  std::int64_t lastAdded = -1;  // the record that the last successful add wrote, -1 for none
  bool descriptor = false;      // opened with orvex_archive_open_fd
  // The live records of each stored name, in the chain's order, for the adds that replace
  // (exports/handle_replace.cpp); true of the chain while LastRecordOffset is liveThrough.
  std::map<std::u16string, std::vector<std::int64_t>> liveByName;
  std::int64_t liveThrough = -1;

  orvex::records::Cursor& cursor() noexcept {
    return memory ? static_cast<orvex::records::Cursor&>(image) : static_cast<orvex::records::Cursor&>(file);
  }
};

namespace orvex::handles {

// 'path', for messages.
std::string quoted(const std::string& path);
// The system's words for an errno value.
std::string systemText(int error);
// "offset N".
std::string atOffset(std::int64_t offset);

// Sets the message (of the handle, or of the calling thread for NULL) and returns the result.
orvex_result fail(orvex_archive* a, orvex_result result, std::string message);
// Clears the handle's message and returns ORVEX_OK.
orvex_result succeed(orvex_archive* a);
// The calling thread's message, for a failed open or close and calls without a handle.
std::string& threadError() noexcept;

// The key that the flat archive exports make of the same text in UTF-16.
codec::CipherKey keyOf(const char* password);

// Whether the handle stands on an entry.
bool hasCurrent(orvex_archive* a);
// Fills `e` with the record at `offset` whose header is `h`, its name `name` (which must outlive
// the entry's use: the handle's own strings).
void fillEntry(const records::EntryHeader& h, std::int64_t offset, const std::string& name, orvex_entry& e);
// "'path': the entry at offset N" (or "the image: ...").
std::string entryWhere(orvex_archive* a);
// ORVEX_OK for a handle that may write, else ORVEX_READ_ONLY with its message.
orvex_result checkWritable(orvex_archive* a);

// The result of an open that opened nothing, with its message as the thread's.
orvex_result openFailure(const std::string& path, const archive::Opened& why);

// The survey of the handle's chain from its base (exports/handle_check.cpp).
records::ChainSurvey surveyOf(orvex_archive* a);
// What a survey of the archive at `where` found wrong, as the end of an iteration and
// orvex_archive_check say it ("'path': damaged: ..."); empty when the archive is whole.
std::string chainDamage(const std::string& where, const records::ChainSurvey& survey);
std::string chainDamage(orvex_archive* a, const records::ChainSurvey& survey);
// Why a name cannot be stored ("its name holds a line feed, which an entry name cannot hold"),
// or "" when it can.
std::string nameRefusal(std::u16string_view name);

// Why the file at `path` cannot be an entry (under `name`, when there is one), looked at before
// it is read: a name that cannot be stored, not a regular file, a link to nothing, empty, 2 GiB
// or more; {ORVEX_OK, ""} when it can. With `walk` (a file the tree add found), a name with '\'
// is refused too, and a file that is gone is left for its add to tell.
std::pair<orvex_result, std::string> sourceRefusal(const std::string& path, const std::u16string* name, bool walk);

// Replacing on add (exports/handle_replace.cpp). Whether the handle's archive may mark records
// deleted: not a self-extracting one, nor one being created.
bool mayDelete(orvex_archive* a);
// The header of the record at `offset` when it is there and not marked deleted.
std::optional<records::EntryHeader> liveHeader(orvex_archive* a, std::int64_t offset);
// Makes liveByName true of the chain (walked again only when records were appended meanwhile).
void learnLiveNames(orvex_archive* a);
// UPDATE: whether the newest live entry of `name` has `size` bytes whose CRC-32 `crcOf()` gives
// (called only when the size matches).
template <class F>
bool holdsSame(orvex_archive* a, const std::u16string& name, std::uint64_t size, F&& crcOf);
// After the record at a->lastAdded was written: with `replace`, marks the older live entries of
// its name deleted (or counts them as kept where records are never deleted); liveByName then
// holds it. ORVEX_OK, or ORVEX_IO with `why` (without the archive's path) when a mark failed.
orvex_result afterAdd(orvex_archive* a, bool replace, orvex_add_report& report, std::string& why);
// The CRC-32 of the regular file at `path`, or nullopt when it cannot be read whole.
std::optional<std::uint32_t> fileCrc(const std::string& path);

// Runs `body`; an allocation failure inside becomes ORVEX_NO_MEMORY, and nothing unwinds into
// the host.
template <class F>
orvex_result guardedCall(orvex_archive* a, F&& body) noexcept {
  try {
    return body();
  } catch (...) {
    // Only allocations throw inside: strings and the engine's blocks.
    try {
      return fail(a, ORVEX_NO_MEMORY, "out of memory");
    } catch (...) {
      return ORVEX_NO_MEMORY;
    }
  }
}

template <class F>
bool holdsSame(orvex_archive* a, const std::u16string& name, std::uint64_t size, F&& crcOf) {
  learnLiveNames(a);
  const auto it = a->liveByName.find(name);
  if (name.empty() || it == a->liveByName.end() || it->second.empty()) return false;
  const std::optional<records::EntryHeader> h = liveHeader(a, it->second.back());
  if (!h || std::uint64_t(std::max(h->OriginalSize, 0)) != size) return false;
  const std::optional<std::uint32_t> crc = crcOf();
  return crc && *crc == h->OriginalCRC;
}

}  // namespace orvex::handles
