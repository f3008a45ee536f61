// platform/address_probe.cpp: whether the process can read one byte at an address, asked of the
// kernel so that an unmapped address is refused instead of faulting: process_vm_readv on the
// own process, or, where a sandbox forbids that call, a one-byte write from the address into a
// pipe (EFAULT for an unreadable address).
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"

namespace orvex::platform {

bool canReadByte(const void* address) noexcept {
  if (!address) return false;
  unsigned char byte;
  iovec local{&byte, 1};
  iovec remote{const_cast<void*>(address), 1};
  if (::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0) == 1) return true;
  if (errno != ENOSYS && errno != EPERM) return false;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  const bool readable = ::write(fds[1], address, 1) == 1;
  ::close(fds[0]);
  ::close(fds[1]);
  return readable;
}

}  // namespace orvex::platform
