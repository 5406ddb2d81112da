#include "prepare/expand.hpp"

#include "core/patterns.hpp"

namespace vantrel {
namespace {

Expected<std::string> expandAt(std::string_view text, const Values& values, int depth) {
  if (depth > kMaxExpansionDepth) return fail("Circular or deeply nested variables");
  if (!referencesMayStart(text)) return std::string(text);
  const RE2& reference = patterns().variableReference;
  std::string out;
  out.reserve(text.size());
  std::size_t position = 0;  // end of the previous match
  re2::StringPiece match[2];
  re2::StringPiece input(text.data(), text.size());
  std::size_t searchFrom = 0;
  while (searchFrom < text.size() &&
         reference.Match(input, searchFrom, text.size(), RE2::UNANCHORED, match, 2)) {
    std::size_t start = match[0].data() - text.data();
    std::size_t end = start + match[0].size();
    searchFrom = end;
    if (start > position && text[start - 1] == '\\') {
      out.append(text.substr(position, start - 1 - position));
      out.append(text.substr(start, end - start));
      position = end;
      continue;
    }
    std::string name(match[1].data(), match[1].size());
    const std::string* value = nullptr;
    if (values) {
      if (auto found = values->find(name); found != values->end()) value = &found->second;
    }
    if (value == nullptr) return fail("Undefined variable " + name);
    std::string expanded = TRY(expandAt(*value, values, depth + 1));
    out.append(text.substr(position, start - position));
    out.append(expanded);
    if (out.size() > kMaxExpandedBytes) return fail("Expanded field exceeds 2 MiB");
    position = end;
  }
  out.append(text.substr(position));
  return out;
}

}  // namespace

Expected<std::string> expand(std::string_view text, const Values& values) {
  return expandAt(text, values, 0);
}

Expected<Request> resolve(const Values& values, Request request) {
  request.URL = TRY(expand(request.URL, values));
  request.Body = TRY(expand(request.Body, values));
  request.Headers = TRY(expand(request.Headers, values));
  return request;
}

}  // namespace vantrel
