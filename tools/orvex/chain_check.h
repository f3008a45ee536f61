// tools/orvex/chain_check.h: what the chain of an archive file does not reach, found with the
// library's own record scanner, for the readers that must say so, the writers that must refuse
// such an archive, and salvage, which copies every intact record out of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "archive_reading.h"
#include "records/record_scan.h"

namespace orvex::cli {

// An archive file read with pread as a source of records; small reads come from a block cache.
class FileRecords final : public records::RecordSource {
 public:
  // Opens `path` for reading; false with `why` set.
  bool open(const std::string& path, std::string& why);
  ~FileRecords();
  std::int64_t length() const noexcept override { return length_; }
  std::size_t readAt(std::int64_t offset, void* buffer, std::size_t size) noexcept override;

  // Where the records begin: 0 when a valid record is there, else behind the SFX marker, else 0.
  std::int64_t base();

 private:
  std::size_t read(std::int64_t offset, void* buffer, std::size_t size) noexcept;
  int fd_ = -1;
  std::int64_t length_ = 0;
  std::uint8_t cache_[64 * 1024];
  std::int64_t cacheAt_ = 0;
  std::size_t cached_ = 0;
};

struct ChainCheck {
  std::int64_t base = 0;
  records::ChainSurvey survey;
};

// The survey of the archive file at `path`; nullopt with `why` set when it cannot be read.
std::optional<ChainCheck> checkChain(const std::string& path, std::string& why);

// "N bytes after the last record that the chain reaches; K records found there".
std::string unreachedText(const records::ChainSurvey& survey);

// For list, test and extract: says on stderr what the chain of `path` leaves out. True when a
// record is out of the chain's reach or cut short, which makes the command fail.
bool reportChainDamage(std::string_view command, const std::string& path);
// The same for an open archive: a regular file is read again by its path, a stream is checked
// in the bytes it was read into.
bool reportChainDamage(std::string_view command, const std::string& path, ArchiveInput& input);

// For an archive that could not be opened (its first record is damaged): names orvex salvage
// when intact records are in it.
void mentionLostRecords(std::string_view command, const std::string& path);

// For add and delete, before anything changes: true (after a message naming orvex salvage) when
// the chain of `path` has lost records or a record it reaches is cut short.
bool refuseDamagedChain(std::string_view command, const std::string& path);

}  // namespace orvex::cli
