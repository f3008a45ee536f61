// exports/boundary.h: what every export shares: the build's character width, the guard that keeps
// C++ exceptions inside the library, and the hand-over of blocks to the host.
#pragma once

#include <cstdint>
#include <new>

#include "base/utf.h"
#include "codec/codec.h"
#include "orvex.h"

namespace orvex::exports {

// The password type of this build: ORVEX_NARROW for libOrvex.so, UTF-16 otherwise.
using Char = ORVEX_CHAR;

inline codec::CipherKey cipherKey(const Char* password) noexcept { return codec::CipherKey::fromPassword(password); }
inline codec::CipherKey cipherKey16(const char16_t* password) noexcept {
  return codec::CipherKey::fromPassword(password);
}

// The key of a password that the orvex_* calls take as bytes: in libOrvex.so the bytes as they
// are, as its flat calls take them; in the wide libraries the key of that UTF-8 text in UTF-16,
// as their flat calls make it of the same text (a byte that is not UTF-8 stands for itself, as
// a lone surrogate, the rule of names).
inline codec::CipherKey utf8Key(const char* password) {
  if (!password || !*password) return {};
#ifdef ORVEX_NARROW
  return codec::CipherKey::fromPassword(password);
#else
  const std::u16string wide = utf::utf8ToUtf16(password, true);
  return codec::CipherKey::fromPassword(wide.c_str());
#endif
}

// Runs `body`; an allocation failure anywhere inside becomes `onNoMemory`, and nothing unwinds
// into the host.
template <class R, class F>
R guarded(R onNoMemory, F&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return onNoMemory;
  } catch (...) {
    return onNoMemory;
  }
}

// Ownership of a calloc'd block moves to the host, which frees it with Orvex_DLL_FreeBuffer.
inline intptr_t handToHost(HostBlock block) noexcept { return reinterpret_cast<intptr_t>(block.release()); }

}  // namespace orvex::exports
