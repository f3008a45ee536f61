// fuzz/handles_target.cpp: a sequence of handle calls (fuzz/handle_ops.h) over three archive
// files in a scratch folder and memory images of them, with up to three handles open at once:
// opens for reading, updating and creating, steps, reads, adds of blocks and files, deletions and
// closes. The target keeps a model of every file and of what each handle sees, and holds each
// call's result to it. After each close it checks the closed handle's file on disk: its chain
// reaches every entry that was added and not deleted, in order and with its bytes (through a
// memory handle and, when the file's lock allows, a reading handle), nothing else, and a survey
// of the chain finds it whole, with no intact record beyond its reach. Files can also be damaged
// between calls: handles on them may answer anything but must not crash, a walk's end says
// damage exactly when a survey finds it, and the compaction of a damaged archive either keeps it
// byte for byte (refused: DAMAGED when intact records lie beyond the chain's reach or a live
// record it reaches has sizes it cannot copy) or copies every live record that the chain
// reaches. At the end of an input no
// file but the archives and the add source is left in the folder. ORVEX_HANDLES_TRACE=1 in the
// environment prints every call and its result.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_options.h"
#include "handle_ops.h"
#include "orvex/orvex_archive.h"
#include "records/record_scan.h"

namespace {

using namespace orvex::fuzz;
using Bytes = std::vector<std::uint8_t>;

constexpr int kMaxCalls = 96;
const char* const kPassword = "pw";

[[noreturn]] void finding(const std::string& what) {
  std::fprintf(stderr, "handles target: %s\n", what.c_str());
  std::fflush(stderr);
  __builtin_trap();
}

void require(bool holds, const std::string& what) {
  if (!holds) finding(what);
}

// With ORVEX_HANDLES_TRACE set, every call and its result go to stderr, to follow a finding.
const bool kTrace = std::getenv("ORVEX_HANDLES_TRACE") != nullptr;

void expectResult(orvex_result got, orvex_result want, const std::string& call, const char* message) {
  if (kTrace) std::fprintf(stderr, "%s: %s\n", call.c_str(), orvex_result_text(got));
  if (got != want)
    finding(call + ": " + orvex_result_text(got) + " (" + std::to_string(got) + "), expected " + orvex_result_text(want) +
            "; message: " + (message ? message : ""));
}

std::string scratch() {
  static const std::string dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/orvex-fuzz-handles-XXXXXX";
    const char* made = mkdtemp(pattern.data());
    return std::string(made ? made : "/tmp");
  }();
  return dir;
}

std::string archivePath(int file) { return scratch() + "/a" + std::to_string(file); }
std::string sourcePath() { return scratch() + "/source"; }

std::optional<Bytes> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The input, byte by byte; 0 once it is used up.
struct Reader {
  const std::uint8_t* data;
  std::size_t size, at = 0;
  bool done() const { return at >= size; }
  std::uint8_t byte() { return at < size ? data[at++] : 0; }
  Bytes take(std::size_t n) {
    n = std::min(n, size - std::min(at, size));
    Bytes out(data + at, data + at + n);
    at += n;
    return out;
  }
};

Bytes content(Reader& in, Content kind, std::size_t size, std::uint32_t seed) {
  Bytes out;
  switch (kind) {
    case Text: {
      const char* words = "archive record chain payload handle entry name ";
      const std::size_t n = std::strlen(words);
      for (std::size_t i = 0; i < size; ++i) out.push_back(std::uint8_t(words[(i + seed) % n]));
      break;
    }
    case Noise: {
      std::uint32_t x = seed * 2654435761u + 1;
      for (std::size_t i = 0; i < size; ++i) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        out.push_back(std::uint8_t(x));
      }
      break;
    }
    case OneByte:
      out.assign(size, std::uint8_t(seed));
      break;
    case Input:
      out = in.take(size);
      break;
    default:
      break;
  }
  return out;
}

