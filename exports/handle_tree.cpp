// exports/handle_tree.cpp: the tree add of the handle interface, and archives written into a
// caller's file. The walk and the ordered adds are the flat batch add's own (archive::walkTree,
// archive::addTreeFiles); what is here is the stored-name rule, the look at each file before it
// is read (what no entry can hold is told as a note, never read), and the events with their
// named results.
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/file_source.h"
#include "exports/handle.h"
#include "orvex/orvex_archive.h"
#include "records/record_format.h"

using namespace orvex;
using namespace orvex::handles;
namespace ar = orvex::archive;

namespace orvex::handles {

// Adds the files of a folder walk to an open archive, reads back the entry last added, and starts
// an archive in a caller's descriptor. A tree add runs in two passes: addTree first walks the
// folder and sorts every item into a file to add or a note, then hands the files to
// archive::addTreeFiles. That call reports through Ordered, which tells the waiting notes and the
// unchanged test before passing each event to EventSink. The passes share vectors indexed by file,
// which must stay unaltered while events run, since the events hold pointers into them.
std::string nameRefusal(std::u16string_view name) {
  // The explicit length 3 keeps the NUL in the set; a view made from the bare literal would end at
  // it and search for the line feed and carriage return only.
  const std::size_t at = name.find_first_of(std::u16string_view(u"\n\r\0", 3));
  if (at == std::u16string_view::npos) return {};
  const char16_t c = name[at];
  return std::string("its name holds ") + (c == u'\n' ? "a line feed" : c == u'\r' ? "a carriage return" : "a NUL") +
         ", which an entry name cannot hold";
}

}  // namespace orvex::handles

namespace {

// The fields of orvex_tree_options that a caller built against an older header knows.
constexpr std::size_t kFirstOptionsSize = sizeof(orvex_tree_options);

// The defaults are what a caller gets who passes no options: settingsOf then returns at once and
// leaves them untouched.
struct TreeSettings {
  bool recursive = false;
  orvex_tree_names names = ORVEX_TREE_NAMES_RELATIVE;
  std::string prefix;
  codec::CipherKey key;
  std::size_t threads = 1;
  bool replace = false;  // REPLACE or UPDATE
  bool update = false;
};

// The name a file of the walk is stored under.
std::string storedName(const TreeSettings& t, const std::string& folder, const ar::TreeItem& item) {
  // With prefix "p/", folder "src" and relative path "a/b.txt", FULL gives "p/src/a/b.txt" and
  // RELATIVE gives "p/a/b.txt". A folder given as "src/" gives the same FULL name, as no second
  // slash is put in.
  switch (t.names) {
    case ORVEX_TREE_NAMES_FULL:
      // An empty folder adds no leading slash, and this return also keeps back() below from being
      // called on an empty string, which is undefined.
      if (folder.empty()) return t.prefix + item.relative;
      return t.prefix + folder + (folder.back() == '/' ? "" : "/") + item.relative;
    case ORVEX_TREE_NAMES_BARE:
      return t.prefix + item.name;
    case ORVEX_TREE_NAMES_RELATIVE:
      break;
  }
  return t.prefix + item.relative;
}

// The cause of an add that failed, without the path.
std::pair<orvex_result, std::string> addCause(Status status, int readError, const std::u16string& name) {
  // Only CannotRead looks at readError; the other causes follow from the status alone. A refused
  // name is run through nameRefusal again to get the wording, so the text agrees with the one
  // given before a read.
  switch (status) {
    case Status::NameRefused:
      return {ORVEX_NAME_REFUSED, nameRefusal(name)};
    case Status::NoMemory:
      return {ORVEX_NO_MEMORY, "no memory to pack it"};
    case Status::CannotRead:
      // The file passed the look before the add but its path no longer resolves, so it counts as
      // not found rather than as a read error.
      if (readError == ENOENT || readError == ENOTDIR) return {ORVEX_NOT_FOUND, "gone: " + systemText(readError)};
      if (readError == EBUSY) return {ORVEX_IN_USE, "cannot read it: another program holds it locked"};
      // A readError of 0 means there is no system cause to quote, and the text ends after "cannot
      // read it".
      return {ORVEX_IO, "cannot read it" + (readError ? ": " + systemText(readError) : std::string())};
    case Status::WriteFailed:
      return {ORVEX_IO, "the archive cannot be written (it is as it was before this file)"};
    case Status::ReadOnly:
      return {ORVEX_READ_ONLY, "the archive is open for reading"};
    default:
      return {ORVEX_IO, "cannot pack it"};
  }
}

}  // namespace

