// exports/memarchive_exports.cpp: the memory archive's exports in libOrvex_Packer_U.so.
#include <string>

#include "exports/archive_boundary.h"
#include "memarchive/mem_archive.h"

using namespace orvex;
namespace mem = orvex::memarchive;


extern "C" {

// Exports that pass the shared mem::state() to the memory archive's functions and turn the
// outcomes into integer codes. A successful read returns the caller's own image address as its
// handle; later calls take no handle and work on that shared state, so FindFirst and FindNext
// choose the record the others use.
ORVEX_API intptr_t Orvex_DLL_MemArchive_Read(const void* image, int32_t length) {
  return mem::open(mem::state(), image, length) ? reinterpret_cast<intptr_t>(image) : ORVEX_OPEN_FAILED;
}

ORVEX_API int32_t Orvex_DLL_MemArchive_Close(void) { return mem::close(mem::state()) ? ORVEX_CLOSE_DONE : ORVEX_CLOSE_FAILED; }

ORVEX_API int32_t Orvex_DLL_MemArchive_FindFirst(void) { return mem::findFirst(mem::state()) ? ORVEX_FIND_VALID : ORVEX_FIND_NONE; }

ORVEX_API int32_t Orvex_DLL_MemArchive_FindNext(void) { return mem::findNext(mem::state()) ? ORVEX_FIND_VALID : ORVEX_FIND_NONE; }

ORVEX_API int32_t Orvex_DLL_MemArchive_GetArchiveInfo(OrvexArchiveInfo* info) {
  return exports::getArchiveInfo(info, [] { return mem::currentInfo(mem::state()); });
}

// The checksum's bits are returned as a signed number, so 0xFFFFFFFF arrives as -1.
ORVEX_API int32_t Orvex_DLL_MemArchive_GetCRC(void) { return static_cast<int32_t>(mem::currentPayloadCrc(mem::state())); }

ORVEX_API int32_t Orvex_DLL_MemArchive_Extract(const char16_t* path, const char16_t* password) {
  // Path and password are converted inside the guard, so running out of memory there also returns
  // ORVEX_EXTRACT_NO_MEMORY.
  return exports::guarded<int32_t>(ORVEX_EXTRACT_NO_MEMORY, [&] {
    return exports::extractCode(mem::extractToFile(mem::state(), exports::copyOf(path), exports::cipherKey16(password)));
  });
}

ORVEX_API int32_t Orvex_DLL_MemArchive_ExtractMem(void* destination, int32_t capacity, const char16_t* password) {
  return exports::guarded<int32_t>(ORVEX_EXTRACT_NO_MEMORY, [&] {
    return exports::extractCode(mem::extractToMemory(mem::state(), destination, capacity, exports::cipherKey16(password)));
  });
}

}  // extern "C"
