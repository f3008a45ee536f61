// exports/handle_extract.cpp: extraction below a folder descriptor in the handle interface: the
// path a stored name stands for, a restored block written as its file, and the current entry
// restored and written in one call. The rules are records/extract_below's; what is here is the
// flags, the outcome's named result and its message.
#include <cerrno>
#include <cstring>
#include <string>

#include "exports/handle.h"
#include "orvex/orvex_archive.h"
#include "records/extract_below.h"

using namespace orvex;
using namespace orvex::handles;

namespace {

// The extraction flags that rulesOf turns into rules. The entry points refuse a bit outside this
// mask and ORVEX_READ_NO_CHECK, so a new flag has to be added here and in rulesOf, or calls that
// pass it fail as unknown.
constexpr unsigned kExtractFlags = ORVEX_EXTRACT_NO_LINKS | ORVEX_EXTRACT_NO_DOTDOT | ORVEX_EXTRACT_NO_ABSOLUTE |
                                   ORVEX_EXTRACT_NO_OVERWRITE | ORVEX_EXTRACT_WHOLE | ORVEX_EXTRACT_DURABLE |
                                   ORVEX_EXTRACT_KEEP_SAME;

// Each flag sets one rule independently of the others. ORVEX_READ_NO_CHECK has no rule here, since
// it concerns restoring an entry and not placing its file.
records::BelowRules rulesOf(unsigned flags) {
  records::BelowRules r;
  r.noLinks = (flags & ORVEX_EXTRACT_NO_LINKS) != 0;
  r.noDotDot = (flags & ORVEX_EXTRACT_NO_DOTDOT) != 0;
  r.noAbsolute = (flags & ORVEX_EXTRACT_NO_ABSOLUTE) != 0;
  r.noOverwrite = (flags & ORVEX_EXTRACT_NO_OVERWRITE) != 0;
  r.whole = (flags & ORVEX_EXTRACT_WHOLE) != 0;
  r.durable = (flags & ORVEX_EXTRACT_DURABLE) != 0;
  r.keepSame = (flags & ORVEX_EXTRACT_KEEP_SAME) != 0;
  return r;
}

// The write's outcome as a named result, its message on `a` (NULL: the calling thread).
orvex_result outcomeResult(orvex_archive* a, records::BelowOutcome outcome, std::string why, int error) {
  switch (outcome) {
    case records::BelowOutcome::Written:
      // succeed needs a handle, so without one the thread's last error is cleared by hand.
      if (a) return succeed(a);
      threadError().clear();
      return ORVEX_OK;
    case records::BelowOutcome::Unchanged:
      fail(a, ORVEX_UNCHANGED, "");
      return ORVEX_UNCHANGED;
    case records::BelowOutcome::Unsafe:
      return fail(a, ORVEX_UNSAFE_NAME, std::move(why));
    case records::BelowOutcome::Exists:
      return fail(a, ORVEX_EXISTS, std::move(why));
    case records::BelowOutcome::ReadOnly:
      return fail(a, ORVEX_READ_ONLY, std::move(why));
    // Only this outcome leaves the switch; its result is then chosen from the error number.
    case records::BelowOutcome::Failed:
      break;
  }
  // A write that failed with EEXIST gives the same result as the Exists outcome, so callers have
  // one case to test. An error number other than EEXIST and ENOMEM becomes ORVEX_IO.
  if (error == EEXIST) return fail(a, ORVEX_EXISTS, std::move(why));
  if (error == ENOMEM) return fail(a, ORVEX_NO_MEMORY, std::move(why));
  return fail(a, ORVEX_IO, std::move(why));
}

// The path of `name` under `flags`, or ORVEX_UNSAFE_NAME with the reason on `a`.
orvex_result pathOf(orvex_archive* a, const char* name, unsigned flags, std::vector<std::string>& parts,
                    bool& absolute) {
  std::string why;
  auto found = records::pathBelow(name, rulesOf(flags), absolute, why);
  if (!found) return fail(a, ORVEX_UNSAFE_NAME, std::move(why));
  // Reached only when a path was found: after a refusal parts is left as it was, and callers
  // return without using it.
  parts = std::move(*found);
  return ORVEX_OK;
}

// Writes parts below dirfd and turns the outcome into a result. The descriptor is not closed and
// the data not freed here; both stay with the caller.
orvex_result writeBlock(orvex_archive* a, int dirfd, const std::vector<std::string>& parts, bool absolute,
                        const void* data, std::size_t size, std::uint32_t attributes, unsigned flags) {
  std::string why;
  int error = 0;
  const codec::ByteView bytes(static_cast<const std::uint8_t*>(data), size);
  const auto outcome = records::writeBelow(dirfd, parts, absolute, bytes, attributes, rulesOf(flags), why, error);
  return outcomeResult(a, outcome, std::move(why), error);
}

}  // namespace

