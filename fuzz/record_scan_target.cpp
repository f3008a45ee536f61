// fuzz/record_scan_target.cpp: the record scanner and the survey of a chain on arbitrary bytes,
// against a second implementation: a scan that tests every offset with intactRecordAt alone
// must find the same records as the indexed scan. Every record either reports is intact, in
// file order, and does not overlap the one before; the survey's counts hold together.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_options.h"
#include "records/record_scan.h"

namespace {

class Bytes final : public orvex::records::RecordSource {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(std::int64_t(size)) {}
  std::int64_t length() const noexcept override { return size_; }
  std::size_t readAt(std::int64_t offset, void* buffer, std::size_t size) noexcept override {
    if (offset < 0 || offset >= size_) return 0;
    const std::size_t n = std::min<std::size_t>(size, std::size_t(size_ - offset));
    std::memcpy(buffer, data_ + offset, n);
    return n;
  }

 private:
  const std::uint8_t* data_;
  std::int64_t size_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace rec = orvex::records;
  Bytes source(data, size);
  const auto found = rec::scanRecords(source, 0, source.length());

  std::vector<std::int64_t> naive;
  for (std::int64_t at = 0; at < source.length();) {
    if (const auto h = rec::intactRecordAt(source, at)) {
      naive.push_back(at);
      at += h->extent();
    } else {
      ++at;
    }
  }
  if (naive.size() != found.size()) __builtin_trap();
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (found[i].offset != naive[i] || !rec::intactRecordAt(source, found[i].offset)) __builtin_trap();
    if (i > 0 && found[i].offset < found[i - 1].offset + found[i - 1].header.extent()) __builtin_trap();
  }

  const rec::ChainSurvey survey = rec::surveyChain(source, 0);
  if (survey.bytesAfter > survey.unreachedBytes || survey.unreachedBytes > source.length()) __builtin_trap();
  if (survey.chainEnd > source.length() || survey.chainEnd + survey.bytesAfter != source.length()) __builtin_trap();
  for (const rec::FoundRecord& r : survey.unreachable)
    if (!rec::intactRecordAt(source, r.offset)) __builtin_trap();
  return 0;
}
