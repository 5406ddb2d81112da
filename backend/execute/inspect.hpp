// What the response view offers beyond the raw text: the distinct absolute
// HTTP(S) links a response points to (Location, Link, JSON strings, HTML
// anchors) and a sanitised rendering of an HTML body.
#pragma once

#include <string_view>

#include "core/records.hpp"
#include "prepare/http_request.hpp"

namespace vantrel {

inline constexpr std::size_t kMaxLinks = 100;

// Fills result.Links and result.HTML; `url` is the final request's URL.
// Never fails: candidates that do not qualify are skipped.
void inspect(Result& result, const HttpHeaders& headers, std::string_view url);

}  // namespace vantrel