namespace orvex::handles {

// Returns ORVEX_OK with an empty text when nothing speaks against the source. The name is judged
// first, before the file system is touched, so a bad name wins over a missing file. A null name
// skips both name checks, and `walk` adds the backslash rule and lets a vanished file through.
std::pair<orvex_result, std::string> sourceRefusal(const std::string& path, const std::u16string* name, bool walk) {
  if (name) {
    if (std::string why = nameRefusal(*name); !why.empty()) return {ORVEX_NAME_REFUSED, std::move(why)};
    if (walk && name->find(u'\\') != std::u16string::npos)
      return {ORVEX_NAME_REFUSED, "its name holds '\\', which the library reads as a folder separator"};
  }
  // Cleared so that a value left by an earlier call is not taken for the reason inspectPath found
  // nothing.
  errno = 0;
  const platform::PathInfo info = platform::inspectPath(path);
  // Saved at once, because linkTarget and the building of strings below may change errno before it
  // is reported.
  const int lookError = errno;
  switch (info.kind) {
    case platform::PathKind::Missing:
      // A dangling link also looks missing with ENOENT. It is told apart by its readable target,
      // and this comes before the walk's early OK, so a walk reports such a link as a note instead
      // of trying to add it.
      if (lookError == ENOENT) {
        if (auto target = platform::linkTarget(path))
          return {ORVEX_NOT_FOUND, "is a symbolic link to nothing ('" + *target + "')"};
      }
      // A file of the walk gone meanwhile is a failed add, told after it.
      if (walk) return {ORVEX_OK, {}};
      // ENOENT and ENOTDIR mean the path leads nowhere; another error, such as EACCES on a parent
      // folder, leaves open whether the file exists and is reported as ORVEX_IO.
      return {lookError == ENOENT || lookError == ENOTDIR ? ORVEX_NOT_FOUND : ORVEX_IO, systemText(lookError)};
    case platform::PathKind::Other:
      return {ORVEX_IO, std::string("is not a regular file (") +
                            (info.other == platform::OtherKind::Fifo     ? "a FIFO"
                             : info.other == platform::OtherKind::Socket ? "a socket"
                                                                          : "a device") +
                            ")"};
    case platform::PathKind::Directory:
      return {ORVEX_IO, "is a folder"};
    case platform::PathKind::RegularFile:
      break;
  }
  if (info.size == 0) return {ORVEX_IO, "is empty (an entry holds at least one byte)"};
  // A size equal to kMaxArchiveLength still passes here. The limit is widened to 64 bits, so a
  // file above 4 GiB is compared by its full size.
  if (info.size > std::uint64_t(records::kMaxArchiveLength))
    return {ORVEX_TOO_LARGE, "is 2 GiB or larger (an entry holds less)"};
  return {ORVEX_OK, {}};
}

}  // namespace orvex::handles

namespace {

// The events of one tree add, on the caller's thread.
class EventSink final : public ar::TreeSink {
 public:
  const bool replace_;  // REPLACE or UPDATE: older entries of each name are marked after its add

  EventSink(orvex_archive* a, const std::vector<ar::TreeItem>& items, const std::vector<std::size_t>& itemOf,
            const std::vector<ar::TreeFile>& files, const std::vector<std::string>& names,
            const std::vector<std::uint64_t>& sizes, orvex_tree_callback callback, void* user, orvex_tree_counts& counts,
            bool replace)
      : replace_(replace),
        a_(a), items_(items), itemOf_(itemOf), files_(files), names_(names), sizes_(sizes), callback_(callback),
        user_(user), counts_(counts), totalFiles_(items.size()) {
    for (const std::uint64_t size : sizes) totalBytes_ += size;
  }

