// Test helpers for results that are expected to fail.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/error.hpp"

namespace vantrel::testing {

// The message of a failed result. A result that succeeded fails the test
// cleanly here instead of reading an error that is not there.
template <class T>
std::string errorMessage(const Expected<T>& result) {
  if (result) {
    ADD_FAILURE() << "expected an error, but the result succeeded";
    return "(succeeded)";
  }
  return result.error().message();
}

}  // namespace vantrel::testing
