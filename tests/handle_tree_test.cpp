// tests/handle_tree_test.cpp: orvex_archive_add_tree as a host sees it: the events in order
// (BEFORE, AFTER with the entry written, NOTE with its cause) on one thread and on several, the
// same archive for any number of threads, the callback's skip and stop at every kind of event,
// failed adds with their named causes, the archive itself inside the tree, the stored-name
// rules; and archives written into a caller's descriptor with orvex_archive_open_fd.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "orvex/orvex_archive.h"
#include "scratch_folder.h"
#include "test_support.h"

using namespace orvex::test;

namespace {

// One event as the callback saw it.
struct Seen {
  orvex_tree_event_kind kind;
  orvex_tree_note note;
  std::string relative, stored;
  std::uint64_t size;
  orvex_result result;
  std::string message;
  bool hasEntry;
  std::uint64_t entrySize;
  std::string entryName;
  std::uint64_t totalFiles;
};

// What the callback answers, and what it saw.
struct Recorder {
  std::vector<Seen> events;
  // Answer `answer` at the `nth` event (counted from 0) of kind `at`.
  orvex_tree_event_kind at = ORVEX_TREE_BEFORE;
  int nth = -1;
  orvex_tree_answer answer = ORVEX_TREE_GO_ON;
  std::string skipName;          // answer SKIP at the BEFORE of this relative path
  std::string removeAtBefore;    // remove this file at its BEFORE: its add then fails
  int counted = 0;

