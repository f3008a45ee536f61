// tools/orvex/chain_check.cpp: the survey of an archive file's chain and its messages.
#include "chain_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli.h"
#include "unique_fd.h"

namespace orvex::cli {

bool FileRecords::open(const std::string& path, std::string& why) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
    why = std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    why = "not a regular file";
    return false;
  }
  length_ = st.st_size;
  return true;
}

FileRecords::~FileRecords() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t FileRecords::readAt(std::int64_t offset, void* buffer, std::size_t size) noexcept {
  // Headers and magics, which a walk reads a few bytes at a time, come from a block read ahead.
  if (size <= sizeof cache_ / 4 && offset >= 0) {
    if (offset < cacheAt_ || offset + std::int64_t(size) > cacheAt_ + std::int64_t(cached_)) {
      cacheAt_ = offset;
      cached_ = 0;
      cached_ = read(offset, cache_, sizeof cache_);
    }
    const std::size_t from = std::size_t(offset - cacheAt_);
    const std::size_t n = from < cached_ ? std::min(size, cached_ - from) : 0;
    std::memcpy(buffer, cache_ + from, n);
    return n;
  }
  return read(offset, buffer, size);
}

std::size_t FileRecords::read(std::int64_t offset, void* buffer, std::size_t size) noexcept {
  return readFullyAt(fd_, buffer, size, offset);
}

std::int64_t FileRecords::base() {
  records::Cursor cursor;
  if (records::findFirst(*this, 0, cursor)) return 0;
  return records::findSfxBase(*this).value_or(0);
}

std::optional<ChainCheck> checkChain(const std::string& path, std::string& why) {
  FileRecords file;
  if (!file.open(path, why)) return std::nullopt;
  ChainCheck check;
  check.base = file.base();
  check.survey = records::surveyChain(file, check.base);
  return check;
}

std::string unreachedText(const records::ChainSurvey& s) {
  const std::string found = std::to_string(s.unreachable.size()) + (s.unreachable.size() == 1 ? " record" : " records");
  if (s.bytesAfter == s.unreachedBytes)
    return std::to_string(s.bytesAfter) + " bytes after the last record that the chain reaches; " + found +
           " found there";
  return std::to_string(s.unreachedBytes) + " bytes that the chain does not reach (" + std::to_string(s.bytesAfter) +
         " after its last record); " + found + " found there";
}

namespace {

// `bytes` are those the survey was made of.
bool reportSurvey(std::string_view command, const std::string& path, const records::ChainSurvey& s,
                  records::RecordSource& bytes) {
  if (s.lostRecords()) {
    fileError(command, path, unreachedText(s) + ": run 'orvex salvage' to recover them");
    return true;
  }
  if (s.cutShort) {
    fileError(command, path, "a record that the chain reaches runs past the end of the file (damaged or cut short)");
    return true;
  }
  if (s.brokenLinkAt >= 0) {
    const std::string why = recordProblem(bytes, s.brokenLinkAt);
    fileError(command, path,
              "the record at offset " + std::to_string(s.brokenLinkAt) + " that the chain links to is damaged: " +
                  (why.empty() ? "its entry cannot be read" : why) + " (no intact record lies behind it)");
    return true;
  }
  if (s.unreachedBytes > 0)
    fileError(command, path, "warning: " + unreachedText(s) + " (bytes that hold no record are ignored)");
  return false;
}

}  // namespace

bool reportChainDamage(std::string_view command, const std::string& path) {
  std::string why;
  FileRecords file;
  if (!file.open(path, why)) {
    fileError(command, path, "cannot read it again to check its chain: " + why);
    return true;
  }
  return reportSurvey(command, path, records::surveyChain(file, file.base()), file);
}

bool reportChainDamage(std::string_view command, const std::string& path, ArchiveInput& input) {
  if (input.regularFile()) return reportChainDamage(command, path);
  return reportSurvey(command, path, records::surveyChain(input.recordBytes(), input.recordBytes().base()),
                      input.recordBytes());
}

void mentionLostRecords(std::string_view command, const std::string& path) {
  std::string why;
  const auto check = checkChain(path, why);
  if (check && check->survey.lostRecords())
    fileError(command, path, unreachedText(check->survey) + ": run 'orvex salvage' to recover them");
}

bool refuseDamagedChain(std::string_view command, const std::string& path) {
  std::string why;
  const auto check = checkChain(path, why);
  if (!check) return false;  // the open that follows tells what is wrong
  const records::ChainSurvey& s = check->survey;
  if (s.lostRecords()) {
    fileError(command, path,
              "refused, nothing was changed: " + unreachedText(s) +
                  ", which this would lose; recover them first with 'orvex salvage " + path + " OUT'");
    return true;
  }
  if (s.cutShort) {
    fileError(command, path,
              "refused, nothing was changed: a record that the chain reaches runs past the end of the file "
              "(damaged or cut short); copy the intact records out first with 'orvex salvage " + path + " OUT'");
    return true;
  }
  return false;
}

}  // namespace orvex::cli
