/*
 * Holds the set in a function-local static, so concurrent first calls construct it once.
 */
#include "core/patterns.hpp"

namespace vantrel {

const Patterns& patterns() {
  static const Patterns shared;
  return shared;
}

}  // namespace vantrel
