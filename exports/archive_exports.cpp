// exports/archive_exports.cpp: the file archive's exports in libOrvex_Packer_U.so: argument
// checks, UTF-16 copies, one call into archive/, and the one table of result numbers each.
#include <string>

#include "archive/archive.h"
#include "exports/archive_boundary.h"

using namespace orvex;
namespace ar = orvex::archive;

namespace {

intptr_t opened(bool ok) { return ok ? ar::handle() : 0; }

// The results of Compress and CompressMem, also what the AddFiles callback sees after each add.
int32_t addCode(const Result<ar::PayloadForm>& r) noexcept {
  if (r) return r.value() == ar::PayloadForm::Stored ? 2 : 1;
  switch (r.status()) {
    case Status::NoMemory:
      return -1;
    case Status::NotOpen:
    case Status::CannotRead:
      return -2;
    default:
      return -3;
  }
}

}  // namespace

extern "C" {

ORVEX_API intptr_t Orvex_DLL_Archive_Create(const char16_t* path) {
  return exports::guarded<intptr_t>(0, [&] { return opened(ar::create(exports::copyOf(path))); });
}

ORVEX_API intptr_t Orvex_DLL_Archive_Read(const char16_t* path) {
  return exports::guarded<intptr_t>(0, [&] { return opened(ar::openForReading(exports::copyOf(path))); });
}

ORVEX_API intptr_t Orvex_DLL_Archive_Update(const char16_t* path) {
  return exports::guarded<intptr_t>(0, [&] { return opened(ar::openForUpdate(exports::copyOf(path))); });
}

ORVEX_API intptr_t Orvex_DLL_Archive_CreateSFX(const char16_t* path) {
  return exports::guarded<intptr_t>(0, [&] { return opened(ar::createSfx(exports::copyOf(path))); });
}

ORVEX_API intptr_t Orvex_DLL_Archive_ReadSFX(const char16_t* path) {
  return exports::guarded<intptr_t>(0, [&] { return opened(ar::openSfxForReading(exports::copyOf(path))); });
}

ORVEX_API intptr_t Orvex_DLL_Archive_UpdateSFX(const char16_t* path) {
  return exports::guarded<intptr_t>(0, [&] { return opened(ar::openSfxForUpdate(exports::copyOf(path))); });
}

ORVEX_API int32_t Orvex_DLL_Archive_Close(void) {
  return exports::guarded<int32_t>(0, [] { return ar::close(); });
}

ORVEX_API int32_t Orvex_DLL_Archive_FindFirst(void) { return ar::findFirst() ? 1 : 0; }

ORVEX_API int32_t Orvex_DLL_Archive_FindNext(void) { return ar::findNext() ? 1 : 0; }

ORVEX_API int32_t Orvex_DLL_Archive_GetArchiveInfo(OrvexArchiveInfo* info) {
  return exports::getArchiveInfo(info, [] { return ar::currentInfo(); });
}

ORVEX_API int32_t Orvex_DLL_Archive_GetCRC(void) { return static_cast<int32_t>(ar::currentPayloadCrc()); }

ORVEX_API int32_t Orvex_DLL_Archive_DeleteRecord(void) { return ar::deleteCurrent() ? 1 : 0; }

ORVEX_API int32_t Orvex_DLL_Archive_Compress(const char16_t* source, int32_t NameMode, const char16_t* password) {
  return exports::guarded<int32_t>(-1, [&] {
    return addCode(ar::addFile(exports::copyOf(source), NameMode, exports::cipherKey16(password)));
  });
}

ORVEX_API int32_t Orvex_DLL_Archive_CompressMem(const void* data, int32_t length, const char16_t* name,
                                                const char16_t* password) {
  if (!ar::state().isOpen()) return -2;
  if (!data || length <= 0) return -1;
  return exports::guarded<int32_t>(-1, [&] {
    const codec::ByteView block(static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(length));
    return addCode(ar::addBlock(block, exports::copyOf(name), exports::cipherKey16(password)));
  });
}

ORVEX_API int32_t Orvex_DLL_Archive_AddFiles(const char16_t* path, int32_t recursive, int32_t pathMode,
                                             const char16_t* password, OrvexAddFilesCallback callback) {
  return exports::guarded<int32_t>(0, [&] {
    return ar::addFiles(exports::copyOf(path), recursive != 0, pathMode, exports::cipherKey16(password), callback, addCode);
  });
}

ORVEX_API int32_t Orvex_DLL_Archive_SetThreads(int32_t n) {
  ar::setBatchThreads(n);
  return 0;
}

ORVEX_API int32_t Orvex_DLL_Archive_Extract(const char16_t* path, const char16_t* password) {
  return exports::guarded<int32_t>(-1, [&] {
    return exports::extractCode(ar::extractToFile(exports::copyOf(path), exports::cipherKey16(password)));
  });
}

ORVEX_API int32_t Orvex_DLL_Archive_ExtractMem(void* destination, int32_t capacity, const char16_t* password) {
  return exports::guarded<int32_t>(-1, [&] {
    return exports::extractCode(ar::extractToMemory(destination, capacity, exports::cipherKey16(password)));
  });
}

}  // extern "C"