extern "C" {

ORVEX_ARCHIVE_API orvex_result orvex_extract_path(const char* name, unsigned flags, char* out, size_t capacity) {
  return guardedCall(nullptr, [&] {
    // A null out is accepted with a capacity of 0, which lets a caller ask for the size needed:
    // the capacity test below then fails for every path, before the copy.
    if (!name || (!out && capacity)) return fail(nullptr, ORVEX_INVALID_ARGUMENT, "no name or no block");
    if (flags & ~(kExtractFlags | ORVEX_READ_NO_CHECK)) return fail(nullptr, ORVEX_INVALID_ARGUMENT, "unknown flags");
    std::vector<std::string> parts;
    bool absolute = false;
    if (const orvex_result r = pathOf(nullptr, name, flags, parts, absolute); r != ORVEX_OK) return r;
    std::string path = absolute ? "/" : "";
    // The separator goes before each part but the first, so the parts "a" and "b" give "a/b", or
    // "/a/b" when absolute.
    for (std::size_t i = 0; i < parts.size(); ++i) path.append(i ? "/" : "").append(parts[i]);
    // The comparison is >= because the terminating zero needs a byte too: "a/b" has length 3, so a
    // capacity of 3 is refused with "4 bytes needed" and 4 is enough.
    if (path.size() >= capacity)
      return fail(nullptr, ORVEX_TOO_SMALL, std::to_string(path.size() + 1) + " bytes needed for the path");
    std::memcpy(out, path.c_str(), path.size() + 1);
    threadError().clear();
    return ORVEX_OK;
  });
}

ORVEX_ARCHIVE_API orvex_result orvex_extract_block(int dirfd, const char* name, const void* data, size_t size,
                                                   uint32_t attributes, unsigned flags) {
  return guardedCall(nullptr, [&] {
    // Null data is accepted with size 0, which stands for an empty block.
    if (!name || (!data && size)) return fail(nullptr, ORVEX_INVALID_ARGUMENT, "no name or no data");
    if (flags & ~(kExtractFlags | ORVEX_READ_NO_CHECK)) return fail(nullptr, ORVEX_INVALID_ARGUMENT, "unknown flags");
    std::vector<std::string> parts;
    bool absolute = false;
    if (const orvex_result r = pathOf(nullptr, name, flags, parts, absolute); r != ORVEX_OK) return r;
    return writeBlock(nullptr, dirfd, parts, absolute, data, size, attributes, flags);
  });
}

ORVEX_ARCHIVE_API orvex_result orvex_archive_extract_entry(orvex_archive* a, int dirfd, const char* name,
                                                           const char* password, unsigned flags) {
  // Tested before guardedCall, as the body reads the handle; the error goes to the calling thread.
  if (!a) return fail(nullptr, ORVEX_INVALID_ARGUMENT, "no handle");
  return guardedCall(a, [&] {
    if (flags & ~(kExtractFlags | ORVEX_READ_NO_CHECK)) return fail(a, ORVEX_INVALID_ARGUMENT, "unknown flags");
    if (!hasCurrent(a)) return fail(a, ORVEX_INVALID_ARGUMENT, "no current entry");
    // A name from the caller replaces the stored one, and either goes through the same path rules.
    const std::string stored = name ? std::string(name) : a->name;
    std::vector<std::string> parts;
    bool absolute = false;
    // The path is settled before the entry is restored, so a refused name costs no restoring.
    if (const orvex_result r = pathOf(a, stored.c_str(), flags, parts, absolute); r != ORVEX_OK) return r;
    void* block = nullptr;
    size_t size = 0;
    // Of the flags only ORVEX_READ_NO_CHECK is passed on, as the extraction bits are meant for the
    // write. A failed restore returns before anything is written.
    const orvex_result restored = orvex_archive_read_entry_alloc(a, &block, &size, password, flags & ORVEX_READ_NO_CHECK);
    if (restored != ORVEX_OK) return restored;
    const std::uint32_t attributes = a->cursor().CurrentHeader.Attributes;
    const orvex_result written = writeBlock(a, dirfd, parts, absolute, block, size, attributes, flags);
    // The block is freed whether or not the write succeeded, which is why the result is kept first
    // and returned after.
    orvex_free(block);
    return written;
  });
}

}  // extern "C"
