// platform/folder_walk.cpp: the walk of a folder tree that the batch add and the tool's count
// share. It lists the whole tree first and reports it afterwards, so that which path reaches a
// folder is decided by the tree alone, never by the order in which a folder lists its entries.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "platform/platform.h"

namespace orvex::platform {
namespace {

constexpr std::uint32_t kNoNode = UINT32_MAX;

enum class EntryKind : std::uint8_t {
  File,        // anything that is not a folder, also after following a link
  Folder,      // a folder, not a link
  FolderLink,  // a symbolic link to a folder
  Unlistable,  // a folder that exists but cannot be listed
  NotEntered,  // a folder the walk reaches by another path
  Gone,        // a folder that vanished before it was listed
};

struct Entry {
  std::uint32_t nameAt;
  std::uint32_t nameSize;
  EntryKind kind;
  std::uint32_t child = kNoNode;  // the listed folder, for Folder and FolderLink
  int error = 0;                  // Unlistable: why
};

// A listed folder: its entries in the order the system gave them, their names back to back.
struct Node {
  std::string prefix;  // the folder's path as the walk built it, ending in '/' (empty for ".")
  std::string names;
  std::vector<Entry> entries;
  std::string_view name(const Entry& e) const { return std::string_view(names).substr(e.nameAt, e.nameSize); }
};

struct Identity {
  dev_t device;
  ino_t inode;
  bool operator==(const Identity&) const = default;
};
struct IdentityHash {
  std::size_t operator()(const Identity& id) const noexcept {
    return std::hash<std::uint64_t>()(std::uint64_t(id.inode) * 0x9E3779B97F4A7C15u ^ std::uint64_t(id.device));
  }
};

std::size_t depthOf(std::string_view path) {
  std::size_t depth = 0;
  for (std::size_t i = 0; i < path.size(); ++i)
    if (path[i] == '/' && (i + 1 == path.size() || path[i + 1] != '/')) ++depth;
  return depth;
}

// The real path of `path` with every link resolved, or empty when it cannot be had.
std::string realPathOf(const std::string& path) {
  char* real = ::realpath(path.empty() ? "." : path.c_str(), nullptr);
  if (!real) return {};
  std::string out = real;
  std::free(real);
  return out;
}

bool isBelow(const std::string& path, const std::string& folder) {
  if (path.size() < folder.size() || path.compare(0, folder.size(), folder) != 0) return false;
  return path.size() == folder.size() || folder.back() == '/' || path[folder.size()] == '/';
}

// A link to a folder, found while listing and followed or not once the folders reached by their
// own paths are listed. The order decides between links that reach the same folders: the one
// whose target is nearest the top of the file system first, then the one nearest the top of the
// walk, then the first in byte order. Each key is a property of the tree, not of a listing.
struct Candidate {
  std::size_t targetDepth;
  std::size_t linkDepth;
  std::string linkPath;
  std::string target;  // the real path, empty when unknown
  Identity id;
  std::uint32_t node;
  std::uint32_t entry;
  bool operator<(const Candidate& o) const {
    return std::tie(targetDepth, linkDepth, linkPath) < std::tie(o.targetDepth, o.linkDepth, o.linkPath);
  }
};

class TreeListing {
 public:
  TreeListing(const std::string& root, bool recursive, WalkVisitor& visitor)
      : recursive_(recursive), visitor_(visitor) {
    rootPrefix_ = root.empty() || root.back() == '/' ? root : root + "/";
  }

  // Lists the tree; false when the visitor asked to stop meanwhile.
  bool list(int& rootError) {
    const std::uint32_t root = enter(rootPrefix_, rootError);
    if (root == kNoNode) return true;
    if (!recursive_) return true;
    if (std::string real = realPathOf(rootPrefix_); !real.empty()) regions_.push_back(std::move(real));
    if (!listBelow(root)) return false;
    // The links to folders outside every folder walked so far, one at a time in their order; a
    // followed link adds the links below its target.
    while (!candidates_.empty()) {
      const Candidate c = std::move(candidates_.extract(candidates_.begin()).value());
      if (entered_.count(c.id) != 0 || meetsRegion(c.target)) {
        nodes_[c.node].entries[c.entry].kind = EntryKind::NotEntered;
        continue;
      }
      int error = 0;
      const std::uint32_t child = enter(c.linkPath + "/", error);  // may move nodes_
      settle(nodes_[c.node].entries[c.entry], child, error);
      if (child == kNoNode) continue;
      if (!c.target.empty()) regions_.push_back(c.target);
      if (!listBelow(child)) return false;
    }
    return true;
  }

  // Reports every file, depth first in each folder's own order, a folder's files where the
  // folder stands among its parent's entries.
  bool report() {
    if (nodes_.empty()) return true;
    struct Level {
      std::uint32_t node;
      std::size_t next;
    };
    std::vector<Level> stack{{0, 0}};
    std::string path;
    while (!stack.empty()) {
      Level& level = stack.back();
      const Node& node = nodes_[level.node];
      if (level.next == node.entries.size()) {
        stack.pop_back();
        continue;
      }
      const Entry& e = node.entries[level.next++];
      WalkItem item{};
      switch (e.kind) {
        case EntryKind::Folder:
        case EntryKind::FolderLink:
          if (e.child != kNoNode) stack.push_back({e.child, 0});
          continue;
        case EntryKind::Gone: continue;
        case EntryKind::File: item.kind = WalkItemKind::File; break;
        case EntryKind::Unlistable: item.kind = WalkItemKind::Unlistable; item.error = e.error; break;
        case EntryKind::NotEntered: item.kind = WalkItemKind::NotEntered; break;
      }
      path.assign(node.prefix).append(node.name(e));
      item.path = path;
      item.relative = std::string_view(path).substr(rootPrefix_.size());
      item.name = node.name(e);
      if (!visitor_.item(item)) return false;
    }
    return true;
  }