  std::vector<std::string> of(orvex_tree_event_kind kind) const {
    std::vector<std::string> out;
    for (const Seen& s : events)
      if (s.kind == kind) out.push_back(s.relative);
    return out;
  }
  const Seen* find(orvex_tree_event_kind kind, const std::string& relative) const {
    for (const Seen& s : events)
      if (s.kind == kind && s.relative == relative) return &s;
    return nullptr;
  }
};

orvex_tree_answer record(const orvex_tree_event* e, void* user) {
  auto& r = *static_cast<Recorder*>(user);
  Seen s{e->kind, e->note, e->relative, e->stored_name ? e->stored_name : "", e->size, e->result,
         e->message ? e->message : "", e->entry != nullptr, 0, "", e->total_files};
  if (e->entry) {
    s.entrySize = e->entry->original_size;
    s.entryName.assign(e->entry->name, e->entry->name_length);
  }
  r.events.push_back(s);
  if (e->kind == ORVEX_TREE_BEFORE && s.relative == r.removeAtBefore) ::unlink(e->path);
  if (e->kind == ORVEX_TREE_BEFORE && s.relative == r.skipName) return ORVEX_TREE_SKIP;
  if (e->kind == r.at && r.counted++ == r.nth) return r.answer;
  return ORVEX_TREE_GO_ON;
}

std::vector<std::string> entryNames(const std::string& archive) {
  orvex_archive* a = nullptr;
  std::vector<std::string> names;
  if (orvex_archive_open(archive.c_str(), ORVEX_ARCHIVE_READ, &a) != ORVEX_OK) return names;
  orvex_entry e{};
  while (orvex_archive_next(a, &e) == ORVEX_OK) names.emplace_back(e.name, e.name_length);
  orvex_archive_close(a);
  return names;
}

// A program with the SFX marker at a multiple of 8 inside it, as a self-extracting file has.
Bytes programWithMarker() {
  Bytes program = bytesOf("#!/bin/sh\nexit 0\n");
  program.resize(24, 0);
  const Bytes marker = bytesOf("LZMASFX!");
  program.insert(program.end(), marker.begin(), marker.end());
  return program;
}

class HandleTree : public ScratchFolder {
 protected:
  // A tree with files of every kind the walk meets.
  void makeTree() {
    makeFolder("tree/sub/deeper");
    writeFile(path("tree/a.txt"), sampleText(3000, 1));
    writeFile(path("tree/b.bin"), randomBytes(5000, 2));
    writeFile(path("tree/sub/c.txt"), sampleText(700, 3));
    writeFile(path("tree/sub/deeper/d.txt"), sampleText(9000, 4));
    writeFile(path("tree/sub/e.txt"), sampleText(100, 5));
    writeFile(path("tree/empty.txt"), {});
    ASSERT_EQ(::mkfifo(path("tree/pipe").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("nowhere", path("tree/dangling").c_str()), 0);
    ASSERT_EQ(::symlink(".", path("tree/loop").c_str()), 0);
    writeFile(path("tree/line\nfeed.txt"), bytesOf("lf"));
  }

  // Adds the tree into a new archive `name` with `threads`; the call's result.
  orvex_result addTree(const std::string& name, Recorder& r, int threads, orvex_tree_counts* counts = nullptr,
                       unsigned flags = ORVEX_TREE_RECURSIVE, orvex_tree_names names = ORVEX_TREE_NAMES_RELATIVE,
                       const char* prefix = nullptr, const char* folder = nullptr) {
    orvex_archive* a = nullptr;
    EXPECT_EQ(orvex_archive_open(path(name).c_str(), ORVEX_ARCHIVE_CREATE, &a), ORVEX_OK);
    orvex_tree_options o;
    orvex_tree_options_init(&o);
    o.flags = flags;
    o.threads = threads;
    o.names = names;
    o.name_prefix = prefix;
    const std::string tree = folder ? folder : path("tree");
    const orvex_result result = orvex_archive_add_tree(a, tree.c_str(), nullptr, &o, record, &r, counts);
    EXPECT_EQ(orvex_archive_close(a), ORVEX_OK);
    return result;
  }
};

const int kThreads[] = {1, 2, 8};

class HandleTreeThreads : public HandleTree, public ::testing::WithParamInterface<int> {};

// Every file goes in once, its BEFORE before its AFTER, the AFTERs in the walk's order with the
// entries as written; what no entry holds is a note with its cause, never read; and the archive
// is byte for byte the one a single thread makes.
TEST_P(HandleTreeThreads, EventsNotesAndTheSameArchive) {
  makeTree();
  Recorder one, many;
  ASSERT_EQ(addTree("one.orvx", one, 1), ORVEX_OK);
  orvex_tree_counts counts{};
  ASSERT_EQ(addTree("many.orvx", many, GetParam(), &counts), ORVEX_OK);
  EXPECT_EQ(readFile(path("one.orvx")), readFile(path("many.orvx")));

  const std::vector<std::string> after = many.of(ORVEX_TREE_AFTER);
  EXPECT_EQ(after, one.of(ORVEX_TREE_AFTER));
  EXPECT_EQ(after, entryNames(path("many.orvx")));
  std::vector<std::string> sorted = after;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{"a.txt", "b.bin", "sub/c.txt", "sub/deeper/d.txt", "sub/e.txt"}));
  EXPECT_EQ(counts.added, 5u);
  EXPECT_EQ(counts.failed, 0u);
  EXPECT_EQ(counts.noted, 5u);
  for (const std::string& name : after) {
    const Seen* before = many.find(ORVEX_TREE_BEFORE, name);
    const Seen* done = many.find(ORVEX_TREE_AFTER, name);
    ASSERT_TRUE(before && done) << name;
    EXPECT_LT(before, done) << name;
    EXPECT_EQ(before->size, std::filesystem::file_size(path("tree/" + name))) << name;
    EXPECT_EQ(done->result, ORVEX_OK);
    ASSERT_TRUE(done->hasEntry) << name;
    EXPECT_EQ(done->entrySize, before->size);
    EXPECT_EQ(done->entryName, name);
    EXPECT_EQ(done->totalFiles, 10u) << "the five files and the five things noted";
  }
  struct Note {
    const char* relative;
    orvex_tree_note note;
    orvex_result result;
    const char* message;
  };
  const Note kNotes[] = {
      {"empty.txt", ORVEX_TREE_NOTE_CANNOT_HOLD, ORVEX_IO, "is empty (an entry holds at least one byte)"},
      {"pipe", ORVEX_TREE_NOTE_CANNOT_HOLD, ORVEX_IO, "is not a regular file (a FIFO)"},
      {"dangling", ORVEX_TREE_NOTE_CANNOT_HOLD, ORVEX_NOT_FOUND, "is a symbolic link to nothing ('nowhere')"},
      {"line\nfeed.txt", ORVEX_TREE_NOTE_CANNOT_HOLD, ORVEX_NAME_REFUSED,
       "its name holds a line feed, which an entry name cannot hold"},
      {"loop", ORVEX_TREE_NOTE_NOT_FOLLOWED, ORVEX_OK, "a link to a folder that this walk stores under another path ('.')"},
  };
  for (const Note& n : kNotes) {
    const Seen* s = many.find(ORVEX_TREE_NOTE, n.relative);
    ASSERT_TRUE(s) << n.relative;
    EXPECT_EQ(s->note, n.note) << n.relative;
    EXPECT_EQ(s->result, n.result) << n.relative;
    EXPECT_EQ(s->message, n.message) << n.relative;
    EXPECT_FALSE(many.find(ORVEX_TREE_BEFORE, n.relative)) << n.relative << " was offered";
  }
}

