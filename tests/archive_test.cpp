// tests/archive_test.cpp: the file archive of libOrvex_Packer_U.so as a host sees it, through the
// public header only: the bytes of records against the format tables (CRCs from zlib, streams
// decoded by liblzma), opening and navigation, adding, extraction, and appends that fail
// half-way. Damaged archives are in damaged_records_test.cpp, read by both readers.
#include <gtest/gtest.h>
#include <lzma.h>
#include <malloc.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "orvex.h"
#include "scratch_folder.h"
#include "test_support.h"

#ifndef ORVEX_ANSI_CODEPAGE
#define ORVEX_ANSI_CODEPAGE 1252
#endif

namespace fs = std::filesystem;
using orvex::test::bytesOf;
using orvex::test::Bytes;
using orvex::test::le32;
using orvex::test::putLe32;
using orvex::test::randomBytes;
using orvex::test::readFile;
using orvex::test::sampleText;
using orvex::test::writeFile;

namespace {

// ---- Bytes on disk ------------------------------------------------------------------------

constexpr std::size_t kHeader = 32;

std::uint32_t crcOf(const std::uint8_t* p, std::size_t n) { return std::uint32_t(::crc32(0, p, uInt(n))); }
std::uint32_t crcOf(const Bytes& b) { return crcOf(b.data(), b.size()); }

mode_t modeOf(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
}

// The eight EntryHeader words.
struct Header {
  std::uint32_t NextOffset = 0, OriginalCRC = 0, PayloadCRC = 0;
  std::int32_t OriginalSize = 0, PayloadSize = 0;
  std::uint32_t Flags = 0, Attributes = 0, NameLength = 0;
  std::size_t extent() const { return kHeader + NameLength + std::size_t(PayloadSize); }
};

Header headerAt(const Bytes& b, std::size_t at) {
  Header h;
  h.NextOffset = le32(b, at);
  h.OriginalCRC = le32(b, at + 4);
  h.PayloadCRC = le32(b, at + 8);
  h.OriginalSize = std::int32_t(le32(b, at + 12));
  h.PayloadSize = std::int32_t(le32(b, at + 16));
  h.Flags = le32(b, at + 20);
  h.Attributes = le32(b, at + 24);
  h.NameLength = le32(b, at + 28);
  return h;
}

Bytes encode(const Header& h) {
  Bytes out(kHeader);
  const std::uint32_t words[8] = {h.NextOffset, h.OriginalCRC, h.PayloadCRC, std::uint32_t(h.OriginalSize),
                                  std::uint32_t(h.PayloadSize), h.Flags, h.Attributes, h.NameLength};
  for (int i = 0; i < 8; ++i) putLe32(out, 4 * i, words[i]);
  return out;
}

// A stored record made by hand: header, name field exactly as given, "ORVX" and the data.
Bytes storedRecord(const Bytes& data, std::string_view nameField) {
  Bytes payload = bytesOf("ORVX");
  payload.insert(payload.end(), data.begin(), data.end());
  Header h;
  h.OriginalCRC = crcOf(data);
  h.PayloadCRC = crcOf(payload);
  h.OriginalSize = std::int32_t(data.size());
  h.PayloadSize = std::int32_t(payload.size());
  h.NameLength = std::uint32_t(nameField.size());
  Bytes out = encode(h);
  out.insert(out.end(), nameField.begin(), nameField.end());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// Records back to back, linked as appending links them: each NextOffset is the record's extent,
// the last one's 0.
Bytes chain(const std::vector<Bytes>& records) {
  Bytes out;
  for (std::size_t i = 0; i < records.size(); ++i) {
    Bytes r = records[i];
    putLe32(r, 0, i + 1 < records.size() ? std::uint32_t(r.size()) : 0);
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

// The offsets of the records of an archive built by appending alone, checking on the way that
// each NextOffset is the record's extent, the last one's 0, and that the records fill the file.
std::vector<std::size_t> contiguousRecords(const Bytes& file) {
  std::vector<std::size_t> at;
  for (std::size_t p = 0; p < file.size();) {
    at.push_back(p);
    const Header h = headerAt(file, p);
    const bool last = p + h.extent() == file.size();
    EXPECT_EQ(h.NextOffset, last ? 0u : std::uint32_t(h.extent())) << "record at " << p;
    if (h.PayloadSize <= 0 || p + h.extent() > file.size()) {
      ADD_FAILURE() << "record at " << p << " does not fit the file";
      break;
    }
    p += h.extent();
  }
  return at;
}

// The original bytes of a raw LZMA stream, decoded by liblzma as a .lzma file (properties, the
// size as 8 bytes, the stream).
Bytes lzmaDecode(const std::uint8_t* props, std::uint64_t size, const std::uint8_t* stream, std::size_t length) {
  Bytes file(props, props + 5);
  for (int i = 0; i < 8; ++i) file.push_back(std::uint8_t(size >> (8 * i)));
  file.insert(file.end(), stream, stream + length);
  lzma_stream strm = LZMA_STREAM_INIT;
  if (lzma_alone_decoder(&strm, UINT64_MAX) != LZMA_OK) return {};
  Bytes out(size + 1);
  strm.next_in = file.data();
  strm.avail_in = file.size();
  strm.next_out = out.data();
  strm.avail_out = out.size();
  const lzma_ret ret = lzma_code(&strm, LZMA_FINISH);
  out.resize(out.size() - strm.avail_out);
  lzma_end(&strm);
  return ret == LZMA_STREAM_END ? out : Bytes{};
}

// ---- Host side helpers ----------------------------------------------------------------------

std::u16string toU16(std::string_view s) { return fs::path(std::string(s)).u16string(); }

struct Listed {
  OrvexArchiveInfo info;  // Name cleared: the block belongs to the library and is reused
  std::u16string name;
};

// Every record that FindFirst and FindNext reach in the open archive (a walk that does not end
// is a failure, not a hang).
std::vector<Listed> walkOpen() {
  std::vector<Listed> out;
  OrvexArchiveInfo info{};
  for (int32_t found = Orvex_DLL_Archive_FindFirst(); found == 1; found = Orvex_DLL_Archive_FindNext()) {
    if (out.size() == 10000) {
      ADD_FAILURE() << "the walk does not end";
      break;
    }
    if (Orvex_DLL_Archive_GetArchiveInfo(&info) != 1) {
      ADD_FAILURE() << "GetArchiveInfo failed on a record that FindFirst/FindNext reported";
      break;
    }
    Listed l{info, info.Name};
    l.info.Name = nullptr;
    out.push_back(std::move(l));
  }
  return out;
}

// The current record's data through ExtractMem, with room for its OriginalSize bytes plus `extra`.
std::pair<int32_t, Bytes> extractCurrent(const char16_t* password = nullptr, int32_t extra = 0) {
  OrvexArchiveInfo info{};
  if (Orvex_DLL_Archive_GetArchiveInfo(&info) != 1) return {0, {}};
  const int32_t capacity = std::max<int32_t>(info.OriginalSize, 0) + extra;
  Bytes out(std::size_t(std::max(capacity, 1)), 0xEE);
  const int32_t r = Orvex_DLL_Archive_ExtractMem(out.data(), capacity, password);
  out.resize(r == 1 ? std::size_t(info.OriginalSize) : 0);
  return {r, out};
}

// Runs `body` with the process's file size limit lowered to `limit` bytes and SIGXFSZ ignored,
// so that writes past the limit fail with EFBIG as on a full disk; both are restored after.
template <class F>
void withFileSizeLimit(rlim_t limit, F body) {
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
  struct rlimit lowered = old;
  lowered.rlim_cur = limit;
  const bool limited = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
  if (limited) body();
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::sigaction(SIGXFSZ, &previous, nullptr);
  ASSERT_TRUE(limited);
}

// Each test gets a fresh empty folder (ScratchFolder), and leaves no archive open behind.
class Archive : public orvex::test::ScratchFolder {
 protected:
  fs::path at(std::string_view name) const { return dir_ / name; }
  std::u16string w(std::string_view name) const { return at(name).u16string(); }
  fs::path makeFile(std::string_view name, const Bytes& content, mode_t mode = 0644) const {
    const fs::path p = at(name);
    fs::create_directories(p.parent_path());
    writeFile(p, content);
    ::chmod(p.c_str(), mode);
    return p;
  }

  struct Mem {
    Bytes data;
    const char16_t* name = nullptr;
    const char16_t* password = nullptr;
  };
  // An archive of memory entries, closed again; its bytes.
  Bytes build(std::string_view name, const std::vector<Mem>& entries) {
    EXPECT_NE(Orvex_DLL_Archive_Create(w(name).c_str()), 0);
    for (const Mem& e : entries)
      EXPECT_GT(Orvex_DLL_Archive_CompressMem(e.data.data(), int32_t(e.data.size()), e.name, e.password), 0);
    EXPECT_EQ(Orvex_DLL_Archive_Close(), 1);
    return readFile(at(name));
  }
  std::vector<Listed> list(std::string_view name) {
    if (Orvex_DLL_Archive_Read(w(name).c_str()) == 0) return {};
    auto listed = walkOpen();
    Orvex_DLL_Archive_Close();
    return listed;
  }
};

// ---- The bytes of records -------------------------------------------------------------------

TEST_F(Archive, OneEntryMatchesTheFormatTables) {
  const Bytes text = sampleText(20000);
  makeFile("hello", text);
  ASSERT_NE(Orvex_DLL_Archive_Create(w("one.orvx").c_str()), 0);
  ASSERT_EQ(Orvex_DLL_Archive_Compress(w("hello").c_str(), 0, nullptr), 1);
  ASSERT_EQ(Orvex_DLL_Archive_Close(), 1);

  const Bytes file = readFile(at("one.orvx"));
  ASSERT_GT(file.size(), kHeader + 6 + 13);
  const Header h = headerAt(file, 0);
  const std::size_t payloadAt = kHeader + 6;
  const Bytes payload(file.begin() + payloadAt, file.end());
  EXPECT_EQ(h.NextOffset, 0u);
  EXPECT_EQ(h.OriginalCRC, crcOf(text));
  EXPECT_EQ(h.PayloadCRC, crcOf(payload));
  EXPECT_EQ(h.OriginalSize, int32_t(text.size()));
  EXPECT_EQ(h.PayloadSize, int32_t(payload.size()));
  EXPECT_LE(payload.size(), text.size() + 13);
  EXPECT_EQ(h.Flags, ORVEX_FLAG_COMPRESSED);
  EXPECT_EQ(h.Attributes, ORVEX_ATTR_ARCHIVE);
  EXPECT_EQ(h.NameLength, 6u);
  EXPECT_EQ(std::string(file.begin() + kHeader, file.begin() + payloadAt), "hello\n");
  // The packed payload: magic, original size, the entry options' properties, the stream.
  EXPECT_EQ(std::string(payload.begin(), payload.begin() + 4), "ORVX");
  EXPECT_EQ(le32(payload, 4), text.size());
  EXPECT_EQ(orvex::test::hex(payload.data() + 8, 5), "00 00 40 00 00");
  EXPECT_EQ(lzmaDecode(payload.data() + 8, text.size(), payload.data() + 13, payload.size() - 13), text);

  // What a host reads back.
  auto listed = list("one.orvx");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, u"hello");
  EXPECT_EQ(listed[0].info.OriginalCRC, h.OriginalCRC);
  EXPECT_EQ(listed[0].info.PayloadCRC, h.PayloadCRC);
  EXPECT_EQ(listed[0].info.OriginalSize, h.OriginalSize);
  EXPECT_EQ(listed[0].info.PayloadSize, h.PayloadSize);
  EXPECT_EQ(listed[0].info.Flags, h.Flags);
  EXPECT_EQ(listed[0].info.Attributes, h.Attributes);
}

TEST_F(Archive, AnAppendChangesOnlyThePreviousNextOffset) {
  ASSERT_NE(Orvex_DLL_Archive_Create(w("a.orvx").c_str()), 0);
  const Bytes first = sampleText(3000, 1), second = randomBytes(700, 2), third = sampleText(900, 3);
  ASSERT_EQ(Orvex_DLL_Archive_CompressMem(first.data(), int32_t(first.size()), u"first", nullptr), 1);
  const Bytes one = readFile(at("a.orvx"));
  ASSERT_EQ(Orvex_DLL_Archive_CompressMem(second.data(), int32_t(second.size()), u"second", nullptr), 2);
  const Bytes two = readFile(at("a.orvx"));
  ASSERT_EQ(Orvex_DLL_Archive_Close(), 1);

  ASSERT_GT(two.size(), one.size());
  Bytes expected = one;
  putLe32(expected, 0, std::uint32_t(one.size()));  // the first record's extent
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), two.begin()));
  EXPECT_EQ(headerAt(two, one.size()).NextOffset, 0u);

