// tools/orvex/buffer_commands.cpp: orvex pack and orvex unpack, packed buffers in files.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "base/utf.h"
#include "cli.h"
#include "commands.h"
#include "name_quoting.h"
#include "orvex/orvex_codec.h"
#include "output_files.h"
#include "passwords.h"
#include "stop_signals.h"

namespace orvex::cli {
namespace {

// A block that the library handed out, given back when it goes out of scope.
struct LibraryBlock {
  void* data = nullptr;
  std::size_t size = 0;
  ~LibraryBlock() { orvex_free(data); }
};

// The password as the codec calls take it: the bytes it was given as (a byte that is not UTF-8
// came back as its lone surrogate), which the library keys as the same UTF-16 text.
std::string utf8Password(const std::u16string& password) { return utf::utf16ToUtf8(password, utf::Utf8Form::Bytes); }

// Why a pack or an unpack failed, in words.
std::string packWords(orvex_result result) {
  switch (result) {
    case ORVEX_INCOMPRESSIBLE: return "the data cannot be packed smaller than it is";
    case ORVEX_TOO_LARGE: return "too large: a packed buffer holds less than 2 GiB";
    case ORVEX_IO: return "the encoder could not start its threads";
    default: return orvex_result_text(result);
  }
}

std::string unpackWords(orvex_result result) {
  switch (result) {
    case ORVEX_NOT_PACKED: return "not a packed buffer: shorter than its 13-byte header, or no ORVX at its start";
    case ORVEX_DAMAGED:
      return "damaged, or not the password it was packed with: the stream does not restore to the original size "
             "in its header";
    case ORVEX_NO_MEMORY: return "out of memory for the original size in its header";
    default: return orvex_result_text(result);
  }
}

std::string packHelp() {
  return "Usage: orvex pack IN OUT [options]\n"
         "Packs the file IN into the packed buffer file OUT (\"ORVX\", original size, LZMA\n"
         "properties, raw LZMA stream). IN '-' is standard input, OUT '-' standard output (not a\n"
         "terminal, unless --force). IN may also be a FIFO or a pipe (as <(cmd) names one), read\n"
         "into memory to its end (less than 2 GiB). OUT is written whole or not at all, under a\n"
         "temporary name renamed into place. An existing OUT is refused unless --force is given,\n"
         "and then only a regular file with a write permission bit and no other hard link is\n"
         "replaced (its permissions kept); a symbolic link, a FIFO or a device is never\n"
         "written or replaced.\n"
         "\n"
         "Options (each left out takes the encoder's default):\n"
         "  --level N      compression level 0 to 9 (default 5; 0 to 4 the fast method)\n"
         "  --dict SIZE    dictionary size 4KiB to 1GiB, in bytes or with a K, M or G suffix\n"
         "                 (powers of 1024: 64M = 64MiB); default by level, 16MiB at level 5\n"
         "  --lc N         literal context bits 0 to 8 (default 3)\n"
         "  --lp N         literal position bits 0 to 4 (default 0)\n"
         "  --pb N         position bits 0 to 4 (default 2)\n"
         "  --fb N         fast bytes 5 to 273 (default 32, 64 from level 7)\n"
         "  -f, --force    replace an existing OUT (a regular file), or write to a terminal\n"
         "  --threads N    1: everything on one thread; 2 (the default from level 5 on):\n"
         "                 the match finder on two more threads, with the same output\n" +
         passwordHelp(PasswordUse::Scrambling, 17) +
         "  -q, --quiet    print nothing on success\n"
         "  -v, --verbose  that line also when OUT is '-' (on stderr)\n"
         "Prints one line: IN, its size, OUT, the packed size and the ratio (with OUT '-': only\n"
         "with -v, on stderr).\n";
}

std::string unpackHelp() {
  return "Usage: orvex unpack IN OUT [-f] [-p | --password P | --password-file FILE] [-q]\n"
         "Restores the packed buffer file IN into OUT. IN '-' is standard input, OUT '-' standard\n"
         "output; IN may also be a FIFO or a pipe (as <(cmd) names one). OUT is written whole or not at all, as pack writes it: an existing OUT is\n"
         "refused unless --force, which replaces only a regular file (keeping its permissions).\n"
         "  -f, --force    replace an existing OUT that is a regular file\n" +
         passwordHelp(PasswordUse::Reading, 17) +
         "  -q, --quiet    print nothing on success\n"
         "  -v, --verbose  that line also when OUT is '-' (on stderr)\n"
         "Prints one line: IN, its size, OUT and its size (with OUT '-': only with -v, on stderr).\n";
}

const std::vector<OptionSpec> kPackOptions =
    withOptions({integerOption("--level", 0, 9), sizeOption("--dict", 4096, std::int64_t(1) << 30),
                 integerOption("--lc", 0, 8), integerOption("--lp", 0, 4), integerOption("--pb", 0, 4),
                 integerOption("--fb", 5, 273), integerOption("--threads", 1, 2), flagOption("--force", 'f')},
                passwordOptions());
const std::vector<OptionSpec> kUnpackOptions = withOptions({flagOption("--force", 'f')}, passwordOptions());

// The line that pack and unpack print: on stdout, unless OUT is stdout, where it goes to stderr
// with -v and is left out otherwise.
void report(const ParsedArgs& args, const std::string& out, const std::string& line) {
  if (args.quiet()) return;
  if (out != "-") std::fputs(line.c_str(), stdout);
  else if (args.verbose()) std::fputs(line.c_str(), stderr);
}

// Writes OUT by the rules of writeOutputFile; false after a message.
bool writeOutput(std::string_view command, const ParsedArgs& args, const std::string& out, const void* bytes,
                 std::size_t length) {
  std::string why;
  if (!writeOutputFile(out, bytes, length, args.has("--force"), why)) {
    fileError(command, out == "-" ? "(standard output)" : out, why);
    return false;
  }
  return true;
}

// IN whole: a regular file, or standard input, a FIFO or a pipe (as `<(cmd)` names one) read to
// its end into memory, up to `most` bytes: what the call it goes to takes.
bool readInput(std::string_view command, const std::string& path, std::size_t most, std::vector<std::uint8_t>& bytes) {
  const auto tooLarge = "too large: a packed buffer holds less than 2 GiB";
  std::string why;
  std::optional<std::vector<std::uint8_t>> content;
  bool stream = path == "-";
  if (!stream) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) stream = true;
  }
  if (stream) {
    const int fd = path == "-" ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      fileError(command, path, std::string("cannot read: ") + std::strerror(errno));
      return false;
    }
    content = readToEnd(fd, most, why);
    const bool overLimit = !content && why.rfind("more than ", 0) == 0;  // readToEnd's words for the limit
    if (fd != STDIN_FILENO) ::close(fd);
    if (overLimit) {
      fileError(command, path, tooLarge);
      return false;
    }
  } else {
    content = readWholeFile(path, why);
  }
  if (!content) {
    fileError(command, path, "cannot read: " + why);
    return false;
  }
  if (content->size() > most) {
    fileError(command, path, tooLarge);
    return false;
  }
  bytes = std::move(*content);
  return true;
}

