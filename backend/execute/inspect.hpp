// What the response view offers beyond the raw text: the distinct absolute
// HTTP(S) links a response points to (Location, Link, JSON strings, HTML
// anchors) and a sanitised rendering of an HTML body.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/records.hpp"
#include "prepare/http_request.hpp"

namespace vantrel {

inline constexpr std::size_t kMaxLinks = 100;
// Deeper documents get no sanitised rendering.
inline constexpr std::size_t kMaxHtmlDepth = 512;

// Fills result.Links and result.HTML; `url` is the final request's URL.
// Never fails: candidates that do not qualify are skipped, and HTML that is
// too deep, too large for the parser's memory bound or still being parsed
// when `context` ends is left out.
void inspect(Result& result, const HttpHeaders& headers, std::string_view url,
             const CallContext& context);

// The sanitised rendering of an HTML document; each anchor's href goes to
// `onLink`. Empty when the document cannot be rendered within the bounds.
std::string sanitiseHtml(std::string_view html, const CallContext& context,
                         const std::function<void(std::string_view)>& onLink);

}  // namespace vantrel
