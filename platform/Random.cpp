/*
 * Fills buffers from getrandom, looping until the full count is there or an error is thrown.
 */
#include "platform/Random.h"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

namespace platform {

void GetRandomBytes(void* buf, std::size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    ssize_t got = getrandom(p, n, 0);
    if (got < 0) {
      // A signal came before any byte was written, so p and n still stand.
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    // A call may return fewer bytes than asked: with n 300 and got 256, the next asks for 44.
    p += got;
    n -= static_cast<std::size_t>(got);
  }
}

std::string RandomBytes(std::size_t n) {
  std::string out(n, '\0');
  GetRandomBytes(out.data(), n);
  return out;
}

}  // namespace platform