  // The same after reopening with Update: the link goes to the last record.
  ASSERT_NE(Orvex_DLL_Archive_Update(w("a.orvx").c_str()), 0);
  ASSERT_EQ(Orvex_DLL_Archive_CompressMem(third.data(), int32_t(third.size()), u"third", nullptr), 1);
  ASSERT_EQ(Orvex_DLL_Archive_Close(), 1);
  const Bytes three = readFile(at("a.orvx"));
  expected = two;
  putLe32(expected, one.size(), std::uint32_t(two.size() - one.size()));
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), three.begin()));
  EXPECT_EQ(contiguousRecords(three).size(), 3u);

  auto listed = list("a.orvx");
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[2].name, u"third");
}

TEST_F(Archive, StoredPayloadsAndRecordsWithoutName) {
  const Bytes noise = randomBytes(5000, 9);
  const Bytes oneByte = {0x5A};
  makeFile("single", oneByte);
  ASSERT_NE(Orvex_DLL_Archive_Create(w("s.orvx").c_str()), 0);
  EXPECT_EQ(Orvex_DLL_Archive_CompressMem(noise.data(), int32_t(noise.size()), nullptr, nullptr), 2);
  EXPECT_EQ(Orvex_DLL_Archive_CompressMem(oneByte.data(), 1, u"", nullptr), 2);
  EXPECT_EQ(Orvex_DLL_Archive_Compress(w("single").c_str(), -1, nullptr), 2);
  ASSERT_EQ(Orvex_DLL_Archive_Close(), 1);

  const Bytes file = readFile(at("s.orvx"));
  const auto records = contiguousRecords(file);
  ASSERT_EQ(records.size(), 3u);
  const Bytes expectedPayloads[] = {[&] {
                                      Bytes p = bytesOf("ORVX");
                                      p.insert(p.end(), noise.begin(), noise.end());
                                      return p;
                                    }(),
                                    bytesOf("ORVX\x5A"), bytesOf("ORVX\x5A")};
  const std::uint32_t attributes[] = {0, 0, ORVEX_ATTR_ARCHIVE};
  for (int i = 0; i < 3; ++i) {
    const Header h = headerAt(file, records[i]);
    const Bytes& payload = expectedPayloads[i];
    EXPECT_EQ(h.NameLength, 0u) << i;  // the payload starts right after the header
    EXPECT_EQ(h.Flags, 0u) << i;
    EXPECT_EQ(h.Attributes, attributes[i]) << i;
    EXPECT_EQ(h.PayloadSize, h.OriginalSize + 4) << i;
    EXPECT_EQ(h.PayloadCRC, crcOf(payload)) << i;
    EXPECT_EQ(h.OriginalCRC, crcOf(payload.data() + 4, payload.size() - 4)) << i;
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), file.begin() + records[i] + kHeader)) << i;
  }
  for (const auto& l : list("s.orvx")) EXPECT_EQ(l.name, u"");
}

TEST_F(Archive, PasswordsScrambleOnlyBehindTheMagicAndTheHeader) {
  const Bytes text = sampleText(8000, 4), noise = randomBytes(600, 4);
  const Bytes plain = build("plain.orvx", {{text, u"t"}, {noise, u"n"}});
  const Bytes secret = build("secret.orvx", {{text, u"t", u"pw"}, {noise, u"n", u"pw"}});
  ASSERT_EQ(plain.size(), secret.size());
  const auto records = contiguousRecords(secret);
  ASSERT_EQ(records.size(), 2u);

  const struct {
    std::uint32_t flags;
    std::size_t plainBytes;  // left as they are: the packed header, or the stored magic
  } forms[] = {{ORVEX_FLAG_COMPRESSED | ORVEX_FLAG_PASSWORD, 13}, {ORVEX_FLAG_PASSWORD, 4}};
  for (int i = 0; i < 2; ++i) {
    const Header p = headerAt(plain, records[i]), s = headerAt(secret, records[i]);
    EXPECT_EQ(s.Flags, forms[i].flags) << i;
    EXPECT_EQ(p.Flags, forms[i].flags & ~ORVEX_FLAG_PASSWORD) << i;
    EXPECT_EQ(s.OriginalCRC, p.OriginalCRC) << i;
    EXPECT_NE(s.PayloadCRC, p.PayloadCRC) << i;
    EXPECT_EQ(s.PayloadSize, p.PayloadSize) << i;
    const std::size_t payload = records[i] + kHeader + 2;
    EXPECT_TRUE(std::equal(plain.begin() + payload, plain.begin() + payload + forms[i].plainBytes,
                           secret.begin() + payload))
        << i;
    EXPECT_FALSE(std::equal(plain.begin() + payload + forms[i].plainBytes,
                            plain.begin() + payload + p.PayloadSize, secret.begin() + payload + forms[i].plainBytes))
        << i;
  }
}

