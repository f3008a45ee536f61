// platform/folder_walk_impl.h: forEachEntry, a template so that the walk's per-entry work
// inlines. Included by platform.h only.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

namespace orvex::platform {

template <class F>
bool forEachEntry(const std::string& folder, F&& visit) {
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return false;
  std::string childPath;
  while (struct dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    bool isFolder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
      // What a link points to decides; a dangling link is not a folder.
      childPath.assign(folder.empty() ? "." : folder);
      if (childPath.back() != '/') childPath += '/';
      childPath += name;
      struct stat st {};
      isFolder = ::stat(childPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (!visit(name, isFolder)) break;
  }
  ::closedir(dir);
  return true;
}

}  // namespace orvex::platform
