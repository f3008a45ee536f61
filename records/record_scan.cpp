// records/record_scan.cpp: the scan for intact records and the survey of what a chain covers.
//
// Testing every offset of a large damaged region with the validity test would read at a random
// place per offset, where NameLength points. So the scan first notes every "ORVX" from the
// region on (rare in other data: one per record, and what entries hold), then takes an offset
// only when the magic its header points at is among them. The same pass keeps the CRC-32 of the
// bytes up to every kCrcStep-th offset, from which the CRC-32 of any payload follows with a read
// of at most two steps: a hostile file with a candidate at every offset, each claiming a payload
// of megabytes, costs a linear scan and not a CRC over each claimed payload.
#include "records/record_scan.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace orvex::records {
namespace {

constexpr std::size_t kPiece = std::size_t(1) << 20;
constexpr std::int32_t kSmallestPayload = 5;  // "ORVX" and one byte
constexpr std::int64_t kCrcStep = 1024;

// The payload's CRC-32, read in pieces.
bool payloadCrcMatches(RecordSource& source, std::int64_t at, std::int64_t size, std::uint32_t expected) {
  std::uint8_t piece[16 * 1024];
  std::uint32_t crc = 0;
  while (size > 0) {
    const std::size_t want = std::size_t(std::min<std::int64_t>(size, std::int64_t(sizeof piece)));
    if (source.readAt(at, piece, want) != want) return false;
    crc = codec::crc32Continue(crc, codec::ByteView(piece, want));
    at += std::int64_t(want);
    size -= std::int64_t(want);
  }
  return crc == expected;
}

// Plausible before anything is read: the smallest payload and the whole record inside.
bool fitsInside(const EntryHeader& h, std::int64_t offset, std::int64_t length) {
  return h.PayloadSize >= kSmallestPayload && h.payloadOffset(offset) + h.PayloadSize <= length;
}

// Reads a region in large pieces and hands out the bytes at each offset, with `lookahead` bytes
// behind it where the source has them.
class Window {
 public:
  Window(RecordSource& source, std::size_t lookahead) : source_(source), lookahead_(lookahead) {}

  // The bytes at `offset`: `available` of them (up to the lookahead), or null past the end.
  const std::uint8_t* at(std::int64_t offset, std::size_t& available) {
    if (!bytes_ || offset < start_ || offset + std::int64_t(lookahead_) > start_ + std::int64_t(filled_)) {
      // A piece, or the whole source when it is smaller.
      const std::size_t room = std::size_t(std::min<std::int64_t>(std::int64_t(kPiece), source_.length())) + lookahead_;
      if (!bytes_) bytes_.reset(new std::uint8_t[room]);
      start_ = offset;
      filled_ = source_.readAt(offset, bytes_.get(), room);
    }
    if (offset >= start_ + std::int64_t(filled_)) return nullptr;
    const std::size_t from = std::size_t(offset - start_);
    available = std::min(lookahead_, filled_ - from);
    return bytes_.get() + from;
  }

 private:
  RecordSource& source_;
  std::size_t lookahead_;
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::int64_t start_ = 0;
  std::size_t filled_ = 0;
};

// The offsets of the magics from `first` on: a sorted list while they are few, one bit per offset
// once the list would take more room than that, so that a region of nothing but "ORVX" costs an
// eighth of its size and not twice it.
class MagicSet {
 public:
  MagicSet(std::int64_t first, std::int64_t span) : first_(first), span_(std::max<std::int64_t>(span, 0)) {}

  // Offsets come in rising order, from `first` on and below first + span.
  void add(std::int64_t at) {
    if (!bits_.empty()) return set(at);
    list_.push_back(at);
    if (std::int64_t(list_.size()) * 64 > span_) {
      bits_.assign(std::size_t(span_ / 64 + 1), 0);
      for (const std::int64_t a : list_) set(a);
      std::vector<std::int64_t>().swap(list_);
    }
  }
  bool empty() const noexcept { return list_.empty() && bits_.empty(); }
  bool has(std::int64_t at) const noexcept {
    if (bits_.empty()) return std::binary_search(list_.begin(), list_.end(), at);
    if (at < first_ || at - first_ >= span_) return false;
    const auto i = std::uint64_t(at - first_);
    return (bits_[i / 64] >> (i % 64)) & 1;
  }

