// Content sniffing and the small decoders that capture needs: the WHATWG
// MIME Sniffing rules for an unknown type, media-type and
// Content-Disposition parameters (RFC 2045, RFC 2231), and the size in the
// header of PNG, GIF and JPEG images.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

// The MIME Sniffing standard's "identify an unknown MIME type" (section 7.1,
// with the scriptable types), over at most the first 512 bytes. Gives types
// such as "text/html; charset=utf-8", "image/png" or
// "application/octet-stream".
std::string sniffContentType(std::string_view bytes);

struct MediaType {
  std::string type;                           // lower case, without parameters
  std::map<std::string, std::string> params;  // names in lower case
};

// Parses "type/subtype; name=value; ..." or "attachment; filename=...",
// with RFC 2231 extended and continued parameters; nothing when malformed.
std::optional<MediaType> parseMediaType(std::string_view text);

struct ImageSize {
  long width = 0;
  long height = 0;
};

// The width and height in the header of a PNG, GIF or JPEG image of the
// given sniffed type; nothing when the header cannot be read.
std::optional<ImageSize> imageSize(std::string_view type, std::string_view bytes);

}  // namespace vantrel
