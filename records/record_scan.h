// records/record_scan.h: finding records that the chain does not reach. A record is found at any
// offset where a header passes the validity test and the payload behind it, whole inside the
// source, has the CRC-32 that the header's PayloadCRC gives. Compaction uses it to keep an
// archive whose chain has lost records, the readers to say so, and salvage to copy them out.
#pragma once

#include <cstdint>
#include <vector>

#include "records/record_format.h"

namespace orvex::records {

// A record that the scanner found: where it starts and its header.
struct FoundRecord {
  std::int64_t offset = 0;
  EntryHeader header;
};

// The record at `offset` when it is whole and intact: the validity test holds, the payload holds
// at least the 5 bytes of the smallest payload, lies whole inside the source, and its CRC-32 is
// PayloadCRC.
std::optional<EntryHeader> intactRecordAt(RecordSource& source, std::int64_t offset);

// Every intact record that starts in [from, to), in file order. After a record is found the scan
// goes on behind its extent, so the records inside a stored payload of an archive file are not
// taken for records of this one. Reads the source from `from` to its end once, in pieces.
std::vector<FoundRecord> scanRecords(RecordSource& source, std::int64_t from, std::int64_t to);

// What the chain from `base` covers of the source.
struct ChainSurvey {
  std::int64_t records = 0;        // records the chain reaches
  std::int64_t deleted = 0;        // of those, marked deleted
  std::int64_t chainEnd = 0;       // the end of the last reached record, at most the length
  std::int64_t unreachedBytes = 0; // bytes from `base` on that no reached record covers
  std::int64_t bytesAfter = 0;     // of those, the bytes behind chainEnd
  bool cutShort = false;           // a reached record runs past the end of the source
  std::int64_t cutShortAt = -1;    // the first such record, or -1
  std::int64_t brokenLinkAt = -1;  // where the last reached record links to a damaged one (the
                                   // base when no valid record is there), or -1
  // The NameLength that the header at brokenLinkAt claims when it is beyond kMaxNameLength (the
  // one cause of its damage that its header alone tells), else 0.
  std::uint32_t brokenLinkNameLength = 0;
  std::vector<FoundRecord> unreachable;  // intact records in the bytes that are not reached

  bool lostRecords() const noexcept { return !unreachable.empty(); }
  // The bytes of the intact records out of the chain's reach, their extents together.
  std::int64_t lostBytes() const noexcept {
    std::int64_t bytes = 0;
    for (const FoundRecord& r : unreachable) bytes += r.header.extent();
    return bytes;
  }
};

// Walks the chain from `base` with the step rule and scans every byte that no reached record's
// extent covers (gaps that links jump over, and the bytes behind the last record) for intact
// records. An archive whose chain covers the whole file costs one walk and no scan.
ChainSurvey surveyChain(RecordSource& source, std::int64_t base);

}  // namespace orvex::records
