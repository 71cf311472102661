#pragma once
// Random bytes from the kernel (getrandom); used for keys, nonces and OAuth2 states.
#include <cstddef>
#include <string>

namespace platform {

// Fills buf with n random bytes; blocks until the kernel's pool is ready.
// Throws std::system_error when the kernel refuses (never short).
void GetRandomBytes(void* buf, std::size_t n);

// n random bytes as a byte string.
std::string RandomBytes(std::size_t n);

}  // namespace platform