INSTANTIATE_TEST_SUITE_P(Threads, HandleTreeThreads, ::testing::ValuesIn(kThreads));

// The callback's answers, at each kind of event, on one thread and on several: what the archive
// then holds and what the call returns. A stop writes nothing more, also of files read ahead.
struct AnswerCase {
  const char* what;
  orvex_tree_event_kind at;
  int nth;
  orvex_tree_answer answer;
  int threads;
  orvex_result result;
  int entries;  // -1: as the system's listing order makes it
};
const AnswerCase kAnswers[] = {
    {"stop at the first BEFORE", ORVEX_TREE_BEFORE, 0, ORVEX_TREE_STOP, 1, ORVEX_STOPPED, 0},
    {"stop at the first BEFORE, threads", ORVEX_TREE_BEFORE, 0, ORVEX_TREE_STOP, 4, ORVEX_STOPPED, 0},
    {"stop at the third BEFORE", ORVEX_TREE_BEFORE, 2, ORVEX_TREE_STOP, 1, ORVEX_STOPPED, 2},
    {"stop at the first AFTER", ORVEX_TREE_AFTER, 0, ORVEX_TREE_STOP, 1, ORVEX_STOPPED, 1},
    {"stop at the first AFTER, threads", ORVEX_TREE_AFTER, 0, ORVEX_TREE_STOP, 4, ORVEX_STOPPED, 1},
    {"stop at the first NOTE", ORVEX_TREE_NOTE, 0, ORVEX_TREE_STOP, 1, ORVEX_STOPPED, -1},
    {"skip the first BEFORE", ORVEX_TREE_BEFORE, 0, ORVEX_TREE_SKIP, 1, ORVEX_OK, 4},
    {"skip the first BEFORE, threads", ORVEX_TREE_BEFORE, 0, ORVEX_TREE_SKIP, 4, ORVEX_OK, 4},
    {"skip at an AFTER goes on", ORVEX_TREE_AFTER, 0, ORVEX_TREE_SKIP, 1, ORVEX_OK, 5},
};

