// tests/lifecycle_test.cpp: the three libraries loaded with dlopen: load and unload reset the
// options, unload really unloads, and the key rule differs between the narrow and wide builds.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "orvex.h"
#include "test_support.h"

using orvex::test::Bytes;

namespace {

// The buffer exports of one library, loaded privately.
class Library {
 public:
  explicit Library(const char* path) : path_(path) { load(); }
  ~Library() {
    if (handle_) dlclose(handle_);
  }
  void load() {
    handle_ = dlopen(path_, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    compress = reinterpret_cast<decltype(compress)>(dlsym(handle_, "Orvex_DLL_Compress"));
    uncompress = reinterpret_cast<decltype(uncompress)>(dlsym(handle_, "Orvex_DLL_UnCompress"));
    setOptions = reinterpret_cast<decltype(setOptions)>(dlsym(handle_, "Orvex_DLL_SetOptions"));
    freeBuffer = reinterpret_cast<decltype(freeBuffer)>(dlsym(handle_, "Orvex_DLL_FreeBuffer"));
    ASSERT_TRUE(compress && uncompress && setOptions && freeBuffer);
  }
  void* handle() const { return handle_; }

  // Unloads and tells whether the library really left the process.
  bool unload() {
    dlclose(handle_);
    handle_ = nullptr;
    void* still = dlopen(path_, RTLD_NOW | RTLD_NOLOAD);
    if (still) dlclose(still);
    return still == nullptr;
  }

  // Packs with a password given as raw bytes of the library's character type.
  Bytes pack(const Bytes& data, const void* password) {
    int32_t size = static_cast<int32_t>(data.size());
    const intptr_t r = compress(data.data(), &size, password);
    if (r <= 0) return {};
    Bytes out(reinterpret_cast<std::uint8_t*>(r), reinterpret_cast<std::uint8_t*>(r) + size);
    freeBuffer(reinterpret_cast<void*>(r));
    return out;
  }
  // The restored bytes, or empty on failure.
  Bytes unpack(const Bytes& packed, const void* password) {
    int32_t size = static_cast<int32_t>(packed.size());
    const intptr_t r = uncompress(packed.data(), &size, password);
    if (r <= 0) return {};
    Bytes out(reinterpret_cast<std::uint8_t*>(r), reinterpret_cast<std::uint8_t*>(r) + size);
    freeBuffer(reinterpret_cast<void*>(r));
    return out;
  }

  intptr_t (*compress)(const void*, int32_t*, const void*) = nullptr;
  intptr_t (*uncompress)(const void*, int32_t*, const void*) = nullptr;
  int32_t (*setOptions)(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) = nullptr;
  int32_t (*freeBuffer)(void*) = nullptr;

 private:
  const char* path_;
  void* handle_ = nullptr;
};

std::string propsOf(const Bytes& packed) { return packed.size() >= 13 ? orvex::test::hex(packed.data() + 8, 5) : "none"; }

const char* const kLibraries[] = {ORVEX_LIB_NARROW, ORVEX_LIB_WIDE, ORVEX_LIB_PACKER};

}  // namespace

TEST(Lifecycle, UnloadAndReloadStartFromTheValuesAtLoad) {
  const Bytes text = orvex::test::sampleText(20000);
  for (const char* path : kLibraries) {
    Library lib(path);
    EXPECT_EQ(propsOf(lib.pack(text, nullptr)), "5D 00 00 00 01") << path;
    lib.setOptions(9, 0, -1, -1, -1, -1, -1);
    EXPECT_EQ(propsOf(lib.pack(text, nullptr)), "5D 00 00 00 04") << path;
    ASSERT_TRUE(lib.unload()) << path << " stayed loaded after dlclose";
    lib.load();
    EXPECT_EQ(propsOf(lib.pack(text, nullptr)), "5D 00 00 00 01") << path;
  }
}

TEST(Lifecycle, KeyRuleOfEachBuild) {
  const Bytes text = orvex::test::sampleText(20000);
  Library narrow(ORVEX_LIB_NARROW), wide(ORVEX_LIB_WIDE), packer(ORVEX_LIB_PACKER);

  // Two ASCII characters: the narrow key is "ab\0", the wide one "a\0b".
  const Bytes byWide = wide.pack(text, u"ab");
  ASSERT_FALSE(byWide.empty());
  EXPECT_EQ(packer.pack(text, u"ab"), byWide);
  EXPECT_EQ(packer.unpack(byWide, u"ab"), text);
  EXPECT_NE(narrow.pack(text, "ab"), byWide);
  EXPECT_NE(narrow.unpack(byWide, "ab"), text);

  // One character: the same two-byte key everywhere.
  EXPECT_EQ(narrow.pack(text, "Z"), wide.pack(text, u"Z"));
  EXPECT_EQ(narrow.unpack(wide.pack(text, u"Z"), "Z"), text);

  // Without a password all three read each other's buffers.
  EXPECT_EQ(narrow.unpack(packer.pack(text, nullptr), nullptr), text);
}

TEST(Lifecycle, UnloadClosesAnOpenArchiveWithoutCompactingIt) {
  const std::string path = (std::filesystem::temp_directory_path() / "orvex-lifecycle-unload.orvx").string();
  const std::u16string wide(path.begin(), path.end());
  std::remove(path.c_str());
  const Bytes text = orvex::test::sampleText(5000);
  {
    Library lib(ORVEX_LIB_PACKER);
    auto call = [&](const char* name) { return dlsym(lib.handle(), name); };
    auto create = reinterpret_cast<intptr_t (*)(const char16_t*)>(call("Orvex_DLL_Archive_Create"));
    auto add = reinterpret_cast<int32_t (*)(const void*, int32_t, const char16_t*, const char16_t*)>(
        call("Orvex_DLL_Archive_CompressMem"));
    auto first = reinterpret_cast<int32_t (*)()>(call("Orvex_DLL_Archive_FindFirst"));
    auto mark = reinterpret_cast<int32_t (*)()>(call("Orvex_DLL_Archive_DeleteRecord"));
    auto info = reinterpret_cast<int32_t (*)(OrvexArchiveInfo*)>(call("Orvex_DLL_Archive_GetArchiveInfo"));
    ASSERT_NE(create(wide.c_str()), 0);
    for (const char16_t* name : {u"one", u"two", u"three"}) ASSERT_EQ(add(text.data(), 5000, name, nullptr), 1);
    ASSERT_EQ(first(), 1);
    ASSERT_EQ(mark(), 1);
    OrvexArchiveInfo record{};
    ASSERT_EQ(info(&record), 1);  // a name block that unload gives back
    ASSERT_TRUE(lib.unload());  // the archive is still open here
  }
  // Reloaded: the file is complete and closed, its mark still there, nothing compacted away.
  Library lib(ORVEX_LIB_PACKER);
  auto read = reinterpret_cast<intptr_t (*)(const char16_t*)>(dlsym(lib.handle(), "Orvex_DLL_Archive_Read"));
  auto first = reinterpret_cast<int32_t (*)()>(dlsym(lib.handle(), "Orvex_DLL_Archive_FindFirst"));
  auto next = reinterpret_cast<int32_t (*)()>(dlsym(lib.handle(), "Orvex_DLL_Archive_FindNext"));
  auto info = reinterpret_cast<int32_t (*)(OrvexArchiveInfo*)>(dlsym(lib.handle(), "Orvex_DLL_Archive_GetArchiveInfo"));
  auto close = reinterpret_cast<int32_t (*)()>(dlsym(lib.handle(), "Orvex_DLL_Archive_Close"));
  ASSERT_NE(read(wide.c_str()), 0);
  std::vector<std::uint32_t> flags;
  OrvexArchiveInfo record{};
  for (int32_t found = first(); found == 1; found = next()) {
    ASSERT_EQ(info(&record), 1);
    flags.push_back(record.Flags);
  }
  EXPECT_EQ(flags, (std::vector<std::uint32_t>{ORVEX_FLAG_COMPRESSED | ORVEX_FLAG_DELETED, ORVEX_FLAG_COMPRESSED,
                                               ORVEX_FLAG_COMPRESSED}));
  EXPECT_EQ(close(), 1);
  std::remove(path.c_str());
}