// ---- The model --------------------------------------------------------------------------------

struct Entry {
  std::string name;  // as read back: "" for none
  Bytes data;
  bool password = false;
  bool deleted = false;  // marked in the file
};
using Chain = std::vector<Entry>;

enum class Kind { Reader, Updater, Creator, Memory };

struct FileModel {
  bool exists = false;
  Chain chain;         // what the file holds when no writer has it open
  int generation = 0;  // a new file took the name (a create or a compaction put in place)
  bool damaged = false;  // its bytes were changed behind the library: no model until a create
};

struct Slot {
  orvex_archive* handle = nullptr;
  Kind kind = Kind::Reader;
  int file = 0;
  int generation = 0;  // the file's generation at open: the handle's file is the one at the name
                       // while they are equal
  Chain chain;         // what the handle's walk finds
  bool started = false;
  int current = -1;    // the current entry's index, -1 for none
  int deletions = 0;   // marks made through this handle
  Bytes image;         // a memory handle's image
  bool damaged = false;       // opened on a damaged file: `chain` is not known
  std::uint64_t currentSize = 0;  // on a damaged file, the current entry's size as given
};

FileModel files[kFiles];
Slot slots[kSlots];

std::string describe(int s) {
  static const char* kinds[] = {"read", "update", "create", "memory"};
  return "slot " + std::to_string(s) + " (" + kinds[int(slots[s].kind)] + " of a" + std::to_string(slots[s].file) + ")";
}

bool attached(const Slot& slot) { return slot.handle && files[slot.file].generation == slot.generation; }

// The handle that has the file at the file's name open for updating, if any: its writes are in
// the file as they are made.
const Slot* updaterOf(int file) {
  for (const Slot& s : slots)
    if (s.handle && s.kind == Kind::Updater && s.file == file && attached(s)) return &s;
  return nullptr;
}
bool readerOn(int file) {
  for (const Slot& s : slots)
    if (s.handle && s.kind == Kind::Reader && s.file == file && attached(s)) return true;
  return false;
}
// What the file at the name holds now.
const Chain& onDisk(int file) {
  const Slot* u = updaterOf(file);
  return u ? u->chain : files[file].chain;
}

// ---- Checks on disk ---------------------------------------------------------------------------

class BytesSource final : public orvex::records::RecordSource {
 public:
  explicit BytesSource(const Bytes& bytes) : bytes_(bytes) {}
  std::int64_t length() const noexcept override { return std::int64_t(bytes_.size()); }
  std::size_t readAt(std::int64_t offset, void* buffer, std::size_t size) noexcept override {
    if (offset < 0 || offset >= length()) return 0;
    const std::size_t n = std::min(size, bytes_.size() - std::size_t(offset));
    std::memcpy(buffer, bytes_.data() + offset, n);
    return n;
  }

 private:
  const Bytes& bytes_;
};

bool damagedChain(const orvex::records::ChainSurvey& survey) {
  return survey.brokenLinkAt >= 0 || survey.cutShort || survey.lostRecords();
}

// The records that the chain of `bytes` reaches and that are not marked deleted, each as its
// bytes with the link word cleared: what a compaction must copy, in this order.
std::vector<Bytes> liveRecords(const Bytes& bytes) {
  BytesSource source(bytes);
  orvex::records::Cursor c;
  std::vector<Bytes> out;
  for (bool valid = orvex::records::findFirst(source, 0, c); valid; valid = orvex::records::findNext(source, c)) {
    if (c.CurrentHeader.Flags & orvex::records::FlagDeleted) continue;
    const std::int64_t end = std::min<std::int64_t>(c.CurrentOffset + c.CurrentHeader.extent(), std::int64_t(bytes.size()));
    Bytes record(bytes.begin() + c.CurrentOffset, bytes.begin() + end);
    std::fill(record.begin(), record.begin() + 4, 0);
    out.push_back(std::move(record));
  }
  return out;
}