class HandleTreeAnswers : public HandleTree, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(HandleTreeAnswers, HoldWhatTheCallbackLetIn) {
  const AnswerCase& c = GetParam();
  makeTree();
  Recorder r;
  r.at = c.at;
  r.nth = c.nth;
  r.answer = c.answer;
  orvex_tree_counts counts{};
  EXPECT_EQ(addTree("a.orvx", r, c.threads, &counts), c.result) << c.what;
  const std::vector<std::string> names = entryNames(path("a.orvx"));
  if (c.entries >= 0) {
    EXPECT_EQ(names.size(), std::size_t(c.entries)) << c.what;
  }
  EXPECT_EQ(names, r.of(ORVEX_TREE_AFTER)) << c.what << ": every file added had its AFTER, no other";
  EXPECT_EQ(counts.added, names.size()) << c.what;
  if (c.answer == ORVEX_TREE_STOP) {
    ASSERT_FALSE(r.events.empty());
    EXPECT_EQ(r.events.back().kind, c.at) << c.what << ": an event came after the stop";
  }
  if (c.answer == ORVEX_TREE_SKIP && c.at == ORVEX_TREE_BEFORE) {
    EXPECT_EQ(counts.skipped, 1u);
    const std::string skipped = r.of(ORVEX_TREE_BEFORE).front();
    EXPECT_EQ(std::count(names.begin(), names.end(), skipped), 0) << skipped;
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, HandleTreeAnswers, ::testing::ValuesIn(kAnswers));

// A file that goes between the walk and its read, and one that another handle holds locked,
// fail with their named causes; the other files still go in.
TEST_F(HandleTree, FailedAddsTellTheirCause) {
  makeFolder("tree");
  writeFile(path("tree/gone.txt"), bytesOf("soon gone"));
  writeFile(path("tree/kept.txt"), bytesOf("kept"));
  orvex_archive* held = nullptr;
  ASSERT_EQ(orvex_archive_open(path("tree/held.orvx").c_str(), ORVEX_ARCHIVE_CREATE, &held), ORVEX_OK);
  ASSERT_EQ(orvex_archive_add_buffer(held, "x", 1, "x", nullptr), ORVEX_OK);
  ASSERT_EQ(orvex_archive_close(held), ORVEX_OK);
  ASSERT_EQ(orvex_archive_open(path("tree/held.orvx").c_str(), ORVEX_ARCHIVE_UPDATE, &held), ORVEX_OK);

  Recorder r;
  r.removeAtBefore = "gone.txt";
  orvex_tree_counts counts{};
  EXPECT_EQ(addTree("a.orvx", r, 1, &counts, 0), ORVEX_OK);
  orvex_archive_close(held);
  const Seen* gone = r.find(ORVEX_TREE_AFTER, "gone.txt");
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->result, ORVEX_NOT_FOUND);
  EXPECT_EQ(gone->message, "gone: No such file or directory");
  const Seen* locked = r.find(ORVEX_TREE_AFTER, "held.orvx");
  ASSERT_TRUE(locked);
  EXPECT_EQ(locked->result, ORVEX_IN_USE);
  EXPECT_EQ(locked->message, "cannot read it: another program holds it locked");
  EXPECT_FALSE(locked->hasEntry);
  EXPECT_EQ(entryNames(path("a.orvx")), std::vector<std::string>{"kept.txt"});
  EXPECT_EQ(counts.failed, 2u);
  EXPECT_EQ(counts.added, 1u);
}

// The archive being written, inside the tree it is made of, is a note and never an entry:
// opened for update, and made with CREATE, where the file it replaces is in the tree too.
TEST_F(HandleTree, TheArchiveInsideTheTreeIsNeverAdded) {
  makeFolder("tree");
  writeFile(path("tree/a.txt"), bytesOf("a"));
  for (const unsigned flags : {ORVEX_ARCHIVE_UPDATE, ORVEX_ARCHIVE_CREATE}) {
    orvex_archive* a = nullptr;
    ASSERT_EQ(orvex_archive_open(path("tree/self.orvx").c_str(), ORVEX_ARCHIVE_CREATE, &a), ORVEX_OK);
    ASSERT_EQ(orvex_archive_add_buffer(a, "old", 3, "old", nullptr), ORVEX_OK);
    ASSERT_EQ(orvex_archive_close(a), ORVEX_OK);
    ASSERT_EQ(orvex_archive_open(path("tree/self.orvx").c_str(), flags, &a), ORVEX_OK);
    Recorder r;
    orvex_tree_counts counts{};
    EXPECT_EQ(orvex_archive_add_tree(a, path("tree").c_str(), "*.*", nullptr, record, &r, &counts), ORVEX_OK);
    ASSERT_EQ(orvex_archive_close(a), ORVEX_OK);
    const Seen* self = r.find(ORVEX_TREE_NOTE, "self.orvx");
    ASSERT_TRUE(self) << flags;
    EXPECT_EQ(self->note, ORVEX_TREE_NOTE_ARCHIVE);
    EXPECT_EQ(self->result, ORVEX_IN_USE);
    EXPECT_EQ(r.of(ORVEX_TREE_BEFORE), std::vector<std::string>{"a.txt"}) << flags;
    const std::vector<std::string> want =
        flags == ORVEX_ARCHIVE_UPDATE ? std::vector<std::string>{"old", "a.txt"} : std::vector<std::string>{"a.txt"};
    EXPECT_EQ(entryNames(path("tree/self.orvx")), want) << flags;
  }
}

// The stored-name rules, with and without a prefix and the folders below.
struct NameCase {
  orvex_tree_names names;
  const char* prefix;
  unsigned flags;
  std::vector<std::string> stored;  // sorted
};

class HandleTreeNames : public HandleTree, public ::testing::WithParamInterface<NameCase> {};

