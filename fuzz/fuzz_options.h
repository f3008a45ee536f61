// fuzz/fuzz_options.h: sanitizer settings shared by the fuzz targets. A forged size can ask for
// up to 2 GiB; above 32 MiB the allocator gives null instead, so the library's "out of memory"
// path runs and an execution stays fast (decoding garbage into a huge block takes seconds).
#pragma once

extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1:max_allocation_size_mb=32:detect_leaks=1";
}