// Whether a record that the chain of `bytes` reaches, not marked deleted, has a payload size
// below 0 or runs past the end: a compaction cannot copy it.
bool hasBadLiveRecord(const Bytes& bytes) {
  BytesSource source(bytes);
  orvex::records::Cursor c;
  for (bool valid = orvex::records::findFirst(source, 0, c); valid; valid = orvex::records::findNext(source, c))
    if (!(c.CurrentHeader.Flags & orvex::records::FlagDeleted) &&
        (c.CurrentHeader.PayloadSize < 0 || c.CurrentOffset + c.CurrentHeader.extent() > std::int64_t(bytes.size())))
      return true;
  return false;
}

// Walks `a` to its end and holds every entry to `chain`, restoring the live ones.
void walkMatches(orvex_archive* a, const Chain& chain, const std::string& what) {
  orvex_entry e{};
  std::size_t i = 0;
  orvex_result r;
  while ((r = orvex_archive_next(a, &e)) == ORVEX_OK) {
    require(i < chain.size(), what + ": an entry more than the " + std::to_string(chain.size()) + " expected, '" +
                                  e.name + "'");
    const Entry& want = chain[i];
    const std::string at = what + ": entry " + std::to_string(i) + " ('" + want.name + "')";
    require(std::string(e.name, e.name_length) == want.name, at + ": read back as '" + e.name + "'");
    require(e.original_size == want.data.size(), at + ": its size");
    require(bool(e.flags & ORVEX_ENTRY_DELETED) == want.deleted, at + ": its deletion mark");
    require(bool(e.flags & ORVEX_ENTRY_PASSWORD) == want.password, at + ": its password flag");
    if (!want.deleted) {
      void* block = nullptr;
      size_t size = 0;
      expectResult(orvex_archive_read_entry_alloc(a, &block, &size, want.password ? kPassword : nullptr, 0), ORVEX_OK,
                   at + ": read", orvex_archive_last_error(a));
      const bool same = size == want.data.size() && std::memcmp(block, want.data.data(), size) == 0;
      orvex_free(block);
      require(same, at + ": its bytes differ");
    }
    ++i;
  }
  expectResult(r, ORVEX_END, what + ": the end of the walk", orvex_archive_last_error(a));
  require(i == chain.size(), what + ": " + std::to_string(i) + " entries of " + std::to_string(chain.size()));
}

// The file on disk holds what its model says, and its chain covers it whole.
void checkOnDisk(int file) {
  const std::string what = "a" + std::to_string(file) + " on disk";
  const std::optional<Bytes> bytes = readBytes(archivePath(file));
  require(bytes.has_value() == files[file].exists, what + ": there or not");
  if (!bytes || files[file].damaged) return;
  const Chain& chain = onDisk(file);
  if (chain.empty()) {
    require(bytes->empty(), what + ": bytes where no record should be");
    return;
  }
  BytesSource source(*bytes);
  const orvex::records::ChainSurvey survey = orvex::records::surveyChain(source, 0);
  require(survey.brokenLinkAt < 0 && !survey.cutShort, what + ": its chain is damaged");
  if (survey.lostRecords())
    finding(what + ": " + std::to_string(survey.unreachable.size()) +
            " intact records beyond the chain's reach, the first at " + std::to_string(survey.unreachable.front().offset));
  require(survey.records == std::int64_t(chain.size()),
          what + ": the chain reaches " + std::to_string(survey.records) + " records of " + std::to_string(chain.size()));
  require(survey.unreachedBytes == 0 && survey.chainEnd == std::int64_t(bytes->size()),
          what + ": bytes that no record covers");

  orvex_archive* a = nullptr;
  expectResult(orvex_archive_open_memory(bytes->data(), bytes->size(), ORVEX_ARCHIVE_PLAIN, &a), ORVEX_OK,
               what + ": open of its image", orvex_archive_last_error(nullptr));
  walkMatches(a, chain, what + " (image)");
  expectResult(orvex_archive_close(a), ORVEX_OK, what + ": close of its image", orvex_archive_last_error(nullptr));
  if (updaterOf(file)) return;  // its lock keeps readers out
  expectResult(orvex_archive_open(archivePath(file).c_str(), ORVEX_ARCHIVE_READ, &a), ORVEX_OK, what + ": open",
               orvex_archive_last_error(nullptr));
  walkMatches(a, chain, what);
  expectResult(orvex_archive_close(a), ORVEX_OK, what + ": close", orvex_archive_last_error(nullptr));
}

