// Small files the user chooses (certificates, keys), read whole with a cap.
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace vantrel {

// The file's bytes; "open PATH: REASON" when it cannot be opened, "read
// PATH: REASON" when it cannot be read (a folder), and `tooLarge` when it
// holds more than `maxBytes`.
Expected<std::string> readCappedFile(const std::string& path, std::size_t maxBytes,
                                     std::string_view tooLarge);

}  // namespace vantrel