TEST_P(HandleTreeNames, StoreWhatTheRuleSays) {
  const NameCase& c = GetParam();
  makeFolder("tree/sub");
  writeFile(path("tree/a.txt"), bytesOf("a"));
  writeFile(path("tree/sub/b.txt"), bytesOf("b"));
  // The folder is given relative to the working folder, as a command line gives it.
  std::filesystem::current_path(dir_);
  Recorder r;
  ASSERT_EQ(addTree("n.orvx", r, 1, nullptr, c.flags, c.names, c.prefix, "tree/"), ORVEX_OK);
  std::vector<std::string> names = entryNames(path("n.orvx"));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, c.stored);
}

const NameCase kNames[] = {
    {ORVEX_TREE_NAMES_RELATIVE, nullptr, ORVEX_TREE_RECURSIVE, {"a.txt", "sub/b.txt"}},
    {ORVEX_TREE_NAMES_RELATIVE, nullptr, 0, {"a.txt"}},
    {ORVEX_TREE_NAMES_RELATIVE, "backup/", ORVEX_TREE_RECURSIVE, {"backup/a.txt", "backup/sub/b.txt"}},
    {ORVEX_TREE_NAMES_FULL, nullptr, ORVEX_TREE_RECURSIVE, {"tree/a.txt", "tree/sub/b.txt"}},
    {ORVEX_TREE_NAMES_BARE, nullptr, ORVEX_TREE_RECURSIVE, {"a.txt", "b.txt"}},
    {ORVEX_TREE_NAMES_BARE, "x-", ORVEX_TREE_RECURSIVE, {"x-a.txt", "x-b.txt"}},
};
INSTANTIATE_TEST_SUITE_P(Names, HandleTreeNames, ::testing::ValuesIn(kNames));

// The call's own refusals: no folder, and options a host got wrong.
TEST_F(HandleTree, RefusesWhatItCannotWalk) {
  orvex_archive* a = nullptr;
  ASSERT_EQ(orvex_archive_open(path("a.orvx").c_str(), ORVEX_ARCHIVE_CREATE, &a), ORVEX_OK);
  orvex_tree_counts counts{};
  EXPECT_EQ(orvex_archive_add_tree(a, path("missing").c_str(), nullptr, nullptr, nullptr, nullptr, &counts),
            ORVEX_NOT_FOUND);
  EXPECT_NE(std::string(orvex_archive_last_error(a)).find("missing': No such file"), std::string::npos)
      << orvex_archive_last_error(a);
  orvex_tree_options o;
  orvex_tree_options_init(&o);
  o.size = 4;
  EXPECT_EQ(orvex_archive_add_tree(a, dir_.c_str(), nullptr, &o, nullptr, nullptr, nullptr), ORVEX_INVALID_ARGUMENT);
  orvex_tree_options_init(&o);
  o.flags = 0x80;
  EXPECT_EQ(orvex_archive_add_tree(a, dir_.c_str(), nullptr, &o, nullptr, nullptr, nullptr), ORVEX_INVALID_ARGUMENT);
  EXPECT_EQ(orvex_archive_close(a), ORVEX_OK);
}

