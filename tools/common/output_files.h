// tools/common/output_files.h: writing files safely: the path a stored name stands for (the
// library's rule, orvex_extract_path; extraction itself is orvex_extract_block's), and the one
// all-or-nothing writer of every OUT the user names.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stop_signals.h"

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

// The process's umask, read without changing it for good.
mode_t currentUmask();

// The permissions of a file the tools write: 0666 less the umask; `readOnly` (the attribute bit
// 0x01) clears every write bit, otherwise the owner may always write, as the library applies the
// attribute word.
mode_t outputMode(bool readOnly);

// The steps of every all-or-nothing writer of the tools, each in one folder opened once:

// A name for a temporary file beside `name` that no other user can guess ahead:
// ".<name>.orvex-<16 random hexadecimal digits>.tmp", `name` cut short to fit a file name.
std::string temporaryNameBeside(const std::string& name);
// Creates a temporary file beside `name` in `dirFd`, read-write, mode 0600, never through a link
// and never one that exists already (O_EXCL: a name that is taken, also a planted one, is left
// alone and another drawn). Its descriptor, or -1 with `why` set; its name goes into `temp`.
int createTemporaryBeside(int dirFd, const std::string& name, std::string& temp, std::string& why);
// Renames the temporary file `temp` (whose identity `tempFile` gives) over `name` in `dirFd`,
// checking right before that the names still lead where the writer saw them: `temp` to its
// file, and `name` to the file of `existing` (looked at without following a link) or, with
// `existing` null, to nothing, and then the rename never replaces a file that came meanwhile.
// With `durable`, the folder is flushed after the rename. False with `why` set ("moved: ..."
// when another file took the name); the temporary file then stays for the caller to remove.
bool putInPlace(int dirFd, const std::string& temp, const struct stat& tempFile, const std::string& name,
                const struct stat* existing, bool durable, std::string& why);
// Removes the temporary file `temp`, when that name still leads to it.
void removeTemporary(int dirFd, const std::string& temp, const struct stat& tempFile);

// The one writer of every OUT that the user names (pack, unpack, salvage), with the rules of xz:
// without `force` any existing name is refused; with it a regular file with a write permission
// bit and no other hard link is replaced, keeping its permission bits. A symbolic link, a FIFO,
// a device, a folder or a file with other hard links is refused either way, never written
// through or replaced. The file is written through a temporary file beside it, then flushed
// with its folder; a file that another program put at the name meanwhile is kept and the write
// refused.
// "-" is standard output, written as it is. False with `why` set; nothing changed then.
bool writeOutputFile(const std::string& path, const void* bytes, std::size_t length, bool force, std::string& why);

// writeOutputFile for a file (not "-") whose bytes come in pieces: the same checks, the same
// temporary file, the same words for every failure. Its steps are writeOutputFile's, which is
// begin, append and finish in a row. Not finished, it leaves nothing behind (abandon, or the
// destructor). The stop signals are held from a successful begin to the end.
class OutputInPieces {
 public:
  OutputInPieces() = default;
  ~OutputInPieces() { abandon(); }
  OutputInPieces(const OutputInPieces&) = delete;
  OutputInPieces& operator=(const OutputInPieces&) = delete;
  // Checks the name and creates the temporary file; false with `why` set, and nothing changed,
  // where writeOutputFile would fail before its first byte.
  bool begin(const std::string& path, bool force, std::string& why);
  // Appends to the temporary file (any thread, one at a time); false with `why` set.
  bool append(const void* bytes, std::size_t length, std::string& why);
  // Asks the system to start writing what was appended so far to the disk (no wait), so that
  // finish's flush has less left to wait for. Changes nothing else.
  void startFlush();
  // Sets the permissions, flushes the file and puts it in place; false with `why` set, and the
  // temporary file is gone.
  bool finish(std::string& why);
  // Removes the temporary file and lets the stop signals through.
  void abandon();

 private:
  int dirFd_ = -1;
  int fd_ = -1;
  std::size_t appended_ = 0, flushStarted_ = 0;
  std::string name_, temp_;
  struct stat tempFile_ {};
  struct stat existing_ {};
  bool replaces_ = false;
  mode_t mode_ = 0;
  std::optional<HeldSignals> held_;
};

// The folder part of a path: "." when it has none.
std::string folderOf(const std::string& path);

}  // namespace orvex::cli