  Answer before(std::size_t index) override {
    orvex_tree_event e = event(ORVEX_TREE_BEFORE, index);
    // An answer other than SKIP or STOP, including a value outside the enum, falls to the default
    // and lets the add go on.
    switch (tell(e)) {
      case ORVEX_TREE_SKIP:
        ++counts_.skipped;
        return Answer::Skip;
      case ORVEX_TREE_STOP:
        return Answer::Stop;
      default:
        return Answer::GoOn;
    }
  }

  bool after(std::size_t index, const Result<ar::PayloadForm>& result, int readError) override {
    orvex_tree_event e = event(ORVEX_TREE_AFTER, index);
    // The entry and the message live in this call's frame and the event only points at them, so a
    // callback must copy what it wants to keep.
    orvex_entry entry{};
    std::string message;
    if (result) {
      ++counts_.added;
      // Set before the read-back, so the handle knows its newest record even if the header cannot
      // be read. In that case the event still tells a successful add, with a null entry.
      a_->lastAdded = a_->file.LastRecordOffset;
      ar::FileSource source(*a_->file.ArchiveFile);
      if (const auto header = records::readHeader(source, a_->lastAdded)) {
        fillEntry(*header, a_->lastAdded, names_[index], entry);
        e.entry = &entry;
      }
      if (replace_) {
        orvex_add_report report{};
        // The file is already in the archive when marking the older entries fails. One such file
        // therefore raises both `added` and `failed`, and its event carries an entry together with
        // an error result.
        if (afterAdd(a_, true, report, message) != ORVEX_OK) {
          ++counts_.failed;
          e.result = ORVEX_IO;
          message = "added, but " + message;
          // The pointer is taken only after the message has its final text; an assignment
          // afterwards could move the buffer and leave the event pointing at freed memory.
          e.message = message.c_str();
        }
        e.replaced = report.replaced;
        e.kept = report.kept;
      }
    } else {
      ++counts_.failed;
      auto [code, why] = addCause(result.status(), readError, files_[index].name.value_or(std::u16string()));
      e.result = code;
      message = std::move(why);
      e.message = message.c_str();
    }
    // The result of the add plays no part here: a failed file is counted and told, and the batch
    // goes on unless the callback answers STOP.
    return tell(e) != ORVEX_TREE_STOP;
  }

  // A note about item `item`; false when the callback stopped.
  bool note(const ar::TreeItem& item, orvex_tree_note kind, orvex_result result, const std::string& message,
            const std::string* name = nullptr) {
    // Counted before the callback is asked, so a note that stops the run is still included.
    ++counts_.noted;
    orvex_tree_event e{};
    e.kind = ORVEX_TREE_NOTE;
    e.note = kind;
    e.path = item.path.c_str();
    e.relative = item.relative.c_str();
    // Null for items that never got a stored name, such as an unlistable folder, so a callback
    // must test it before use.
    e.stored_name = name ? name->c_str() : nullptr;
    e.result = result;
    e.message = message.c_str();
    e.total_files = totalFiles_;
    e.total_bytes = totalBytes_;
    return tell(e) != ORVEX_TREE_STOP;
  }

 private:
  // `index` counts the files to be added, not the walk's items. itemOf_ leads back to the item for
  // its paths, while names_ and sizes_ are read by file index directly.
  orvex_tree_event event(orvex_tree_event_kind kind, std::size_t index) const {
    const ar::TreeItem& item = items_[itemOf_[index]];
    orvex_tree_event e{};
    e.kind = kind;
    e.path = item.path.c_str();
    e.relative = item.relative.c_str();
    e.stored_name = names_[index].c_str();
    e.size = sizes_[index];
    e.result = ORVEX_OK;
    e.message = "";
    e.total_files = totalFiles_;
    e.total_bytes = totalBytes_;
    return e;
  }

