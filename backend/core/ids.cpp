/*
 * Draws random bytes from the kernel and maps them to letters.
 */
#include "core/ids.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdlib>

namespace vantrel {

void secureRandom(std::span<unsigned char> bytes) {
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // May fill only part of the request, or be interrupted by a signal, hence the loop.
    ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::abort();
    }
    filled += static_cast<std::size_t>(got);
  }
}

std::string newId() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::array<unsigned char, kIdLength> bytes;
  secureRandom(bytes);
  std::string id(kIdLength, '\0');
  // 256 is a multiple of 32, so each letter is equally likely.
  for (std::size_t i = 0; i < kIdLength; ++i) id[i] = kAlphabet[bytes[i] & 0x1f];
  return id;
}

}  // namespace vantrel
