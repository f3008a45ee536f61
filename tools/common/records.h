// tools/common/records.h: the entries of an archive as the command-line programs see them, as a
// handle of the handle interface steps them (nextEntry); archive_reading.h restores them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <utility>

#include "orvex/orvex_archive.h"

namespace orvex::cli {

struct Entry {
  std::u16string name;
  std::uint32_t originalCrc = 0;
  std::uint32_t payloadCrc = 0;
  std::int32_t originalSize = 0;
  std::int32_t payloadSize = 0;
  std::uint32_t flags = 0;
  std::uint32_t attributes = 0;
  std::int64_t offset = -1;  // where its record starts in the file or stream, when known

  bool packed() const { return (flags & ORVEX_ENTRY_COMPRESSED) != 0; }
  bool scrambled() const { return (flags & ORVEX_ENTRY_PASSWORD) != 0; }
  bool deleted() const { return (flags & ORVEX_ENTRY_DELETED) != 0; }
};

// How a walk over a handle goes on: at an entry, at the end of the chain (damage included, which
// chain_check.h reports), or at a record the library could not give (a message was printed).
enum class Step { Entry, End, Failed };
// Steps `archive` (null: an archive without entries) to its next entry, copied into `e`; a
// failure is said on stderr unless `quiet`, and the walk is then back at its start.
Step nextEntry(std::string_view command, orvex_archive* archive, Entry& e, bool quiet = false);
// The walk of `archive` ended and back at its start, however far it had come.
void rewind(orvex_archive* archive);

// A stored name for messages and listings, quoted by quoteName (name_quoting.h).
std::string displayName(std::u16string_view name);
// displayName, or "(no name)".
std::string messageName(std::u16string_view name);
// "<before><messageName><after>" on `file`, the name quoted as it is written, never copied.
void printEntryLine(std::FILE* file, std::string_view before, std::u16string_view name, std::string_view after);
// "<program>: <command>: <name>: <text>" on stderr, the name as messageName shows it.
void entryError(std::string_view command, std::u16string_view name, std::string_view text);

// Whether a name the user gave (read back by unquoteName) stands for a record: the stored name as
// it is, or the path that extraction would write it to ('/' for '\', no "." or empty components).
bool nameMatches(std::u16string_view wanted, const Entry& e);

// How a NAME argument selects an entry: as nameMatches does; as a shell pattern ('*' any
// characters, '/' included, '?' one, [...] one of a set, matched against the whole stored name,
// '\' read as '/' too, a pattern that fits a folder selecting what lies below it); or as a
// folder ("sub" or "sub/": every entry below it).
enum class NameFit { None, Exact, Pattern, Folder };
NameFit nameFit(std::u16string_view wanted, const Entry& e);
// Whether a NAME argument holds a wildcard.
bool isNamePattern(std::u16string_view wanted);

// The NAME arguments of a command, with the number of entries each selected. A NAME that some
// entry has exactly stands for that name only, not for the pattern it may also read as.
class NameSelection {
 public:
  explicit NameSelection(std::vector<std::u16string> wanted)
      : wanted_(std::move(wanted)), hits_(wanted_.size(), 0), exactOnly_(wanted_.size(), false) {}
  // Walks the archive once to find the NAMEs that some entry has exactly; the walk is back at
  // its start afterwards.
  void prepare(orvex_archive* archive);
  std::size_t size() const { return wanted_.size(); }
  const std::u16string& name(std::size_t i) const { return wanted_[i]; }
  // How NAME i selects `e`, after prepare().
  NameFit fit(std::size_t i, const Entry& e) const;
  // Whether any NAME selects `e` (every entry when there is none); counts the hits.
  bool selects(const Entry& e);
  // "NAME: not in the archive" for every NAME that selected nothing; true when there was one.
  bool reportMissing(std::string_view command) const;

 private:
  std::vector<std::u16string> wanted_;
  std::vector<std::size_t> hits_;
  std::vector<bool> exactOnly_;
};

}  // namespace orvex::cli