  // Without a callback every question is answered with GO_ON, so the add runs to its end and only
  // the counts tell what happened.
  orvex_tree_answer tell(const orvex_tree_event& e) { return callback_ ? callback_(&e, user_) : ORVEX_TREE_GO_ON; }

  orvex_archive* a_;
  const std::vector<ar::TreeItem>& items_;
  const std::vector<std::size_t>& itemOf_;
  const std::vector<ar::TreeFile>& files_;
  const std::vector<std::string>& names_;
  const std::vector<std::uint64_t>& sizes_;
  orvex_tree_callback callback_;
  void* user_;
  orvex_tree_counts& counts_;
  std::uint64_t totalFiles_ = 0, totalBytes_ = 0;
};

// All checks come before the first write to `t`, so refused options leave the settings at their
// defaults.
orvex_result settingsOf(orvex_archive* a, const orvex_tree_options* o, TreeSettings& t) {
  if (!o) return ORVEX_OK;
  // A larger size is accepted and the fields beyond the known ones are ignored; a smaller one is
  // refused, since reading the fields below could run past the caller's struct.
  if (o->size < kFirstOptionsSize) return fail(a, ORVEX_INVALID_ARGUMENT, "tree options of an unknown size");
  if ((o->flags & ~(ORVEX_TREE_RECURSIVE | ORVEX_TREE_REPLACE | ORVEX_TREE_UPDATE)) != 0) return fail(a, ORVEX_INVALID_ARGUMENT, "unknown tree flags");
  if (o->names != ORVEX_TREE_NAMES_RELATIVE && o->names != ORVEX_TREE_NAMES_FULL && o->names != ORVEX_TREE_NAMES_BARE)
    return fail(a, ORVEX_INVALID_ARGUMENT, "an unknown name rule");
  if (o->threads < 0) return fail(a, ORVEX_INVALID_ARGUMENT, "a negative number of threads");
  t.recursive = (o->flags & ORVEX_TREE_RECURSIVE) != 0;
  t.update = (o->flags & ORVEX_TREE_UPDATE) != 0;
  // UPDATE alone also turns replacing on: a changed file is added and its older entries are then
  // marked, just as with REPLACE.
  t.replace = t.update || (o->flags & ORVEX_TREE_REPLACE) != 0;
  t.names = o->names;
  // A null prefix becomes an empty one here, as building a std::string from a null pointer is
  // undefined.
  t.prefix = o->name_prefix ? o->name_prefix : "";
  t.key = keyOf(o->password);
  t.threads = ar::treeThreads(o->threads);
  return ORVEX_OK;
}

orvex_result addTree(orvex_archive* a, const char* folderArg, const char* patternArg, const orvex_tree_options* options,
                     orvex_tree_callback callback, void* user, orvex_tree_counts& counts) {
  if (const orvex_result r = checkWritable(a); r != ORVEX_OK) return r;
  TreeSettings t;
  if (const orvex_result r = settingsOf(a, options, t); r != ORVEX_OK) return r;
  const std::string folder = folderArg ? folderArg : "";
  const std::u16string pattern = patternArg && *patternArg ? platform::fromNativeName(patternArg) : u"*.*";
  // An empty folder is checked and named in messages as ".", but walkTree and storedName get the
  // empty string itself, so "./" does not enter a FULL name.
  const std::string shown = folder.empty() ? std::string(".") : folder;
  const platform::PathInfo there = platform::inspectPath(shown);
  if (there.kind == platform::PathKind::Missing)
    return fail(a, ORVEX_NOT_FOUND, quoted(shown) + ": " + systemText(errno));
  if (there.kind != platform::PathKind::Directory) return fail(a, ORVEX_INVALID_ARGUMENT, quoted(shown) + ": not a folder");

  // The archive itself, and the file that a CREATE handle will replace.
  platform::PathInfo replaced;
  // Left at its default when nothing is being replaced; the comparison in the loop is guarded by
  // the same flag and does not look at it then.
  if (a->file.Replacing) replaced = platform::inspectPath(a->path);

  // The walk is complete before the first add, so files that appear in the folder later are not
  // picked up.
  const std::vector<ar::TreeItem> items = ar::walkTree(folder, t.recursive, pattern);
  std::vector<ar::TreeFile> files;
  std::vector<std::size_t> itemOf;
  std::vector<std::string> names;
  std::vector<std::uint64_t> sizes;
  // Notes come in the walk's order with the files: each note waits for the file before it.
  struct Pending {
    std::size_t item;
    orvex_tree_note kind;
    orvex_result result;
    std::string message;
    std::string name;
  };
  std::vector<Pending> notes;
  // With a file, a noted item and another file in the walk, itemOf becomes {0, 2} and notesBefore
  // {0, 1}: the single note is told just before the second file.
  std::vector<std::size_t> notesBefore;  // per file: the notes that come before its events
  for (std::size_t i = 0; i < items.size(); ++i) {
    const ar::TreeItem& item = items[i];
    if (item.kind == platform::WalkItemKind::Unlistable) {
      notes.push_back({i, ORVEX_TREE_NOTE_UNLISTABLE, ORVEX_IO, "a folder that cannot be read: " + systemText(item.error), {}});
      continue;
    }
    if (item.kind == platform::WalkItemKind::NotEntered) {
      const auto target = platform::linkTarget(item.path);
      notes.push_back({i, ORVEX_TREE_NOTE_NOT_FOLLOWED, ORVEX_OK,
                       target ? "a link to a folder that this walk stores under another path ('" + *target + "')"
                              : "a folder that this walk stores under another path",
                       {}});
      continue;
    }
    std::string name = storedName(t, folder, item);
    const std::u16string wide = platform::fromNativeName(name);
    const platform::PathInfo info = platform::inspectPath(item.path);
    // Tested ahead of sourceRefusal, so an archive lying in the walked folder is told as the
    // archive itself even when it is empty or too large, and is not packed into itself.
    if (a->file.ArchiveFile->ownPath(item.path) || (a->file.Replacing && info.sameFile(replaced))) {
      notes.push_back({i, ORVEX_TREE_NOTE_ARCHIVE, ORVEX_IN_USE, "it is the archive itself", {}});
      continue;
    }
    if (auto [code, why] = sourceRefusal(item.path, &wide, true); code != ORVEX_OK) {
      notes.push_back({i, ORVEX_TREE_NOTE_CANNOT_HOLD, code, std::move(why), std::move(name)});
      continue;
    }
    // These five vectors grow together, one element per accepted file, and the continues above
    // skip all of them. A push left out here would shift every later event to another file's data.
    files.push_back({item.path, wide});
    itemOf.push_back(i);
    names.push_back(std::move(name));
    sizes.push_back(info.size);
    notesBefore.push_back(notes.size());
  }

  EventSink events(a, items, itemOf, files, names, sizes, callback, user, counts, t.replace);
  // Done before the first add and for UPDATE as well, since settingsOf sets `replace` whenever
  // `update` is set.
  if (t.replace) learnLiveNames(a);
  std::size_t told = 0;
  // The notes up to `upTo`; false when the callback stopped.
  auto tellNotes = [&](std::size_t upTo) {
    // `told` is kept between calls, so each note is told at most once and a call whose `upTo` has
    // been reached already does nothing.
    for (; told < upTo; ++told) {
      const Pending& n = notes[told];
      if (!events.note(items[n.item], n.kind, n.result, n.message, n.name.empty() ? nullptr : &n.name)) return false;
    }
    return true;
  };
  // UPDATE: a file whose name's newest live entry has its size and CRC-32 is told as a note in
  // place of its BEFORE event and not added. 1 for such a file, -1 when the callback stopped.
  auto unchanged = [&](std::size_t index) {
    if (!t.update || !files[index].name) return 0;
    const std::string& path = files[index].source;
    // The checksum is passed as a lambda, so the file is read for it only if holdsSame asks for
    // it.
    if (!holdsSame(a, *files[index].name, sizes[index], [&] { return fileCrc(path); })) return 0;
    return events.note(items[itemOf[index]], ORVEX_TREE_NOTE_UNCHANGED, ORVEX_UNCHANGED,
                       "the archive holds it unchanged", &names[index])
               ? 1
               : -1;
  };
  // The notes in front of each file are told with its BEFORE event.
  class Ordered final : public ar::TreeSink {
   public:
    Ordered(EventSink& events, const std::vector<std::size_t>& notesBefore, decltype(tellNotes)& tellNotes,
            decltype(unchanged)& unchanged)
        : events_(events), notesBefore_(notesBefore), tellNotes_(tellNotes), unchanged_(unchanged) {}
    Answer before(std::size_t index) override {
      if (!tellNotes_(notesBefore_[index])) return Answer::Stop;
      // An unchanged file is answered with Skip but gets no BEFORE event, and it raises `noted`,
      // not `skipped`.
      if (const int same = unchanged_(index); same != 0) return same > 0 ? Answer::Skip : Answer::Stop;
      return events_.before(index);
    }
    bool after(std::size_t index, const Result<ar::PayloadForm>& result, int readError) override {
      return events_.after(index, result, readError);
    }

   private:
    EventSink& events_;
    const std::vector<std::size_t>& notesBefore_;
    decltype(tellNotes)& tellNotes_;
    decltype(unchanged)& unchanged_;
  } ordered(events, notesBefore, tellNotes, unchanged);

  // Holds the flag for the rest of the function and clears it on every way out, exceptions
  // included. While it is set, a callback that starts another tree add on this handle is refused
  // by orvex_archive_add_tree.
  struct Running {
    ar::ArchiveState& s;
    explicit Running(ar::ArchiveState& state) noexcept : s(state) { s.BatchRunning = true; }
    ~Running() { s.BatchRunning = false; }
  } running(a->file);
  // After the last file, the notes behind it are still waiting and are told here. If the batch was
  // stopped, the short circuit leaves them untold.
  if (!ar::addTreeFiles(a->file, files, t.key, t.threads, ar::Deciding::Ahead, ordered) || !tellNotes(notes.size()))
    return fail(a, ORVEX_STOPPED, quoted(shown) + ": stopped by the callback");
  return succeed(a);
}

}  // namespace