// ---- The calls ----------------------------------------------------------------------------------

void closeSlot(int s) {
  Slot& slot = slots[s];
  if (!slot.handle) {
    expectResult(orvex_archive_close(nullptr), ORVEX_OK, "close of no handle", nullptr);
    return;
  }
  FileModel& f = files[slot.file];
  orvex_result want = ORVEX_OK;
  const bool own = attached(slot);
  if (slot.kind == Kind::Updater && slot.deletions > 0 && !own) want = ORVEX_IO;  // its file lost the name
  const std::string call = describe(s) + ": close";
  if (slot.damaged && slot.kind == Kind::Updater && slot.deletions > 0 && own) {
    // A compaction of a damaged archive: refused, the file kept as it was, when intact records
    // lie beyond the chain's reach; otherwise every live record the chain reaches is copied.
    const Bytes before = readBytes(archivePath(slot.file)).value_or(Bytes());
    BytesSource source(before);
    const orvex::records::ChainSurvey survey = orvex::records::surveyChain(source, 0);
    const orvex_result got = orvex_archive_close(slot.handle);
    slot.handle = nullptr;
    const Bytes after = readBytes(archivePath(slot.file)).value_or(Bytes());
    expectResult(got, survey.lostRecords() || hasBadLiveRecord(before) ? ORVEX_DAMAGED : ORVEX_OK, call,
                 orvex_archive_last_error(nullptr));
    if (got != ORVEX_OK) {
      require(after == before, call + ": the archive changed though it was kept");
    } else {
      require(liveRecords(after) == liveRecords(before), call + ": the compaction did not copy every live record");
      BytesSource compacted(after);
      require(!damagedChain(orvex::records::surveyChain(compacted, 0)), call + ": the compacted chain is damaged");
      ++f.generation;
    }
    slot = Slot{};
    return;
  }
  const orvex_result got = orvex_archive_close(slot.handle);
  slot.handle = nullptr;
  expectResult(got, want, call, orvex_archive_last_error(nullptr));
  if (slot.damaged) {
    slot = Slot{};
    return;
  }
  if (slot.kind == Kind::Creator) {
    f.exists = true;
    f.chain = slot.chain;
    f.damaged = false;
    ++f.generation;
  } else if (slot.kind == Kind::Updater && own) {
    Chain kept;
    for (const Entry& e : slot.chain)
      if (slot.deletions == 0 || !e.deleted) kept.push_back(e);
    f.chain = kept;
    if (slot.deletions > 0) ++f.generation;  // the compacted copy took the name
  }
  checkOnDisk(slot.file);
  slot = Slot{};
}

