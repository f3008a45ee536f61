// base/status.h: the typed outcome of the library's internal operations and a small Result.
// A Status becomes one of the documented result numbers only in exports/.
#pragma once

#include <cassert>
#include <utility>

namespace orvex {

// Every outcome the internals can report. No one prints these: exports/ maps each to a number.
enum class Status {
  Ok,
  NothingDone,     // a missing argument, no current record
  BadMagic,        // not a packed buffer
  DataError,       // the LZMA stream is corrupt (or the password is wrong)
  NoMemory,
  InputEnds,       // the input ends early, or a payload is cut short
  OutputTooSmall,  // the output does not fit
  Unsupported,     // unsupported LZMA properties
  BadParameter,    // the encoder refused the options
  ThreadError,     // the encoder could not run its threads
  CodecFailed,
  TrailingBytes,   // bytes follow the end of the stream
  NotOpen,         // no archive is open
  CannotRead,      // a source cannot be read
  NameRefused,     // a name the format cannot hold (it holds LF, CR or NUL)
  ReadOnly,        // the archive is open for reading only
  WriteFailed,
  CannotCreate,    // an output file cannot be created
  CrcMismatch,     // a CRC-32 or the size that a record's header gives does not match its bytes
  BadPassword,     // a scrambled entry does not restore with the password given
};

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
