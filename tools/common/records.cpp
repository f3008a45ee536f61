// tools/common/records.cpp: the entries a handle steps, and names as the user gives them.
#include "records.h"

#include "cli.h"
#include "name_quoting.h"
#include "output_files.h"

#include <algorithm>
#include <climits>

namespace orvex::cli {

Step nextEntry(std::string_view command, orvex_archive* archive, Entry& e, bool quiet) {
  if (!archive) return Step::End;
  orvex_entry found{};
  const orvex_result r = orvex_archive_next(archive, &found);
  if (r == ORVEX_END || r == ORVEX_DAMAGED) return Step::End;
  if (r != ORVEX_OK) {
    if (!quiet)
      error(command, std::string("a record of the chain cannot be read: ") + orvex_archive_last_error(archive));
    rewind(archive);
    return Step::Failed;
  }
  e.name = toUtf16(std::string_view(found.name, found.name_length));
  e.originalCrc = found.original_crc;
  e.payloadCrc = found.payload_crc;
  e.originalSize = std::int32_t(std::min<std::uint64_t>(found.original_size, INT32_MAX));
  e.payloadSize = std::int32_t(std::min<std::uint64_t>(found.payload_size, INT32_MAX));
  e.flags = found.flags;
  e.attributes = found.attributes;
  e.offset = found.offset;
  return Step::Entry;
}

void rewind(orvex_archive* archive) {
  if (!archive) return;
  orvex_entry e{};
  // A walk starts again after its end; a step that fails again and again is given up.
  for (int failures = 0; failures < 16;) {
    const orvex_result r = orvex_archive_next(archive, &e);
    if (r == ORVEX_END || r == ORVEX_DAMAGED) return;
    if (r != ORVEX_OK) ++failures;
  }
}

std::string displayName(std::u16string_view name) { return quoteName(name); }

std::string messageName(std::u16string_view name) { return name.empty() ? "(no name)" : displayName(name); }

void printEntryLine(std::FILE* file, std::string_view before, std::u16string_view name, std::string_view after) {
  std::fwrite(before.data(), 1, before.size(), file);
  if (name.empty()) std::fputs("(no name)", file);
  else writeQuotedName(file, name);
  std::fwrite(after.data(), 1, after.size(), file);
}

void entryError(std::string_view command, std::u16string_view name, std::string_view text) {
  error(command, messageName(name) + ": " + std::string(text));
}

namespace {

// A NAME as a path below the current folder: the './' in front of it dropped, which is how a
// name that starts with '-' is given without '--' (and how the completion offers it).
std::u16string_view asPath(std::u16string_view wanted) {
  while (wanted.size() > 2 && wanted.substr(0, 2) == u"./") wanted.remove_prefix(2);
  return wanted;
}

}  // namespace

bool nameMatches(std::u16string_view wanted, const Entry& e) {
  if (wanted == e.name) return true;
  std::string ignored;
  const auto parts = safeRelativePath(e.name, ignored);
  return parts && toUtf8(asPath(wanted)) == joinPath(*parts);
}

namespace {

// The end of a bracket expression that starts at `at` ('['), or npos when it has none: a ']'
// right after the '[' (or after its '!' or '^') belongs to the set.
std::size_t bracketEnd(std::u16string_view p, std::size_t at) {
  std::size_t i = at + 1;
  if (i < p.size() && (p[i] == u'!' || p[i] == u'^')) ++i;
  if (i < p.size() && p[i] == u']') ++i;
  while (i < p.size() && p[i] != u']') ++i;
  return i < p.size() ? i : std::u16string_view::npos;
}

bool inBracket(std::u16string_view set, char16_t c) {  // `set` without its brackets
  bool negate = !set.empty() && (set[0] == u'!' || set[0] == u'^');
  if (negate) set.remove_prefix(1);
  bool hit = false;
  for (std::size_t i = 0; i < set.size(); ++i) {
    if (i + 2 < set.size() && set[i + 1] == u'-') {
      hit = hit || (set[i] <= c && c <= set[i + 2]);
      i += 2;
    } else {
      hit = hit || set[i] == c;
    }
  }
  return hit != negate;
}

// Shell wildcards over the whole text: '*' any characters, '/' included, '?' one, [...] one of a
// set. No backslash escapes: a backslash is a character of the name.
bool globFits(std::u16string_view p, std::u16string_view t) {
  std::size_t pi = 0, ti = 0, starP = std::u16string_view::npos, starT = 0;
  while (ti < t.size()) {
    if (pi < p.size() && p[pi] == u'*') {
      starP = ++pi;
      starT = ti;
      continue;
    }
    if (pi < p.size()) {
      const std::size_t end = p[pi] == u'[' ? bracketEnd(p, pi) : std::u16string_view::npos;
      const bool one = p[pi] == u'?' ||
                       (end != std::u16string_view::npos ? inBracket(p.substr(pi + 1, end - pi - 1), t[ti]) : p[pi] == t[ti]);
      if (one) {
        pi = end != std::u16string_view::npos ? end + 1 : pi + 1;
        ++ti;
        continue;
      }
    }
    if (starP == std::u16string_view::npos) return false;
    pi = starP;
    ti = ++starT;
  }
  while (pi < p.size() && p[pi] == u'*') ++pi;
  return pi == p.size();
}

}  // namespace

bool isNamePattern(std::u16string_view wanted) {
  for (std::size_t i = 0; i < wanted.size(); ++i)
    if (wanted[i] == u'*' || wanted[i] == u'?' || (wanted[i] == u'[' && bracketEnd(wanted, i) != std::u16string_view::npos))
      return true;
  return false;
}

NameFit nameFit(std::u16string_view wanted, const Entry& e) {
  if (nameMatches(wanted, e)) return NameFit::Exact;
  std::u16string slashed = e.name;  // '\' separates folders in names as it does for extract
  for (char16_t& c : slashed)
    if (c == u'\\') c = u'/';
  if (isNamePattern(wanted)) {
    // A pattern that fits a folder selects what lies below it, as a folder name does.
    std::u16string pattern(wanted);
    while (pattern.size() > 1 && pattern.back() == u'/') pattern.pop_back();
    const std::u16string below = pattern + u"/*";
    const bool fits = globFits(pattern, e.name) || globFits(pattern, slashed) || globFits(below, slashed);
    return fits ? NameFit::Pattern : NameFit::None;
  }
  auto asFolder = [](std::u16string_view name) {
    std::u16string folder(name);
    while (!folder.empty() && folder.back() == u'/') folder.pop_back();
    return folder.empty() ? folder : folder + u'/';
  };
  const std::u16string folder = asFolder(wanted), pathFolder = asFolder(asPath(wanted));
  if (folder.empty()) return NameFit::None;
  std::string ignored;
  const auto parts = safeRelativePath(e.name, ignored);
  const std::u16string path = parts ? toUtf16(joinPath(*parts)) : slashed;
  return path.compare(0, pathFolder.size(), pathFolder) == 0 || slashed.compare(0, folder.size(), folder) == 0
             ? NameFit::Folder
             : NameFit::None;
}

void NameSelection::prepare(orvex_archive* archive) {
  bool patterns = false;
  for (const auto& w : wanted_) patterns = patterns || isNamePattern(w);
  if (!patterns || !archive) return;
  Entry e;
  while (nextEntry("", archive, e, true) == Step::Entry)
    for (std::size_t i = 0; i < wanted_.size(); ++i)
      if (!exactOnly_[i] && isNamePattern(wanted_[i]) && nameMatches(wanted_[i], e)) exactOnly_[i] = true;
}

NameFit NameSelection::fit(std::size_t i, const Entry& e) const {
  if (exactOnly_[i]) return nameMatches(wanted_[i], e) ? NameFit::Exact : NameFit::None;
  return nameFit(wanted_[i], e);
}

bool NameSelection::selects(const Entry& e) {
  if (wanted_.empty()) return true;
  bool any = false;
  for (std::size_t i = 0; i < wanted_.size(); ++i) {
    if (fit(i, e) == NameFit::None) continue;
    ++hits_[i];
    any = true;
  }
  return any;
}

bool NameSelection::reportMissing(std::string_view command) const {
  bool missing = false;
  for (std::size_t i = 0; i < wanted_.size(); ++i) {
    if (hits_[i]) continue;
    entryError(command, wanted_[i], "not in the archive");
    missing = true;
  }
  return missing;
}

}  // namespace orvex::cli