// Writes the restored bytes into OUT while the decoder restores the rest: the library reports
// how far the block is restored, and a thread of its own appends each piece to the temporary
// file, so that the copy into the file (and the kernel's work for its pages) runs beside the
// decoder instead of after it. The bytes are not checked before the call returns; a call that
// fails leaves the temporary file to be removed. Where no thread can be started, each piece is
// written in the report itself.
class PieceWriter {
 public:
  explicit PieceWriter(OutputInPieces& output) : output_(output) {}
  ~PieceWriter() { stop(); }
  PieceWriter(const PieceWriter&) = delete;
  PieceWriter& operator=(const PieceWriter&) = delete;

  // The library's report (orvex_uncompress_callback).
  static int report(void* self, const void* block, std::size_t restored, std::size_t size, int finished) {
    auto& w = *static_cast<PieceWriter*>(self);
    if (finished) {
      w.stop();  // the block is not read past this point
      return 0;
    }
    // A stop signal held back by the temporary file stops the work rather than wait for its end.
    if (stopSignalWaiting()) return 1;
    {
      const std::lock_guard<std::mutex> lock(w.mutex_);
      w.block_ = static_cast<const std::uint8_t*>(block);
      w.given_ = restored;
      w.size_ = size;
    }
    if (!w.started_ && !w.inline_) {
      try {
        w.thread_ = std::thread([&w] { w.writeLoop(); });
        w.started_ = true;
      } catch (const std::system_error&) {
        w.inline_ = true;
      }
    }
    if (w.started_) w.wake_.notify_one();
    else w.writeGiven();
    return 0;
  }