// A stored name is never changed: in the code page when it holds every character (the record's
// bytes as ever), else whole in UTF-8 under ORVEX_FLAG_UTF8_NAME, which both readers honour.
TEST_F(Archive, StoredNamesAreExactAndBothReadersHonourTheUtf8Flag) {
  const struct {
    const char* label;
    std::u16string name;
    std::string field;     // the name field less its LF
    bool utf8;             // ORVEX_FLAG_UTF8_NAME on the record
    std::u16string back;   // what both readers give back
  } cases[] = {
      {"ASCII", u"plain name.txt", "plain name.txt", false, u"plain name.txt"},
#if ORVEX_ANSI_CODEPAGE == 1252
      {"1252 only", u"caf\u00E9 \u20AC\u0178\u008D", "caf\xE9 \x80\x9F\x8D", false, u"caf\u00E9 \u20AC\u0178\u008D"},
      // One character 1252 lacks puts the whole name in UTF-8, the 1252 letters too.
      {"1252 and CJK", u"\u00E9\u4E2D", "\xC3\xA9\xE4\xB8\xAD", true, u"\u00E9\u4E2D"},
#else
      {"1252 only", u"caf\u00E9 \u20AC", "caf\xC3\xA9 \xE2\x82\xAC", true, u"caf\u00E9 \u20AC"},
#endif
      {"CJK", u"\u65E5\u672C\u8A9E.txt", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt", true, u"\u65E5\u672C\u8A9E.txt"},
      {"RLO", u"bidi\u202Etxt.exe", "bidi\xE2\x80\xAEtxt.exe", true, u"bidi\u202Etxt.exe"},
      {"outside the BMP", u"a\U0001F600z", "a\xF0\x9F\x98\x80z", true, u"a\U0001F600z"},
      // A file-system byte that is not UTF-8, as the library carries it (U+DC00 + byte), is
      // stored as that byte, and read back as the same surrogate.
      {"not UTF-8", u"caf\xDCE9\xDCFF.txt", "caf\xE9\xFF.txt", true, u"caf\xDCE9\xDCFF.txt"},
      {"any other lone surrogate", std::u16string(u"a") + char16_t(0xD800) + u"b", "a\xEF\xBF\xBD" "b", true,
       u"a\uFFFDb"},
  };
  const Bytes data = sampleText(100);
  ASSERT_NE(Orvex_DLL_Archive_Create(w("n.orvx").c_str()), 0);
  for (const auto& c : cases)
    ASSERT_GT(Orvex_DLL_Archive_CompressMem(data.data(), int32_t(data.size()), c.name.c_str(), nullptr), 0) << c.label;
  ASSERT_EQ(Orvex_DLL_Archive_Close(), 1);
  const Bytes file = readFile(at("n.orvx"));
  const std::vector<std::size_t> records = contiguousRecords(file);
  ASSERT_EQ(records.size(), std::size(cases));

  const std::vector<Listed> fromFile = list("n.orvx");
  ASSERT_EQ(fromFile.size(), std::size(cases));
  ASSERT_EQ(Orvex_DLL_MemArchive_Read(file.data(), int32_t(file.size())), reinterpret_cast<intptr_t>(file.data()));
  OrvexArchiveInfo info{};
  int32_t memFound = Orvex_DLL_MemArchive_FindFirst();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.label);
    const Header h = headerAt(file, records[i]);
    EXPECT_EQ(std::string(file.begin() + records[i] + kHeader, file.begin() + records[i] + kHeader + h.NameLength),
              c.field + "\n");
    EXPECT_EQ((h.Flags & ORVEX_FLAG_UTF8_NAME) != 0, c.utf8);
    EXPECT_EQ(h.Flags & ~ORVEX_FLAG_UTF8_NAME, ORVEX_FLAG_COMPRESSED);
    EXPECT_TRUE(fromFile[i].name == c.back);
    EXPECT_EQ(fromFile[i].info.Flags, h.Flags);
    ASSERT_EQ(memFound, 1);
    ASSERT_EQ(Orvex_DLL_MemArchive_GetArchiveInfo(&info), 1);
    EXPECT_TRUE(std::u16string(info.Name) == c.back);
    EXPECT_EQ(info.Flags, h.Flags);
    memFound = Orvex_DLL_MemArchive_FindNext();
  }
  EXPECT_EQ(Orvex_DLL_MemArchive_Close(), 1);
}

// A name holding LF, CR or NUL would read two ways (the file reader ends it there, the memory
// reader does not): every add refuses it with -2 and leaves the archive as it was.
TEST_F(Archive, NamesWithALineBreakAreRefused) {
  const Bytes data = sampleText(100);
  makeFile("n\r1", data);
  makeFile("sub\n/f", data);
  ASSERT_NE(Orvex_DLL_Archive_Create(w("a.orvx").c_str()), 0);
  ASSERT_EQ(Orvex_DLL_Archive_CompressMem(data.data(), 100, u"first", nullptr), 1);
  const Bytes before = readFile(at("a.orvx"));
  for (const char16_t* name : {u"doc\r.txt", u"doc\n.txt", u"\r", u"a\r\n"})
    EXPECT_EQ(Orvex_DLL_Archive_CompressMem(data.data(), 100, name, nullptr), ORVEX_ADD_CANNOT_READ)
        << orvex::test::narrow(name);
  const std::u16string cr = w("n\r1"), lf = w("sub\n/f");
  EXPECT_EQ(Orvex_DLL_Archive_Compress(cr.c_str(), 0, nullptr), ORVEX_ADD_CANNOT_READ);  // "n\r1"
  EXPECT_EQ(Orvex_DLL_Archive_Compress(cr.c_str(), 1, nullptr), ORVEX_ADD_CANNOT_READ);
  EXPECT_EQ(Orvex_DLL_Archive_Compress(lf.c_str(), 1, nullptr), ORVEX_ADD_CANNOT_READ);
  EXPECT_EQ(readFile(at("a.orvx")), before);
  // Only the name is refused: the same file goes in without a name, or under its file name.
  EXPECT_EQ(Orvex_DLL_Archive_Compress(cr.c_str(), -1, nullptr), 1);
  EXPECT_EQ(Orvex_DLL_Archive_Compress(lf.c_str(), 0, nullptr), 1);  // "f"
  ASSERT_EQ(Orvex_DLL_Archive_Close(), 1);
  const auto listed = list("a.orvx");
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].name, u"first");
  EXPECT_EQ(listed[1].name, u"");
  EXPECT_EQ(listed[2].name, u"f");
}

TEST_F(Archive, SetOptionsDoesNotReachTheArchive) {
  const std::vector<Mem> entries = {
      {sampleText(50000, 6), u"text"}, {randomBytes(3000, 6), u"noise"}, {sampleText(9000, 7), u"pw", u"secret"}};
  const Bytes atLoad = build("default.orvx", entries);
  Orvex_DLL_SetOptions(9, 1 << 24, 4, 0, 2, 273, 2);
  const Bytes tuned = build("tuned.orvx", entries);
  Orvex_DLL_SetOptions(-1, 0, -1, -1, -1, -1, -1);
  EXPECT_EQ(atLoad, tuned);
  EXPECT_EQ(orvex::test::hex(tuned.data() + kHeader + 5 + 8, 5), "00 00 40 00 00");
}

// ---- Opening and closing --------------------------------------------------------------------

