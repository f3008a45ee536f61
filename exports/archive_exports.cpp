// exports/archive_exports.cpp: the file archive's exports in libOrvex_Packer_U.so: argument
// checks, UTF-16 copies, one call into archive/, and the one table of result numbers each.
#include <string>

#include "archive/archive.h"
#include "exports/archive_boundary.h"

using namespace orvex;
namespace ar = orvex::archive;

namespace {

// The opening exports: the handle, or ORVEX_OPEN_FAILED with no archive open.
intptr_t openWith(ar::Opened (*open)(ar::ArchiveState&, std::string), const char16_t* path) noexcept {
  // The path copy and its conversion run inside the guard because both build strings: an
  // allocation failure there becomes ORVEX_OPEN_FAILED instead of an exception crossing the C
  // interface.
  return exports::guarded<intptr_t>(ORVEX_OPEN_FAILED, [&] {
    // The handle is asked for only once `open` reports success, so a failed opening never returns
    // one.
    return open(ar::state(), platform::nativePath(exports::copyOf(path))) ? ar::handle() : ORVEX_OPEN_FAILED;
  });
}

// The results of Compress and CompressMem, also what the AddFiles callback sees after each add.
int32_t addCode(const Result<ar::PayloadForm>& r) noexcept {
  // Success has two numbers: Stored gives ORVEX_ADD_STORED, any other form ORVEX_ADD_PACKED. The
  // test of `r` comes first because value() asserts that the result is ok.
  if (r) return r.value() == ar::PayloadForm::Stored ? ORVEX_ADD_STORED : ORVEX_ADD_PACKED;
  switch (r.status()) {
    case Status::NoMemory:
      return ORVEX_ADD_NO_MEMORY;
    case Status::NotOpen:
    case Status::CannotRead:
    case Status::NameRefused:
      return ORVEX_ADD_CANNOT_READ;
    // A Status without a case of its own ends here; TrailingBytes or WriteFailed, for example,
    // gives ORVEX_ADD_FAILED.
    default:
      return ORVEX_ADD_FAILED;
  }
}

}  // namespace

