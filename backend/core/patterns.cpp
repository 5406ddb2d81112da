#include "core/patterns.hpp"

namespace vantrel {

const Patterns& patterns() {
  static const Patterns compiled;
  return compiled;
}

}  // namespace vantrel