TEST_F(Archive, CreateReadUpdateAndClose) {
  // Create + Close: an empty file, which Read and Update refuse.
  ASSERT_NE(Orvex_DLL_Archive_Create(w("empty.orvx").c_str()), 0);
  EXPECT_EQ(Orvex_DLL_Archive_Close(), 1);
  EXPECT_EQ(Orvex_DLL_Archive_Close(), 0);
  EXPECT_EQ(fs::file_size(at("empty.orvx")), 0u);
  EXPECT_EQ(Orvex_DLL_Archive_Read(w("empty.orvx").c_str()), 0);
  EXPECT_EQ(Orvex_DLL_Archive_Update(w("empty.orvx").c_str()), 0);
  EXPECT_EQ(fs::file_size(at("empty.orvx")), 0u);
  // After a refused open no archive is open.
  const Bytes data = sampleText(100);
  EXPECT_EQ(Orvex_DLL_Archive_FindFirst(), 0);
  EXPECT_EQ(Orvex_DLL_Archive_CompressMem(data.data(), 100, u"x", nullptr), -2);
  EXPECT_EQ(Orvex_DLL_Archive_Close(), 0);

  // Create replaces an archive with an empty one.
  build("full.orvx", {{data, u"x"}});
  ASSERT_NE(Orvex_DLL_Archive_Create(w("full.orvx").c_str()), 0);
  EXPECT_EQ(fs::file_size(at("full.orvx")), 0u);
  EXPECT_EQ(Orvex_DLL_Archive_Close(), 1);

  // Update on a missing path: 0, and an empty file stays behind. Read creates nothing.
  EXPECT_EQ(Orvex_DLL_Archive_Update(w("new.orvx").c_str()), 0);
  ASSERT_TRUE(fs::exists(at("new.orvx")));
  EXPECT_EQ(fs::file_size(at("new.orvx")), 0u);
  EXPECT_EQ(Orvex_DLL_Archive_Read(w("missing.orvx").c_str()), 0);
  EXPECT_FALSE(fs::exists(at("missing.orvx")));

  // Files that are no archive are refused and left alone; so are folders and missing folders.
  const Bytes notAnArchive = bytesOf("just some text, not a record at all...");
  makeFile("text.txt", notAnArchive);
  EXPECT_EQ(Orvex_DLL_Archive_Read(w("text.txt").c_str()), 0);
  EXPECT_EQ(Orvex_DLL_Archive_Update(w("text.txt").c_str()), 0);
  EXPECT_EQ(readFile(at("text.txt")), notAnArchive);
  EXPECT_EQ(Orvex_DLL_Archive_Read(dir_.u16string().c_str()), 0);
  EXPECT_EQ(Orvex_DLL_Archive_Create(dir_.u16string().c_str()), 0);
  EXPECT_EQ(Orvex_DLL_Archive_Create(w("no/such/folder.orvx").c_str()), 0);
  EXPECT_EQ(Orvex_DLL_Archive_Create(nullptr), 0);
  EXPECT_EQ(Orvex_DLL_Archive_Read(u""), 0);

  // A read-only archive (no write bits) can be read, not replaced or updated.
  const Bytes archive = build("locked.orvx", {{data, u"x"}});
  ::chmod(at("locked.orvx").c_str(), 0444);
  EXPECT_EQ(Orvex_DLL_Archive_Create(w("locked.orvx").c_str()), 0);
  EXPECT_EQ(Orvex_DLL_Archive_Update(w("locked.orvx").c_str()), 0);
  EXPECT_EQ(readFile(at("locked.orvx")), archive);
  EXPECT_NE(Orvex_DLL_Archive_Read(w("locked.orvx").c_str()), 0);
  EXPECT_EQ(Orvex_DLL_Archive_Close(), 1);
}

TEST_F(Archive, FindFirstAndFindNext) {
  const Bytes a = sampleText(500, 1), b = sampleText(600, 2);
  build("one.orvx", {{a, u"a"}});
  build("two.orvx", {{a, u"a"}, {b, u"b"}});
  OrvexArchiveInfo info{};

  ASSERT_NE(Orvex_DLL_Archive_Read(w("one.orvx").c_str()), 0);
  EXPECT_EQ(Orvex_DLL_Archive_GetArchiveInfo(&info), 0);  // no record is current yet
  EXPECT_EQ(Orvex_DLL_Archive_FindNext(), 0);             // steps from the first: there is no second
  EXPECT_EQ(Orvex_DLL_Archive_FindFirst(), 1);
  EXPECT_EQ(Orvex_DLL_Archive_FindNext(), 0);
  EXPECT_EQ(Orvex_DLL_Archive_GetArchiveInfo(&info), 0);
  EXPECT_EQ(Orvex_DLL_Archive_FindFirst(), 1);
  EXPECT_EQ(Orvex_DLL_Archive_GetArchiveInfo(&info), 1);

  // Right after Read and after Update, FindNext lands on the second record.
  for (auto open : {Orvex_DLL_Archive_Read, Orvex_DLL_Archive_Update}) {
    ASSERT_NE(open(w("two.orvx").c_str()), 0);
    EXPECT_EQ(Orvex_DLL_Archive_FindNext(), 1);
    ASSERT_EQ(Orvex_DLL_Archive_GetArchiveInfo(&info), 1);
    EXPECT_TRUE(info.Name && std::u16string(info.Name) == u"b");
    EXPECT_EQ(Orvex_DLL_Archive_FindNext(), 0);
  }
  EXPECT_EQ(Orvex_DLL_Archive_Close(), 1);
  // With no archive open nothing moves.
  EXPECT_EQ(Orvex_DLL_Archive_FindFirst(), 0);
  EXPECT_EQ(Orvex_DLL_Archive_FindNext(), 0);
  EXPECT_EQ(Orvex_DLL_Archive_GetCRC(), 0);
}

TEST_F(Archive, GetArchiveInfoLeavesTheRecordAloneWhenItCannotFillIt) {
  OrvexArchiveInfo sentinel;
  std::memset(&sentinel, 0xAB, sizeof sentinel);
  OrvexArchiveInfo info = sentinel;
  EXPECT_EQ(Orvex_DLL_Archive_GetArchiveInfo(&info), 0);  // no archive open
  build("a.orvx", {{sampleText(100), u"a"}});
  ASSERT_NE(Orvex_DLL_Archive_Read(w("a.orvx").c_str()), 0);
  EXPECT_EQ(Orvex_DLL_Archive_GetArchiveInfo(&info), 0);  // no record current
  EXPECT_EQ(std::memcmp(&info, &sentinel, sizeof info), 0);
  ASSERT_EQ(Orvex_DLL_Archive_FindFirst(), 1);
  EXPECT_EQ(Orvex_DLL_Archive_GetArchiveInfo(nullptr), 0);
}

// The file reader takes a name up to the first LF, CR or NUL, and never past NameLength - 1
// bytes; the bytes are Windows-1252.
TEST_F(Archive, NamesAreReadAsLines) {
  const struct {
    std::string_view field;
    std::u16string name;
  } cases[] = {
      {"", u""},
      {"\n", u""},
      {"hello\n", u"hello"},
      {"ab\rcd\n", u"ab"},
      {"ab\r\n", u"ab"},
      {std::string_view("a\0b\n", 4), u"a"},
      {"abcZ", u"abc"},  // no LF where it belongs: NameLength - 1 bytes all the same
      {"xy", u"x"},
      {"X", u""},
#if ORVEX_ANSI_CODEPAGE == 1252
      {"\x80\x8D\x9F\xE9\n", u"\u20AC\u008D\u0178\u00E9"},
#endif
  };
  const std::string longName(1500, 'n');
  const std::string longField = longName + "\n";
  const std::string unterminated = longName + "!";
  std::vector<Bytes> records;
  int i = 0;
  for (const auto& c : cases) records.push_back(storedRecord(sampleText(50, ++i), c.field));
  records.push_back(storedRecord(sampleText(50, ++i), longField));
  records.push_back(storedRecord(sampleText(50, ++i), unterminated));
  writeFile(at("names.orvx"), chain(records));

  auto listed = list("names.orvx");
  ASSERT_EQ(listed.size(), records.size());
  std::size_t k = 0;
  for (const auto& c : cases) {
    EXPECT_TRUE(listed[k].name == c.name) << "field of " << c.field.size() << " bytes: " << c.field;
    ++k;
  }
  EXPECT_EQ(listed[k++].name, toU16(longName));
  EXPECT_EQ(listed[k++].name, toU16(longName));
}

TEST_F(Archive, TheNameBlockIsReused) {
  build("a.orvx", {{sampleText(100), u"short"}, {sampleText(100), nullptr}, {sampleText(100), u"a much longer name"}});
  ASSERT_NE(Orvex_DLL_Archive_Read(w("a.orvx").c_str()), 0);
  ASSERT_EQ(Orvex_DLL_Archive_FindFirst(), 1);
  OrvexArchiveInfo info{};
  ASSERT_EQ(Orvex_DLL_Archive_GetArchiveInfo(&info), 1);
  ASSERT_NE(info.Name, nullptr);
  EXPECT_EQ(std::u16string(info.Name), u"short");
#ifdef __GLIBC__
  // The slot's block is resized and reused (where it lies is the allocator's business): a long
  // listing loop does not pile up blocks. Measured in glibc's heap; a sanitizer's heap reads 0.
  const std::size_t before = ::mallinfo2().uordblks;
  for (int i = 0; i < 20000; ++i) ASSERT_EQ(Orvex_DLL_Archive_GetArchiveInfo(&info), 1);
  EXPECT_LT(::mallinfo2().uordblks, before + 64 * 1024);
#endif
  EXPECT_EQ(std::u16string(info.Name), u"short");

  ASSERT_EQ(Orvex_DLL_Archive_FindNext(), 1);
  ASSERT_EQ(Orvex_DLL_Archive_GetArchiveInfo(&info), 1);
  ASSERT_NE(info.Name, nullptr);  // a record without name still gets a block
  EXPECT_EQ(std::u16string(info.Name), u"");
  ASSERT_EQ(Orvex_DLL_Archive_FindNext(), 1);
  ASSERT_EQ(Orvex_DLL_Archive_GetArchiveInfo(&info), 1);
  EXPECT_EQ(std::u16string(info.Name), u"a much longer name");

  // A second record of the caller's own gets a block of its own.
  OrvexArchiveInfo other{};
  ASSERT_EQ(Orvex_DLL_Archive_GetArchiveInfo(&other), 1);
  EXPECT_NE(other.Name, info.Name);
  EXPECT_EQ(std::u16string(info.Name), u"a much longer name");
}

