// Checks and captures over an answer. Each source reads one value of the
// exchange: the status, a header, a cookie the answer set, the body, a
// JSONPath or XPath expression or an RE2 pattern over the whole held body,
// the duration, the size, the final URL, the server's certificate, or the
// last event of an event stream (with their count). Each
// predicate tests that value against the check's expanded Value. A check
// that cannot be evaluated (a pattern that does not parse, a body too large
// for it) fails alone, with a message.
//
//   evaluateChecks(call, request, result, held.get(), url, expandValue);
//   // result.Checks and result.Captured now hold the outcomes
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/records.hpp"
#include "execute/capture.hpp"

namespace vantrel {

// The most of a held body that a body, regex or XPath source reads.
inline constexpr std::int64_t kCheckTextLimit = std::int64_t{64} << 20;

bool isCheckSource(std::string_view source);
bool isCheckPredicate(std::string_view predicate);

// Refuses a request whose checks or captures name a source or predicate
// that does not exist, or whose captures have no name.
Expected<void> checkChecks(const Request& request);

// Expands a check's Value as the URL is expanded.
using ExpandValue = std::function<Expected<std::string>(std::string_view)>;

// Fills result.Checks and result.Captured from the request's enabled
// checks and its captures; leaves them absent when the request has none.
// `held` is the whole body (null: only result.Body), `url` the final URL.
void evaluateChecks(const CallContext& call, const Request& request, Result& result,
                    const HeldResponse* held, std::string_view url, const ExpandValue& expandValue);

// Whether every outcome passed (true without checks).
bool checksPassed(const Result& result);

}  // namespace vantrel
