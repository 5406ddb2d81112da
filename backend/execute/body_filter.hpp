// JSONPath (RFC 9535) over the whole of a held body, read as a stream: the
// body is never parsed into a tree, so a query over gigabytes takes a few
// MiB of memory. The queries that can be decided while reading are taken:
// names, wildcards, non-negative indices and slices, and descendant
// segments. Filter expressions and negative positions need a tree of the
// whole body, so they are refused here with a message that says so.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/record_schema.hpp"
#include "execute/capture.hpp"

namespace vantrel {

inline constexpr std::size_t kFilterExpressionLimit = 4096;
inline constexpr std::size_t kFilterResultBytes = 8'388'608;
inline constexpr std::size_t kFilterMatchLimit = 100'000;

// The matches' texts as written in the body, as one JSON array.
struct FilterResult {
  std::int64_t Count = 0;
  std::string Text;
};

Expected<FilterResult> filterBody(const CallContext& call, const HeldResponse& held,
                                  std::string_view expression);

// Whether `text` is a whole JSON number, true, false or null.
bool isJsonScalar(std::string_view text);

constexpr auto recordSchema(std::type_identity<FilterResult>) {
  return schema<FilterResult>("FilterResult", member("Count", &FilterResult::Count),
                              member("Text", &FilterResult::Text));
}

}  // namespace vantrel
