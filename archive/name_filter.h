// archive/name_filter.h: the batch add's path split and name filter. A name fits a pattern when
// its stem (before the last '.') fits the pattern's stem and its extension fits the pattern's
// extension, each compared lower-cased: equal, or accepted by the pattern walk ('*' any run of at
// least one character before a literal, or anything at the end; '?' one character; '|' starts
// an alternative). The walk never backtracks.
#pragma once

#include <string>
#include <string_view>

namespace orvex::archive {

struct BatchPath {
  std::u16string baseFolder;  // up to and including the last separator before the first '|'
  std::u16string pattern;     // after the last separator, up to a double quote
};

// Splits AddFiles' path argument; a leading double quote is skipped.
BatchPath splitBatchPath(std::u16string_view path);

// The pattern walk over lower-cased text and pattern parts.
bool walkAccepts(std::u16string_view text, std::u16string_view pattern);

// A pattern prepared once for many names.
class NameFilter {
 public:
  explicit NameFilter(std::u16string_view pattern);
  bool fits(std::u16string_view name) const;

 private:
  std::u16string stem_;
  std::u16string extension_;
};

}  // namespace orvex::archive
