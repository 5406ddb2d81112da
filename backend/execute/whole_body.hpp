// The whole of a held response for the viewer, past the 2 MiB it shows: the
// body (or its pretty-printed form, made into a held file of its own) cut
// into rows, read a few rows at a time, and searched. Nothing holds more
// than a few MiB of the body in memory, whatever its size.
//
//   WholeBody body(held, /*pretty=*/true);
//   while (!TRY(body.prepare(call)).Ready) {}   // in steps, for progress
//   BodyRows rows = TRY(body.rows(0, 50));
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/record_schema.hpp"
#include "execute/capture.hpp"

namespace vantrel {

// A line longer than this wraps into several rows (cut at a UTF-8 boundary).
inline constexpr std::size_t kRowBytes = 1024;
inline constexpr std::int64_t kMostRowsRead = 2000;
inline constexpr std::int64_t kMostBytesRead = 1 << 20;
// A match ends at most this far after it starts; longer ones are cut short.
inline constexpr std::size_t kLongestMatch = 64 * 1024;
inline constexpr std::int64_t kMostMatches = 10'000;
// Deeper JSON is shown as it is.
inline constexpr int kPrettyDepthLimit = 128;

// How far preparing a whole body has come. `Pretty` is false when a pretty
// form was asked for and the body is not JSON: it is then shown as it is.
// `Bytes`: the size of the form shown, once known.
struct BodyProgress {
  bool Ready = false;
  std::int64_t Done = 0;
  std::int64_t Total = 0;
  std::int64_t Rows = 0;
  std::int64_t Lines = 0;
  bool Pretty = false;
  std::int64_t Bytes = 0;
};

// Rows from `First`: each row's text, and its line number when it starts a
// line (0 for the rest of a wrapped line).
struct BodyRows {
  std::int64_t First = 0;
  std::vector<std::string> Texts;
  std::vector<std::int64_t> Lines;
};

// Matches as rows and columns (UTF-16 units of the row's text), four numbers
// each: row, column, end row, end column; and as byte offsets of the shown
// form, two each: start and end. `Next` is where the search goes on; `Done`
// once the end or the match limit is reached.
struct BodySearch {
  std::vector<std::int64_t> Matches;
  std::vector<std::int64_t> Offsets;
  std::int64_t Next = 0;
  bool Done = false;
  bool Limited = false;
};

struct SearchOptions {
  std::string query;
  bool regex = false;
  bool caseSensitive = false;
};

class WholeBody {
 public:
  // Each step of preparing or searching takes about `step`: short enough to
  // keep the page answered, long enough to make headway.
  static constexpr std::chrono::milliseconds kStepTime{50};
  WholeBody(std::shared_ptr<HeldResponse> held, bool pretty,
            std::chrono::milliseconds step = kStepTime);
  ~WholeBody();

  // Goes on preparing for at most one step (or until `call` ends).
  Expected<BodyProgress> prepare(const CallContext& call);
  // Up to kMostRowsRead rows from `first`; fewer at the end. Rows are read
  // while the rest is still being prepared, as far as it has come.
  Expected<BodyRows> rows(std::int64_t first, std::int64_t count) const;
  // The row where 1-based `line` starts (the last line's past the end).
  Expected<std::int64_t> rowOfLine(std::int64_t line) const;
  // Once prepared: searches from byte `from` of the shown form for at most one step,
  // at most `limit` matches.
  Expected<BodySearch> search(const CallContext& call, const SearchOptions& options,
                              std::int64_t from, std::int64_t limit) const;

  struct Index;
  struct Printer;

 private:
  Expected<void> requireReady() const;

  std::shared_ptr<HeldResponse> held_;
  bool wantPretty_;
  std::chrono::milliseconds step_;
  mutable std::mutex mutex_;  // preparation steps, one at a time
  std::unique_ptr<Printer> printer_;
  std::unique_ptr<Index> index_;
  std::shared_ptr<HeldResponse> shown_;  // the body, or its pretty form
  // Once set, nothing above changes: searches read without the lock.
  std::atomic<bool> ready_ = false;
  bool pretty_ = false;
};

// Bytes `offset` to `offset + length` of a held body (at most
// kMostBytesRead; fewer at its end).
Expected<std::string> readRange(const HeldResponse& held, std::int64_t offset, std::int64_t length);

constexpr auto recordSchema(std::type_identity<BodyProgress>) {
  return schema<BodyProgress>(
      "BodyProgress", member("Ready", &BodyProgress::Ready), member("Done", &BodyProgress::Done),
      member("Total", &BodyProgress::Total), member("Rows", &BodyProgress::Rows),
      member("Lines", &BodyProgress::Lines), member("Pretty", &BodyProgress::Pretty),
      member("Bytes", &BodyProgress::Bytes));
}

constexpr auto recordSchema(std::type_identity<BodyRows>) {
  return schema<BodyRows>("BodyRows", member("First", &BodyRows::First),
                          member("Texts", &BodyRows::Texts), member("Lines", &BodyRows::Lines));
}

constexpr auto recordSchema(std::type_identity<BodySearch>) {
  return schema<BodySearch>("BodySearch", member("Matches", &BodySearch::Matches),
                            member("Offsets", &BodySearch::Offsets),
                            member("Next", &BodySearch::Next), member("Done", &BodySearch::Done),
                            member("Limited", &BodySearch::Limited));
}

}  // namespace vantrel
