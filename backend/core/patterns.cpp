#include "core/patterns.hpp"

namespace vantrel {

const Patterns& patterns() {
  static const Patterns shared;
  return shared;
}

bool isSensitiveName(std::string_view name) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  std::string word;
  auto sensitive = [&] {
    bool found = !word.empty() && RE2::FullMatch(word, patterns().sensitiveWord);
    word.clear();
    return found;
  };
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (!letter(c)) {
      if (sensitive()) return true;
      continue;
    }
    if (i > 0 && upper(c) &&
        (lower(name[i - 1]) || (upper(name[i - 1]) && i + 1 < name.size() && lower(name[i + 1])))) {
      if (sensitive()) return true;
    }
    word.push_back(static_cast<char>(upper(c) ? c - 'A' + 'a' : c));
  }
  return sensitive();
}

}  // namespace vantrel