 private:
  // Opens and lists the folder `prefix` when it was not entered before; its node, or kNoNode
  // with `error` (0: entered before).
  std::uint32_t enter(const std::string& prefix, int& error) {
    error = 0;
    DIR* dir = ::opendir(prefix.empty() ? "." : prefix.c_str());
    if (!dir) {
      error = errno;
      return kNoNode;
    }
    struct stat st {};
    if (::fstat(::dirfd(dir), &st) != 0) {
      error = errno;
      ::closedir(dir);
      return kNoNode;
    }
    if (!entered_.insert({st.st_dev, st.st_ino}).second) {
      ::closedir(dir);
      return kNoNode;
    }
    const std::uint32_t index = std::uint32_t(nodes_.size());
    nodes_.push_back({prefix, {}, {}});
    readEntries(dir, index);
    ::closedir(dir);
    return index;
  }

  void readEntries(DIR* dir, std::uint32_t index) {
    const int fd = ::dirfd(dir);
    while (const dirent* d = ::readdir(dir)) {
      const char* name = d->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      EntryKind kind = EntryKind::File;
      struct stat st {};
      bool isLink = d->d_type == DT_LNK;
      if (d->d_type == DT_DIR) {
        kind = EntryKind::Folder;
      } else if (d->d_type == DT_UNKNOWN && ::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        isLink = S_ISLNK(st.st_mode);
        if (S_ISDIR(st.st_mode)) kind = EntryKind::Folder;
      }
      // A link counts as what it points to; a dangling link is a file.
      if (isLink && ::fstatat(fd, name, &st, 0) == 0 && S_ISDIR(st.st_mode)) kind = EntryKind::FolderLink;
      Node& node = nodes_[index];
      const std::size_t size = std::strlen(name);
      node.entries.push_back({std::uint32_t(node.names.size()), std::uint32_t(size), kind});
      node.names.append(name, size);
      if (kind == EntryKind::FolderLink && recursive_) {
        Candidate c;
        c.linkPath = node.prefix + name;
        c.target = realPathOf(c.linkPath);
        c.targetDepth = c.target.empty() ? SIZE_MAX : depthOf(c.target);
        c.linkDepth = depthOf(c.linkPath);
        c.id = {st.st_dev, st.st_ino};
        c.node = index;
        c.entry = std::uint32_t(node.entries.size() - 1);
        candidates_.insert(std::move(c));
      }
    }
  }

  // Walks the folders below `top` by their own paths, not through links.
  bool listBelow(std::uint32_t top) {
    struct Level {
      std::uint32_t node;
      std::size_t next;
    };
    std::vector<Level> stack{{top, 0}};
    while (!stack.empty()) {
      if (!visitor_.keepGoing()) return false;
      Level& level = stack.back();
      if (level.next == nodes_[level.node].entries.size()) {
        stack.pop_back();
        continue;
      }
      const std::uint32_t parent = level.node;
      const std::size_t at = level.next++;
      if (nodes_[parent].entries[at].kind != EntryKind::Folder) continue;
      std::string prefix = nodes_[parent].prefix;
      prefix.append(nodes_[parent].name(nodes_[parent].entries[at])).append("/");
      int error = 0;
      const std::uint32_t child = enter(prefix, error);  // may move nodes_
      settle(nodes_[parent].entries[at], child, error);
      if (child != kNoNode) stack.push_back({child, 0});
    }
    return true;
  }

  // Records what became of a folder entry that the walk tried to enter.
  static void settle(Entry& e, std::uint32_t child, int error) {
    if (child != kNoNode) e.child = child;
    else if (error == 0) e.kind = EntryKind::NotEntered;
    else e.kind = error == ENOENT || error == ENOTDIR ? EntryKind::Gone : EntryKind::Unlistable;
    e.error = error;
  }

  // Whether a link's target lies inside a folder walked by its own path, or holds one (a link
  // that leads back up, which would walk the tree again from above).
  bool meetsRegion(const std::string& target) const {
    if (target.empty()) return false;
    for (const std::string& region : regions_)
      if (isBelow(target, region) || isBelow(region, target)) return true;
    return false;
  }

  const bool recursive_;
  WalkVisitor& visitor_;
  std::string rootPrefix_;
  std::vector<Node> nodes_;
  std::unordered_set<Identity, IdentityHash> entered_;
  std::set<Candidate> candidates_;
  std::vector<std::string> regions_;  // the real paths of the root and of every followed link
};

}  // namespace

bool walkFolder(const std::string& root, bool recursive, WalkVisitor& visitor) {
  TreeListing tree(root, recursive, visitor);
  int rootError = 0;
  if (!tree.list(rootError)) return false;
  if (rootError != 0 && rootError != ENOENT && rootError != ENOTDIR) {
    // A root that exists but cannot be listed is told, not passed over.
    const std::string path = root.empty() ? std::string(".") : root;
    WalkItem item;
    item.kind = WalkItemKind::Unlistable;
    item.path = item.name = path;
    item.error = rootError;
    return visitor.item(item);
  }
  return tree.report();
}

}  // namespace orvex::platform