TEST_F(Archive, GetCrcIsTheCrcOfThePayloadAsStored) {
  // 1-byte entries are stored as "ORVX" + the byte; find one whose CRC has its top bit set,
  // which GetCRC reports as a negative number.
  std::uint8_t high = 0, low = 0;
  bool haveHigh = false, haveLow = false;
  for (int b = 0; b < 256 && !(haveHigh && haveLow); ++b) {
    Bytes p = bytesOf("ORVX");
    p.push_back(std::uint8_t(b));
    if (crcOf(p) & 0x80000000u) high = std::uint8_t(b), haveHigh = true;
    else low = std::uint8_t(b), haveLow = true;
  }
  ASSERT_TRUE(haveHigh && haveLow);
  const Bytes text = sampleText(4000);
  build("c.orvx", {{{high}, u"high"}, {{low}, u"low"}, {text, u"text"}});

  ASSERT_NE(Orvex_DLL_Archive_Read(w("c.orvx").c_str()), 0);
  EXPECT_EQ(Orvex_DLL_Archive_GetCRC(), 0);  // nothing current yet
  const Bytes file = readFile(at("c.orvx"));
  const auto records = contiguousRecords(file);
  int k = 0;
  for (int32_t found = Orvex_DLL_Archive_FindFirst(); found == 1; found = Orvex_DLL_Archive_FindNext(), ++k) {
    OrvexArchiveInfo info{};
    ASSERT_EQ(Orvex_DLL_Archive_GetArchiveInfo(&info), 1);
    const Header h = headerAt(file, records[k]);
    const std::size_t payload = records[k] + kHeader + h.NameLength;
    EXPECT_EQ(std::uint32_t(Orvex_DLL_Archive_GetCRC()), info.PayloadCRC) << k;
    EXPECT_EQ(info.PayloadCRC, crcOf(file.data() + payload, std::size_t(h.PayloadSize))) << k;
  }
  ASSERT_EQ(k, 3);
  ASSERT_EQ(Orvex_DLL_Archive_FindFirst(), 1);
  EXPECT_LT(Orvex_DLL_Archive_GetCRC(), 0);
  ASSERT_EQ(Orvex_DLL_Archive_Close(), 1);

  // One payload byte changed: GetCRC sees it, PayloadCRC still tells the stored value.
  Bytes damaged = file;
  const std::size_t last = records[2];
  damaged[last + kHeader + 5 + 100] ^= 0x01;
  writeFile(at("c.orvx"), damaged);
  ASSERT_NE(Orvex_DLL_Archive_Read(w("c.orvx").c_str()), 0);
  ASSERT_EQ(Orvex_DLL_Archive_FindFirst(), 1);
  ASSERT_EQ(Orvex_DLL_Archive_FindNext(), 1);
  ASSERT_EQ(Orvex_DLL_Archive_FindNext(), 1);
  OrvexArchiveInfo info{};
  ASSERT_EQ(Orvex_DLL_Archive_GetArchiveInfo(&info), 1);
  EXPECT_EQ(info.PayloadCRC, headerAt(file, last).PayloadCRC);
  EXPECT_NE(std::uint32_t(Orvex_DLL_Archive_GetCRC()), info.PayloadCRC);
  EXPECT_EQ(std::uint32_t(Orvex_DLL_Archive_GetCRC()),
            crcOf(damaged.data() + last + kHeader + 5, std::size_t(info.PayloadSize)));
}

// Bytes behind the last record that form no record: Update links the next record from the last
// valid one, over them.
TEST_F(Archive, UpdateLinksOverGarbageBehindTheLastRecord) {
  const Bytes a = sampleText(700, 1), b = randomBytes(300, 2), c = sampleText(800, 3);
  Bytes file = build("g.orvx", {{a, u"a"}, {b, u"b"}});
  const auto records = contiguousRecords(file);
  ASSERT_EQ(records.size(), 2u);
  const Bytes garbage = sampleText(100, 77);
  file.insert(file.end(), garbage.begin(), garbage.end());
  writeFile(at("g.orvx"), file);
  EXPECT_EQ(list("g.orvx").size(), 2u);

  ASSERT_NE(Orvex_DLL_Archive_Update(w("g.orvx").c_str()), 0);
  ASSERT_EQ(Orvex_DLL_Archive_CompressMem(c.data(), int32_t(c.size()), u"c", nullptr), 1);
  ASSERT_EQ(Orvex_DLL_Archive_Close(), 1);
  const Bytes after = readFile(at("g.orvx"));
  const Header second = headerAt(after, records[1]);
  EXPECT_EQ(second.NextOffset, second.extent() + garbage.size());
  EXPECT_TRUE(std::equal(file.begin(), file.begin() + records[1], after.begin()));
  EXPECT_TRUE(std::equal(file.begin() + records[1] + 4, file.end(), after.begin() + records[1] + 4));

  ASSERT_NE(Orvex_DLL_Archive_Read(w("g.orvx").c_str()), 0);
  ASSERT_EQ(walkOpen().size(), 3u);
  ASSERT_EQ(Orvex_DLL_Archive_FindFirst(), 1);
  ASSERT_EQ(Orvex_DLL_Archive_FindNext(), 1);
  ASSERT_EQ(Orvex_DLL_Archive_FindNext(), 1);
  EXPECT_EQ(extractCurrent(), std::make_pair(1, c));
}

// An archive whose last record runs past the end of the file (cut short) is refused by Update
// and UpdateSFX: the next record would be written over the rest of that payload. Read still opens
// it, and the file is left as it was.
TEST_F(Archive, UpdateRefusesAnArchiveCutInItsLastRecord) {
  const Bytes a = sampleText(700, 1), b = randomBytes(3000, 2);
  Bytes file = build("cut.orvx", {{a, u"a"}, {b, u"b"}});
  const auto records = contiguousRecords(file);
  ASSERT_EQ(records.size(), 2u);
  // Cut by a byte, by 100, and down to the payload's magic.
  const std::size_t toMagic = std::size_t(headerAt(file, records[1]).PayloadSize) - 4;
  for (const std::size_t cut : {std::size_t(1), std::size_t(100), toMagic}) {
    const Bytes shorter(file.begin(), file.end() - std::ptrdiff_t(cut));
    writeFile(at("cut.orvx"), shorter);
    EXPECT_EQ(Orvex_DLL_Archive_Update(w("cut.orvx").c_str()), 0) << cut;
    EXPECT_EQ(readFile(at("cut.orvx")), shorter);
    ASSERT_NE(Orvex_DLL_Archive_Read(w("cut.orvx").c_str()), 0) << cut;
    EXPECT_EQ(Orvex_DLL_Archive_Close(), 1);
  }
  // The same behind a stub.
  Bytes sfx = randomBytes(24, 5);
  const Bytes marker = bytesOf("LZMASFX!");
  sfx.insert(sfx.end(), marker.begin(), marker.end());
  sfx.insert(sfx.end(), file.begin(), file.end() - 50);
  writeFile(at("cut.run"), sfx);
  EXPECT_EQ(Orvex_DLL_Archive_UpdateSFX(w("cut.run").c_str()), 0);
  EXPECT_EQ(readFile(at("cut.run")), sfx);
  // Whole, both open.
  writeFile(at("cut.orvx"), file);
  EXPECT_NE(Orvex_DLL_Archive_Update(w("cut.orvx").c_str()), 0);
  EXPECT_EQ(Orvex_DLL_Archive_Close(), 1);
}