// A new archive in a caller's descriptor: plain in an empty file, self-extracting behind a
// program; the descriptor stays the caller's, and the records read back by path.
TEST_F(HandleTree, ArchivesInACallersDescriptor) {
  struct FdCase {
    const char* what;
    Bytes before;  // what the file holds
    unsigned flags;
    int openFlags;
    orvex_result result;
    mode_t mode = 0644;
  };
  const FdCase kCases[] = {
      {"plain, empty", {}, ORVEX_ARCHIVE_CREATE, O_RDWR, ORVEX_OK},
      {"SFX behind a program", bytesOf("#!/bin/sh\nexit 0\n"), ORVEX_ARCHIVE_CREATE | ORVEX_ARCHIVE_SFX, O_RDWR, ORVEX_OK},
      {"plain, not empty", bytesOf("data"), ORVEX_ARCHIVE_CREATE, O_RDWR, ORVEX_EXISTS},
      {"read only", {}, ORVEX_ARCHIVE_CREATE, O_RDONLY, ORVEX_READ_ONLY},
      {"without CREATE", {}, ORVEX_ARCHIVE_UPDATE, O_RDWR, ORVEX_INVALID_ARGUMENT},
      // A marker inside the program would be found before the one behind it: the archive hidden.
      {"a program that holds the marker", programWithMarker(),
       ORVEX_ARCHIVE_CREATE | ORVEX_ARCHIVE_SFX, O_RDWR, ORVEX_INVALID_ARGUMENT},
      // Opened for writing (root may), yet marked read-only: refused as an update refuses it.
      {"no write permission bit", {}, ORVEX_ARCHIVE_CREATE, O_RDWR, ORVEX_READ_ONLY, 0444},
  };
  for (const FdCase& c : kCases) {
    writeFile(path("f"), c.before);
    ::chmod(path("f").c_str(), c.mode);
    const int fd = ::open(path("f").c_str(), c.openFlags | O_CLOEXEC);
    if (fd < 0 && errno == EACCES) continue;  // not root: the system refused it already
    ASSERT_GE(fd, 0);
    orvex_archive* a = nullptr;
    EXPECT_EQ(orvex_archive_open_fd(fd, "f", c.flags, &a), c.result) << c.what << ": " << orvex_archive_last_error(nullptr);
    if (c.result == ORVEX_OK) {
      ASSERT_EQ(orvex_archive_add_buffer(a, "hello", 5, "h.txt", nullptr), ORVEX_OK);
      orvex_entry e{};
      ASSERT_EQ(orvex_archive_last_added(a, &e), ORVEX_OK);
      EXPECT_EQ(std::string(e.name), "h.txt");
      EXPECT_EQ(e.original_size, 5u);
      EXPECT_EQ(orvex_archive_delete_current(a), ORVEX_INVALID_ARGUMENT) << "no current entry";
      EXPECT_EQ(orvex_archive_close(a), ORVEX_OK);
      EXPECT_EQ(::fcntl(fd, F_GETFD), FD_CLOEXEC) << c.what << ": the caller's descriptor is still open";
      EXPECT_EQ(entryNames(path("f")), std::vector<std::string>{"h.txt"}) << c.what;
      const Bytes after = readFile(path("f"));
      EXPECT_TRUE(std::equal(c.before.begin(), c.before.end(), after.begin())) << c.what << ": the program stays";
    } else {
      EXPECT_EQ(a, nullptr);
      EXPECT_EQ(readFile(path("f")), c.before) << c.what;
    }
    ::close(fd);
  }
}

// Replacing on add, through each way in: a file, a block, and a tree. The archive holds a.txt
// twice ("one", then "two") around b.txt; the add brings a.txt anew. What stays after close is
// what each rule promises, in a plain archive and a self-extracting one.
struct ReplaceCase {
  const char* what;
  bool sfx;
  unsigned flags;  // ORVEX_ADD_*; the tree add gets the ORVEX_TREE_* of the same rule
  const char* data;
  orvex_result result;
  std::vector<std::string> after;  // "name=data" in the chain's order
  std::uint64_t replaced, kept;
};

std::vector<std::string> entriesWithData(const std::string& archive) {
  orvex_archive* a = nullptr;
  std::vector<std::string> out;
  if (orvex_archive_open(archive.c_str(), ORVEX_ARCHIVE_READ, &a) != ORVEX_OK) return out;
  orvex_entry e{};
  while (orvex_archive_next(a, &e) == ORVEX_OK) {
    void* data = nullptr;
    std::size_t size = 0;
    std::string line(e.name, e.name_length);
    if (orvex_archive_read_entry_alloc(a, &data, &size, nullptr, 0) == ORVEX_OK)
      line += "=" + std::string(static_cast<const char*>(data), size);
    orvex_free(data);
    out.push_back(line);
  }
  orvex_archive_close(a);
  return out;
}

struct TreeReport {
  std::uint64_t replaced = 0, kept = 0;
  int unchangedNotes = 0, befores = 0;
};

orvex_tree_answer reportOf(const orvex_tree_event* e, void* user) {
  auto& r = *static_cast<TreeReport*>(user);
  if (e->kind == ORVEX_TREE_AFTER) r.replaced += e->replaced, r.kept += e->kept;
  if (e->kind == ORVEX_TREE_BEFORE) ++r.befores;
  if (e->kind == ORVEX_TREE_NOTE && e->note == ORVEX_TREE_NOTE_UNCHANGED) {
    EXPECT_EQ(e->result, ORVEX_UNCHANGED);
    EXPECT_STREQ(e->stored_name, "a.txt");
    ++r.unchangedNotes;
  }
  return ORVEX_TREE_GO_ON;
}