void openSlot(int s, int file, OpenMode mode) {
  if (slots[s].handle) closeSlot(s);
  Slot& slot = slots[s];
  FileModel& f = files[file];
  const std::string path = archivePath(file);
  const std::string call = "slot " + std::to_string(s) + ": open a" + std::to_string(file);
  const Chain seen = onDisk(file);
  orvex_result want = ORVEX_OK;
  unsigned flags = ORVEX_ARCHIVE_READ;
  Kind kind = Kind::Reader;
  switch (mode) {
    case OpenRead:
      if (!f.exists) want = ORVEX_NOT_FOUND;
      else if (updaterOf(file)) want = ORVEX_IN_USE;
      else if (f.chain.empty()) want = ORVEX_NOT_AN_ARCHIVE;
      break;
    case OpenUpdate:
      flags = ORVEX_ARCHIVE_UPDATE;
      kind = Kind::Updater;
      if (!f.exists) want = ORVEX_NOT_FOUND;
      else if (updaterOf(file) || readerOn(file)) want = ORVEX_IN_USE;
      else if (f.chain.empty()) want = ORVEX_NOT_AN_ARCHIVE;
      break;
    case OpenCreate:
      flags = ORVEX_ARCHIVE_CREATE;
      kind = Kind::Creator;
      break;
    default: {
      kind = Kind::Memory;
      const std::optional<Bytes> bytes = readBytes(path);
      if (!bytes) return;
      slot.image = *bytes;
      if (slot.image.empty()) want = ORVEX_INVALID_ARGUMENT;
      const orvex_result got = orvex_archive_open_memory(slot.image.data(), slot.image.size(), 0, &slot.handle);
      if (f.damaged) want = got;
      expectResult(got, want, call + " as an image", orvex_archive_last_error(nullptr));
      // A file of the same bytes answers as the image does (when no writer's lock is in the way).
      if (!slot.image.empty() && !updaterOf(file)) {
        orvex_archive* same = nullptr;
        expectResult(orvex_archive_open(path.c_str(), ORVEX_ARCHIVE_READ, &same), got, call + " as a file, beside its image",
                     orvex_archive_last_error(nullptr));
        orvex_archive_close(same);
      }
      break;
    }
  }
  if (kind != Kind::Memory) {
    const orvex_result got = orvex_archive_open(path.c_str(), flags, &slot.handle);
    if (f.damaged && kind != Kind::Creator) want = got;  // any answer, as long as it holds
    expectResult(got, want, call, orvex_archive_last_error(nullptr));
  }
  if (want != ORVEX_OK) {
    require(slot.handle == nullptr, call + ": a handle from a failed open");
    slot = Slot{};
    return;
  }
  require(slot.handle != nullptr, call + ": no handle from an open that succeeded");
  slot.kind = kind;
  slot.file = file;
  slot.generation = f.generation;
  slot.damaged = f.damaged && kind != Kind::Creator;
  if (kind != Kind::Creator) slot.chain = seen;
}

void next(int s) {
  Slot& slot = slots[s];
  orvex_entry e{};
  if (!slot.handle) {
    expectResult(orvex_archive_next(nullptr, &e), ORVEX_INVALID_ARGUMENT, "next without a handle", nullptr);
    return;
  }
  if (slot.damaged) {
    const orvex_result got = orvex_archive_next(slot.handle, &e);
    const std::string call = describe(s) + ": next on a damaged file";
    slot.current = got == ORVEX_OK ? 0 : -1;
    slot.currentSize = e.original_size;
    if (got == ORVEX_OK) {
      if (kTrace) std::fprintf(stderr, "%s: '%s' at %lld\n", call.c_str(), e.name, static_cast<long long>(e.offset));
      require(std::strlen(e.name) == e.name_length, call + ": a name with a NUL");
      return;
    }
    // The end says damage exactly when a survey of the bytes it walked finds it.
    std::optional<Bytes> walked;
    if (slot.kind == Kind::Memory) walked = slot.image;
    else if (attached(slot)) walked = readBytes(archivePath(slot.file));
    if (!walked) return;
    BytesSource source(*walked);
    // A damaged file may open as a self-extracting one, whose records start behind its marker.
    std::int64_t base = 0;
    if (std::optional<orvex::records::EntryHeader> first = orvex::records::readHeader(source, 0);
        !first || !orvex::records::restIsValid(source, 0, *first))
      base = orvex::records::findSfxBase(source).value_or(0);
    expectResult(got, damagedChain(orvex::records::surveyChain(source, base)) ? ORVEX_DAMAGED : ORVEX_END, call,
                 orvex_archive_last_error(slot.handle));
    return;
  }
  const int index = slot.started ? slot.current + 1 : 0;
  const orvex_result got = orvex_archive_next(slot.handle, &e);
  const std::string call = describe(s) + ": next, to entry " + std::to_string(index);
  if (index >= int(slot.chain.size())) {
    expectResult(got, ORVEX_END, call, orvex_archive_last_error(slot.handle));
    slot.started = false;
    slot.current = -1;
    return;
  }
  expectResult(got, ORVEX_OK, call, orvex_archive_last_error(slot.handle));
  const Entry& want = slot.chain[std::size_t(index)];
  require(std::string(e.name, e.name_length) == want.name, call + ": named '" + e.name + "', not '" + want.name + "'");
  require(e.original_size == want.data.size(), call + ": its size");
  require(bool(e.flags & ORVEX_ENTRY_DELETED) == want.deleted, call + ": its deletion mark");
  require(bool(e.flags & ORVEX_ENTRY_PASSWORD) == want.password, call + ": its password flag");
  slot.started = true;
  slot.current = index;
}