// A FindNext that lands on a record failing the test leaves it current-but-invalid; the next
// FindNext follows that record's own link. The walk of Update stops there.
TEST_F(Archive, FindNextGoesOnFromARecordThatFailedTheTest) {
  const Bytes a = sampleText(100, 1), c = sampleText(120, 3), d = sampleText(130, 4);
  Header fake;
  fake.NextOffset = kHeader + 4;  // its extent as a "JUNK" payload
  Bytes invalid = encode(fake);
  for (char ch : std::string("JUNK")) invalid.push_back(std::uint8_t(ch));
  Bytes file = storedRecord(a, "a\n");
  putLe32(file, 0, std::uint32_t(file.size()));
  file.insert(file.end(), invalid.begin(), invalid.end());
  const Bytes third = storedRecord(c, "c\n");
  file.insert(file.end(), third.begin(), third.end());
  writeFile(at("f.orvx"), file);

  ASSERT_NE(Orvex_DLL_Archive_Read(w("f.orvx").c_str()), 0);
  OrvexArchiveInfo info{};
  EXPECT_EQ(Orvex_DLL_Archive_FindFirst(), 1);
  EXPECT_EQ(Orvex_DLL_Archive_FindNext(), 0);
  EXPECT_EQ(Orvex_DLL_Archive_GetArchiveInfo(&info), 0);
  EXPECT_EQ(Orvex_DLL_Archive_FindNext(), 1);
  ASSERT_EQ(Orvex_DLL_Archive_GetArchiveInfo(&info), 1);
  EXPECT_EQ(std::u16string(info.Name), u"c");
  EXPECT_EQ(extractCurrent(), std::make_pair(1, c));

  ASSERT_NE(Orvex_DLL_Archive_Update(w("f.orvx").c_str()), 0);
  ASSERT_EQ(Orvex_DLL_Archive_CompressMem(d.data(), int32_t(d.size()), u"d", nullptr), 1);
  ASSERT_EQ(Orvex_DLL_Archive_Close(), 1);
  EXPECT_EQ(headerAt(readFile(at("f.orvx")), 0).NextOffset, file.size());
  auto listed = list("f.orvx");
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[1].name, u"d");
}

// Listing, GetCRC and extraction leave the file position alone: adds still go to the end of the
// file and link from the last record, and the current record stays current.
TEST_F(Archive, AddsAfterAListingStillGoToTheEnd) {
  const Bytes a = sampleText(1000, 1), b = randomBytes(200, 2), c = sampleText(1500, 3), d = sampleText(90, 4);
  ASSERT_NE(Orvex_DLL_Archive_Create(w("p.orvx").c_str()), 0);
  ASSERT_EQ(Orvex_DLL_Archive_CompressMem(a.data(), int32_t(a.size()), u"a", nullptr), 1);
  ASSERT_EQ(Orvex_DLL_Archive_CompressMem(b.data(), int32_t(b.size()), u"b", nullptr), 2);
  ASSERT_EQ(Orvex_DLL_Archive_FindFirst(), 1);
  EXPECT_NE(Orvex_DLL_Archive_GetCRC(), 0);
  EXPECT_EQ(extractCurrent().first, 1);
  EXPECT_EQ(Orvex_DLL_Archive_Extract(w("out/a").c_str(), nullptr), 1);
  ASSERT_EQ(Orvex_DLL_Archive_CompressMem(c.data(), int32_t(c.size()), u"c", nullptr), 1);
  OrvexArchiveInfo info{};
  ASSERT_EQ(Orvex_DLL_Archive_GetArchiveInfo(&info), 1);
  EXPECT_EQ(std::u16string(info.Name), u"a") << "adding keeps the current record";
  EXPECT_EQ(Orvex_DLL_Archive_FindNext(), 1);
  EXPECT_EQ(Orvex_DLL_Archive_FindNext(), 1);
  EXPECT_EQ(Orvex_DLL_Archive_FindNext(), 0);
  ASSERT_EQ(Orvex_DLL_Archive_Close(), 1);

  ASSERT_NE(Orvex_DLL_Archive_Update(w("p.orvx").c_str()), 0);
  EXPECT_EQ(walkOpen().size(), 3u);
  ASSERT_EQ(Orvex_DLL_Archive_FindFirst(), 1);
  EXPECT_EQ(Orvex_DLL_Archive_Extract(w("out/a2").c_str(), nullptr), 1);
  ASSERT_GT(Orvex_DLL_Archive_CompressMem(d.data(), int32_t(d.size()), u"d", nullptr), 0);
  ASSERT_EQ(Orvex_DLL_Archive_Close(), 1);

  const Bytes file = readFile(at("p.orvx"));
  EXPECT_EQ(contiguousRecords(file).size(), 4u);
  auto listed = list("p.orvx");
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(listed[3].name, u"d");
  EXPECT_EQ(readFile(at("out/a")), a);
}

// ---- Adding ---------------------------------------------------------------------------------

TEST_F(Archive, CompressNamesItsRecordByNameMode) {
  const Bytes data = sampleText(300);
  makeFile("docs/report.txt", data);
  const std::u16string withBackslash = w("docs") + u"\\report.txt";
  const std::u16string withSlash = w("docs/report.txt");
  const struct {
    std::u16string source;
    int32_t nameMode;
    std::u16string name;  // u"-" for no name field
  } cases[] = {
      {withSlash, 0, u"report.txt"},       {withBackslash, 0, u"report.txt"}, {withBackslash, 7, u"report.txt"},
      {withBackslash, -2, u"report.txt"},  {withBackslash, 1, withBackslash}, {withSlash, 1, withSlash},
      {withBackslash, -1, u"-"},           {u"report.txt", 0, u"report.txt"}, {u"report.txt", 1, u"report.txt"},
  };
  // The bare name is relative to the working folder.
  const fs::path before = fs::current_path();
  fs::current_path(at("docs"));
  ASSERT_NE(Orvex_DLL_Archive_Create(w("n.orvx").c_str()), 0);
  for (const auto& c : cases) EXPECT_EQ(Orvex_DLL_Archive_Compress(c.source.c_str(), c.nameMode, nullptr), 1);
  ASSERT_EQ(Orvex_DLL_Archive_Close(), 1);
  fs::current_path(before);

  const Bytes file = readFile(at("n.orvx"));
  const auto records = contiguousRecords(file);
  auto listed = list("n.orvx");
  ASSERT_EQ(listed.size(), std::size(cases));
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const bool none = cases[i].name == u"-";
    EXPECT_TRUE(listed[i].name == (none ? u"" : cases[i].name)) << i;
    EXPECT_EQ(headerAt(file, records[i]).NameLength, none ? 0u : cases[i].name.size() + 1) << i;
  }
}

TEST_F(Archive, CompressRefusesWhatIsNoReadableFile) {
  const Bytes data = sampleText(2000);
  const Bytes archive = build("r.orvx", {{data, u"first"}});
  makeFile("empty", {});
  fs::create_directory(at("folder"));
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0644), 0);  // must not block
  fs::create_symlink(at("nowhere"), at("dangling"));
  { std::ofstream(at("huge"), std::ios::binary); }
  fs::resize_file(at("huge"), std::uintmax_t(1) << 31);  // sparse, 2 GiB

  ASSERT_NE(Orvex_DLL_Archive_Update(w("r.orvx").c_str()), 0);
  // The open archive itself is locked against reading as a source.
  for (const char* name : {"missing", "empty", "folder", "fifo", "dangling", "huge", "r.orvx"})
    EXPECT_EQ(Orvex_DLL_Archive_Compress(w(name).c_str(), 0, nullptr), -2) << name;
  EXPECT_EQ(Orvex_DLL_Archive_Compress(nullptr, 0, nullptr), -2);
  EXPECT_EQ(readFile(at("r.orvx")), archive);
  // The chain is as it was: the next add links from the first record.
  ASSERT_EQ(Orvex_DLL_Archive_CompressMem(data.data(), int32_t(data.size()), u"second", nullptr), 1);
  ASSERT_EQ(Orvex_DLL_Archive_Close(), 1);
  EXPECT_EQ(contiguousRecords(readFile(at("r.orvx"))).size(), 2u);

  makeFile("source", data);
  EXPECT_EQ(Orvex_DLL_Archive_Compress(w("source").c_str(), 0, nullptr), -2);  // no archive open
}

TEST_F(Archive, CompressMemResults) {
  const Bytes text = sampleText(5000), noise = randomBytes(400);
  const Bytes before = noise;
  EXPECT_EQ(Orvex_DLL_Archive_CompressMem(nullptr, 0, nullptr, nullptr), -2);  // no archive open
  EXPECT_EQ(Orvex_DLL_Archive_CompressMem(text.data(), 10, u"x", nullptr), -2);
  ASSERT_NE(Orvex_DLL_Archive_Create(w("m.orvx").c_str()), 0);
  EXPECT_EQ(Orvex_DLL_Archive_CompressMem(nullptr, 10, u"x", nullptr), -1);
  EXPECT_EQ(Orvex_DLL_Archive_CompressMem(text.data(), 0, u"x", nullptr), -1);
  EXPECT_EQ(Orvex_DLL_Archive_CompressMem(text.data(), -5, u"x", nullptr), -1);
  EXPECT_EQ(fs::file_size(at("m.orvx")), 0u);
  EXPECT_EQ(Orvex_DLL_Archive_CompressMem(text.data(), int32_t(text.size()), u"text", nullptr), 1);
  EXPECT_EQ(Orvex_DLL_Archive_CompressMem(noise.data(), int32_t(noise.size()), u"noise", u"pw"), 2);
  EXPECT_EQ(noise, before);
  ASSERT_EQ(Orvex_DLL_Archive_Close(), 1);

  auto listed = list("m.orvx");
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[1].info.OriginalCRC, crcOf(noise));
  EXPECT_EQ(listed[1].info.Attributes, 0u);
  EXPECT_EQ(listed[1].info.Flags, ORVEX_FLAG_PASSWORD);
}

