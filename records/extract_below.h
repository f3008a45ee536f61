// records/extract_below.h: an extracted entry written to a file below a folder descriptor, with
// the rules a reader of untrusted archives needs: which path a stored name stands for, folders
// opened one component at a time without following links, no replacement of a folder or a
// read-only file, and a file that appears whole under its name or not at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/codec.h"

namespace orvex::records {

struct BelowRules {
  bool noLinks = true;      // no symbolic link on the way is followed; one at the name is replaced
  bool noDotDot = true;     // a ".." component is refused
  bool noAbsolute = true;   // a name that starts with a separator is refused
  bool noOverwrite = false; // an existing name is left alone and refused
  bool whole = true;        // a temporary file beside the name, renamed over it
  bool durable = false;     // the file and its folder flushed to disk before the call returns
  bool keepSame = false;    // a regular file that holds the same bytes is left as it is
};

// The path below the folder that a stored name stands for, one component per element, or
// nullopt with `why` set to the reason in words: empty, absolute (with noAbsolute), ending with
// a separator, holding a ".." component (with noDotDot), a line feed or a carriage return (the
// file archive's reader and the memory archive's read such a name differently), or naming no
// file. Both '/' and '\' separate; empty and "." components are dropped. `absolute` tells
// whether the name started with a separator.
std::optional<std::vector<std::string>> pathBelow(std::string_view name, const BelowRules& rules, bool& absolute,
                                                  std::string& why);

enum class BelowOutcome {
  Written,
  Unchanged,   // keepSame: the file there holds these bytes already
  Unsafe,      // a symbolic link on the way (noLinks)
  Exists,      // noOverwrite: something else is there
  ReadOnly,    // a read-only file is there, which is never replaced
  Failed,      // a system call failed (also: a folder of that name is in the way); `error` is set
};

// The permissions of an extracted file: 0666 less the umask; the attribute word's read-only bit
// (0x01) clears every write bit, otherwise the owner may always write.
mode_t extractedMode(std::uint32_t attributes);

// Writes `data` as the file `parts` names below `dirFd` (below the root folder when `absolute`),
// creating the folders on the way. Returns the outcome with `why` (the cause in words, without
// the name) and `error` (the errno of a failed call, 0 otherwise).
BelowOutcome writeBelow(int dirFd, const std::vector<std::string>& parts, bool absolute, codec::ByteView data,
                        std::uint32_t attributes, const BelowRules& rules, std::string& why, int& error);

}  // namespace orvex::records
