// Standard Base64 (RFC 4648, section 4) with "=" padding.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

std::string base64Encode(std::string_view bytes);
// The decoded bytes, or nothing when `text` is not padded standard Base64.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace vantrel