TEST_F(Archive, AttributesAreCapturedFromTheSource) {
  const Bytes data = sampleText(300);
  makeFile("writable", data, 0644);
  makeFile("readonly", data, 0444);
  makeFile("groupwrite", data, 0464);
  ASSERT_NE(Orvex_DLL_Archive_Create(w("a.orvx").c_str()), 0);
  for (const char* name : {"writable", "readonly", "groupwrite"})
    ASSERT_EQ(Orvex_DLL_Archive_Compress(w(name).c_str(), 0, nullptr), 1) << name;
  ASSERT_EQ(Orvex_DLL_Archive_Close(), 1);
  auto listed = list("a.orvx");
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].info.Attributes, ORVEX_ATTR_ARCHIVE);
  EXPECT_EQ(listed[1].info.Attributes, ORVEX_ATTR_ARCHIVE | ORVEX_ATTR_READONLY);
  EXPECT_EQ(listed[2].info.Attributes, ORVEX_ATTR_ARCHIVE);
}

// An archive opened by Read takes no record: -3 before anything is written.
TEST_F(Archive, ReadOnlyArchiveRefusesAdds) {
  const Bytes data = sampleText(800);
  makeFile("source", data);
  const Bytes archive = build("ro.orvx", {{data, u"x"}});
  ASSERT_NE(Orvex_DLL_Archive_Read(w("ro.orvx").c_str()), 0);
  EXPECT_EQ(Orvex_DLL_Archive_CompressMem(data.data(), int32_t(data.size()), u"y", nullptr), -3);
  EXPECT_EQ(Orvex_DLL_Archive_Compress(w("source").c_str(), 0, nullptr), -3);
  EXPECT_EQ(Orvex_DLL_Archive_FindFirst(), 1);
  EXPECT_EQ(Orvex_DLL_Archive_FindNext(), 0);
  EXPECT_EQ(Orvex_DLL_Archive_Close(), 1);
  EXPECT_EQ(readFile(at("ro.orvx")), archive);
}

// A write that fails half-way (the disk full, here the file size limit) leaves the archive as it
// was: no half record, no link to one, and the next add links right.
TEST_F(Archive, AFailedAppendLeavesTheArchiveAsItWas) {
  const Bytes first = sampleText(3000, 1), second = sampleText(5000, 2);
  makeFile("source", second);
  ASSERT_NE(Orvex_DLL_Archive_Create(w("full.orvx").c_str()), 0);
  ASSERT_EQ(Orvex_DLL_Archive_CompressMem(first.data(), int32_t(first.size()), u"first", nullptr), 1);
  const Bytes before = readFile(at("full.orvx"));
  const rlim_t length = before.size();
  // Cut inside the header, the name, the payload, or with no room at all.
  for (rlim_t room : {rlim_t(0), rlim_t(1), rlim_t(31), rlim_t(35), rlim_t(200)}) {
    withFileSizeLimit(length + room, [&] {
      EXPECT_EQ(Orvex_DLL_Archive_CompressMem(second.data(), int32_t(second.size()), u"second", nullptr), -3) << room;
      EXPECT_EQ(Orvex_DLL_Archive_Compress(w("source").c_str(), 0, nullptr), -3) << room;
    });
    EXPECT_EQ(readFile(at("full.orvx")), before) << room;
  }
  ASSERT_EQ(Orvex_DLL_Archive_CompressMem(second.data(), int32_t(second.size()), u"second", nullptr), 1);
  ASSERT_EQ(Orvex_DLL_Archive_Compress(w("source").c_str(), 0, nullptr), 1);
  ASSERT_EQ(Orvex_DLL_Archive_Close(), 1);

  const Bytes after = readFile(at("full.orvx"));
  EXPECT_EQ(contiguousRecords(after).size(), 3u);
  EXPECT_EQ(le32(after, 0), before.size());
  ASSERT_NE(Orvex_DLL_Archive_Read(w("full.orvx").c_str()), 0);
  ASSERT_EQ(Orvex_DLL_Archive_FindNext(), 1);
  EXPECT_EQ(extractCurrent(), std::make_pair(1, second));
}

TEST_F(Archive, AFailedFirstAppendLeavesAnEmptyArchive) {
  const Bytes a = sampleText(2000, 1), b = sampleText(2500, 2);
  ASSERT_NE(Orvex_DLL_Archive_Create(w("first.orvx").c_str()), 0);
  withFileSizeLimit(10, [&] {
    EXPECT_EQ(Orvex_DLL_Archive_CompressMem(a.data(), int32_t(a.size()), u"a", nullptr), -3);
  });
  EXPECT_EQ(fs::file_size(at("first.orvx")), 0u);
  ASSERT_EQ(Orvex_DLL_Archive_CompressMem(a.data(), int32_t(a.size()), u"a", nullptr), 1);
  ASSERT_EQ(Orvex_DLL_Archive_CompressMem(b.data(), int32_t(b.size()), u"b", nullptr), 1);
  ASSERT_EQ(Orvex_DLL_Archive_Close(), 1);
  EXPECT_EQ(contiguousRecords(readFile(at("first.orvx"))).size(), 2u);
  auto listed = list("first.orvx");
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].name, u"a");
  EXPECT_EQ(listed[1].name, u"b");
}

// Positions are 32-bit: a record that would take the archive to 2^31 bytes or more is refused.
// The archive is a sparse file, so this costs no disk space.
TEST_F(Archive, AnArchiveStaysBelow2GiB) {
  build("big.orvx", {{sampleText(100), u"a"}});
  const std::uint8_t one = 'x';
  const std::size_t extent = kHeader + 4 + 1;  // a 1-byte entry without name
  const std::uintmax_t length = 0x7FFFFFFFu - extent - (extent - 1);
  fs::resize_file(at("big.orvx"), length);
  ASSERT_NE(Orvex_DLL_Archive_Update(w("big.orvx").c_str()), 0);
  EXPECT_EQ(Orvex_DLL_Archive_CompressMem(&one, 1, nullptr, nullptr), 2);
  EXPECT_EQ(Orvex_DLL_Archive_CompressMem(&one, 1, nullptr, nullptr), -3);  // would end at 2^31
  ASSERT_EQ(Orvex_DLL_Archive_Close(), 1);
  EXPECT_EQ(fs::file_size(at("big.orvx")), length + extent);

  ASSERT_NE(Orvex_DLL_Archive_Read(w("big.orvx").c_str()), 0);
  ASSERT_EQ(Orvex_DLL_Archive_FindNext(), 1);
  EXPECT_EQ(extractCurrent(), std::make_pair(1, Bytes{one}));
  EXPECT_EQ(Orvex_DLL_Archive_FindNext(), 0);
  ASSERT_EQ(Orvex_DLL_Archive_Close(), 1);
  std::ifstream in(at("big.orvx"), std::ios::binary);
  Bytes link(4);
  in.read(reinterpret_cast<char*>(link.data()), 4);
  EXPECT_EQ(le32(link, 0), length);
}

// ---- Extraction -----------------------------------------------------------------------------

TEST_F(Archive, ExtractDoesNothingWithoutACurrentRecord) {
  std::uint8_t buffer[64];
  EXPECT_EQ(Orvex_DLL_Archive_Extract(w("out").c_str(), nullptr), 0);  // no archive open
  EXPECT_EQ(Orvex_DLL_Archive_ExtractMem(buffer, 64, nullptr), 0);
  build("x.orvx", {{sampleText(50), u"x"}});
  ASSERT_NE(Orvex_DLL_Archive_Read(w("x.orvx").c_str()), 0);
  EXPECT_EQ(Orvex_DLL_Archive_Extract(w("out").c_str(), nullptr), 0);  // before FindFirst
  EXPECT_EQ(Orvex_DLL_Archive_ExtractMem(buffer, 64, nullptr), 0);
  ASSERT_EQ(Orvex_DLL_Archive_FindFirst(), 1);
  EXPECT_EQ(Orvex_DLL_Archive_Extract(nullptr, nullptr), 0);
  EXPECT_EQ(Orvex_DLL_Archive_Extract(u"", nullptr), 0);
  EXPECT_EQ(Orvex_DLL_Archive_ExtractMem(nullptr, 64, nullptr), 0);
  EXPECT_EQ(Orvex_DLL_Archive_ExtractMem(buffer, 0, nullptr), 0);
  EXPECT_EQ(Orvex_DLL_Archive_ExtractMem(buffer, -1, nullptr), -3);
  ASSERT_EQ(Orvex_DLL_Archive_FindNext(), 0);
  EXPECT_EQ(Orvex_DLL_Archive_Extract(w("out").c_str(), nullptr), 0);  // after a Find returned 0
  EXPECT_EQ(Orvex_DLL_Archive_ExtractMem(buffer, 64, nullptr), 0);
  EXPECT_FALSE(fs::exists(at("out")));
}

