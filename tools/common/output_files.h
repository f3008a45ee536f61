// tools/common/output_files.h: writing files safely. A stored name is checked before it becomes a
// path, folders below an output folder are opened without following links, and every file is
// written by one all-or-nothing writer.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvex::cli {

// The path below the output folder that a stored name stands for, one component per element, or
// nullopt with `why` set when the name must not be extracted: empty, absolute, ending with a
// separator, or holding a ".." component. Both '/' and '\' separate, as they do for the library;
// empty and "." components are dropped.
std::optional<std::vector<std::string>> safeRelativePath(std::u16string_view name, std::string& why);

// The components joined with '/'.
std::string joinPath(const std::vector<std::string>& parts);

// mkdir -p for a folder the user named.
bool makeFolders(const std::string& path, std::string& why);

// Opens the folder below `rootFd` that holds the last of `parts`, creating missing folders.
// Every step is opened relative to the one before without following symbolic links, so no link
// that is already there can lead the output out of the root. Returns -1 with `why` set.
int openParentFolder(int rootFd, const std::vector<std::string>& parts, std::string& why);

// The process's umask, read without changing it for good.
mode_t currentUmask();

// The permissions of a file the tools write: 0666 less the umask; `readOnly` (the attribute bit
// 0x01) clears every write bit, otherwise the owner may always write, as the library applies the
// attribute word.
mode_t outputMode(bool readOnly);

// Writes `length` bytes as `name` in the folder `dirFd`, all or nothing: a temporary file beside
// it is written, given `mode` and renamed over the name, so a failure or a killed process never
// leaves a partial file under the name. It is not flushed to disk one by one (an extraction of
// thousands of files would spend most of its time waiting); the system writes it out as it does
// any file. A symbolic link of that name is
// replaced, never written through; a folder or a file without write bits of that name is left
// alone and refused (the library refuses to replace a read-only file too). Returns false with
// `why` set, and nothing of the temporary file stays behind, also when a signal ends the
// process: SIGINT, SIGTERM and SIGHUP wait until the file is in place or removed.
bool writeFileIn(int dirFd, const std::string& name, const void* bytes, std::size_t length, mode_t mode,
                 std::string& why);

// What lies at `name` in the folder `dirFd` beside the bytes an extraction would write there:
// nothing, a regular file with exactly these bytes, or something else (a file that differs, a
// link, a folder...).
enum class Existing { None, Same, Different };
Existing compareExisting(int dirFd, const std::string& name, const void* bytes, std::size_t length);

// writeFileIn for a path the user named, with outputMode(false).
bool writeWholeFile(const std::string& path, const void* bytes, std::size_t length, std::string& why);

// How an output that the user names may meet an existing file, as xz has it: without `force`
// any existing name is refused; with it a regular file with a write permission bit and no other
// hard link is replaced, keeping its permission bits. A symbolic link, a FIFO, a device, a folder
// or a file with other hard links is refused either way, never written through or replaced.
// "-" is standard output, written as it is. False with `why` set; nothing changed then.
bool writeOutputFile(const std::string& path, const void* bytes, std::size_t length, bool force, std::string& why);

// The folder part of a path: "." when it has none.
std::string folderOf(const std::string& path);

}  // namespace orvex::cli
