// tools/common/records.cpp: reading and restoring the current record of either archive kind.
#include "records.h"

#include <zlib.h>

#include <new>

#include "cli.h"
#include "name_quoting.h"
#include "output_files.h"

namespace orvex::cli {

const ArchiveCalls kArchiveFile{Orvex_DLL_Archive_FindFirst, Orvex_DLL_Archive_FindNext,
                                Orvex_DLL_Archive_GetArchiveInfo, Orvex_DLL_Archive_GetCRC,
                                Orvex_DLL_Archive_ExtractMem, false};
const ArchiveCalls kMemoryArchive{Orvex_DLL_MemArchive_FindFirst, Orvex_DLL_MemArchive_FindNext,
                                  Orvex_DLL_MemArchive_GetArchiveInfo, Orvex_DLL_MemArchive_GetCRC,
                                  Orvex_DLL_MemArchive_ExtractMem, true};

namespace {
int32_t noRecord() { return ORVEX_FIND_NONE; }
int32_t noInfo(OrvexArchiveInfo*) { return ORVEX_INFO_NONE; }
int32_t noExtract(void*, int32_t, const char16_t*) { return ORVEX_EXTRACT_NOTHING_DONE; }
}  // namespace

const ArchiveCalls kNoRecords{noRecord, noRecord, noInfo, noRecord, noExtract, true};

bool currentEntry(const ArchiveCalls& source, Entry& e) {
  // The Name slot belongs to the library, which resizes and reuses the block it finds there, so
  // one record per archive kind serves the whole run and the name is copied out at once.
  static OrvexArchiveInfo fileInfo{};
  static OrvexArchiveInfo memoryInfo{};
  OrvexArchiveInfo& info = source.memory ? memoryInfo : fileInfo;
  if (source.getInfo(&info) != ORVEX_INFO_FILLED) return false;
  e.name = info.Name ? info.Name : u"";
  e.originalCrc = info.OriginalCRC;
  e.payloadCrc = info.PayloadCRC;
  e.originalSize = info.OriginalSize;
  e.payloadSize = info.PayloadSize;
  e.flags = info.Flags;
  e.attributes = info.Attributes;
  return true;
}

std::optional<std::vector<std::uint8_t>> restoreCurrent(const ArchiveCalls& source, const Entry& e,
                                                        const std::u16string& password, std::string& why) {
  if (e.originalSize <= 0) {
    why = "the record gives an invalid original size of " + std::to_string(e.originalSize);
    return std::nullopt;
  }
  if (e.scrambled() && password.empty()) {
    why = "the entry is scrambled with a password; give it with --password";
    return std::nullopt;
  }
  // A stored payload holds exactly the original bytes behind its 4-byte magic.
  if (!e.packed() && e.payloadSize - 4 != e.originalSize) {
    why = "the record's sizes disagree (" + std::to_string(e.payloadSize) + " payload bytes for " +
          std::to_string(e.originalSize) + " original bytes)";
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes;
  try {
    bytes.resize(std::size_t(e.originalSize));
  } catch (const std::bad_alloc&) {
    why = "out of memory for " + std::to_string(e.originalSize) + " bytes";
    return std::nullopt;
  }
  const auto payloadCrc = static_cast<std::uint32_t>(source.getCrc());
  // The library unscrambles whenever it is given a password, flag or not.
  const std::u16string noPassword;
  const int32_t result =
      source.extractMem(bytes.data(), e.originalSize, (e.scrambled() ? password : noPassword).c_str());
  if (payloadCrc != e.payloadCrc) {
    // GetCRC gives 0 for a payload it cannot read whole; the extraction names that case.
    why = result == ORVEX_EXTRACT_PAYLOAD_CUT
              ? resultText(source.extractResults(), result)
              : "damaged: the payload's CRC-32 is " + hex8(payloadCrc) + ", the record says " + hex8(e.payloadCrc);
    return std::nullopt;
  }
  if (result != ORVEX_EXTRACT_DONE) {
    why = resultText(source.extractResults(), result);
    return std::nullopt;
  }
  const auto restoredCrc = static_cast<std::uint32_t>(crc32_z(0, bytes.data(), bytes.size()));
  if (restoredCrc != e.originalCrc) {
    why = "the restored bytes have CRC-32 " + hex8(restoredCrc) + ", the record says " + hex8(e.originalCrc) +
          (e.scrambled() ? " (a wrong password?)" : " (damaged)");
    return std::nullopt;
  }
  return bytes;
}

std::string displayName(std::u16string_view name) { return quoteName(name); }

std::string messageName(std::u16string_view name) { return name.empty() ? "(no name)" : displayName(name); }

void entryError(std::string_view command, std::u16string_view name, std::string_view text) {
  error(command, messageName(name) + ": " + std::string(text));
}

bool nameMatches(std::u16string_view wanted, const Entry& e) {
  if (wanted == e.name) return true;
  std::string ignored;
  const auto parts = safeRelativePath(e.name, ignored);
  return parts && toUtf8(wanted) == joinPath(*parts);
}

}  // namespace orvex::cli