void read(int s, ReadHow how) {
  Slot& slot = slots[s];
  if (!slot.handle) return;
  const std::string call = describe(s) + ": read " + std::to_string(int(how));
  if (slot.current < 0) {
    char byte;
    expectResult(orvex_archive_read_entry(slot.handle, &byte, 1, nullptr, 0), ORVEX_INVALID_ARGUMENT, call,
                 orvex_archive_last_error(slot.handle));
    return;
  }
  if (slot.damaged) {
    // Anything but a crash, a leak or a sanitizer's report.
    if (how == ReadExact && slot.currentSize <= (1u << 20)) {
      Bytes out(std::size_t(slot.currentSize));
      (void)orvex_archive_read_entry(slot.handle, out.data(), out.size(), kPassword, 0);
    } else {
      void* block = nullptr;
      size_t size = 0;
      (void)orvex_archive_read_entry_alloc(slot.handle, &block, &size, how == ReadWrongPassword ? kPassword : nullptr,
                                           how == ReadUnchecked ? ORVEX_READ_NO_CHECK : 0);
      orvex_free(block);
    }
    return;
  }
  const Entry& want = slot.chain[std::size_t(slot.current)];
  const char* password = want.password ? kPassword : nullptr;
  orvex_result got;
  Bytes out;
  switch (how) {
    case ReadExact:
    case ReadTooSmall: {
      out.resize(want.data.size() - (how == ReadTooSmall ? 1 : 0));
      got = orvex_archive_read_entry(slot.handle, out.data(), out.size(), password, 0);
      if (how == ReadTooSmall) {
        expectResult(got, ORVEX_TOO_SMALL, call, orvex_archive_last_error(slot.handle));
        return;
      }
      break;
    }
    default: {
      void* block = nullptr;
      size_t size = 0;
      if (how == ReadWrongPassword) password = want.password ? nullptr : kPassword;
      got = orvex_archive_read_entry_alloc(slot.handle, &block, &size, password,
                                           how == ReadUnchecked ? ORVEX_READ_NO_CHECK : 0);
      if (block) out.assign(static_cast<std::uint8_t*>(block), static_cast<std::uint8_t*>(block) + size);
      orvex_free(block);
      if (how == ReadWrongPassword) {
        require(got != ORVEX_OK, call + ": restored with the wrong password");
        return;
      }
      break;
    }
  }
  expectResult(got, ORVEX_OK, call, orvex_archive_last_error(slot.handle));
  require(out == want.data, call + ": the bytes of '" + want.name + "' differ");
}

// The result an add to the slot should have before its content and name are looked at.
orvex_result writeRefusal(const Slot& slot) {
  if (slot.kind == Kind::Reader || slot.kind == Kind::Memory) return ORVEX_READ_ONLY;
  return ORVEX_OK;
}

