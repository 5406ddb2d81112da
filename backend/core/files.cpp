/*
 * Reads a file whole in one read, bounded by the cap.
 */
#include "core/files.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace vantrel {

Expected<std::string> readCappedFile(const std::string& path, std::size_t maxBytes,
                                     std::string_view tooLarge) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return fail("open " + path + ": " + std::strerror(errno));
  // The one byte extra tells a file of exactly `maxBytes` from a longer one: with a cap of 10,
  // reading 11 bytes means too large.
  std::string content(maxBytes + 1, '\0');
  file.read(content.data(), static_cast<std::streamsize>(content.size()));
  if (file.bad() || static_cast<std::size_t>(file.gcount()) > maxBytes) {
    return fail(std::string(tooLarge));
  }
  content.resize(static_cast<std::size_t>(file.gcount()));
  return content;
}

}  // namespace vantrel