TEST_F(Archive, ExtractWritesFilesAndFolders) {
  const Bytes a = sampleText(3000, 1), b = randomBytes(100, 2);
  build("e.orvx", {{a, u"a"}, {b, u"b"}});
  makeFile("longer", Bytes(10000, 'z'));
  ASSERT_NE(Orvex_DLL_Archive_Read(w("e.orvx").c_str()), 0);
  ASSERT_EQ(Orvex_DLL_Archive_FindFirst(), 1);
  // Missing folders are made, with either separator.
  EXPECT_EQ(Orvex_DLL_Archive_Extract(w("new/deeper/a.txt").c_str(), nullptr), 1);
  EXPECT_EQ(readFile(at("new/deeper/a.txt")), a);
  EXPECT_EQ(Orvex_DLL_Archive_Extract((w("win") + u"\\style\\a.txt").c_str(), nullptr), 1);
  EXPECT_EQ(readFile(at("win/style/a.txt")), a);
  // An existing longer file is replaced whole; a file from memory (attributes 0) is writable.
  EXPECT_EQ(Orvex_DLL_Archive_Extract(w("longer").c_str(), nullptr), 1);
  EXPECT_EQ(readFile(at("longer")), a);
  EXPECT_NE(modeOf(at("longer")) & S_IWUSR, 0u);
  // The current record and the position stay: FindNext goes on to the second record.
  ASSERT_EQ(Orvex_DLL_Archive_FindNext(), 1);
  EXPECT_EQ(Orvex_DLL_Archive_Extract(w("b.bin").c_str(), nullptr), 1);
  EXPECT_EQ(readFile(at("b.bin")), b);
  // A path that names a folder cannot be created, nor one below a file.
  EXPECT_EQ(Orvex_DLL_Archive_Extract(w("new").c_str(), nullptr), -3);
  EXPECT_EQ(Orvex_DLL_Archive_Extract(w("new/deeper/").c_str(), nullptr), -3);
  EXPECT_EQ(Orvex_DLL_Archive_Extract(w("b.bin/below").c_str(), nullptr), -3);
  EXPECT_EQ(readFile(at("b.bin")), b);
}

// A write that stops short (the file size limit here) gives -3 and leaves the part written,
// closed and with the entry's attributes applied.
TEST_F(Archive, AShortExtractLeavesThePartWritten) {
  const Bytes data = randomBytes(5000);
  makeFile("source", data, 0444);
  ASSERT_NE(Orvex_DLL_Archive_Create(w("s.orvx").c_str()), 0);
  ASSERT_EQ(Orvex_DLL_Archive_Compress(w("source").c_str(), 0, nullptr), 2);
  ASSERT_EQ(Orvex_DLL_Archive_FindFirst(), 1);
  withFileSizeLimit(1000, [&] { EXPECT_EQ(Orvex_DLL_Archive_Extract(w("part").c_str(), nullptr), -3); });
  EXPECT_EQ(readFile(at("part")), Bytes(data.begin(), data.begin() + 1000));
  EXPECT_EQ(modeOf(at("part")) & 0222, 0u);
}

TEST_F(Archive, ExtractRefusesReadOnlyAndLockedFiles) {
  const Bytes data = sampleText(2000);
  makeFile("source", data, 0444);
  ASSERT_NE(Orvex_DLL_Archive_Create(w("ro.orvx").c_str()), 0);
  ASSERT_EQ(Orvex_DLL_Archive_Compress(w("source").c_str(), 0, nullptr), 1);
  ASSERT_EQ(Orvex_DLL_Archive_Close(), 1);
  const Bytes archive = readFile(at("ro.orvx"));

  ASSERT_NE(Orvex_DLL_Archive_Read(w("ro.orvx").c_str()), 0);
  ASSERT_EQ(Orvex_DLL_Archive_FindFirst(), 1);
  // An existing read-only file is left as it is.
  const Bytes keep = bytesOf("keep me");
  makeFile("kept", keep, 0444);
  EXPECT_EQ(Orvex_DLL_Archive_Extract(w("kept").c_str(), nullptr), -3);
  EXPECT_EQ(readFile(at("kept")), keep);
  // The entry's read-only attribute is applied; extracting it again is then refused.
  ASSERT_EQ(Orvex_DLL_Archive_Extract(w("out").c_str(), nullptr), 1);
  EXPECT_EQ(readFile(at("out")), data);
  EXPECT_EQ(modeOf(at("out")) & 0222, 0u);
  EXPECT_EQ(Orvex_DLL_Archive_Extract(w("out").c_str(), nullptr), -3);
  EXPECT_EQ(readFile(at("out")), data);
  // The open archive itself is locked against replacement.
  EXPECT_EQ(Orvex_DLL_Archive_Extract(w("ro.orvx").c_str(), nullptr), -3);
  EXPECT_EQ(Orvex_DLL_Archive_Close(), 1);
  EXPECT_EQ(readFile(at("ro.orvx")), archive);
}

TEST_F(Archive, ExtractMemNeedsRoomForTheWholeEntry) {
  const Bytes packed = sampleText(6000), stored = randomBytes(300);
  build("m.orvx", {{packed, u"p"}, {stored, u"s"}});
  ASSERT_NE(Orvex_DLL_Archive_Read(w("m.orvx").c_str()), 0);
  int k = 0;
  for (int32_t found = Orvex_DLL_Archive_FindFirst(); found == 1; found = Orvex_DLL_Archive_FindNext(), ++k) {
    const Bytes& data = k == 0 ? packed : stored;
    EXPECT_EQ(extractCurrent(nullptr, 0), std::make_pair(1, data)) << k;
    Bytes small(data.size(), 0xEE);
    EXPECT_EQ(Orvex_DLL_Archive_ExtractMem(small.data(), int32_t(data.size()) - 1, nullptr), -3) << k;
    EXPECT_EQ(small, Bytes(data.size(), 0xEE)) << k;
    // More room than needed: only the entry's bytes are written.
    Bytes large(data.size() + 16, 0xEE);
    EXPECT_EQ(Orvex_DLL_Archive_ExtractMem(large.data(), int32_t(large.size()), nullptr), 1) << k;
    EXPECT_TRUE(std::equal(data.begin(), data.end(), large.begin())) << k;
    EXPECT_EQ(Bytes(large.begin() + data.size(), large.end()), Bytes(16, 0xEE)) << k;
  }
  EXPECT_EQ(k, 2);
}

TEST_F(Archive, ExtractWithPasswords) {
  const Bytes text = sampleText(5000), noise = randomBytes(300);
  const Bytes file = build("pw.orvx", {{text, u"packed", u"secret"}, {noise, u"stored", u"secret"}});
  const auto records = contiguousRecords(file);
  ASSERT_EQ(records.size(), 2u);
  ASSERT_NE(Orvex_DLL_Archive_Read(w("pw.orvx").c_str()), 0);

  // Packed: without the password the stream does not decode, and nothing appears on disk.
  ASSERT_EQ(Orvex_DLL_Archive_FindFirst(), 1);
  EXPECT_EQ(extractCurrent().first, -3);
  EXPECT_EQ(extractCurrent(u"wrong!").first, -3);
  EXPECT_EQ(Orvex_DLL_Archive_Extract(w("nofolder/sub/out").c_str(), nullptr), -3);
  EXPECT_FALSE(fs::exists(at("nofolder")));
  EXPECT_EQ(extractCurrent(u"secret"), std::make_pair(1, text));
  EXPECT_EQ(Orvex_DLL_Archive_Extract(w("packed.out").c_str(), u"secret"), 1);
  EXPECT_EQ(readFile(at("packed.out")), text);

  // Stored: without the password the scrambled bytes come back, as they lie in the payload.
  ASSERT_EQ(Orvex_DLL_Archive_FindNext(), 1);
  const std::size_t data = records[1] + kHeader + 7 + 4;
  const Bytes scrambled(file.begin() + data, file.begin() + data + noise.size());
  EXPECT_NE(scrambled, noise);
  EXPECT_EQ(extractCurrent(), std::make_pair(1, scrambled));
  EXPECT_EQ(extractCurrent(u"secret"), std::make_pair(1, noise));
  auto wrong = extractCurrent(u"wrong!");
  EXPECT_EQ(wrong.first, 1);
  EXPECT_NE(wrong.second, noise);
  EXPECT_EQ(Orvex_DLL_Archive_Extract(w("stored.out").c_str(), u"secret"), 1);
  EXPECT_EQ(readFile(at("stored.out")), noise);
  EXPECT_EQ(Orvex_DLL_Archive_Close(), 1);
  EXPECT_EQ(readFile(at("pw.orvx")), file);
}

}  // namespace