extern "C" {

ORVEX_API intptr_t Orvex_DLL_Archive_Create(const char16_t* path) {
  return openWith(ar::create, path);
}

ORVEX_API intptr_t Orvex_DLL_Archive_Read(const char16_t* path) {
  return openWith(ar::openForReading, path);
}

ORVEX_API intptr_t Orvex_DLL_Archive_Update(const char16_t* path) {
  return openWith(ar::openForUpdate, path);
}

ORVEX_API intptr_t Orvex_DLL_Archive_CreateSFX(const char16_t* path) {
  return openWith(ar::createSfx, path);
}

ORVEX_API intptr_t Orvex_DLL_Archive_ReadSFX(const char16_t* path) {
  return openWith(ar::openSfxForReading, path);
}

ORVEX_API intptr_t Orvex_DLL_Archive_UpdateSFX(const char16_t* path) {
  return openWith(ar::openSfxForUpdate, path);
}

ORVEX_API int32_t Orvex_DLL_Archive_Close(void) {
  return exports::guarded<int32_t>(ORVEX_CLOSE_FAILED,
                                   [] { return ar::close(ar::state()) ? ORVEX_CLOSE_DONE : ORVEX_CLOSE_FAILED; });
}

ORVEX_API int32_t Orvex_DLL_Archive_FindFirst(void) { return ar::findFirst(ar::state()) ? ORVEX_FIND_VALID : ORVEX_FIND_NONE; }

ORVEX_API int32_t Orvex_DLL_Archive_FindNext(void) { return ar::findNext(ar::state()) ? ORVEX_FIND_VALID : ORVEX_FIND_NONE; }

ORVEX_API int32_t Orvex_DLL_Archive_GetArchiveInfo(OrvexArchiveInfo* info) {
  // The lambda runs inside the shared helper's guard and only after `info` has passed its null
  // check, so a null record never reaches the archive state.
  return exports::getArchiveInfo(info, [] { return ar::currentInfo(ar::state()); });
}

// The cast keeps the 32 bits, so a CRC with its top bit set reads as negative: 0xFFFFFFFF comes
// back as -1. Hosts must compare bits, not test the sign.
ORVEX_API int32_t Orvex_DLL_Archive_GetCRC(void) { return static_cast<int32_t>(ar::currentPayloadCrc(ar::state())); }

ORVEX_API int32_t Orvex_DLL_Archive_DeleteRecord(void) {
  return ar::deleteCurrent(ar::state()) ? ORVEX_DELETE_MARKED : ORVEX_DELETE_REFUSED;
}

ORVEX_API int32_t Orvex_DLL_Archive_Compress(const char16_t* source, int32_t NameMode, const char16_t* password) {
  return exports::guarded<int32_t>(ORVEX_ADD_NO_MEMORY, [&] {
    // One copy serves two uses: the native path that is opened and the name chosen from the same
    // text under NameMode.
    const std::u16string path = exports::copyOf(source);
    return addCode(ar::addFile(ar::state(), platform::nativePath(path), ar::chooseFileName(path, NameMode), exports::cipherKey16(password)));
  });
}

ORVEX_API int32_t Orvex_DLL_Archive_CompressMem(const void* data, int32_t length, const char16_t* name,
                                                const char16_t* password) {
  // The open check comes before the argument checks, so null data with no archive open gives
  // ORVEX_ADD_CANNOT_READ, not ORVEX_ADD_NO_MEMORY.
  if (!ar::state().isOpen()) return ORVEX_ADD_CANNOT_READ;
  // Besides refusing empty blocks, this keeps the cast to size_t below valid: a length of -1 would
  // turn into a huge size.
  if (!data || length <= 0) return ORVEX_ADD_NO_MEMORY;
  return exports::guarded<int32_t>(ORVEX_ADD_NO_MEMORY, [&] {
    // The view borrows the host's bytes without copying them, so the host must leave the block in
    // place during the call.
    const codec::ByteView block(static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(length));
    return addCode(ar::addBlock(ar::state(), block, exports::copyOf(name), exports::cipherKey16(password)));
  });
}

ORVEX_API int32_t Orvex_DLL_Archive_AddFiles(const char16_t* path, int32_t recursive, int32_t pathMode,
                                             const char16_t* password, OrvexAddFilesCallback callback) {
  return exports::guarded<int32_t>(0, [&] {  // 0 files added
    // Any nonzero `recursive` counts as true, -1 included.
    return ar::addFiles(ar::state(), exports::copyOf(path), recursive != 0, pathMode, exports::cipherKey16(password), callback, addCode);
  });
}

ORVEX_API int32_t Orvex_DLL_Archive_SetThreads(int32_t n) {
  // The result is ORVEX_DONE for every `n`, so it tells the host nothing about the number's
  // validity.
  ar::setBatchThreads(ar::state(), n);
  return ORVEX_DONE;
}

ORVEX_API int32_t Orvex_DLL_Archive_Extract(const char16_t* path, const char16_t* password) {
  return exports::guarded<int32_t>(ORVEX_EXTRACT_NO_MEMORY, [&] {
    // Running out of memory gives the same number by both routes: a thrown bad_alloc through the
    // guard, a returned Status::NoMemory through extractCode.
    return exports::extractCode(ar::extractToFile(ar::state(), exports::copyOf(path), exports::cipherKey16(password)));
  });
}

ORVEX_API int32_t Orvex_DLL_Archive_ExtractMem(void* destination, int32_t capacity, const char16_t* password) {
  return exports::guarded<int32_t>(ORVEX_EXTRACT_NO_MEMORY, [&] {
    return exports::extractCode(ar::extractToMemory(ar::state(), destination, capacity, exports::cipherKey16(password)));
  });
}

}  // extern "C"
