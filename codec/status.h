// codec/status.h: the typed outcome of the library's internal operations and a small Result.
// A Status becomes one of the documented result numbers only in exports/.
#pragma once

#include <cassert>
#include <utility>

namespace orvex {

// One list of every failure the internals can report, with a few words on each.
#define ORVEX_STATUS_LIST(X)                                                        \
  X(Ok, "success")                                                                  \
  X(NothingDone, "nothing was done")                                                \
  X(BadMagic, "not a packed buffer (wrong magic)")                                  \
  X(DataError, "the LZMA stream is corrupt (or the password is wrong)")             \
  X(NoMemory, "out of memory")                                                      \
  X(InputEnds, "the input ends early")                                              \
  X(OutputTooSmall, "the output does not fit")                                      \
  X(Unsupported, "unsupported LZMA properties")                                     \
  X(BadParameter, "the encoder refused the options")                                \
  X(ThreadError, "the encoder could not run its threads")                           \
  X(CodecFailed, "the codec failed")                                                \
  X(TrailingBytes, "bytes follow the end of the stream")                            \
  X(NotOpen, "no archive is open")                                                  \
  X(NoCurrentRecord, "no record is current")                                        \
  X(CannotRead, "the input cannot be read")                                         \
  X(ReadOnly, "the archive is read-only")                                           \
  X(WriteFailed, "a write failed")                                                  \
  X(CannotCreate, "the output file cannot be created")

enum class Status {
#define ORVEX_STATUS_ENUM(name, text) name,
  ORVEX_STATUS_LIST(ORVEX_STATUS_ENUM)
#undef ORVEX_STATUS_ENUM
};

const char* statusText(Status status) noexcept;

// Either a value or a failure Status. Small on purpose: the library passes failures up one
// level at a time and never throws across its interface.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)), status_(Status::Ok) {}  // NOLINT: implicit on purpose
  Result(Status failure) : status_(failure) { assert(failure != Status::Ok); }  // NOLINT

  bool ok() const noexcept { return status_ == Status::Ok; }
  explicit operator bool() const noexcept { return ok(); }
  Status status() const noexcept { return status_; }
  T& value() & { assert(ok()); return value_; }
  const T& value() const& { assert(ok()); return value_; }
  T&& value() && { assert(ok()); return std::move(value_); }
  T* operator->() { assert(ok()); return &value_; }
  const T* operator->() const { assert(ok()); return &value_; }
  T& operator*() & { assert(ok()); return value_; }

 private:
  T value_{};
  Status status_;
};

}  // namespace orvex
