// archive/batch_add.cpp: the folder scan and batch add. The walk collects every fitting file
// first, depth first in the order the system lists each folder; then each file is added with
// the single-file add under the name its path mode chooses, the callback told before and after.
#include <vector>

#include "archive/archive.h"
#include "archive/name_filter.h"

namespace orvex::archive {
namespace {

std::vector<std::u16string>* gBatchList = nullptr;

// The prefix of a folder's children: the folder and a '/', unless it is empty or already ends
// with a separator.
std::u16string childPrefix(const std::u16string& folder) {
  if (folder.empty() || folder.back() == u'/' || folder.back() == u'\\') return folder;
  return folder + u'/';
}

struct Entry {
  std::u16string name;
  bool isFolder;
};

// Lists a folder whole before anything inside it is walked, so that no directory stream stays
// open while the walk goes deeper.
bool listFolder(const std::string& nativeFolder, std::vector<Entry>& entries) {
  entries.clear();
  return platform::forEachEntry(nativeFolder, [&](std::string_view name, bool isFolder) {
    entries.push_back({platform::fromNativeName(name), isFolder});
    return true;
  });
}

// Depth first, without recursion: a subfolder is walked where it stands among its parent's
// entries. A folder already on the current path (reached again through a link) is not entered.
void walk(const std::u16string& base, bool recursive, const NameFilter& filter, std::vector<std::u16string>& list) {
  struct Level {
    std::u16string prefix;
    std::vector<Entry> entries;
    std::size_t next = 0;
    std::optional<platform::FolderId> id;
  };
  std::vector<Level> stack;
  auto enter = [&](const std::u16string& folder) {
    const std::string native = platform::nativePath(folder);
    Level level{childPrefix(folder), {}, 0, platform::folderId(native)};
    for (const Level& open : stack)
      if (level.id && open.id && *level.id == *open.id) return;  // a loop through a link
    if (!listFolder(native, level.entries)) return;  // unreadable: contributes nothing
    stack.push_back(std::move(level));
  };
  enter(base);
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next == level.entries.size()) {
      stack.pop_back();
      continue;
    }
    const Entry& entry = level.entries[level.next++];
    if (entry.isFolder) {
      if (recursive && entry.name != u"." && entry.name != u"..") enter(level.prefix + entry.name);
    } else if (filter.fits(entry.name)) {
      list.push_back(level.prefix + entry.name);
    }
  }
}

std::u16string storedName(const std::u16string& path, const std::u16string& base, std::int32_t pathMode) {
  if (pathMode == 1) return path;
  if (pathMode == 2) return path.substr(base.size());
  const std::size_t slash = path.find_last_of(u"\\/");
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void clearBatchList() noexcept {
  delete gBatchList;
  gBatchList = nullptr;
}

std::int32_t addFiles(const std::u16string& path, bool recursive, std::int32_t pathMode, const codec::CipherKey& key,
                      AddCallback callback, AddResultCode codeOf) {
  ArchiveState& s = state();
  if (!s.isOpen()) return 0;
  if (callback && !platform::canReadByte(reinterpret_cast<const void*>(callback))) callback = nullptr;

  const BatchPath split = splitBatchPath(path);
  if (!gBatchList) gBatchList = new std::vector<std::u16string>;
  std::vector<std::u16string>& list = *gBatchList;
  list.clear();
  walk(split.baseFolder, recursive, NameFilter(split.pattern), list);

  std::int32_t added = 0;
  for (const std::u16string& file : list) {
    s.NameOverride = storedName(file, split.baseFolder, pathMode);
    if (callback) callback(file.c_str(), 0);
    const Result<PayloadForm> result = addFile(file, 0, key);
    s.NameOverride.clear();
    if (result) ++added;
    if (callback && callback(file.c_str(), codeOf(result)) != 0) return -1;
  }
  return added;
}

}  // namespace orvex::archive
