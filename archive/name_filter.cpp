// archive/name_filter.cpp: the path split and the pattern walk of the batch add.
#include "archive/name_filter.h"

#include "platform/platform.h"

namespace orvex::archive {
namespace {

bool isSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

std::u16string lowered(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) c = platform::lowerCase(c);
  return out;
}

// Stem and extension: split at the last '.'.
std::pair<std::u16string_view, std::u16string_view> splitName(std::u16string_view name) {
  const std::size_t dot = name.rfind(u'.');
  if (dot == std::u16string_view::npos) return {name, {}};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

bool partFits(std::u16string_view text, std::u16string_view pattern) {
  return text == pattern || walkAccepts(text, pattern);
}

}  // namespace

BatchPath splitBatchPath(std::u16string_view path) {
  if (!path.empty() && path.front() == u'"') path.remove_prefix(1);
  BatchPath split;
  const std::size_t bar = path.find(u'|');
  const std::u16string_view beforeBar = path.substr(0, bar);
  std::size_t sep = beforeBar.size();
  while (sep > 0 && !isSeparator(beforeBar[sep - 1])) --sep;
  split.baseFolder = std::u16string(beforeBar.substr(0, sep));

  std::size_t last = path.size();
  while (last > 0 && !isSeparator(path[last - 1])) --last;
  std::u16string_view pattern = path.substr(last);
  if (!pattern.empty() && pattern.front() == u'"') pattern.remove_prefix(1);
  split.pattern = std::u16string(pattern.substr(0, pattern.find(u'"')));
  return split;
}

bool walkAccepts(std::u16string_view text, std::u16string_view pattern) {
  // Positions as the rule counts them: text from 1 (used up at n + 1), pattern from 0.
  const std::size_t n = text.size(), m = pattern.size();
  std::size_t i = 1, k = 0;
  bool star = false, failed = false, accepted = false;
  while (k < m && !accepted) {
    const char16_t c = pattern[k++];
    if (c == u'*') {
      if (k == m) accepted = true;
      else star = true;
    } else if (c == u'|') {
      if (i == n + 1) accepted = true;
    } else if (c == u'?') {
      if (i <= n) ++i;
      else failed = true;
    } else if (star) {
      // The star takes at least one character and stops at the first later c.
      star = false;
      do ++i;
      while (i <= n && text[i - 1] != c);
      if (i <= n) ++i;
      else failed = true;
    } else if (i <= n && text[i - 1] == c) {
      ++i;
    } else {
      failed = true;
    }
    if (!failed && i == n + 1 && k == m) accepted = true;
    if (failed) {
      const std::size_t bar = pattern.find(u'|', k);
      if (bar == std::u16string_view::npos) return false;
      k = bar + 1;  // the '|' counts as read: the next round reads the character after it
      i = 1;
      star = failed = false;
    }
  }
  return accepted;
}

NameFilter::NameFilter(std::u16string_view pattern) {
  const auto [stem, extension] = splitName(pattern);
  stem_ = lowered(stem);
  extension_ = lowered(extension);
}

bool NameFilter::fits(std::u16string_view name) const {
  const auto [stem, extension] = splitName(name);
  return partFits(lowered(stem), stem_) && partFits(lowered(extension), extension_);
}

}  // namespace orvex::archive
