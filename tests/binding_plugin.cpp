// tests/binding_plugin.cpp: a library that uses libOrvex.so, loaded by a program that uses
// libOrvex_U.so (tests/library_binding_test.cpp): where its calls of the names that both libraries
// export are bound.
#include <dlfcn.h>

#include "orvex.h"
#include "orvex/orvex_codec.h"

#define PLUGIN_API extern "C" __attribute__((visibility("default")))

// The file of the library that serves this library's Orvex_DLL_Compress.
PLUGIN_API const char* bindingPluginCompressFrom() {
  Dl_info info{};
  return dladdr(reinterpret_cast<void*>(&Orvex_DLL_Compress), &info) && info.dli_fname ? info.dli_fname : "";
}

// orvex_compress of `n` bytes with `password` as this library's call makes it; the caller frees
// *out with orvex_free of the same library.
PLUGIN_API orvex_result bindingPluginPack(const void* in, size_t n, const char* password, void** out, size_t* size) {
  return orvex_compress(in, n, nullptr, password, out, size);
}

PLUGIN_API void bindingPluginFree(void* block) { orvex_free(block); }