void add(int s, Reader& in, bool fromFile) {
  const int name = in.byte() % kNameCount;
  const bool password = in.byte() % 2;
  const std::size_t low = in.byte(), high = in.byte();
  const auto kind = Content(in.byte() % kContents);
  const auto source = fromFile ? Source(in.byte() % kSources) : SourceFile;
  const std::size_t size = 1 + (low | high << 8) % kMaxContent;
  Bytes data = content(in, kind, kind == Empty ? 0 : size, std::uint32_t(low * 31 + high));
  Slot& slot = slots[s];
  if (!slot.handle) return;
  const char* stored = kNames[name];
  std::string call = describe(s) + (fromFile ? ": add a file" : ": add a block") + " named '" +
                     (stored ? stored : "(none)") + "'";
  orvex_result want;
  orvex_result got;
  if (!fromFile) {
    want = data.empty() ? ORVEX_INVALID_ARGUMENT : writeRefusal(slot);
    if (want == ORVEX_OK && name == kRefusedName) want = ORVEX_NAME_REFUSED;
    got = orvex_archive_add_buffer(slot.handle, data.empty() ? nullptr : data.data(), data.size(), stored,
                                   password ? kPassword : nullptr);
  } else {
    std::string path = sourcePath();
    want = writeRefusal(slot);
    // A name the format cannot hold is refused before the file is looked at.
    if (want == ORVEX_OK && name == kRefusedName) want = ORVEX_NAME_REFUSED;
    if (source == SourceFile) {
      writeBytes(path, data);
      if (want == ORVEX_OK && data.empty()) want = ORVEX_IO;
    } else if (source == SourceMissing) {
      path = scratch() + "/missing";
      if (want == ORVEX_OK) want = ORVEX_NOT_FOUND;
    } else {
      const int file = int(source) - int(SourceArchive0);
      path = archivePath(file);
      data = readBytes(path).value_or(Bytes());
      call += " (a" + std::to_string(file) + ")";
      if (want == ORVEX_OK) {
        if (!files[file].exists) want = ORVEX_NOT_FOUND;
        else if (data.empty()) want = ORVEX_IO;
        else if (updaterOf(file)) want = ORVEX_IN_USE;  // its writer holds its lock (this handle, for its own archive)
      }
    }
    got = orvex_archive_add_file(slot.handle, path.c_str(), stored, password ? kPassword : nullptr);
  }
  if (slot.damaged) return;  // any answer
  expectResult(got, want, call + " of " + std::to_string(data.size()) + " bytes", orvex_archive_last_error(slot.handle));
  if (got == ORVEX_OK) slot.chain.push_back({stored ? stored : "", std::move(data), password, false});
}

void remove(int s) {
  Slot& slot = slots[s];
  if (!slot.handle) return;
  if (slot.damaged) {
    const orvex_result got = orvex_archive_delete_current(slot.handle);
    if (kTrace) std::fprintf(stderr, "%s: delete on a damaged file: %s\n", describe(s).c_str(), orvex_result_text(got));
    if (got == ORVEX_OK) ++slot.deletions;
    return;
  }
  orvex_result want = writeRefusal(slot);
  if (want == ORVEX_OK) {
    if (slot.current < 0) want = ORVEX_INVALID_ARGUMENT;
    else if (slot.kind == Kind::Creator) want = ORVEX_READ_ONLY;
    else if (slot.chain[std::size_t(slot.current)].deleted) want = ORVEX_INVALID_ARGUMENT;
  }
  const orvex_result got = orvex_archive_delete_current(slot.handle);
  expectResult(got, want, describe(s) + ": delete entry " + std::to_string(slot.current), orvex_archive_last_error(slot.handle));
  if (got == ORVEX_OK) {
    slot.chain[std::size_t(slot.current)].deleted = true;
    ++slot.deletions;
  }
}