TEST_F(HandleTree, ReplacingOnAddKeepsOneLiveEntryPerName) {
  const ReplaceCase kCases[] = {
      {"keep duplicates", false, 0, "three", ORVEX_OK, {"a.txt=one", "b.txt=bee", "a.txt=two", "a.txt=three"}, 0, 0},
      {"replace", false, ORVEX_ADD_REPLACE, "three", ORVEX_OK, {"b.txt=bee", "a.txt=three"}, 2, 0},
      {"update, the newest entry's bytes", false, ORVEX_ADD_UPDATE, "two", ORVEX_UNCHANGED,
       {"a.txt=one", "b.txt=bee", "a.txt=two"}, 0, 0},
      // Only the entry that a reader keeps counts, and the CRC-32 with the size.
      {"update, an older entry's bytes", false, ORVEX_ADD_UPDATE, "one", ORVEX_OK, {"b.txt=bee", "a.txt=one"}, 2, 0},
      {"update, the same size, other bytes", false, ORVEX_ADD_UPDATE, "six", ORVEX_OK, {"b.txt=bee", "a.txt=six"}, 2, 0},
      {"update, another size", false, ORVEX_ADD_UPDATE, "twelve", ORVEX_OK, {"b.txt=bee", "a.txt=twelve"}, 2, 0},
      // A self-extracting archive's records are never deleted: the older ones stay, counted.
      {"replace in an SFX", true, ORVEX_ADD_REPLACE, "three", ORVEX_OK,
       {"a.txt=one", "b.txt=bee", "a.txt=two", "a.txt=three"}, 0, 2},
      {"update in an SFX, unchanged", true, ORVEX_ADD_UPDATE, "two", ORVEX_UNCHANGED,
       {"a.txt=one", "b.txt=bee", "a.txt=two"}, 0, 0},
  };
  enum Way { File, Block, Tree };
  for (const ReplaceCase& c : kCases) {
    for (const Way way : {File, Block, Tree}) {
      const std::string what = std::string(c.what) + (way == File ? ", a file" : way == Block ? ", a block" : ", a tree");
      const std::string archive = path("r.orvx");
      ::unlink(archive.c_str());
      orvex_archive* a = nullptr;
      if (c.sfx) {
        writeFile(archive, bytesOf("#!/bin/sh\nexit 0\n"));
        const int fd = ::open(archive.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_EQ(orvex_archive_open_fd(fd, "r.orvx", ORVEX_ARCHIVE_CREATE | ORVEX_ARCHIVE_SFX, &a), ORVEX_OK);
        ::close(fd);
      } else {
        ASSERT_EQ(orvex_archive_open(archive.c_str(), ORVEX_ARCHIVE_CREATE, &a), ORVEX_OK);
      }
      for (const auto& [name, data] : {std::pair{"a.txt", "one"}, {"b.txt", "bee"}, {"a.txt", "two"}})
        ASSERT_EQ(orvex_archive_add_buffer(a, data, std::strlen(data), name, nullptr), ORVEX_OK);
      ASSERT_EQ(orvex_archive_close(a), ORVEX_OK);
      makeFolder("src");
      writeFile(path("src/a.txt"), bytesOf(c.data));

      ASSERT_EQ(orvex_archive_open(archive.c_str(), ORVEX_ARCHIVE_UPDATE, &a), ORVEX_OK) << what;
      orvex_add_report report{};
      orvex_result r = ORVEX_OK;
      if (way == File) {
        r = orvex_archive_add_file_as(a, path("src/a.txt").c_str(), "a.txt", nullptr, c.flags, &report);
      } else if (way == Block) {
        r = orvex_archive_add_buffer_as(a, c.data, std::strlen(c.data), "a.txt", nullptr, c.flags, &report);
      } else {
        orvex_tree_options o;
        orvex_tree_options_init(&o);
        o.flags = ((c.flags & ORVEX_ADD_REPLACE) ? ORVEX_TREE_REPLACE : 0u) |
                  ((c.flags & ORVEX_ADD_UPDATE) ? ORVEX_TREE_UPDATE : 0u);
        TreeReport seen;
        EXPECT_EQ(orvex_archive_add_tree(a, path("src").c_str(), nullptr, &o, reportOf, &seen, nullptr), ORVEX_OK)
            << what;
        report.replaced = seen.replaced;
        report.kept = seen.kept;
        if (seen.unchangedNotes == 1 && seen.befores == 0) r = ORVEX_UNCHANGED;
      }
      EXPECT_EQ(r, c.result) << what << ": " << orvex_archive_last_error(a);
      EXPECT_EQ(report.replaced, c.replaced) << what;
      EXPECT_EQ(report.kept, c.kept) << what;
      EXPECT_EQ(orvex_archive_close(a), ORVEX_OK) << what << ": " << orvex_archive_last_error(nullptr);
      EXPECT_EQ(entriesWithData(archive), c.after) << what;
    }
  }
}

// Files of one tree add that get the same stored name replace one another in the walk's order,
// and an add after the tree on the same handle still finds the names the tree wrote.
TEST_F(HandleTree, ReplacingWithinOneHandleFollowsItsOwnAdds) {
  makeFolder("src/one");
  makeFolder("src/two");
  writeFile(path("src/one/x.txt"), bytesOf("first"));
  writeFile(path("src/two/x.txt"), bytesOf("second"));
  orvex_archive* a = nullptr;
  ASSERT_EQ(orvex_archive_open(path("r.orvx").c_str(), ORVEX_ARCHIVE_CREATE, &a), ORVEX_OK);
  ASSERT_EQ(orvex_archive_add_buffer(a, "zero", 4, "x.txt", nullptr), ORVEX_OK);
  ASSERT_EQ(orvex_archive_close(a), ORVEX_OK);
  ASSERT_EQ(orvex_archive_open(path("r.orvx").c_str(), ORVEX_ARCHIVE_UPDATE, &a), ORVEX_OK);
  orvex_tree_options o;
  orvex_tree_options_init(&o);
  o.flags = ORVEX_TREE_RECURSIVE | ORVEX_TREE_REPLACE;
  o.names = ORVEX_TREE_NAMES_BARE;
  ASSERT_EQ(orvex_archive_add_tree(a, path("src").c_str(), nullptr, &o, nullptr, nullptr, nullptr), ORVEX_OK);
  // A plain add between: the handle learns of it before the next replacing add.
  ASSERT_EQ(orvex_archive_add_buffer(a, "plain", 5, "x.txt", nullptr), ORVEX_OK);
  orvex_add_report report{};
  ASSERT_EQ(orvex_archive_add_buffer_as(a, "last", 4, "x.txt", nullptr, ORVEX_ADD_REPLACE, &report), ORVEX_OK);
  EXPECT_EQ(report.replaced, 2u) << "the tree's last entry and the plain add's";
  ASSERT_EQ(orvex_archive_close(a), ORVEX_OK);
  EXPECT_EQ(entriesWithData(path("r.orvx")), std::vector<std::string>{"x.txt=last"});
}

// A new archive's first record goes where its empty chain ended: an add that looked at the chain
// while it was empty (and then failed) must not take it for known once a plain add wrote there.
TEST_F(HandleTree, ReplacingInANewArchiveSeesItsFirstRecord) {
  orvex_archive* a = nullptr;
  ASSERT_EQ(orvex_archive_open(path("n.orvx").c_str(), ORVEX_ARCHIVE_CREATE, &a), ORVEX_OK);
  orvex_add_report report{};
  EXPECT_EQ(orvex_archive_add_file_as(a, path("missing").c_str(), "x", nullptr, ORVEX_ADD_REPLACE, &report),
            ORVEX_NOT_FOUND);
  ASSERT_EQ(orvex_archive_add_buffer(a, "one", 3, "x", nullptr), ORVEX_OK);
  ASSERT_EQ(orvex_archive_add_buffer_as(a, "two", 3, "x", nullptr, ORVEX_ADD_REPLACE, &report), ORVEX_OK);
  EXPECT_EQ(report.kept, 1u) << "a new archive deletes nothing: the first x stays beside the second";
  EXPECT_EQ(report.replaced, 0u);
  ASSERT_EQ(orvex_archive_close(a), ORVEX_OK);
  EXPECT_EQ(entriesWithData(path("n.orvx")), (std::vector<std::string>{"x=one", "x=two"}));
}

}  // namespace
