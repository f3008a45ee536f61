// tests/scratch_folder.h: a fresh folder per test for the archive exports, and the small file
// and byte helpers that tests of on-disk archives share. Paths are ASCII (the system's temporary
// folder plus names the tests choose).
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "orvex.h"
#include "test_support.h"

namespace orvex::test {

inline std::u16string u16(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

inline std::string narrow(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? char(c) : '?';
  return out;
}

inline Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const Bytes& bytes, bool append = false) {
  std::ofstream out(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline std::uint32_t le32(const Bytes& bytes, std::size_t at) {
  return std::uint32_t(bytes.at(at)) | std::uint32_t(bytes.at(at + 1)) << 8 | std::uint32_t(bytes.at(at + 2)) << 16 |
         std::uint32_t(bytes.at(at + 3)) << 24;
}

inline void putLe32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.at(at + std::size_t(i)) = std::uint8_t(value >> (8 * i));
}

// The extent of the record at `at`: header, name field and payload.
inline std::size_t extentAt(const Bytes& bytes, std::size_t at) {
  return 32 + le32(bytes, at + 28) + le32(bytes, at + 16);
}

// The names of the open archive's records in chain order, from FindFirst on.
inline std::vector<std::u16string> listNames() {
  std::vector<std::u16string> names;
  OrvexArchiveInfo info{};
  for (int found = Orvex_DLL_Archive_FindFirst(); found == 1; found = Orvex_DLL_Archive_FindNext()) {
    if (Orvex_DLL_Archive_GetArchiveInfo(&info) != 1) break;
    names.emplace_back(info.Name);
  }
  return names;
}

// Gives each test an empty folder of its own, closes any archive the test left open, and
// removes the folder afterwards unless the test failed (so its files can be looked at).
class ScratchFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvex-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    cwd_ = std::filesystem::current_path();
  }

  void TearDown() override {
    Orvex_DLL_Archive_Close();
    std::filesystem::current_path(cwd_);
    if (HasFailure()) {
      std::cerr << "kept " << dir_ << "\n";
      return;
    }
    // Folders a test made unreadable must be opened again before they can be removed.
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
    ::chmod(dir_.c_str(), 0755);
    std::filesystem::remove_all(dir_, ec);
  }

  std::string path(std::string_view name) const { return (dir_ / name).string(); }
  std::u16string wide(std::string_view name) const { return u16(path(name)); }
  void makeFolder(std::string_view name) const { std::filesystem::create_directories(dir_ / name); }

  // The names in the folder, sorted.
  std::vector<std::string> folderContents(std::string_view sub = {}) const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(sub.empty() ? dir_ : dir_ / sub))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::filesystem::path dir_;
  std::filesystem::path cwd_;
};

}  // namespace orvex::test
