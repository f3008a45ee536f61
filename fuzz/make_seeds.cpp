// fuzz/make_seeds.cpp: writes the seed corpus of the fuzz targets with the library itself:
// packed buffers, plain and self-extracting archives with every kind of record, the plain one
// with damage that cuts records off its chain, a few pattern and name pairs, and sequences of
// handle calls. Usage: make_seeds CORPUS_DIR (which holds one folder per target).
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "handle_ops.h"
#include "orvex.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string root;

void save(const std::string& target, const std::string& name, const Bytes& bytes) {
  const std::string dir = root + "/" + target;
  mkdir(dir.c_str(), 0777);
  std::ofstream(dir + "/" + name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

Bytes load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Bytes text(std::size_t n) {
  Bytes b;
  const char* words = "orvex archive record payload name ";
  while (b.size() < n) b.push_back(static_cast<std::uint8_t>(words[b.size() % std::strlen(words)]));
  return b;
}

Bytes packed(const Bytes& data, const char16_t* password) {
  int32_t size = static_cast<int32_t>(data.size());
  const intptr_t r = Orvex_DLL_Compress(data.data(), &size, password);
  if (r <= 0) return {};
  Bytes out(reinterpret_cast<std::uint8_t*>(r), reinterpret_cast<std::uint8_t*>(r) + size);
  Orvex_DLL_FreeBuffer(reinterpret_cast<void*>(r));
  return out;
}

std::uint32_t le32(const Bytes& b, std::size_t at) {
  return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
         std::uint32_t(b[at + 3]) << 24;
}

Bytes joined(Bytes head, const Bytes& tail) {
  head.resize(head.size() + tail.size());
  std::copy(tail.begin(), tail.end(), head.end() - std::ptrdiff_t(tail.size()));
  return head;
}

// An archive of one of each kind of record: packed, stored, with a password, without a name,
// one whose name is stored in UTF-8 (ORVEX_FLAG_UTF8_NAME), and one marked deleted.
void fillArchive() {
  const Bytes t = text(600);
  const Bytes noise = {0x9c, 0x11, 0xf3, 0x42, 0x07, 0xd8, 0x6e, 0xa1, 0x30, 0x5b};
  Orvex_DLL_Archive_CompressMem(t.data(), int32_t(t.size()), u"docs/readme.txt", nullptr);
  Orvex_DLL_Archive_CompressMem(noise.data(), int32_t(noise.size()), u"noise.bin", nullptr);
  Orvex_DLL_Archive_CompressMem(t.data(), 300, u"secret.txt", u"pw");
  Orvex_DLL_Archive_CompressMem(noise.data(), 5, u"stored-secret", u"pw");
  Orvex_DLL_Archive_CompressMem(t.data(), 100, nullptr, nullptr);
  Orvex_DLL_Archive_CompressMem(t.data(), 200, u"\u65E5\u672C/bidi\u202Etxt.exe", nullptr);
}


// A sequence of handle calls in the handles target's encoding (fuzz/handle_ops.h).
struct Calls {
  Bytes bytes;
  Calls& open(int slot, int file, orvex::fuzz::OpenMode mode) { return put({orvex::fuzz::Open, slot, file, mode}); }
  Calls& next(int slot, int times = 1) {
    while (times-- > 0) put({orvex::fuzz::Next, slot});
    return *this;
  }
  Calls& read(int slot, orvex::fuzz::ReadHow how) { return put({orvex::fuzz::Read, slot, how}); }
  // size: 1 + size % kMaxContent bytes of `content`, named kNames[name].
  Calls& addBuffer(int slot, int name, bool password, int size, orvex::fuzz::Content content) {
    return put({orvex::fuzz::AddBuffer, slot, name, password, size & 0xFF, size >> 8, content});
  }
  Calls& addFile(int slot, int name, bool password, int size, orvex::fuzz::Content content, orvex::fuzz::Source source) {
    return put({orvex::fuzz::AddFile, slot, name, password, size & 0xFF, size >> 8, content, source});
  }
  Calls& remove(int slot) { return put({orvex::fuzz::Delete, slot}); }
  Calls& close(int slot) { return put({orvex::fuzz::Close, slot}); }
  // mask 0 cuts the file at `offset` (modulo its length).
  Calls& damage(int file, int offset, int mask) {
    return put({orvex::fuzz::Damage, file, offset & 0xFF, offset >> 8, mask});
  }

 private:
  Calls& put(std::initializer_list<int> values) {
    for (int v : values) bytes.push_back(static_cast<std::uint8_t>(v));
    return *this;
  }
};

void handleSeeds() {
  using namespace orvex::fuzz;
  // a0 starts with three entries: an update deletes the middle one, adds a block and a file
  // behind it and compacts at close.
  save("handles", "update-delete-add",
       Calls()
           .open(0, 0, OpenUpdate)
           .next(0, 2)
           .remove(0)
           .read(0, ReadAlloc)
           .addBuffer(0, 2, false, 3000, Text)
           .addFile(0, 3, true, 700, Noise, SourceFile)
           .next(0, 3)
           .read(0, ReadExact)
           .close(0)
           .bytes);
  // A new archive from blocks of every kind and names of every kind, then read in every way.
  save("handles", "create-then-read",
       Calls()
           .open(0, 1, OpenCreate)
           .addBuffer(0, 0, false, 900, Text)
           .addBuffer(0, 1, true, 300, Noise)
           .addBuffer(0, 4, false, 50, Text)
           .addBuffer(0, 5, false, 2, OneByte)
           .addBuffer(0, 6, true, 40, Text)
           .next(0)
           .remove(0)
           .close(0)
           .open(1, 1, OpenRead)
           .next(1)
           .read(1, ReadTooSmall)
           .next(1)
           .read(1, ReadWrongPassword)
           .read(1, ReadUnchecked)
           .next(1, 3)
           .read(1, ReadExact)
           .next(1)
           .close(1)
           .bytes);
  // Readers share the lock and keep a writer out; once they are gone the writer comes in.
  save("handles", "readers-then-writer",
       Calls()
           .open(0, 0, OpenRead)
           .open(1, 0, OpenRead)
           .open(2, 0, OpenUpdate)
           .next(0)
           .next(1, 2)
           .read(1, ReadAlloc)
           .close(0)
           .close(1)
           .open(2, 0, OpenUpdate)
           .open(0, 0, OpenRead)
           .addBuffer(2, 2, false, 5000, Text)
           .close(2)
           .bytes);
  // A create puts a new archive in place under an update of the old one: the update's file has
  // lost the name, and its compaction is refused.
  save("handles", "create-under-update",
       Calls()
           .open(0, 0, OpenUpdate)
           .next(0)
           .remove(0)
           .open(1, 0, OpenCreate)
           .addBuffer(1, 2, false, 1200, Text)
           .close(1)
           .addBuffer(0, 3, false, 600, Noise)
           .close(0)
           .open(2, 0, OpenRead)
           .next(2)
           .read(2, ReadAlloc)
           .bytes);
  // Memory images of a file while a writer adds to it and marks an entry, and of no file.
  save("handles", "memory-images",
       Calls()
           .open(0, 0, OpenUpdate)
           .addBuffer(0, 2, true, 2500, Text)
           .next(0)
           .remove(0)
           .open(1, 0, OpenMemory)
           .next(1, 4)
           .read(1, ReadAlloc)
           .remove(1)
           .open(2, 2, OpenMemory)
           .close(1)
           .close(0)
           .open(1, 0, OpenMemory)
           .next(1, 2)
           .read(1, ReadExact)
           .bytes);
  // Every entry deleted: the compacted file is empty, no archive, until a create makes one.
  save("handles", "delete-everything",
       Calls()
           .open(0, 0, OpenUpdate)
           .next(0)
           .remove(0)
           .next(0)
           .remove(0)
           .next(0)
           .remove(0)
           .remove(0)
           .close(0)
           .open(1, 0, OpenRead)
           .open(1, 0, OpenUpdate)
           .open(1, 0, OpenMemory)
           .open(2, 0, OpenCreate)
           .addBuffer(2, 2, false, 100, Text)
           .close(2)
           .bytes);
  // Archives as the files added: one that readers hold, one that a writer holds (refused), and
  // none (not found).
  save("handles", "archives-as-files",
       Calls()
           .open(0, 1, OpenCreate)
           .open(1, 0, OpenRead)
           .addFile(0, 3, false, 0, Text, SourceArchive0)
           .addFile(0, 2, false, 0, Text, SourceArchive2)
           .close(1)
           .open(1, 0, OpenUpdate)
           .addFile(0, 2, false, 0, Text, SourceArchive0)
           .addFile(1, 2, false, 0, Text, SourceArchive0)
           .addFile(1, 0, true, 400, Text, SourceFile)
           .addFile(1, 4, false, 400, Text, SourceFile)
           .close(0)
           .addFile(1, 3, false, 0, Text, SourceArchive1)
           .close(1)
           .bytes);
  // Damage between calls. a0's first record starts at 0: its flag word at 20, its payload's
  // magic at 36 (behind the name "one" and its LF).
  // The first record's magic broken: no valid first record, intact ones behind it.
  save("handles", "damaged-first-record",
       Calls().damage(0, 36, 0x01).open(0, 0, OpenRead).open(1, 0, OpenUpdate).open(2, 0, OpenMemory).next(2).bytes);
  // The first record marked deleted behind the library's back, then compacted away with the next.
  save("handles", "damaged-deletion-mark",
       Calls()
           .damage(0, 20, 0x04)
           .open(0, 0, OpenUpdate)
           .next(0, 2)
           .read(0, ReadAlloc)
           .remove(0)
           .next(0, 3)
           .close(0)
           .open(1, 0, OpenRead)
           .next(1, 3)
           .bytes);
  // Cut inside a later record: readers end at damage, an update is refused; then a new archive.
  save("handles", "damaged-cut",
       Calls()
           .damage(0, 700, 0)
           .open(0, 0, OpenRead)
           .next(0, 4)
           .open(1, 0, OpenUpdate)
           .close(0)
           .open(1, 0, OpenCreate)
           .addBuffer(1, 2, false, 300, Text)
           .close(1)
           .bytes);
  // A link broken in the middle after an update added behind it: the compaction would lose the
  // records beyond the break, so it keeps the archive.
  save("handles", "damaged-link-then-compact",
       Calls()
           .open(0, 0, OpenUpdate)
           .addBuffer(0, 2, false, 4000, Noise)
           .addBuffer(0, 3, false, 900, Text)
           .close(0)
           .damage(0, 1, 0x01)
           .open(1, 0, OpenUpdate)
           .next(1)
           .remove(1)
           .next(1, 6)
           .close(1)
           .bytes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds CORPUS_DIR\n");
    return 2;
  }
  root = argv[1];
  mkdir(root.c_str(), 0777);
  const std::string tmp = root + "/.seed-archive";
  const std::u16string wtmp(tmp.begin(), tmp.end());

  // Packed buffers; the first byte of an uncompress input chooses the password.
  for (auto [name, password] : {std::pair{"plain", (const char16_t*)nullptr}, std::pair{"password", u"fuzz password"}}) {
    Bytes input = {std::uint8_t(password ? 1 : 0)};
    const Bytes p = packed(text(2000), password);
    input.insert(input.end(), p.begin(), p.end());
    save("uncompress", name, input);
  }

  // Options and data for the encoder's comparison: the values at load (a 512 KB dictionary) on
  // text, the same in repeat mode, level 9 with fb 273 and an end marker, lc 8 lp 4 pb 4 with fb 5
  // on a 4 KB dictionary, and two threads at level 7.
  {
    const Bytes t = text(20000);
    save("compress_vs_sdk", "load-text", joined({5, 3, 2, 26, 7}, t));
    save("compress_vs_sdk", "load-repeats", joined({5, 3, 2 | 16, 26, 7}, text(3000)));
    save("compress_vs_sdk", "level9-fb273-marker", joined({9, 3, 2 | 8, 255, 8}, t));
    save("compress_vs_sdk", "lc8-lp4-pb4-fb5", joined({7, 8 + 9 * 4, 4, 0, 0}, t));
    save("compress_vs_sdk", "two-threads", joined({5 | 0x70, 3, 2 | 16, 70, 8}, text(5000)));
  }

  // The same two for the comparison with liblzma, and a small buffer at each corner of the
  // options that liblzma decodes: lc and lp at their least and most with lc + lp at most 4, pb
  // at its least and most, a fast and a normal level, fb, the dictionary and the password
  // alternating. Each in both modes: as the packed buffer, and as the option bytes and data to
  // pack (pack-mode byte 0 | 2, the option bytes as the target reads them, no damage).
  for (const char* name : {"plain", "password"}) save("uncompress_vs_liblzma", name, load(root + "/uncompress/" + name));
  int corner = 0;
  for (auto [lc, lp] : {std::pair{0, 0}, std::pair{4, 0}, std::pair{0, 4}})
    for (int pb : {0, 4})
      for (int level : {0, 9}) {
        const bool password = corner % 3 == 1;
        const bool bigDict = corner % 5 >= 2;
        const int fb = corner % 7 < 3 ? 5 : 273;
        const Bytes data = text(300 + 37 * std::size_t(corner));
        Orvex_DLL_SetOptions(level, bigDict ? 1 << 20 : 4096, lc, lp, pb, fb, 1);
        const Bytes p = packed(data, password ? u"fuzz password" : nullptr);
        Orvex_DLL_SetOptions(-1, 0, -1, -1, -1, -1, -1);
        const std::string tag = "corner-lc" + std::to_string(lc) + "-lp" + std::to_string(lp) + "-pb" +
                                std::to_string(pb) + "-level" + std::to_string(level);
        if (!p.empty()) save("uncompress_vs_liblzma", tag + "-packed", joined({std::uint8_t(password ? 1 : 0)}, p));
        // Level: byte % 11 - 1; dictionary: index 1 (4096) or 6 (1 MB); lp: byte % 6 - 1; lc: byte
        // % (4 - lp + 2) - 1; pb: byte % 6 - 1; fb: 4 + byte, 255 for 273; threads: byte % 3.
        const Bytes options = {std::uint8_t(2 | (password ? 1 : 0)),
                               std::uint8_t(level + 1),
                               std::uint8_t(bigDict ? 6 : 1),
                               std::uint8_t(lc + 1),
                               std::uint8_t(lp + 1),
                               std::uint8_t(pb + 1),
                               std::uint8_t(fb == 273 ? 255 : fb - 4),
                               1,
                               0};
        save("uncompress_vs_liblzma", tag + "-pack", joined(options, data));
        ++corner;
      }

  Orvex_DLL_Archive_Create(wtmp.c_str());
  fillArchive();
  Orvex_DLL_Archive_FindFirst();
  Orvex_DLL_Archive_FindNext();
  Orvex_DLL_Archive_DeleteRecord();
  // Closing would compact the mark away; unloading keeps it, so write the file as it is now.
  const Bytes archive = load(tmp);
  Orvex_DLL_Archive_Close();
  save("archive", "plain", archive);
  save("memarchive", "plain", archive);
  save("record_scan", "plain", archive);

  // The same archive with one kind of damage to its second record each (and one cut short in
  // its fourth), the damage that ends a chain with records behind it.
  std::vector<std::size_t> at;
  for (std::size_t offset = 0; offset + 32 <= archive.size() && at.size() < 5;) {
    at.push_back(offset);
    const std::uint32_t next = le32(archive, offset);
    if (next == 0) break;
    offset += next;
  }
  if (at.size() >= 4) {
    const std::size_t second = at[1];
    auto damaged = [&](const char* name, std::size_t offset, std::uint8_t mask) {
      Bytes b = archive;
      b[offset] ^= mask;
      save("archive", std::string("damaged-") + name, b);
      save("memarchive", std::string("damaged-") + name, b);
      save("record_scan", std::string("damaged-") + name, b);
    };
    damaged("magic", second + 32 + le32(archive, second + 28), 0x01);
    damaged("name-length", second + 28, 0x01);
    damaged("link", second, 0x10);
    damaged("payload-size", second + 19, 0x40);
    damaged("payload-crc", second + 8, 0x01);
    Bytes cut(archive.begin(), archive.begin() + std::ptrdiff_t(at[3] + 40));
    save("archive", "damaged-cut-short", cut);
    save("memarchive", "damaged-cut-short", cut);
    save("record_scan", "damaged-cut-short", cut);
  }

  const Bytes stub = {'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n', 'e', 'x', 'i', 't', '\n'};
  std::ofstream(tmp, std::ios::binary).write(reinterpret_cast<const char*>(stub.data()), std::streamsize(stub.size()));
  Orvex_DLL_Archive_CreateSFX(wtmp.c_str());
  fillArchive();
  Orvex_DLL_Archive_Close();
  save("archive", "sfx", load(tmp));
  save("record_scan", "sfx", load(tmp));
  std::remove(tmp.c_str());

  // Pattern and name pairs: the first unit's low byte is the pattern's length in units.
  auto pair = [](const std::u16string& path, const std::u16string& name) {
    std::u16string all = std::u16string(1, char16_t(path.size())) + path + name;
    Bytes b(all.size() * 2);
    std::memcpy(b.data(), all.data(), b.size());
    return b;
  };
  save("name_filter", "star-dot-star", pair(u"dir/*.*", u"README"));
  save("name_filter", "alternatives", pair(u"\"src\\*.c|h\"", u"main.H"));
  save("name_filter", "question", pair(u"a?c*.t?t", u"abcdef.txt"));

  handleSeeds();
  return 0;
}