 private:
  void set(std::int64_t at) {
    const auto i = std::uint64_t(at - first_);
    bits_[i / 64] |= std::uint64_t(1) << (i % 64);
  }
  std::int64_t first_, span_;
  std::vector<std::int64_t> list_;
  std::vector<std::uint64_t> bits_;
};

class Scanner {
 public:
  // Notes every magic from `from` on.
  Scanner(RecordSource& source, std::int64_t from)
      : source_(source), first_(std::max<std::int64_t>(from, 0)), magics_(first_, source.length() - first_) {
    // A piece at a time, read with the 3 bytes after it where the source has them: find each 'O'
    // and compare the rest, never looking past what the read gave.
    // The pieces are no larger than the source needs.
    const std::size_t pieceSize = std::size_t(std::clamp<std::int64_t>(source.length() - from, 0, std::int64_t(kPiece)));
    std::unique_ptr<std::uint8_t[]> piece(new std::uint8_t[pieceSize + kMagicSize]);
    const std::uint8_t* p = piece.get();
    std::int64_t at = first_;
    for (; at + std::int64_t(kMagicSize) <= source.length();) {
      const std::size_t got = source.readAt(at, piece.get(), pieceSize + kMagicSize);
      if (got < kMagicSize) break;
      const std::size_t span = std::min(pieceSize, got);
      const std::uint8_t* end = p + span;
      for (const std::uint8_t* q = p; q < end; ++q) {
        q = static_cast<const std::uint8_t*>(std::memchr(q, codec::kMagic[0], std::size_t(end - q)));
        if (!q) break;
        if (std::size_t(q - p) + kMagicSize <= got && std::memcmp(q, codec::kMagic, kMagicSize) == 0)
          magics_.add(at + (q - p));
      }
      addToPrefixes(p, span);
      at += std::int64_t(span);
    }
    // The last bytes, too few to hold a magic.
    std::uint8_t tail[kMagicSize];
    if (at == crcEnd_ && at < source.length())
      addToPrefixes(tail, source.readAt(at, tail, std::size_t(std::min<std::int64_t>(source.length() - at, kMagicSize))));
  }

  void scan(std::int64_t from, std::int64_t to, std::vector<FoundRecord>& found) {
    if (magics_.empty()) return;
    const std::int64_t length = source_.length();
    to = std::min(to, length - std::int64_t(kHeaderSize));
    Window window(source_, kHeaderSize);
    for (std::int64_t at = std::max<std::int64_t>(from, 0); at < to;) {
      std::size_t available = 0;
      const std::uint8_t* p = window.at(at, available);
      if (!p || available < kHeaderSize) break;
      const EntryHeader h = decodeHeader(p);
      if (fitsInside(h, at, length) && magics_.has(h.payloadOffset(at)) &&
          mayMatch(h.payloadOffset(at), h.PayloadSize, h.PayloadCRC)) {
        if (auto intact = intactRecordAt(source_, at)) {
          found.push_back({at, *intact});
          at += intact->extent();
          continue;
        }
      }
      ++at;
    }
  }

 private:
  // Takes the next `size` bytes of the first pass into the running CRC-32, noting it at each step.
  void addToPrefixes(const std::uint8_t* bytes, std::size_t size) {
    while (size > 0) {
      const std::size_t take =
          std::size_t(std::min<std::int64_t>(std::int64_t(size), kCrcStep - (crcEnd_ - first_) % kCrcStep));
      crc_ = codec::crc32Continue(crc_, codec::ByteView(bytes, take));
      bytes += take;
      size -= take;
      crcEnd_ += std::int64_t(take);
      if ((crcEnd_ - first_) % kCrcStep == 0) prefixes_.push_back(crc_);
    }
  }