  // After a call that succeeded: the rest of the block, then the file put in place. False with
  // `why` set.
  bool finish(const void* block, std::size_t size, std::string& why) {
    stop();
    if (failed_) {
      why = why_;
      output_.abandon();
      return false;
    }
    if (!output_.append(static_cast<const std::uint8_t*>(block) + written_, size - written_, why)) {
      output_.abandon();
      return false;
    }
    return output_.finish(why);
  }

 private:
  // The bytes given and not yet written, on the calling thread.
  void writeGiven() {
    if (!failed_ && !output_.append(block_ + written_, given_ - written_, why_)) failed_ = true;
    written_ = given_;
  }

  void writeLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      wake_.wait(lock, [this] { return ended_ || given_ != written_; });
      if (given_ == written_) return;  // ended, and everything given is written
      const std::size_t from = written_, to = given_, size = size_;
      const std::uint8_t* const block = block_;
      lock.unlock();
      populateAhead(block, to, size);
      if (!failed_ && !output_.append(block + from, to - from, why_)) failed_ = true;
      if (!failed_) output_.startFlush();
      lock.lock();
      written_ = to;
    }
  }

  // The pages of the block that the decoder reaches next are put in place on this thread, as if
  // written but with their bytes untouched (MADV_POPULATE_WRITE), so that the decoder does not
  // stop at the first write to each page. A kernel without it: the decoder's faults, as before.
  // The part of the block not reached yet may take huge pages (MADV_HUGEPAGE, at the first
  // piece): fewer pages to put in place and to free at the end.
  void populateAhead(const std::uint8_t* block, std::size_t restored, std::size_t size) {
    if (!populate_) return;
    const std::uintptr_t page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    const std::size_t goal = std::min(size, restored + kPopulateAhead);
    std::uintptr_t from = (start + std::max(populated_, restored) + page - 1) & ~(page - 1);
    const std::uintptr_t to = (start + goal) & ~(page - 1);
    if (populated_ == 0) {
      const std::uintptr_t huge = std::uintptr_t(2) << 20;  // x86-64's huge page; elsewhere only a hint
      const std::uintptr_t hugeFrom = (start + restored + huge - 1) & ~(huge - 1), hugeTo = (start + size) & ~(huge - 1);
      if (hugeFrom < hugeTo) ::madvise(reinterpret_cast<void*>(hugeFrom), hugeTo - hugeFrom, MADV_HUGEPAGE);
    }
    populated_ = goal;
    if (from >= to) return;
    if (::madvise(reinterpret_cast<void*>(from), to - from, kPopulateWrite) != 0) populate_ = false;
  }

  // Ends the thread once it has written what it was given.
  void stop() {
    if (!started_) return;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      ended_ = true;
    }
    wake_.notify_one();
    thread_.join();
    started_ = false;
  }

  OutputInPieces& output_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
  bool started_ = false, inline_ = false, ended_ = false;
  static constexpr std::size_t kPopulateAhead = std::size_t(8) << 20;
#ifdef MADV_POPULATE_WRITE
  static constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#else
  static constexpr int kPopulateWrite = 23;  // Linux 5.14
#endif
  const std::uint8_t* block_ = nullptr;
  std::size_t given_ = 0, written_ = 0, size_ = 0, populated_ = 0;
  bool populate_ = true;  // the writer thread's alone
  bool failed_ = false;  // the first failed write's words in why_; nothing more is written
  std::string why_;
};

}  // namespace

