// tests/handle_api_test.cpp: the handle interface of orvex/orvex_archive.h as a host sees it:
// named results and their texts, open failures with their causes, several handles at once and on
// several threads, iteration that tells a clean end from damage, checked reads with passwords,
// adding, deleting and compaction at close, memory images (self-extracting too), names that are
// not UTF-8, and the flat exports used in between without either disturbing the other.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "orvex.h"
#include "orvex/orvex_archive.h"
#include "scratch_folder.h"
#include "test_support.h"

using namespace orvex::test;

namespace {

struct Item {
  std::u16string name;
  Bytes data;
  std::u16string password = {};
};

// What a walk with orvex_archive_next gives: the names (UTF-8 bytes) and the result that ended it.
struct Walk {
  std::vector<std::string> names;
  orvex_result end = ORVEX_OK;
  std::string message;
};

Walk walk(orvex_archive* a) {
  Walk w;
  orvex_entry e{};
  orvex_result r;
  while ((r = orvex_archive_next(a, &e)) == ORVEX_OK) {
    EXPECT_EQ(std::strlen(e.name), e.name_length);
    w.names.emplace_back(e.name, e.name_length);
  }
  w.end = r;
  w.message = orvex_archive_last_error(a);
  return w;
}

// The UTF-8 bytes of a UTF-16 name that holds ASCII and lone byte surrogates only, or BMP text.
std::string utf8(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) {
    if (c >= 0xDC80 && c <= 0xDCFF) {
      out += char(c - 0xDC00);
    } else if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

class HandleApi : public ScratchFolder {
 protected:
  // An archive of `items` made through the flat exports; its bytes.
  Bytes make(std::string_view name, const std::vector<Item>& items) {
    EXPECT_NE(Orvex_DLL_Archive_Create(wide(name).c_str()), ORVEX_OPEN_FAILED);
    for (const Item& i : items)
      EXPECT_GT(Orvex_DLL_Archive_CompressMem(i.data.data(), int32_t(i.data.size()), i.name.c_str(),
                                              i.password.empty() ? nullptr : i.password.c_str()),
                0);
    EXPECT_EQ(Orvex_DLL_Archive_Close(), ORVEX_CLOSE_DONE);
    return readFile(path(name));
  }
  // One packed entry with a name, a stored one, and a packed one.
  std::vector<Item> three() const { return {{u"one", sampleText(3000, 1)}, {u"two", randomBytes(500, 2)},
                                            {u"three", sampleText(4000, 3)}}; }

  orvex_archive* open(std::string_view name, unsigned flags = ORVEX_ARCHIVE_READ) {
    orvex_archive* a = nullptr;
    const orvex_result r = orvex_archive_open(path(name).c_str(), flags, &a);
    EXPECT_EQ(r, ORVEX_OK) << orvex_archive_last_error(nullptr);
    return a;
  }
};

TEST(HandleResults, EveryResultHasItsOwnText) {
  const orvex_result all[] = {ORVEX_OK, ORVEX_END, ORVEX_NOT_FOUND, ORVEX_NOT_AN_ARCHIVE, ORVEX_DAMAGED,
                              ORVEX_IN_USE, ORVEX_BAD_PASSWORD, ORVEX_CRC_MISMATCH, ORVEX_UNSAFE_NAME,
                              ORVEX_EXISTS, ORVEX_TOO_LARGE, ORVEX_NO_MEMORY, ORVEX_IO, ORVEX_STOPPED,
                              ORVEX_INVALID_ARGUMENT, ORVEX_READ_ONLY, ORVEX_NAME_REFUSED, ORVEX_TOO_SMALL,
                              ORVEX_UNCHANGED};
  std::set<std::string> texts;
  for (orvex_result r : all) {
    const std::string text = orvex_result_text(r);
    EXPECT_NE(text, "unknown result") << r;
    EXPECT_TRUE(texts.insert(text).second) << text;
  }
  EXPECT_STREQ(orvex_result_text(orvex_result(-999)), "unknown result");
  EXPECT_EQ(ORVEX_OK, 0);
}

// Every open that opens nothing names its cause, with the path, in the thread's message.
TEST_F(HandleApi, OpenFailuresNameTheirCause) {
  make("good.lzma", three());
  writeFile(path("empty.lzma"), {});
  writeFile(path("text.lzma"), bytesOf("just some text, no records in it\n"));
  makeFolder("folder.lzma");
  Bytes cut = make("cutfirst.lzma", three());
  cut[le32(cut, 28) + 32 + 1] = 'x';  // the first record's magic
  writeFile(path("cutfirst.lzma"), cut);
  writeFile(path("readonly.lzma"), make("ro-source.lzma", three()));
  ::chmod(path("readonly.lzma").c_str(), 0444);
  struct Case {
    const char* file;
    unsigned flags;
    orvex_result result;
    const char* words;  // in the message
  } cases[] = {
      {"missing.lzma", ORVEX_ARCHIVE_READ, ORVEX_NOT_FOUND, "No such file"},
      {"missing.lzma", ORVEX_ARCHIVE_UPDATE, ORVEX_NOT_FOUND, "No such file"},
      {"empty.lzma", ORVEX_ARCHIVE_READ, ORVEX_NOT_AN_ARCHIVE, "empty file"},
      {"text.lzma", ORVEX_ARCHIVE_READ, ORVEX_NOT_AN_ARCHIVE, "no valid record at offset 0"},
      {"text.lzma", ORVEX_ARCHIVE_SFX, ORVEX_NOT_AN_ARCHIVE, "no SFX marker"},
      {"folder.lzma", ORVEX_ARCHIVE_READ, ORVEX_NOT_AN_ARCHIVE, "directory"},
      {"cutfirst.lzma", ORVEX_ARCHIVE_READ, ORVEX_DAMAGED, "2 intact records"},
      {"readonly.lzma", ORVEX_ARCHIVE_UPDATE, ORVEX_READ_ONLY, "readonly.lzma"},
      {"good.lzma", 0x100, ORVEX_INVALID_ARGUMENT, "flags"},
      {"good.lzma", ORVEX_ARCHIVE_PLAIN | ORVEX_ARCHIVE_SFX, ORVEX_INVALID_ARGUMENT, "flags"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " flags " + std::to_string(c.flags));
    orvex_archive* a = reinterpret_cast<orvex_archive*>(1);
    EXPECT_EQ(orvex_archive_open(path(c.file).c_str(), c.flags, &a), c.result);
    EXPECT_EQ(a, nullptr);
    const std::string message = orvex_archive_last_error(nullptr);
    EXPECT_NE(message.find(c.words), std::string::npos) << message;
    if (c.result != ORVEX_INVALID_ARGUMENT) {
      EXPECT_NE(message.find(c.file), std::string::npos) << message;
    }
  }
  // An update open of a missing file makes none.
  EXPECT_FALSE(std::filesystem::exists(path("missing.lzma")));
}

// An image that does not open gives the answer a file of the same bytes gives: damage where
// intact records lie behind a broken first record, also behind an SFX marker found unasked-for.
TEST_F(HandleApi, ImagesAndFilesOfTheSameBytesFailAlike) {
  Bytes plain = make("plain.lzma", three());
  plain[le32(plain, 28) + 32 + 1] = 'x';  // the first record's magic
  writeFile(path("s.run"), randomBytes(1001, 7));
  ASSERT_NE(Orvex_DLL_Archive_CreateSFX(wide("s.run").c_str()), ORVEX_OPEN_FAILED);
  for (const Item& i : three())
    ASSERT_GT(Orvex_DLL_Archive_CompressMem(i.data.data(), int32_t(i.data.size()), i.name.c_str(), nullptr), 0);
  ASSERT_EQ(Orvex_DLL_Archive_Close(), ORVEX_CLOSE_DONE);
  Bytes sfx = readFile(path("s.run"));
  const std::size_t first = 1008 + 8;  // behind the stub, its padding and the marker
  sfx[first + le32(sfx, first + 28) + 32 + 1] = 'x';
  const struct {
    const char* label;
    const Bytes& bytes;
    unsigned flags;
    orvex_result result;
  } cases[] = {
      {"plain, first record broken", plain, 0, ORVEX_DAMAGED},
      {"plain, first record broken, as PLAIN", plain, ORVEX_ARCHIVE_PLAIN, ORVEX_DAMAGED},
      {"plain, first record broken, as SFX", plain, ORVEX_ARCHIVE_SFX, ORVEX_NOT_AN_ARCHIVE},
      {"self-extracting, first record broken", sfx, 0, ORVEX_DAMAGED},
      {"self-extracting, first record broken, as SFX", sfx, ORVEX_ARCHIVE_SFX, ORVEX_DAMAGED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    writeFile(path("d.lzma"), c.bytes);
    orvex_archive* a = nullptr;
    EXPECT_EQ(orvex_archive_open(path("d.lzma").c_str(), c.flags, &a), c.result) << orvex_archive_last_error(nullptr);
    EXPECT_EQ(orvex_archive_open_memory(c.bytes.data(), c.bytes.size(), c.flags, &a), c.result)
        << orvex_archive_last_error(nullptr);
    if (c.result == ORVEX_DAMAGED) {
      EXPECT_NE(std::string(orvex_archive_last_error(nullptr)).find("2 intact records"), std::string::npos)
          << orvex_archive_last_error(nullptr);
    }
    EXPECT_EQ(a, nullptr);
  }
}

// A writer's lock: readers and writers are refused as in use, and get in once it is gone.
TEST_F(HandleApi, ArchiveInUseByAWriter) {
  make("a.lzma", three());
  ASSERT_NE(Orvex_DLL_Archive_Update(wide("a.lzma").c_str()), ORVEX_OPEN_FAILED);
  for (unsigned flags : {ORVEX_ARCHIVE_READ, ORVEX_ARCHIVE_UPDATE}) {
    orvex_archive* a = nullptr;
    EXPECT_EQ(orvex_archive_open(path("a.lzma").c_str(), flags, &a), ORVEX_IN_USE);
    EXPECT_NE(std::string(orvex_archive_last_error(nullptr)).find("in use"), std::string::npos);
  }
  EXPECT_EQ(Orvex_DLL_Archive_Close(), ORVEX_CLOSE_DONE);
  orvex_archive* a = open("a.lzma");
  EXPECT_EQ(orvex_archive_close(a), ORVEX_OK);
}

// Two archives and two readers of one archive, stepped in turn: each handle keeps its own place.
TEST_F(HandleApi, SeveralHandlesKeepTheirOwnPlace) {
  make("a.lzma", three());
  make("b.lzma", {{u"x", sampleText(100)}, {u"y", sampleText(200)}});
  orvex_archive* a = open("a.lzma");
  orvex_archive* a2 = open("a.lzma");
  orvex_archive* b = open("b.lzma");
  ASSERT_TRUE(a && a2 && b);
  orvex_entry ea{}, ea2{}, eb{};
  ASSERT_EQ(orvex_archive_next(a, &ea), ORVEX_OK);
  ASSERT_EQ(orvex_archive_next(b, &eb), ORVEX_OK);
  ASSERT_EQ(orvex_archive_next(a, &ea), ORVEX_OK);
  ASSERT_EQ(orvex_archive_next(a2, &ea2), ORVEX_OK);
  EXPECT_STREQ(ea.name, "two");
  EXPECT_STREQ(ea2.name, "one");
  EXPECT_STREQ(eb.name, "x");
  std::vector<std::uint8_t> out(ea.original_size);
  ASSERT_EQ(orvex_archive_read_entry(a, out.data(), out.size(), nullptr, 0), ORVEX_OK);
  EXPECT_EQ(out, randomBytes(500, 2));
  EXPECT_EQ(walk(b).names, std::vector<std::string>({"y"}));
  for (orvex_archive* h : {a, a2, b}) EXPECT_EQ(orvex_archive_close(h), ORVEX_OK);
}

// The walk's end: a clean end, or damage with where it lies, and the entries before either.
TEST_F(HandleApi, IterationEndsCleanlyOrAtDamage) {
  const Bytes base = make("base.lzma", three());
  const std::size_t rec1 = extentAt(base, 0), rec2 = rec1 + extentAt(base, rec1);
  using Damage = void (*)(Bytes&, std::size_t rec1, std::size_t rec2);
  struct Case {
    const char* label;
    Damage damage;
    std::vector<std::string> names;
    orvex_result end;
    const char* words;
  } cases[] = {
      {"intact", [](Bytes&, std::size_t, std::size_t) {}, {"one", "two", "three"}, ORVEX_END, ""},
      {"zeros behind the last record", [](Bytes& b, std::size_t, std::size_t) { b.resize(b.size() + 100); },
       {"one", "two", "three"}, ORVEX_END, ""},
      {"second magic missing", [](Bytes& b, std::size_t r1, std::size_t) { b[r1 + 32 + 4] = 'x'; }, {"one"},
       ORVEX_DAMAGED, "links to offset"},
      {"link into a payload", [](Bytes& b, std::size_t r1, std::size_t) { putLe32(b, 0, std::uint32_t(r1 + 40)); },
       {"one"}, ORVEX_DAMAGED, "intact records lie beyond"},
      {"last payload cut short", [](Bytes& b, std::size_t, std::size_t r2) { b.resize(r2 + 32 + 6 + 4 + 3); },
       {"one", "two", "three"}, ORVEX_DAMAGED, "cut short"},
      {"a record behind the chain's end",
       [](Bytes& b, std::size_t r1, std::size_t) {
         Bytes first(b.begin(), b.begin() + std::ptrdiff_t(r1));
         putLe32(first, 0, 0);
         b.insert(b.end(), first.begin(), first.end());
       },
       {"one", "two", "three"}, ORVEX_DAMAGED, "1 intact records lie beyond"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Bytes bytes = base;
    c.damage(bytes, rec1, rec2);
    writeFile(path("d.lzma"), bytes);
    orvex_archive* files = open("d.lzma");
    orvex_archive* image = nullptr;
    ASSERT_EQ(orvex_archive_open_memory(bytes.data(), bytes.size(), 0, &image), ORVEX_OK);
    for (orvex_archive* a : {files, image}) {
      const Walk w = walk(a);
      EXPECT_EQ(w.names, c.names);
      EXPECT_EQ(w.end, c.end) << w.message;
      EXPECT_NE(w.message.find(c.words), std::string::npos) << w.message;
      // The next walk starts again at the first entry.
      EXPECT_EQ(walk(a).names, c.names);
      EXPECT_EQ(orvex_archive_close(a), ORVEX_OK);
    }
  }
}

// Both CRC-32 words are checked, unless the caller skips the checks; sizes before anything else.
TEST_F(HandleApi, ReadsCheckBothCrcsAndTheBlockSize) {
  Bytes bytes = make("a.lzma", three());
  const std::size_t rec1 = extentAt(bytes, 0);
  bytes[rec1 + 32 + 4 + 4 + 10] ^= 1;  // a byte of the stored entry's data: its payload CRC fails
  putLe32(bytes, 4, le32(bytes, 4) ^ 1);  // the first entry's OriginalCRC word
  writeFile(path("a.lzma"), bytes);
  orvex_archive* a = open("a.lzma");
  orvex_entry e{};
  std::vector<std::uint8_t> out(5000);
  ASSERT_EQ(orvex_archive_next(a, &e), ORVEX_OK);
  EXPECT_EQ(orvex_archive_read_entry(a, out.data(), out.size(), nullptr, 0), ORVEX_CRC_MISMATCH);
  EXPECT_NE(std::string(orvex_archive_last_error(a)).find("offset 0"), std::string::npos);
  EXPECT_EQ(orvex_archive_read_entry(a, out.data(), out.size(), nullptr, ORVEX_READ_NO_CHECK), ORVEX_OK);
  EXPECT_EQ(orvex_archive_read_entry(a, out.data(), 2999, nullptr, ORVEX_READ_NO_CHECK), ORVEX_TOO_SMALL);
  ASSERT_EQ(orvex_archive_next(a, &e), ORVEX_OK);
  void* block = nullptr;
  size_t size = 0;
  EXPECT_EQ(orvex_archive_read_entry_alloc(a, &block, &size, nullptr, 0), ORVEX_CRC_MISMATCH);
  EXPECT_EQ(block, nullptr);
  ASSERT_EQ(orvex_archive_read_entry_alloc(a, &block, &size, nullptr, ORVEX_READ_NO_CHECK), ORVEX_OK);
  Bytes expected = randomBytes(500, 2);
  expected[10] ^= 1;
  EXPECT_EQ(Bytes(static_cast<std::uint8_t*>(block), static_cast<std::uint8_t*>(block) + size), expected);
  orvex_free(block);
  ASSERT_EQ(orvex_archive_next(a, &e), ORVEX_OK);
  ASSERT_EQ(orvex_archive_read_entry_alloc(a, &block, &size, nullptr, 0), ORVEX_OK);
  EXPECT_EQ(Bytes(static_cast<std::uint8_t*>(block), static_cast<std::uint8_t*>(block) + size), sampleText(4000, 3));
  orvex_free(block);
  EXPECT_EQ(orvex_archive_close(a), ORVEX_OK);
}

// A password is UTF-8 bytes, and gives the key that the flat archive exports (and the tool) make
// of the same text: entries scrambled through either interface restore through the other.
TEST_F(HandleApi, PasswordsMatchTheFlatArchiveKeys) {
  const std::u16string secret = u"p\u00e4ssw\u00f6rd";
  const std::string secret8 = utf8(secret);
  make("a.lzma", {{u"packed", sampleText(3000), secret}, {u"stored", randomBytes(400), secret}});
  orvex_archive* w = open("a.lzma", ORVEX_ARCHIVE_UPDATE);
  const Bytes mine = sampleText(2000, 9);
  ASSERT_EQ(orvex_archive_add_buffer(w, mine.data(), mine.size(), "mine", secret8.c_str()), ORVEX_OK);
  ASSERT_EQ(orvex_archive_close(w), ORVEX_OK);

  orvex_archive* a = open("a.lzma");
  orvex_entry e{};
  const Bytes expected[] = {sampleText(3000), randomBytes(400), mine};
  for (const Bytes& want : expected) {
    ASSERT_EQ(orvex_archive_next(a, &e), ORVEX_OK);
    EXPECT_TRUE(e.flags & ORVEX_ENTRY_PASSWORD);
    std::vector<std::uint8_t> out(e.original_size);
    EXPECT_EQ(orvex_archive_read_entry(a, out.data(), out.size(), "wrong", 0), ORVEX_BAD_PASSWORD) << e.name;
    EXPECT_EQ(orvex_archive_read_entry(a, out.data(), out.size(), nullptr, 0), ORVEX_BAD_PASSWORD) << e.name;
    ASSERT_EQ(orvex_archive_read_entry(a, out.data(), out.size(), secret8.c_str(), 0), ORVEX_OK) << e.name;
    EXPECT_EQ(out, want) << e.name;
  }
  EXPECT_EQ(orvex_archive_close(a), ORVEX_OK);
  // The handle's entry through the flat exports, with the UTF-16 password.
  ASSERT_NE(Orvex_DLL_Archive_Read(wide("a.lzma").c_str()), ORVEX_OPEN_FAILED);
  ASSERT_EQ(Orvex_DLL_Archive_FindFirst(), ORVEX_FIND_VALID);
  ASSERT_EQ(Orvex_DLL_Archive_FindNext(), ORVEX_FIND_VALID);
  ASSERT_EQ(Orvex_DLL_Archive_FindNext(), ORVEX_FIND_VALID);
  Bytes out(mine.size());
  EXPECT_EQ(Orvex_DLL_Archive_ExtractMem(out.data(), int32_t(out.size()), secret.c_str()), ORVEX_EXTRACT_DONE);
  EXPECT_EQ(out, mine);
}

// Adds from memory and from files under the name the caller gives, a deletion, and the
// compaction at close; a reading handle and an image refuse to write.
TEST_F(HandleApi, AddDeleteAndCompactAtClose) {
  make("a.lzma", three());
  writeFile(path("source.txt"), sampleText(1234, 5));
  orvex_archive* a = open("a.lzma", ORVEX_ARCHIVE_UPDATE);
  const Bytes data = sampleText(700, 6);
  EXPECT_EQ(orvex_archive_add_buffer(a, data.data(), data.size(), "buffer", nullptr), ORVEX_OK);
  EXPECT_EQ(orvex_archive_add_file(a, path("source.txt").c_str(), "dir/chosen.txt", nullptr), ORVEX_OK);
  EXPECT_EQ(orvex_archive_add_file(a, path("source.txt").c_str(), nullptr, nullptr), ORVEX_OK);
  EXPECT_EQ(orvex_archive_add_file(a, path("nothing.txt").c_str(), "x", nullptr), ORVEX_NOT_FOUND);
  EXPECT_EQ(orvex_archive_add_buffer(a, data.data(), data.size(), "two\nlines", nullptr), ORVEX_NAME_REFUSED);
  EXPECT_EQ(orvex_archive_delete_current(a), ORVEX_INVALID_ARGUMENT);  // no current entry yet
  orvex_entry e{};
  ASSERT_EQ(orvex_archive_next(a, &e), ORVEX_OK);
  ASSERT_EQ(orvex_archive_next(a, &e), ORVEX_OK);
  ASSERT_STREQ(e.name, "two");
  EXPECT_EQ(orvex_archive_delete_current(a), ORVEX_OK);
  EXPECT_EQ(orvex_archive_delete_current(a), ORVEX_INVALID_ARGUMENT);  // marked already
  const Walk before = walk(a);
  EXPECT_EQ(before.names, std::vector<std::string>({"three", "buffer", "dir/chosen.txt", ""}));
  EXPECT_EQ(before.end, ORVEX_END);
  const auto length = std::filesystem::file_size(path("a.lzma"));
  EXPECT_EQ(orvex_archive_close(a), ORVEX_OK);
  EXPECT_LT(std::filesystem::file_size(path("a.lzma")), length);

  a = open("a.lzma");
  EXPECT_EQ(walk(a).names, std::vector<std::string>({"one", "three", "buffer", "dir/chosen.txt", ""}));
  EXPECT_EQ(orvex_archive_add_buffer(a, data.data(), data.size(), "r", nullptr), ORVEX_READ_ONLY);
  ASSERT_EQ(orvex_archive_next(a, &e), ORVEX_OK);
  EXPECT_EQ(orvex_archive_delete_current(a), ORVEX_READ_ONLY);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(orvex_archive_next(a, &e), ORVEX_OK);
  std::vector<std::uint8_t> out(e.original_size);
  ASSERT_EQ(orvex_archive_read_entry(a, out.data(), out.size(), nullptr, 0), ORVEX_OK);
  EXPECT_EQ(out, sampleText(1234, 5));
  EXPECT_EQ(orvex_archive_close(a), ORVEX_OK);
}

// An update open refuses a chain that has lost records or reaches a record cut short, before
// anything is written (a compaction or an append would lose them for good), naming salvage; a
// reader and the flat exports still open it, and a chain broken at its last record, which loses
// nothing, is still updated.
TEST_F(HandleApi, UpdateOpenRefusesAChainThatWouldLoseRecords) {
  const Bytes base = make("base.lzma", three());
  const std::size_t rec1 = extentAt(base, 0), rec2 = rec1 + extentAt(base, rec1);
  using Damage = void (*)(Bytes&, std::size_t rec1, std::size_t rec2);
  const struct {
    const char* label;
    Damage damage;
    orvex_result update;
    const char* words;
  } cases[] = {
      {"link into a payload", [](Bytes& b, std::size_t r1, std::size_t) { putLe32(b, 0, std::uint32_t(r1 + 40)); },
       ORVEX_DAMAGED, "2 intact records"},
      {"a record behind the chain's end",
       [](Bytes& b, std::size_t r1, std::size_t) {
         Bytes first(b.begin(), b.begin() + std::ptrdiff_t(r1));
         putLe32(first, 0, 0);
         b.insert(b.end(), first.begin(), first.end());
       },
       ORVEX_DAMAGED, "1 intact records"},
      {"last payload cut short", [](Bytes& b, std::size_t, std::size_t r2) { b.resize(r2 + 32 + 6 + 4 + 3); },
       ORVEX_DAMAGED, "runs past the end"},
      {"last magic damaged", [](Bytes& b, std::size_t, std::size_t r2) { b[r2 + 32 + 6] = 'x'; }, ORVEX_OK, ""},
      {"zeros behind the last record", [](Bytes& b, std::size_t, std::size_t) { b.resize(b.size() + 100); },
       ORVEX_OK, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Bytes bytes = base;
    c.damage(bytes, rec1, rec2);
    writeFile(path("d.lzma"), bytes);
    orvex_archive* a = nullptr;
    EXPECT_EQ(orvex_archive_open(path("d.lzma").c_str(), ORVEX_ARCHIVE_UPDATE, &a), c.update);
    const std::string message = orvex_archive_last_error(nullptr);
    if (c.update != ORVEX_OK) {
      EXPECT_EQ(a, nullptr);
      EXPECT_NE(message.find(c.words), std::string::npos) << message;
      EXPECT_NE(message.find("orvex_salvage"), std::string::npos) << message;
    }
    EXPECT_EQ(orvex_archive_close(a), ORVEX_OK);
    EXPECT_EQ(readFile(path("d.lzma")), bytes);
    a = open("d.lzma");
    EXPECT_EQ(orvex_archive_close(a), ORVEX_OK);
    // The flat exports keep their rule: only a record cut short keeps Update out.
    const bool flatOpens = Orvex_DLL_Archive_Update(wide("d.lzma").c_str()) != ORVEX_OPEN_FAILED;
    EXPECT_EQ(flatOpens, std::string(c.label) != "last payload cut short");
    Orvex_DLL_Archive_Close();
  }
}

// A live record that the chain reaches but whose sizes a compaction cannot copy: the archive is
// kept byte for byte, and close says it is damaged (it said ORVEX_IO with "unknown error").
TEST_F(HandleApi, CloseKeepsAnArchiveWithARecordItCannotCopy) {
  const Bytes base = make("base.lzma", three());
  const std::size_t rec1 = extentAt(base, 0);
  const std::uint32_t payload = std::uint32_t(base[rec1 + 16]) | std::uint32_t(base[rec1 + 17]) << 8 |
                                 std::uint32_t(base[rec1 + 18]) << 16 | std::uint32_t(base[rec1 + 19]) << 24;
  const struct {
    const char* label;
    std::uint32_t payloadSize;  // of the second record, whose link still leads to the third
  } cases[] = {{"a payload size below 0", 0xFF000000u},
               {"a payload that runs past the end", 0x00100000u},
               // Inside the file: copied as it claims, it would swallow the start of the third.
               {"a payload that runs into the next record", payload + 1},
               {"a payload shorter than its magic", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Bytes bytes = base;
    putLe32(bytes, rec1 + 16, c.payloadSize);
    writeFile(path("a.lzma"), bytes);
    orvex_archive* a = open("a.lzma", ORVEX_ARCHIVE_UPDATE);
    ASSERT_NE(a, nullptr);
    orvex_entry e{};
    ASSERT_EQ(orvex_archive_next(a, &e), ORVEX_OK);
    ASSERT_EQ(orvex_archive_delete_current(a), ORVEX_OK);
    bytes[20] |= ORVEX_ENTRY_DELETED;  // the mark is all that is written
    EXPECT_EQ(orvex_archive_close(a), ORVEX_DAMAGED) << orvex_archive_last_error(nullptr);
    EXPECT_NE(std::string(orvex_archive_last_error(nullptr)).find("sizes out of range or runs past the end"),
              std::string::npos)
        << orvex_archive_last_error(nullptr);
    EXPECT_EQ(readFile(path("a.lzma")), bytes);
    EXPECT_EQ(folderContents(), std::vector<std::string>({"a.lzma", "base.lzma"}));
  }
}

// A self-extracting archive as a memory image: found behind its stub with or without the flag,
// refused with PLAIN; an image is read only.
TEST_F(HandleApi, MemoryHandleOverASelfExtractingImage) {
  writeFile(path("s.run"), randomBytes(1001, 7));
  ASSERT_NE(Orvex_DLL_Archive_CreateSFX(wide("s.run").c_str()), ORVEX_OPEN_FAILED);
  const Bytes data = sampleText(5000, 8);
  ASSERT_GT(Orvex_DLL_Archive_CompressMem(data.data(), int32_t(data.size()), u"inside", nullptr), 0);
  ASSERT_EQ(Orvex_DLL_Archive_Close(), ORVEX_CLOSE_DONE);
  const Bytes image = readFile(path("s.run"));
  for (unsigned flags : {0u, ORVEX_ARCHIVE_SFX}) {
    orvex_archive* a = nullptr;
    ASSERT_EQ(orvex_archive_open_memory(image.data(), image.size(), flags, &a), ORVEX_OK);
    orvex_entry e{};
    ASSERT_EQ(orvex_archive_next(a, &e), ORVEX_OK);
    EXPECT_STREQ(e.name, "inside");
    EXPECT_EQ(e.offset, 1008 + 8);
    void* block = nullptr;
    size_t size = 0;
    ASSERT_EQ(orvex_archive_read_entry_alloc(a, &block, &size, nullptr, 0), ORVEX_OK);
    EXPECT_EQ(Bytes(static_cast<std::uint8_t*>(block), static_cast<std::uint8_t*>(block) + size), data);
    orvex_free(block);
    EXPECT_EQ(orvex_archive_next(a, &e), ORVEX_END) << orvex_archive_last_error(a);
    EXPECT_EQ(orvex_archive_add_buffer(a, data.data(), data.size(), "x", nullptr), ORVEX_READ_ONLY);
    EXPECT_EQ(orvex_archive_close(a), ORVEX_OK);
  }
  orvex_archive* a = nullptr;
  EXPECT_EQ(orvex_archive_open_memory(image.data(), image.size(), ORVEX_ARCHIVE_PLAIN, &a), ORVEX_NOT_AN_ARCHIVE);
  EXPECT_EQ(orvex_archive_open_memory(image.data(), image.size(), ORVEX_ARCHIVE_UPDATE, &a), ORVEX_INVALID_ARGUMENT);
  // The file handle finds the marker too when no record is at the start.
  orvex_archive* f = open("s.run");
  EXPECT_EQ(walk(f).names, std::vector<std::string>({"inside"}));
  EXPECT_EQ(orvex_archive_close(f), ORVEX_OK);
}

// Names travel as UTF-8 bytes, those that are not UTF-8 as themselves; the flat exports see the
// same names in UTF-16 (a byte that is not UTF-8 as U+DC00 + byte). Paths are the file system's
// bytes: a '\\' in them is part of a name, not a separator.
TEST_F(HandleApi, NamesRoundTripAsTheirBytes) {
  make("a.lzma", {{u"first", sampleText(10)}});
  const std::vector<std::string> names = {"first", "plain.txt", "gr\xc3\xbc\xc3\x9f" "e/\xe6\x97\xa5.txt", "bad\xff\xfe.bin",
                                          "back\\slash"};
  const std::string onDisk = "raw\xe9name";  // Latin-1, not UTF-8
  writeFile(path(onDisk), sampleText(300));
  const std::string slashed = "back\\slashed.txt";
  writeFile(path(slashed), sampleText(400));
  orvex_archive* a = open("a.lzma", ORVEX_ARCHIVE_UPDATE);
  const Bytes data = sampleText(100);
  for (std::size_t i = 1; i < names.size(); ++i)
    ASSERT_EQ(orvex_archive_add_buffer(a, data.data(), data.size(), names[i].c_str(), nullptr), ORVEX_OK);
  ASSERT_EQ(orvex_archive_add_file(a, path(onDisk).c_str(), onDisk.c_str(), nullptr), ORVEX_OK);
  ASSERT_EQ(orvex_archive_add_file(a, path(slashed).c_str(), slashed.c_str(), nullptr), ORVEX_OK);
  ASSERT_EQ(orvex_archive_close(a), ORVEX_OK);
  std::vector<std::string> all = names;
  all.push_back(onDisk);
  all.push_back(slashed);
  std::filesystem::rename(path("a.lzma"), path("in\\side.lzma"));
  a = open("in\\side.lzma");
  EXPECT_EQ(walk(a).names, all);
  EXPECT_EQ(orvex_archive_close(a), ORVEX_OK);
  std::filesystem::rename(path("in\\side.lzma"), path("a.lzma"));
  ASSERT_NE(Orvex_DLL_Archive_Read(wide("a.lzma").c_str()), ORVEX_OPEN_FAILED);
  const std::vector<std::u16string> flat = listNames();
  ASSERT_EQ(flat.size(), all.size());
  EXPECT_EQ(flat[3], std::u16string(u"bad\xdcff\xdcfe.bin"));
  EXPECT_EQ(flat[5], std::u16string(u"raw\xdce9name"));
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(utf8(flat[i]), all[i]);
}

// The flat exports' one archive and a handle in between each other's calls.
TEST_F(HandleApi, FlatExportsAndHandlesDoNotDisturbEachOther) {
  make("flat.lzma", three());
  make("handle.lzma", {{u"h1", sampleText(100)}});
  ASSERT_NE(Orvex_DLL_Archive_Read(wide("flat.lzma").c_str()), ORVEX_OPEN_FAILED);
  ASSERT_EQ(Orvex_DLL_Archive_FindFirst(), ORVEX_FIND_VALID);
  orvex_archive* a = open("handle.lzma", ORVEX_ARCHIVE_UPDATE);
  const Bytes data = sampleText(50);
  ASSERT_EQ(orvex_archive_add_buffer(a, data.data(), data.size(), "h2", nullptr), ORVEX_OK);
  ASSERT_EQ(Orvex_DLL_Archive_FindNext(), ORVEX_FIND_VALID);
  OrvexArchiveInfo info{};
  ASSERT_EQ(Orvex_DLL_Archive_GetArchiveInfo(&info), ORVEX_INFO_FILLED);
  EXPECT_EQ(std::u16string(info.Name), u"two");
  orvex_entry e{};
  ASSERT_EQ(orvex_archive_next(a, &e), ORVEX_OK);
  ASSERT_EQ(orvex_archive_delete_current(a), ORVEX_OK);
  EXPECT_EQ(orvex_archive_close(a), ORVEX_OK);
  // The flat archive is still open where it was.
  Bytes out(500);
  EXPECT_EQ(Orvex_DLL_Archive_ExtractMem(out.data(), int32_t(out.size()), nullptr), ORVEX_EXTRACT_DONE);
  EXPECT_EQ(out, randomBytes(500, 2));
  ASSERT_EQ(Orvex_DLL_Archive_FindNext(), ORVEX_FIND_VALID);
  EXPECT_EQ(Orvex_DLL_Archive_Close(), ORVEX_CLOSE_DONE);
  a = open("handle.lzma");
  EXPECT_EQ(walk(a).names, std::vector<std::string>({"h2"}));
  EXPECT_EQ(orvex_archive_close(a), ORVEX_OK);
}

// Threads, each with its own handle on the same archive, reading every entry (run under
// ThreadSanitizer by scripts/test.sh).
TEST_F(HandleApi, ThreadsWithAHandleEachReadOneArchive) {
  std::vector<Item> items;
  for (int i = 0; i < 12; ++i)
    items.push_back({u"entry" + u16(std::to_string(i)), i % 3 ? sampleText(20000, i) : randomBytes(3000, i)});
  make("a.lzma", items);
  const Bytes image = readFile(path("a.lzma"));
  constexpr int kThreads = 4;
  std::vector<int> good(kThreads * 2, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads * 2; ++t) {
    threads.emplace_back([&, t] {
      orvex_archive* a = nullptr;
      const orvex_result opened = t % 2 ? orvex_archive_open_memory(image.data(), image.size(), 0, &a)
                                        : orvex_archive_open(path("a.lzma").c_str(), ORVEX_ARCHIVE_READ, &a);
      if (opened != ORVEX_OK) return;
      orvex_entry e{};
      std::size_t i = 0;
      while (orvex_archive_next(a, &e) == ORVEX_OK) {
        void* block = nullptr;
        size_t size = 0;
        if (orvex_archive_read_entry_alloc(a, &block, &size, nullptr, 0) == ORVEX_OK && i < items.size() &&
            Bytes(static_cast<std::uint8_t*>(block), static_cast<std::uint8_t*>(block) + size) == items[i].data)
          ++good[t];
        orvex_free(block);
        ++i;
      }
      orvex_archive_close(a);
    });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads * 2; ++t) EXPECT_EQ(good[t], 12) << "thread " << t;
}

}  // namespace

namespace {

// Threads, each adding to, deleting from and compacting an archive of its own at the same time.
TEST_F(HandleApi, ThreadsWithAHandleEachWriteTheirOwnArchive) {
  const Bytes base = make("base.lzma", three());
  constexpr int kThreads = 4;
  for (int t = 0; t < kThreads; ++t) writeFile(path("t" + std::to_string(t) + ".lzma"), base);
  std::vector<orvex_result> closed(kThreads, ORVEX_IO);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      orvex_archive* a = nullptr;
      if (orvex_archive_open(path("t" + std::to_string(t) + ".lzma").c_str(), ORVEX_ARCHIVE_UPDATE, &a) != ORVEX_OK)
        return;
      for (int i = 0; i < 3; ++i) {
        const Bytes data = sampleText(10000 + std::size_t(i), std::uint32_t(t * 10 + i));
        const std::string name = "added" + std::to_string(i);
        if (orvex_archive_add_buffer(a, data.data(), data.size(), name.c_str(), i == 1 ? "pw" : nullptr) != ORVEX_OK)
          break;
      }
      orvex_entry e{};
      if (orvex_archive_next(a, &e) == ORVEX_OK) orvex_archive_delete_current(a);
      closed[t] = orvex_archive_close(a);
    });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE("thread " + std::to_string(t));
    EXPECT_EQ(closed[t], ORVEX_OK);
    orvex_archive* a = open("t" + std::to_string(t) + ".lzma");
    EXPECT_EQ(walk(a).names, std::vector<std::string>({"two", "three", "added0", "added1", "added2"}));
    EXPECT_EQ(orvex_archive_close(a), ORVEX_OK);
  }
}

}  // namespace

namespace {

// What a handle adds is byte for byte what the flat exports add for the same entries.
TEST_F(HandleApi, HandleAddsTheFlatExportsBytes) {
  writeFile(path("file.txt"), sampleText(2500, 4));
  const std::vector<Item> items = {{u"first", sampleText(100)}, {u"packed", sampleText(3000, 2)},
                                   {u"stored", randomBytes(700, 3)}, {u"secret", sampleText(900, 5), u"pw"}};
  const Bytes flat = [&] {
    Bytes bytes = make("flat.lzma", items);
    EXPECT_NE(Orvex_DLL_Archive_Update(wide("flat.lzma").c_str()), ORVEX_OPEN_FAILED);
    EXPECT_GT(Orvex_DLL_Archive_Compress(wide("file.txt").c_str(), 0, nullptr), 0);
    EXPECT_EQ(Orvex_DLL_Archive_Close(), ORVEX_CLOSE_DONE);
    return readFile(path("flat.lzma"));
  }();
  make("handle.lzma", {items[0]});
  orvex_archive* a = open("handle.lzma", ORVEX_ARCHIVE_UPDATE);
  for (std::size_t i = 1; i < items.size(); ++i) {
    const std::string password = utf8(items[i].password);
    ASSERT_EQ(orvex_archive_add_buffer(a, items[i].data.data(), items[i].data.size(), utf8(items[i].name).c_str(),
                                       password.c_str()),
              ORVEX_OK);
  }
  ASSERT_EQ(orvex_archive_add_file(a, path("file.txt").c_str(), "file.txt", nullptr), ORVEX_OK);
  ASSERT_EQ(orvex_archive_close(a), ORVEX_OK);
  EXPECT_EQ(readFile(path("handle.lzma")), flat);
}

}  // namespace

namespace {

// CREATE builds the new archive beside its name and puts it there at close: until then readers
// see the old one; a refused create changes nothing.
TEST_F(HandleApi, CreateReplacesTheArchiveOnlyAtClose) {
  const Bytes old = make("a.lzma", three());
  const Bytes expected = make("expected.lzma", {{u"new1", sampleText(800, 11)}, {u"new2", randomBytes(300, 12)}});
  const mode_t mask = ::umask(027);
  orvex_archive* c = nullptr;
  ASSERT_EQ(orvex_archive_open(path("a.lzma").c_str(), ORVEX_ARCHIVE_CREATE, &c), ORVEX_OK);
  const Bytes one = sampleText(800, 11), two = randomBytes(300, 12);
  ASSERT_EQ(orvex_archive_add_buffer(c, one.data(), one.size(), "new1", nullptr), ORVEX_OK);
  ASSERT_EQ(orvex_archive_add_buffer(c, two.data(), two.size(), "new2", nullptr), ORVEX_OK);
  EXPECT_EQ(walk(c).names, std::vector<std::string>({"new1", "new2"}));
  orvex_entry e{};
  ASSERT_EQ(orvex_archive_next(c, &e), ORVEX_OK);
  EXPECT_EQ(orvex_archive_delete_current(c), ORVEX_READ_ONLY);
  orvex_archive* reader = open("a.lzma");
  EXPECT_EQ(walk(reader).names, std::vector<std::string>({"one", "two", "three"}));
  EXPECT_EQ(readFile(path("a.lzma")), old);
  EXPECT_EQ(folderContents().size(), 3u);  // a.lzma, expected.lzma and the one being built
  EXPECT_EQ(orvex_archive_close(c), ORVEX_OK) << orvex_archive_last_error(nullptr);
  ::umask(mask);
  EXPECT_EQ(readFile(path("a.lzma")), expected);
  EXPECT_EQ(folderContents(), std::vector<std::string>({"a.lzma", "expected.lzma"}));
  struct stat st {};
  ASSERT_EQ(::stat(path("a.lzma").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // The reader that opened the old archive reads it to the end.
  EXPECT_EQ(walk(reader).names, std::vector<std::string>({"one", "two", "three"}));
  EXPECT_EQ(orvex_archive_close(reader), ORVEX_OK);

  // A new name: nothing is there until close.
  ASSERT_EQ(orvex_archive_open(path("fresh.lzma").c_str(), ORVEX_ARCHIVE_CREATE, &c), ORVEX_OK);
  ASSERT_EQ(orvex_archive_add_buffer(c, one.data(), one.size(), "only", nullptr), ORVEX_OK);
  EXPECT_FALSE(std::filesystem::exists(path("fresh.lzma")));
  EXPECT_EQ(orvex_archive_close(c), ORVEX_OK);
  orvex_archive* f = open("fresh.lzma");
  EXPECT_EQ(walk(f).names, std::vector<std::string>({"only"}));
  EXPECT_EQ(orvex_archive_close(f), ORVEX_OK);

  // Refusals.
  makeFolder("folder.lzma");
  writeFile(path("ro.lzma"), old);
  ::chmod(path("ro.lzma").c_str(), 0444);
  const struct {
    std::string path;
    unsigned flags;
    orvex_result result;
  } refused[] = {
      {path("no/such/folder.lzma"), ORVEX_ARCHIVE_CREATE, ORVEX_NOT_FOUND},
      {path("folder.lzma"), ORVEX_ARCHIVE_CREATE, ORVEX_NOT_AN_ARCHIVE},
      {path("ro.lzma"), ORVEX_ARCHIVE_CREATE, ORVEX_READ_ONLY},
      {path("x.lzma"), ORVEX_ARCHIVE_CREATE | ORVEX_ARCHIVE_SFX, ORVEX_INVALID_ARGUMENT},
      {path("x.lzma"), ORVEX_ARCHIVE_CREATE | ORVEX_ARCHIVE_UPDATE, ORVEX_INVALID_ARGUMENT},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.path);
    EXPECT_EQ(orvex_archive_open(r.path.c_str(), r.flags, &c), r.result) << orvex_archive_last_error(nullptr);
    EXPECT_EQ(c, nullptr);
  }
  EXPECT_EQ(readFile(path("ro.lzma")), old);
  EXPECT_EQ(folderContents(), std::vector<std::string>({"a.lzma", "expected.lzma", "folder.lzma", "fresh.lzma",
                                                        "ro.lzma"}));
}

}  // namespace

namespace {

// A report with every field the library writes set to a value it never gives.
orvex_check_report blankReport() {
  orvex_check_report r;
  std::memset(&r, 0x55, sizeof r);
  r.size = sizeof r;
  return r;
}

// The fields of a check report that the cases below hold to.
struct Checked {
  orvex_result result;
  std::int64_t base, entries, deleted, badOffset;
  std::uint32_t damage;
  std::int64_t lostRecords, firstLost, bytesAfter;

  static Checked of(orvex_result result, const orvex_check_report& r) {
    return {result, r.base, r.entries, r.deleted, r.bad_offset, r.damage, r.lost_records, r.first_lost, r.bytes_after};
  }
  bool operator==(const Checked&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Checked& c) {
  return out << "{result " << c.result << ", base " << c.base << ", entries " << c.entries << ", deleted " << c.deleted
             << ", bad " << c.badOffset << ", damage " << c.damage << ", lost " << c.lostRecords << " from "
             << c.firstLost << ", after " << c.bytesAfter << "}";
}

// A plain and a self-extracting archive of the same three entries, and where their records start.
struct Fixture {
  Bytes bytes;
  std::size_t base, rec1, rec2, rec3;
};

class HandleCheck : public HandleApi {
 protected:
  Fixture plain() {
    Bytes b = make("plain.lzma", three());
    return fixture(std::move(b), 0);
  }
  Fixture sfx() {
    writeFile(path("sfx.run"), randomBytes(1001, 7));
    EXPECT_NE(Orvex_DLL_Archive_CreateSFX(wide("sfx.run").c_str()), ORVEX_OPEN_FAILED);
    for (const Item& i : three())
      EXPECT_GT(Orvex_DLL_Archive_CompressMem(i.data.data(), int32_t(i.data.size()), i.name.c_str(), nullptr), 0);
    EXPECT_EQ(Orvex_DLL_Archive_Close(), ORVEX_CLOSE_DONE);
    return fixture(readFile(path("sfx.run")), 1008 + 8);
  }

 private:
  static Fixture fixture(Bytes b, std::size_t base) {
    const std::size_t r1 = base + extentAt(b, base), r2 = r1 + extentAt(b, r1);
    return {std::move(b), base, base, r1, r2};
  }
};

// What the chain reaches and what it does not, for a file handle, a memory handle and a check of
// the file by its path alike, plain and self-extracting; the message is the one the end of a walk
// gives, and the handle's current entry stays where it was.
TEST_F(HandleCheck, CheckReportsWhatTheChainReachesAndWhatItDoesNot) {
  const Fixture p = plain(), s = sfx();
  using Damage = void (*)(Bytes&, const Fixture&);
  using Expect = Checked (*)(const Fixture&, std::size_t size);
  const struct {
    const char* label;
    bool selfExtracting;
    Damage damage;
    Expect expect;
    const char* words;
  } cases[] = {
      {"intact", false, [](Bytes&, const Fixture&) {},
       [](const Fixture&, std::size_t) { return Checked{ORVEX_OK, 0, 3, 0, -1, 0, 0, -1, 0}; }, ""},
      {"the second entry marked deleted", false, [](Bytes& b, const Fixture& f) { b[f.rec2 + 20] |= 4; },
       [](const Fixture&, std::size_t) { return Checked{ORVEX_OK, 0, 3, 1, -1, 0, 0, -1, 0}; }, ""},
      {"zeros behind the last record", false, [](Bytes& b, const Fixture&) { b.resize(b.size() + 100); },
       [](const Fixture&, std::size_t) { return Checked{ORVEX_OK, 0, 3, 0, -1, 0, 0, -1, 100}; }, ""},
      {"second magic damaged", false, [](Bytes& b, const Fixture& f) { b[f.rec2 + 32 + 4] = 'x'; },
       [](const Fixture& f, std::size_t size) {
         return Checked{ORVEX_DAMAGED, 0, 1, 0, std::int64_t(f.rec2), ORVEX_DAMAGE_BROKEN_LINK | ORVEX_DAMAGE_LOST_RECORDS,
                        1, std::int64_t(f.rec3), std::int64_t(size - f.rec2)};
       },
       "links to offset"},
      {"link into a payload", false, [](Bytes& b, const Fixture& f) { putLe32(b, f.rec1, std::uint32_t(f.rec2 - f.rec1 + 40)); },
       [](const Fixture& f, std::size_t size) {
         return Checked{ORVEX_DAMAGED, 0, 1, 0, std::int64_t(f.rec2 + 40),
                        ORVEX_DAMAGE_BROKEN_LINK | ORVEX_DAMAGE_LOST_RECORDS, 2, std::int64_t(f.rec2),
                        std::int64_t(size - f.rec2)};
       },
       "2 intact records lie beyond"},
      {"last payload cut short", false, [](Bytes& b, const Fixture& f) { b.resize(f.rec3 + 32 + 6 + 4 + 3); },
       [](const Fixture& f, std::size_t) {
         return Checked{ORVEX_DAMAGED, 0, 3, 0, std::int64_t(f.rec3), ORVEX_DAMAGE_CUT_SHORT, 0, -1, 0};
       },
       "cut short"},
      {"last magic damaged", false, [](Bytes& b, const Fixture& f) { b[f.rec3 + 32 + 6] = 'x'; },
       [](const Fixture& f, std::size_t size) {
         return Checked{ORVEX_DAMAGED, 0, 2, 0, std::int64_t(f.rec3), ORVEX_DAMAGE_BROKEN_LINK, 0, -1,
                        std::int64_t(size - f.rec3)};
       },
       "where no valid record is"},
      {"a record behind the chain's end", false,
       [](Bytes& b, const Fixture& f) {
         Bytes first(b.begin(), b.begin() + std::ptrdiff_t(f.rec2));
         putLe32(first, 0, 0);
         b.insert(b.end(), first.begin(), first.end());
       },
       [](const Fixture& f, std::size_t size) {
         return Checked{ORVEX_DAMAGED, 0, 3, 0, -1, ORVEX_DAMAGE_LOST_RECORDS, 1, std::int64_t(size - f.rec2),
                        std::int64_t(f.rec2)};
       },
       "1 intact records lie beyond"},
      {"self-extracting, intact", true, [](Bytes&, const Fixture&) {},
       [](const Fixture& f, std::size_t) { return Checked{ORVEX_OK, std::int64_t(f.base), 3, 0, -1, 0, 0, -1, 0}; }, ""},
      {"self-extracting, second magic damaged", true, [](Bytes& b, const Fixture& f) { b[f.rec2 + 32 + 4] = 'x'; },
       [](const Fixture& f, std::size_t size) {
         return Checked{ORVEX_DAMAGED, std::int64_t(f.base), 1, 0, std::int64_t(f.rec2),
                        ORVEX_DAMAGE_BROKEN_LINK | ORVEX_DAMAGE_LOST_RECORDS, 1, std::int64_t(f.rec3),
                        std::int64_t(size - f.rec2)};
       },
       "links to offset"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Fixture& f = c.selfExtracting ? s : p;
    Bytes bytes = f.bytes;
    c.damage(bytes, f);
    const Checked want = c.expect(f, bytes.size());
    writeFile(path("d.lzma"), bytes);
    orvex_archive* file = open("d.lzma");
    orvex_archive* image = nullptr;
    ASSERT_EQ(orvex_archive_open_memory(bytes.data(), bytes.size(), 0, &image), ORVEX_OK);
    for (orvex_archive* a : {file, image}) {
      const std::string walkEnd = walk(a).message;
      orvex_entry e{};
      ASSERT_EQ(orvex_archive_next(a, &e), ORVEX_OK);
      orvex_check_report r = blankReport();
      const orvex_result result = orvex_archive_check(a, &r);
      EXPECT_EQ(Checked::of(result, r), want) << orvex_archive_last_error(a);
      EXPECT_EQ(r.length, std::int64_t(bytes.size()));
      EXPECT_EQ(orvex_archive_last_error(a), walkEnd);
      EXPECT_NE(walkEnd.find(c.words), std::string::npos) << walkEnd;
      if (want.entries > 1) {
        ASSERT_EQ(orvex_archive_next(a, &e), ORVEX_OK);
        EXPECT_STREQ(e.name, "two");
      }
      EXPECT_EQ(orvex_archive_close(a), ORVEX_OK);
    }
    orvex_check_report r = blankReport();
    const orvex_result result = orvex_check_file(path("d.lzma").c_str(), 0, &r);
    EXPECT_EQ(Checked::of(result, r), want) << orvex_archive_last_error(nullptr);
    EXPECT_NE(std::string(orvex_archive_last_error(nullptr)).find(c.words), std::string::npos);
  }
}

// A file that does not open as an archive is checked by its path: how many intact records a
// refused archive still holds, and named results for what is no archive at all. A report's size
// decides what is written of it.
TEST_F(HandleCheck, CheckFileSurveysWhatDoesNotOpen) {
  const Fixture f = plain();
  Bytes firstMagic = f.bytes;
  firstMagic[32 + 4] = 'x';
  writeFile(path("first-magic.lzma"), firstMagic);
  Bytes firstName = f.bytes;
  putLe32(firstName, 28, 5u << 20);
  writeFile(path("first-name.lzma"), firstName);
  const Bytes text = bytesOf("just some text, no records in it\n");
  writeFile(path("text.lzma"), text);
  writeFile(path("empty.lzma"), {});
  makeFolder("folder.lzma");
  const std::uint32_t textNameLength = le32(text, 28);  // what "name field" the text's bytes claim
  const std::int64_t r2 = std::int64_t(f.rec2);
  const struct {
    const char* file;
    unsigned flags;
    Checked want;
    std::uint32_t nameLength;
    const char* words;
  } cases[] = {
      {"first-magic.lzma", 0, {ORVEX_DAMAGED, 0, 0, 0, 0, ORVEX_DAMAGE_BROKEN_LINK | ORVEX_DAMAGE_LOST_RECORDS, 2, r2, 0},
       0, "no valid record at offset 0; 2 intact records"},
      {"first-name.lzma", 0, {ORVEX_DAMAGED, 0, 0, 0, 0, ORVEX_DAMAGE_BROKEN_LINK | ORVEX_DAMAGE_LOST_RECORDS, 2, r2, 0},
       5u << 20, "its name field claims 5242880 bytes"},
      {"text.lzma", 0, {ORVEX_NOT_AN_ARCHIVE, 0, 0, 0, 0, ORVEX_DAMAGE_BROKEN_LINK, 0, -1, 0}, textNameLength,
       "no valid record at offset 0"},
      {"text.lzma", ORVEX_ARCHIVE_SFX, {ORVEX_NOT_AN_ARCHIVE, 0, 0, 0, -1, 0, 0, -1, 0}, 0, "no SFX marker"},
      {"empty.lzma", 0, {ORVEX_NOT_AN_ARCHIVE, 0, 0, 0, -1, 0, 0, -1, 0}, 0, "empty file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    orvex_check_report r = blankReport();
    const orvex_result result = orvex_check_file(path(c.file).c_str(), c.flags, &r);
    const std::string message = orvex_archive_last_error(nullptr);
    Checked got = Checked::of(result, r);
    got.bytesAfter = c.want.bytesAfter;  // all of a text file
    EXPECT_EQ(got, c.want) << message;
    EXPECT_EQ(r.bad_name_length, c.nameLength);
    EXPECT_NE(message.find(c.words), std::string::npos) << message;
    EXPECT_NE(message.find(c.file), std::string::npos) << message;
  }
  // The archive with its first record damaged is refused by open, with the same count.
  orvex_archive* a = nullptr;
  EXPECT_EQ(orvex_archive_open(path("first-magic.lzma").c_str(), ORVEX_ARCHIVE_READ, &a), ORVEX_DAMAGED);

  orvex_check_report r = blankReport();
  EXPECT_EQ(orvex_check_file(path("missing.lzma").c_str(), 0, &r), ORVEX_NOT_FOUND);
  EXPECT_EQ(orvex_check_file(path("folder.lzma").c_str(), 0, &r), ORVEX_NOT_AN_ARCHIVE);
  EXPECT_EQ(orvex_check_file(path("text.lzma").c_str(), ORVEX_ARCHIVE_PLAIN | ORVEX_ARCHIVE_SFX, &r),
            ORVEX_INVALID_ARGUMENT);
  EXPECT_EQ(orvex_check_file(path("text.lzma").c_str(), 0, nullptr), ORVEX_INVALID_ARGUMENT);
  // A writer holds the file: the check waits for nobody and says so.
  ASSERT_NE(Orvex_DLL_Archive_Update(wide("plain.lzma").c_str()), ORVEX_OPEN_FAILED);
  EXPECT_EQ(orvex_check_file(path("plain.lzma").c_str(), 0, &r), ORVEX_IN_USE);
  EXPECT_EQ(Orvex_DLL_Archive_Close(), ORVEX_CLOSE_DONE);

  // A report of an older, smaller size is written only as far as it reaches; a smaller one than
  // the first version is refused.
  r = blankReport();
  r.size = sizeof r - 1;
  EXPECT_EQ(orvex_check_file(path("first-magic.lzma").c_str(), 0, &r), ORVEX_INVALID_ARGUMENT);
  EXPECT_EQ(r.entries, blankReport().entries);
  a = open("plain.lzma");
  struct Larger {
    orvex_check_report report;
    std::int64_t after;
  } larger;
  std::memset(&larger, 0x55, sizeof larger);
  larger.report.size = sizeof larger;
  EXPECT_EQ(orvex_archive_check(a, &larger.report), ORVEX_OK);
  EXPECT_EQ(larger.report.size, sizeof larger);
  EXPECT_EQ(larger.report.entries, 3);
  EXPECT_EQ(larger.after, 0x5555555555555555);
  EXPECT_EQ(orvex_archive_check(a, nullptr), ORVEX_INVALID_ARGUMENT);
  EXPECT_EQ(orvex_archive_check(nullptr, &larger.report), ORVEX_INVALID_ARGUMENT);
  EXPECT_EQ(orvex_archive_close(a), ORVEX_OK);
}

// The steps of a salvage as its callback sees them, one word each: "K name" kept, "L name"
// lost, "S" skipped, "W" writing.
struct Steps {
  std::vector<std::string> seen;
  int stopAt = 0;  // the step that answers stop, from 1; 0 for none
};

int noteStep(void* user, const orvex_salvage_item* item) {
  auto& steps = *static_cast<Steps*>(user);
  const std::string name(item->name, item->name_length);
  switch (item->step) {
    case ORVEX_SALVAGE_KEPT: steps.seen.push_back("K " + name); break;
    case ORVEX_SALVAGE_LOST: steps.seen.push_back("L " + name + ": " + item->cause); break;
    case ORVEX_SALVAGE_SKIPPED: steps.seen.push_back("S"); break;
    case ORVEX_SALVAGE_WRITING: steps.seen.push_back("W"); break;
  }
  return int(steps.seen.size()) == steps.stopAt;
}

// Every intact record goes into the new archive, in file order with links that lead each to
// the next; what was lost is named in order, and the report adds it up.
TEST_F(HandleCheck, SalvageKeepsEveryIntactRecord) {
  const Fixture p = plain(), s = sfx();
  using Damage = void (*)(Bytes&, const Fixture&);
  const struct {
    const char* label;
    bool selfExtracting;
    Damage damage;
    std::vector<std::string> steps;
    std::int64_t lost, skipped;
  } cases[] = {
      {"intact", false, [](Bytes&, const Fixture&) {}, {"K one", "K two", "K three", "W"}, 0, 0},
      {"second magic damaged", false, [](Bytes& b, const Fixture& f) { b[f.rec2 + 32 + 4] = 'x'; },
       {"K one", "S", "K three", "W"}, 0, 1},
      {"second payload CRC damaged", false, [](Bytes& b, const Fixture& f) { b[f.rec2 + 8] ^= 1; },
       {"L two: its payload does not match its CRC-32", "K one", "S", "K three", "W"}, 1, 1},
      {"link into a payload", false, [](Bytes& b, const Fixture& f) { putLe32(b, f.rec1, std::uint32_t(f.rec2 + 40)); },
       {"K one", "K two", "K three", "W"}, 0, 0},
      {"last payload cut short", false, [](Bytes& b, const Fixture& f) { b.resize(f.rec3 + 32 + 6 + 4 + 3); },
       {"L three: its payload runs past the end of the file", "K one", "K two", "S", "W"}, 1, 1},
      {"self-extracting, second magic damaged", true, [](Bytes& b, const Fixture& f) { b[f.rec2 + 32 + 4] = 'x'; },
       {"K one", "S", "K three", "W"}, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Fixture& f = c.selfExtracting ? s : p;
    Bytes bytes = f.bytes;
    c.damage(bytes, f);
    writeFile(path("d.lzma"), bytes);
    std::filesystem::remove(path("out.lzma"));
    Steps steps;
    orvex_salvage_report report{};
    report.size = sizeof report;
    report.callback = noteStep;
    report.user = &steps;
    ASSERT_EQ(orvex_salvage(path("d.lzma").c_str(), path("out.lzma").c_str(), 0, &report), ORVEX_OK)
        << orvex_archive_last_error(nullptr);
    EXPECT_EQ(steps.seen, c.steps);
    EXPECT_EQ(report.base, std::int64_t(f.base));
    EXPECT_EQ(report.records_lost, c.lost);
    EXPECT_EQ(report.ranges_skipped, c.skipped);
    std::vector<std::string> kept;
    for (const std::string& step : c.steps)
      if (step[0] == 'K') kept.push_back(step.substr(2));
    EXPECT_EQ(report.records_kept, std::int64_t(kept.size()));
    EXPECT_EQ(report.bytes_kept, std::int64_t(std::filesystem::file_size(path("out.lzma"))));
    orvex_archive* a = open("out.lzma");
    const Walk w = walk(a);
    EXPECT_EQ(w.names, kept);
    EXPECT_EQ(w.end, ORVEX_END) << w.message;
    EXPECT_EQ(orvex_archive_close(a), ORVEX_OK);
    if (!c.selfExtracting && c.lost == 0 && c.skipped == 0) {
      EXPECT_EQ(readFile(path("out.lzma")), p.bytes);
    }
    EXPECT_EQ(readFile(path("d.lzma")), bytes);
  }
}

// What may lie at OUT: only a regular file with a write bit and no other hard link is replaced,
// and only when asked; every refusal leaves OUT and the folder as they were, with no temporary
// file behind.
TEST_F(HandleCheck, SalvageRefusesWhatItMustNotReplace) {
  const Fixture f = plain();
  writeFile(path("target"), bytesOf("target\n"));
  writeFile(path("kept"), bytesOf("kept before\n"));
  ::chmod(path("kept").c_str(), 0640);
  std::filesystem::create_symlink(path("target"), path("link"));
  std::filesystem::create_hard_link(path("target"), path("hard"));
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  writeFile(path("readonly"), bytesOf("read only\n"));
  ::chmod(path("readonly").c_str(), 0444);
  makeFolder("folder");
  writeFile(path("text"), bytesOf("no records in here at all\n"));
  const auto before = folderContents();
  const struct {
    std::string damaged, out;
    unsigned flags;
    orvex_result result;
    const char* words;
  } cases[] = {
      {"plain.lzma", "kept", 0, ORVEX_EXISTS, "ORVEX_SALVAGE_REPLACE"},
      {"plain.lzma", "link", ORVEX_SALVAGE_REPLACE, ORVEX_INVALID_ARGUMENT, "symbolic link"},
      {"plain.lzma", "hard", ORVEX_SALVAGE_REPLACE, ORVEX_INVALID_ARGUMENT, "hard links"},
      {"plain.lzma", "fifo", ORVEX_SALVAGE_REPLACE, ORVEX_INVALID_ARGUMENT, "FIFO"},
      {"plain.lzma", "folder", ORVEX_SALVAGE_REPLACE, ORVEX_INVALID_ARGUMENT, "directory"},
      {"plain.lzma", "folder/", ORVEX_SALVAGE_REPLACE, ORVEX_INVALID_ARGUMENT, "names a folder"},
      {"plain.lzma", "readonly", ORVEX_SALVAGE_REPLACE, ORVEX_READ_ONLY, "read-only"},
      {"plain.lzma", "plain.lzma", ORVEX_SALVAGE_REPLACE, ORVEX_INVALID_ARGUMENT, "damaged archive itself"},
      {"plain.lzma", "no/such/out", 0, ORVEX_NOT_FOUND, "folder"},
      {"missing.lzma", "out", 0, ORVEX_NOT_FOUND, "missing.lzma"},
      {"text", "out", 0, ORVEX_NOT_AN_ARCHIVE, "no intact record"},
      {"plain.lzma", "out", 0x10, ORVEX_INVALID_ARGUMENT, "flags"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(orvex_salvage(path(c.damaged).c_str(), path(c.out).c_str(), c.flags, nullptr), c.result);
    const std::string message = orvex_archive_last_error(nullptr);
    EXPECT_NE(message.find(c.words), std::string::npos) << message;
    EXPECT_EQ(folderContents(), before);
  }
  EXPECT_EQ(readFile(path("kept")), bytesOf("kept before\n"));
  EXPECT_EQ(readFile(path("target")), bytesOf("target\n"));
  EXPECT_EQ(readFile(path("plain.lzma")), f.bytes);

  // A callback that stops, at the last step or before it: nothing is written.
  for (int stopAt : {1, 4}) {
    Steps steps;
    steps.stopAt = stopAt;
    orvex_salvage_report report{};
    report.size = sizeof report;
    report.callback = noteStep;
    report.user = &steps;
    EXPECT_EQ(orvex_salvage(path("plain.lzma").c_str(), path("out").c_str(), 0, &report), ORVEX_STOPPED);
    EXPECT_EQ(steps.seen.size(), std::size_t(stopAt));
    EXPECT_EQ(folderContents(), before);
  }
  // With the flag, a regular file is replaced and keeps its permission bits.
  ASSERT_EQ(orvex_salvage(path("plain.lzma").c_str(), path("kept").c_str(), ORVEX_SALVAGE_REPLACE, nullptr), ORVEX_OK)
      << orvex_archive_last_error(nullptr);
  EXPECT_EQ(readFile(path("kept")), f.bytes);
  struct stat st {};
  ASSERT_EQ(::stat(path("kept").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(folderContents(), before);
  // A writer's lock on the damaged file keeps the salvage out.
  ASSERT_NE(Orvex_DLL_Archive_Update(wide("plain.lzma").c_str()), ORVEX_OPEN_FAILED);
  EXPECT_EQ(orvex_salvage(path("plain.lzma").c_str(), path("out").c_str(), 0, nullptr), ORVEX_IN_USE);
  EXPECT_EQ(Orvex_DLL_Archive_Close(), ORVEX_CLOSE_DONE);
}

}  // namespace
