// tests/library_binding_test.cpp: a program linked against libOrvex_U.so that also loads a library
// linked against libOrvex.so (tests/binding_plugin.cpp), with libOrvex_U.so first in the loader's
// search order. The two export the same names; each library's own version node keeps every call
// bound to the library its caller was linked against, where the first library in the search
// order would otherwise serve both (and read a narrow password as UTF-16).
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

#include "orvex.h"
#include "orvex/orvex_codec.h"
#include "test_support.h"

extern "C" {
const char* bindingPluginCompressFrom();
orvex_result bindingPluginPack(const void* in, size_t n, const char* password, void** out, size_t* size);
void bindingPluginFree(void* block);
}

namespace {

std::string fileServing(void* function) {
  Dl_info info{};
  return dladdr(function, &info) && info.dli_fname ? info.dli_fname : "";
}

std::string base(const std::string& path) {
  const std::string name = path.substr(path.rfind('/') + 1);
  return name.substr(0, name.find(".so"));
}

}  // namespace

TEST(LibraryBinding, EachCallerIsServedByTheLibraryItWasLinkedAgainst) {
  EXPECT_EQ(base(fileServing(reinterpret_cast<void*>(&Orvex_DLL_Compress))), "libOrvex_U");
  EXPECT_EQ(base(bindingPluginCompressFrom()), "libOrvex");
}

TEST(LibraryBinding, ThePluginsPasswordIsKeyedByTheNarrowRule) {
  // libOrvex.so keys "ab" with its bytes, libOrvex_U.so with its UTF-16: only a call served by
  // the narrow library makes a buffer that the wide one's "ab" does not restore.
  const orvex::test::Bytes text = orvex::test::sampleText(20000);
  void* packed = nullptr;
  size_t size = 0;
  ASSERT_EQ(bindingPluginPack(text.data(), text.size(), "ab", &packed, &size), ORVEX_OK);
  int32_t length = static_cast<int32_t>(size);
  const intptr_t wide = Orvex_DLL_UnCompress(packed, &length, u"ab");
  EXPECT_LE(wide, 0) << "the plugin's call was served by libOrvex_U.so";
  if (wide > 0) Orvex_DLL_FreeBuffer(reinterpret_cast<void*>(wide));
  bindingPluginFree(packed);
}