  // The CRC-32 of the bytes from first_ to `end`; nullopt when the first pass did not get there.
  std::optional<std::uint32_t> prefixTo(std::int64_t end) {
    if (end < first_ || end > crcEnd_) return std::nullopt;
    const std::size_t step = std::size_t((end - first_) / kCrcStep);
    if (step >= prefixes_.size()) return std::nullopt;
    const std::int64_t stepStart = first_ + std::int64_t(step) * kCrcStep;
    const std::size_t rest = std::size_t(end - stepStart);
    std::uint8_t bytes[kCrcStep];
    if (source_.readAt(stepStart, bytes, rest) != rest) return std::nullopt;
    return codec::crc32Continue(prefixes_[step], codec::ByteView(bytes, rest));
  }

  // False when the CRC-32 of the `size` bytes at `at` is known to differ from `expected`.
  bool mayMatch(std::int64_t at, std::int64_t size, std::uint32_t expected) {
    const auto before = prefixTo(at), through = prefixTo(at + size);
    if (!before || !through) return true;
    // through = combine(before, crc, size), and combining is linear in its second CRC.
    return (*through ^ codec::crc32Combine(*before, 0, size)) == expected;
  }

  RecordSource& source_;
  const std::int64_t first_;
  MagicSet magics_;
  std::vector<std::uint32_t> prefixes_{0};  // the CRC-32 of the bytes from first_ to each step
  std::uint32_t crc_ = 0;
  std::int64_t crcEnd_ = first_;
};

}  // namespace

std::optional<EntryHeader> intactRecordAt(RecordSource& source, std::int64_t offset) {
  auto header = readHeader(source, offset);
  if (!header || !restIsValid(source, offset, *header) || !fitsInside(*header, offset, source.length()))
    return std::nullopt;
  if (!payloadCrcMatches(source, header->payloadOffset(offset), header->PayloadSize, header->PayloadCRC))
    return std::nullopt;
  return header;
}

std::vector<FoundRecord> scanRecords(RecordSource& source, std::int64_t from, std::int64_t to) {
  std::vector<FoundRecord> found;
  if (from >= to) return found;
  Scanner scanner(source, from);
  scanner.scan(from, to, found);
  return found;
}

ChainSurvey surveyChain(RecordSource& source, std::int64_t base) {
  ChainSurvey survey;
  const std::int64_t length = source.length();
  struct Gap {
    std::int64_t from, to;
  };
  std::vector<Gap> gaps;
  std::int64_t covered = base;
  Cursor cursor;
  std::optional<std::int64_t> linked;  // where the last reached record's link leads
  for (bool valid = findFirst(source, base, cursor); valid; valid = findNext(source, cursor)) {
    const EntryHeader& h = cursor.CurrentHeader;
    const std::int64_t at = cursor.CurrentOffset;
    if (at > covered) gaps.push_back({covered, at});
    const std::int64_t end = h.payloadOffset(at) + std::max<std::int64_t>(h.PayloadSize, 0);
    if (end > length && !survey.cutShort) {
      survey.cutShort = true;
      survey.cutShortAt = at;
    }
    if (h.Flags & FlagDeleted) ++survey.deleted;
    covered = std::max(covered, std::min(end, length));
    ++survey.records;
    linked = nextCandidate(at, h, length);
  }
  // The walk stopped on a link to bytes that fail the validity test: a record was there. With no
  // valid record at the base, the base itself is where the chain meets its damage.
  if (survey.records == 0 && base < length) linked = base;
  if (linked) {
    survey.brokenLinkAt = *linked;
    const auto there = readHeader(source, *linked);
    if (there && there->NameLength > kMaxNameLength) survey.brokenLinkNameLength = there->NameLength;
  }
  survey.chainEnd = covered;
  if (covered < length) {
    gaps.push_back({covered, length});
    survey.bytesAfter = length - covered;
  }
  for (const Gap& g : gaps) survey.unreachedBytes += g.to - g.from;
  if (gaps.empty()) return survey;
  Scanner scanner(source, gaps.front().from);
  for (const Gap& g : gaps) scanner.scan(g.from, g.to, survey.unreachable);
  return survey;
}

}  // namespace orvex::records