extern "C" {

ORVEX_ARCHIVE_API void orvex_tree_options_init(orvex_tree_options* options) {
  if (!options) return;
  *options = orvex_tree_options{};
  options->size = sizeof(orvex_tree_options);
  options->names = ORVEX_TREE_NAMES_RELATIVE;
  options->threads = 1;
}

ORVEX_ARCHIVE_API orvex_result orvex_archive_add_tree(orvex_archive* a, const char* folder, const char* pattern,
                                                      const orvex_tree_options* options, orvex_tree_callback callback,
                                                      void* user, orvex_tree_counts* counts) {
  orvex_tree_counts own{};
  orvex_tree_counts& c = counts ? *counts : own;
  // Zeroed before any check, so a caller reads zeros, not old values, after a call refused at
  // once.
  c = orvex_tree_counts{};
  if (!a) return fail(nullptr, ORVEX_INVALID_ARGUMENT, "no handle");
  if (ar::batchRunning(a->file)) return fail(a, ORVEX_INVALID_ARGUMENT, "a tree add runs on this handle");
  return guardedCall(a, [&] { return addTree(a, folder, pattern, options, callback, user, c); });
}

ORVEX_ARCHIVE_API orvex_result orvex_archive_last_added(orvex_archive* a, orvex_entry* entry) {
  if (!a) return fail(nullptr, ORVEX_INVALID_ARGUMENT, "no handle");
  if (!entry) return fail(a, ORVEX_INVALID_ARGUMENT, "no entry to fill");
  return guardedCall(a, [&] {
    // A negative lastAdded stands for no add so far.
    if (a->memory || a->lastAdded < 0 || !a->file.isOpen()) return fail(a, ORVEX_INVALID_ARGUMENT, "nothing added");
    ar::FileSource source(*a->file.ArchiveFile);
    const auto header = records::readHeader(source, a->lastAdded);
    if (!header) return fail(a, ORVEX_IO, quoted(a->path) + ": the record added at " + atOffset(a->lastAdded) + " cannot be read back");
    // The name is kept in the handle, so it outlives this call until a.name is next assigned. A
    // NameLength of 0 gives an empty name without a read.
    a->name = header->NameLength ? platform::utf8Name(records::readNameAsLine(source, a->lastAdded, *header)) : std::string();
    fillEntry(*header, a->lastAdded, a->name, *entry);
    return succeed(a);
  });
}

ORVEX_ARCHIVE_API orvex_result orvex_archive_open_fd(int fd, const char* path, unsigned flags, orvex_archive** out) {
  return guardedCall(nullptr, [&] {
    if (!out) return fail(nullptr, ORVEX_INVALID_ARGUMENT, "no place for the handle");
    *out = nullptr;
    // The path serves as a label only: the file itself is reached through `fd`. Without one,
    // descriptor 7 is called "descriptor 7" in messages.
    const std::string shown = path && *path ? std::string(path) : "descriptor " + std::to_string(fd);
    // CREATE is required, and SFX and PLAIN exclude each other; neither of the two is needed.
    if ((flags & ~(ORVEX_ARCHIVE_CREATE | ORVEX_ARCHIVE_SFX | ORVEX_ARCHIVE_PLAIN)) != 0 || !(flags & ORVEX_ARCHIVE_CREATE) ||
        ((flags & ORVEX_ARCHIVE_SFX) && (flags & ORVEX_ARCHIVE_PLAIN)))
      return fail(nullptr, ORVEX_INVALID_ARGUMENT, quoted(shown) + ": a descriptor is opened with ORVEX_ARCHIVE_CREATE");
    auto* a = new (std::nothrow) orvex_archive;
    if (!a) return fail(nullptr, ORVEX_NO_MEMORY, "no memory for a handle");
    a->path = shown;
    a->writable = a->descriptor = true;
    const ar::Opened opened = ar::createInFile(a->file, fd, shown, (flags & ORVEX_ARCHIVE_SFX) != 0);
    if (opened) {
      *out = a;
      return ORVEX_OK;
    }
    // The handle is given out only on success, so it is freed here and `out` stays null. The
    // messages below use `shown`, which does not depend on the deleted handle.
    delete a;
    const std::string where = quoted(shown);
    // These two failures are told apart before the errno switch, which would otherwise report them
    // by their error number alone.
    if (opened.failure == ar::OpenFailure::WriteFailed)
      return fail(nullptr, ORVEX_IO, where + ": cannot write the SFX marker: " + systemText(opened.error));
    if (opened.failure == ar::OpenFailure::MarkerInProgram)
      return fail(nullptr, ORVEX_INVALID_ARGUMENT,
                  where + ": the program holds the SFX marker at " + atOffset(opened.offset) +
                      ", which would hide the archive behind it");
    switch (opened.error) {
      case EBADF: return fail(nullptr, ORVEX_INVALID_ARGUMENT, where + ": not an open descriptor");
      case EINVAL: return fail(nullptr, ORVEX_NOT_AN_ARCHIVE, where + ": not a regular file");
      case EACCES: return fail(nullptr, ORVEX_READ_ONLY, where + ": not open for reading and writing");
      case EPERM: return fail(nullptr, ORVEX_READ_ONLY, where + ": is read-only (it has no write permission bit)");
      case EBUSY: return fail(nullptr, ORVEX_IN_USE, where + ": in use: another program holds its lock");
      case EEXIST: return fail(nullptr, ORVEX_EXISTS, where + ": not empty");
      case ENOMEM: return fail(nullptr, ORVEX_NO_MEMORY, where + ": " + systemText(opened.error));
      default: return fail(nullptr, ORVEX_IO, where + ": " + systemText(opened.error));
    }
  });
}

}  // extern "C"
