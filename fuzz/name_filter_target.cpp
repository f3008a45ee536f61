// fuzz/name_filter_target.cpp: the batch add's path split and name filter on arbitrary pattern
// and name pairs, with the checks that need no second implementation: "*.*" fits every name, a
// name fits itself, and the split's pieces come from the path.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "archive/name_filter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // UTF-16 units; the first unit's low byte tells where the pattern ends.
  const std::size_t units = size / 2;
  if (units < 1) return 0;
  std::u16string all(units, u'\0');
  std::memcpy(all.data(), data, units * 2);
  const std::size_t cut = std::min<std::size_t>(all[0] & 0xFF, units - 1);
  const std::u16string path = all.substr(1, cut);
  const std::u16string name = all.substr(1 + cut);

  const orvex::archive::BatchPath split = orvex::archive::splitBatchPath(path);
  if (split.baseFolder.size() > path.size() || split.pattern.size() > path.size()) __builtin_trap();
  if (path.find(split.pattern) == std::u16string::npos) __builtin_trap();

  const orvex::archive::NameFilter filter(split.pattern);
  (void)filter.fits(name);
  if (!orvex::archive::NameFilter(u"*.*").fits(name)) __builtin_trap();
  if (!orvex::archive::NameFilter(name).fits(name)) __builtin_trap();
  return 0;
}