// Changes the bytes of a file that no handle has open at its name (memory images are copies):
// one byte XORed with `mask`, or with mask 0 the file cut at `offset`.
void damage(int file, std::size_t offset, std::uint8_t mask) {
  if (!files[file].exists) return;
  for (const Slot& s : slots)
    if (s.handle && s.file == file && (s.kind == Kind::Reader || s.kind == Kind::Updater) && attached(s)) return;
  Bytes bytes = readBytes(archivePath(file)).value_or(Bytes());
  if (bytes.empty()) return;
  offset %= bytes.size();
  if (mask == 0) bytes.resize(offset);
  else bytes[offset] ^= mask;
  writeBytes(archivePath(file), bytes);
  files[file].damaged = true;
}

// Removes every file of the scratch folder; at the end of an input, only the archives and the
// add source may be there.
void clearFolder(bool check) {
  DIR* dir = opendir(scratch().c_str());
  if (!dir) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(dir))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
  closedir(dir);
  for (const std::string& n : names) {
    if (check) require(n == "a0" || n == "a1" || n == "a2" || n == "source", "a file left behind: " + n);
    unlink((scratch() + "/" + n).c_str());
  }
}

// The archive that every input starts from in a0: three entries, one with a password, one
// without a name. Made once, through a handle.
const Bytes& startingArchive() {
  static const Bytes bytes = [] {
    const std::string path = scratch() + "/start";
    orvex_archive* a = nullptr;
    if (orvex_archive_open(path.c_str(), ORVEX_ARCHIVE_CREATE, &a) != ORVEX_OK) finding("cannot create the start");
    Reader none{nullptr, 0};
    for (const Entry& e : std::vector<Entry>{{"one", content(none, Text, 3000, 1), false, false},
                                             {"dir/two.txt", content(none, Noise, 500, 2), true, false},
                                             {"", content(none, Text, 200, 3), false, false}})
      if (orvex_archive_add_buffer(a, e.data.data(), e.data.size(), e.name.c_str(), e.password ? kPassword : nullptr) !=
          ORVEX_OK)
        finding("cannot add to the start");
    if (orvex_archive_close(a) != ORVEX_OK) finding("cannot close the start");
    Bytes made = readBytes(path).value_or(Bytes());
    unlink(path.c_str());
    return made;
  }();
  return bytes;
}

Chain startingChain() {
  Reader none{nullptr, 0};
  return {{"one", content(none, Text, 3000, 1), false, false},
          {"dir/two.txt", content(none, Noise, 500, 2), true, false},
          {"", content(none, Text, 200, 3), false, false}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Bytes& start = startingArchive();
  clearFolder(false);
  writeBytes(archivePath(0), start);
  for (FileModel& f : files) f = FileModel{};
  files[0].exists = true;
  files[0].chain = startingChain();
  for (Slot& s : slots) s = Slot{};

  Reader in{data, size};
  for (int calls = 0; calls < kMaxCalls && !in.done(); ++calls) {
    const auto op = HandleOp(in.byte() % kHandleOps);
    const std::uint8_t second = in.byte();
    const int s = second % kSlots;
    switch (op) {
      case Damage: {
        const std::size_t low = in.byte(), high = in.byte();
        damage(second % kFiles, low | high << 8, in.byte());
        break;
      }
      case Open: {
        const int file = in.byte() % kFiles;
        openSlot(s, file, OpenMode(in.byte() % kOpenModes));
        break;
      }
      case Next:
        next(s);
        break;
      case Read:
        read(s, ReadHow(in.byte() % kReadHows));
        break;
      case AddBuffer:
      case AddFile:
        add(s, in, op == AddFile);
        break;
      case Delete:
        remove(s);
        break;
      default:
        closeSlot(s);
        break;
    }
  }
  for (int s = 0; s < kSlots; ++s)
    if (slots[s].handle) closeSlot(s);
  clearFolder(true);
  return 0;
}