int packCommand(const Args& argv) {
  auto args = parseArgs("pack", argv, kPackOptions);
  if (!args) return kExitUsage;
  if (args->help) return std::fputs(packHelp().c_str(), stdout), kExitOk;
  if (checkArgumentCount("pack", *args, 2, 2, "needs IN and OUT")) return kExitUsage;
  const std::string& in = args->positional[0];
  const std::string& out = args->positional[1];

  // An option left out keeps the default that orvex_options_init gives it.
  orvex_options options;
  orvex_options_init(&options);
  auto option = [&](std::string_view name, int32_t& field) { field = int32_t(args->number(name, field)); };
  option("--level", options.level);
  option("--lc", options.lc);
  option("--lp", options.lp);
  option("--pb", options.pb);
  option("--fb", options.fast_bytes);
  option("--threads", options.threads);
  options.dict_size = static_cast<uint32_t>(args->number("--dict", options.dict_size));
  int status = kExitOk;
  const auto password = passwordFrom("pack", *args, PasswordUse::Scrambling, status);
  if (!password) return status;

  if (out == "-" && ::isatty(STDOUT_FILENO) == 1 && !args->has("--force")) {
    fileError("pack", "(standard output)", "is a terminal, which packed bytes would garble; give --force to write there");
    return kExitFailure;
  }
  std::vector<std::uint8_t> data;
  if (!readInput("pack", in, ORVEX_COMPRESS_MAX_INPUT, data)) return kExitFailure;

  LibraryBlock packed;
  const orvex_result result =
      orvex_compress(data.data(), data.size(), &options, utf8Password(*password).c_str(), &packed.data, &packed.size);
  if (result != ORVEX_OK) {
    fileError("pack", in, "cannot pack: " + packWords(result));
    return kExitFailure;
  }
  if (!writeOutput("pack", *args, out, packed.data, packed.size)) return kExitFailure;
  report(*args, out,
         quotePath(in) + "\t" + std::to_string(data.size()) + "\t" + quotePath(out) + "\t" +
             std::to_string(packed.size) + "\t" + ratioText(data.size(), packed.size) + "\n");
  return kExitOk;
}

int unpackCommand(const Args& argv) {
  auto args = parseArgs("unpack", argv, kUnpackOptions);
  if (!args) return kExitUsage;
  if (args->help) return std::fputs(unpackHelp().c_str(), stdout), kExitOk;
  if (checkArgumentCount("unpack", *args, 2, 2, "needs IN and OUT")) return kExitUsage;
  const std::string& in = args->positional[0];
  const std::string& out = args->positional[1];
  if (in == "-" && ::isatty(STDIN_FILENO) == 1) {
    fileError("unpack", "(standard input)", "is a terminal, which packed bytes do not come from; redirect a file or a pipe");
    return kExitFailure;
  }
  int status = kExitOk;
  const auto password = passwordFrom("unpack", *args, PasswordUse::Reading, status);
  if (!password) return status;

  std::vector<std::uint8_t> data;
  if (!readInput("unpack", in, ORVEX_UNCOMPRESS_MAX_INPUT, data)) return kExitFailure;
  const std::string key = utf8Password(*password);
  auto done = [&](std::size_t size) {
    report(*args, out,
           quotePath(in) + "\t" + std::to_string(data.size()) + "\t" + quotePath(out) + "\t" + std::to_string(size) +
               "\n");
    return kExitOk;
  };

  // A file is written while the stream is decoded. Where OUT cannot be written to (refused,
  // no folder, ...), the stream is decoded first and the write below gives its words, so every
  // failure is told as before: a stream that does not restore before a name that is refused.
  if (out != "-") {
    OutputInPieces output;
    std::string why;
    if (output.begin(out, args->has("--force"), why)) {
      PieceWriter writer(output);
      LibraryBlock restored;
      const orvex_result result = orvex_uncompress_progress(data.data(), data.size(), key.c_str(), &restored.data,
                                                            &restored.size, PieceWriter::report, &writer);
      if (result == ORVEX_OK) {
        if (!writer.finish(restored.data, restored.size, why)) {
          fileError("unpack", out, why);
          return kExitFailure;
        }
        return done(restored.size);
      }
      output.abandon();  // a stop signal that asked for ORVEX_STOPPED takes its course here
      if (result != ORVEX_STOPPED) {
        fileError("unpack", in, "cannot unpack: " + unpackWords(result));
        return kExitFailure;
      }
    }
  }

  LibraryBlock restored;
  const orvex_result result = orvex_uncompress(data.data(), data.size(), key.c_str(), &restored.data, &restored.size);
  if (result != ORVEX_OK) {
    fileError("unpack", in, "cannot unpack: " + unpackWords(result));
    return kExitFailure;
  }
  if (!writeOutput("unpack", *args, out, restored.data, restored.size)) return kExitFailure;
  return done(restored.size);
}

}  // namespace orvex::cli
