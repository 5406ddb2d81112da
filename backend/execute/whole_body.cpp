#include "execute/whole_body.hpp"

#include <fcntl.h>
#include <re2/re2.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>

#include "core/text.hpp"
#include "execute/body_filter.hpp"

namespace vantrel {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kBlockBytes = 4 << 20;
constexpr std::size_t kPrintPiece = 64 << 10;
// The rows index keeps one row in so many, and finds the others from there.
constexpr std::int64_t kCheckpointRows = 256;

// Where a row starts and which line it belongs to.
struct RowCursor {
  std::int64_t offset = 0;
  std::int64_t row = 0;
  // A wrapped line counts once: this moves on only at a line break.
  std::int64_t line = 1;
  bool continuation = false;  // the rest of a wrapped line
  bool finished = false;      // past the last row
};

// A window on a held body that reads ahead in blocks.
class Reader {
 public:
  explicit Reader(const HeldResponse& held) : held_(held) {}

  // At least `need` bytes from `offset`, or all that are left.
  Expected<std::string_view> at(std::int64_t offset, std::size_t need) {
    // The view points into the buffer, so it holds only until a later call refills it. It may run
    // far past `need`; callers cut it themselves.
    std::int64_t end = start_ + static_cast<std::int64_t>(buffer_.size());
    std::int64_t wanted =
        std::min<std::int64_t>(held_.size(), offset + static_cast<std::int64_t>(need));
    // The size is asked for on each call, so a short tail of a growing file is read again once
    // more bytes are wanted and there.
    if (offset < start_ || wanted > end) {
      std::int64_t left = std::max<std::int64_t>(held_.size() - offset, 0);
      buffer_.resize(static_cast<std::size_t>(
          std::min(left, static_cast<std::int64_t>(std::max(need, kBlockBytes)))));
      TRY(held_.readExactly(offset, buffer_));
      start_ = offset;
    }
    return std::string_view(buffer_).substr(static_cast<std::size_t>(offset - start_));
  }

 private:
  // Not owned: the response must outlive the reader.
  const HeldResponse& held_;
  std::vector<char> buffer_;
  std::int64_t start_ = 0;
};

// The row at `cursor`: the length of its text; the cursor moves to the next.
Expected<std::size_t> stepRow(Reader& reader, std::int64_t size, RowCursor& cursor) {
  // One byte more than a row holds, so that 1024 bytes followed by a break make a single row, not
  // a full row and an empty one.
  std::string_view bytes = TRY(reader.at(cursor.offset, kRowBytes + 1));
  bytes = bytes.substr(0, std::min<std::size_t>(bytes.size(), kRowBytes + 1));
  std::size_t length;
  cursor.row++;
  const void* found = bytes.empty() ? nullptr : std::memchr(bytes.data(), '\n', bytes.size());
  if (found != nullptr) {
    length = static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data());
    cursor.offset += static_cast<std::int64_t>(length) + 1;
    cursor.line++;
    cursor.continuation = false;
  } else if (size - cursor.offset <= static_cast<std::int64_t>(kRowBytes)) {
    // No break and at most 1024 bytes left: this is the last row. It may be empty, so an empty
    // body has one row and a body ending in a break has an empty row after it. `size` must be
    // final here, or a row still growing would be closed too early.
    length = bytes.size();
    cursor.offset = size;
    cursor.finished = true;
  } else {
    length = kRowBytes;
    // The next row starts with a whole character.
    while (length > kRowBytes - 3 && (static_cast<unsigned char>(bytes[length]) & 0xC0) == 0x80) {
      // Bytes of the form 10xxxxxx continue a character, and a character has at most three, so the
      // cut goes back to 1021 at the lowest, even in bytes that are not UTF-8. After 1023 letters,
      // a two-byte character has its second half at byte 1024, and the row ends at 1023.
      --length;
    }
    cursor.offset += static_cast<std::int64_t>(length);
    cursor.continuation = true;
  }
  return length;
}

// UTF-16 units of `text` as the page gets it: each byte outside valid UTF-8
// is one replacement character.
std::int64_t utf16Length(std::string_view text) {
  std::int64_t units = 0;
  while (!text.empty()) {
    std::size_t length = utf8SequenceLength(text);
    // Four-byte sequences are the characters beyond U+FFFF, which UTF-16 writes as a surrogate
    // pair.
    units += length == 4 ? 2 : 1;
    // At least one byte goes each time, so the loop ends whatever the bytes are.
    text.remove_prefix(std::max<std::size_t>(length, 1));
  }
  return units;
}

}  // namespace

// A sparse row index. A checkpoint's place in the vector gives its row, so they must be added in
// order and without gaps: entry 3 is row 768.
struct WholeBody::Index {
  struct Checkpoint {
    std::int64_t offset;
    std::int64_t line;
    bool continuation;
  };
  std::vector<Checkpoint> checkpoints;  // rows 0, kCheckpointRows, ...
  RowCursor built;                      // how far the index has come

  RowCursor cursorAt(std::size_t checkpoint) const {
    const Checkpoint& c = checkpoints[checkpoint];
    // A checkpoint is added only for a row about to be read, so that row exists and `finished` is
    // false.
    return {c.offset, static_cast<std::int64_t>(checkpoint) * kCheckpointRows, c.line,
            c.continuation, false};
  }
};

// A streaming JSON pretty-printer: every token is copied as written and the
// white space between them replaced by two-space indentation, as the page
// prints a body it holds. It checks the grammar as it goes: a body that is
// not JSON is shown as it is.
struct WholeBody::Printer {
  // What the grammar allows next. The states that also take a closing bracket follow an opening
  // one, while Key and Value follow a comma, so [] passes and [1,] does not.
  enum class Expect { Value, ValueOrClose, KeyOrClose, Key, Colon, CommaOrClose, End };

  FileDescriptor file;
  DiskClaim room;
  std::string out;
  std::int64_t read = 0;
  // Bytes already in the file; text still in `out` is not counted.
  std::int64_t written = 0;
  std::int64_t outputLimit = 0;
  std::vector<char> open;  // '{' or '[' per level
  Expect expect = Expect::Value;
  // These flags, with `open` and `token`, carry the state from one take() to the next, so a piece
  // of input may end inside a string, an escape or a number.
  bool inString = false;
  bool stringIsKey = false;
  bool escaped = false;
  bool pendingOpen = false;  // a bracket whose line break waits for what follows
  std::string token;         // a number or literal being read
  bool invalid = false;

  Expected<void> flush() {
    // Without room on the disk the body is shown as it is.
    if (!room.cover(file.get(), written + static_cast<std::int64_t>(out.size()))) {
      invalid = true;
      out.clear();
      return {};
    }
    TRY(writeAll(file.get(), out));
    written += static_cast<std::int64_t>(out.size());
    out.clear();
    if (written > outputLimit) invalid = true;
    return {};
  }

  void newline() {
    // The depth limit keeps open.size() at 128 or less, so 256 spaces are enough for any level.
    static const std::string spaces(2 * kPrettyDepthLimit, ' ');
    out.push_back('\n');
    out.append(spaces, 0, 2 * open.size());
  }

  // Ends a value: what may follow it.
  void afterValue() { expect = open.empty() ? Expect::End : Expect::CommaOrClose; }

  // Checks and prints the number or literal gathered so far. Only the byte after it shows where it
  // ends, so this runs at white space, at structural characters and from complete(). In [1 2] the
  // 2 ends while CommaOrClose is expected, which makes the body invalid.
  void endToken() {
    if (token.empty()) return;
    if (!(expect == Expect::Value || expect == Expect::ValueOrClose) || !isJsonScalar(token)) {
      invalid = true;
    }
    out += token;
    token.clear();
    afterValue();
  }

  // Takes one piece of input and appends its printed form to `out`. Once `invalid` is set the loop
  // ends and prepare() drops the whole pretty form, so failing branches need not leave `out` well
  // formed.
  void take(std::string_view bytes) {
    const char* p = bytes.data();
    const char* end = p + bytes.size();
    while (p < end && !invalid) {
      if (inString) {
        const char* from = p;
        while (p < end) {
          if (escaped) {
            // The byte after a backslash does not end the string, so \" stays inside it. The flag
            // outlasts the piece when the backslash was its last byte.
            escaped = false;
            ++p;
            continue;
          }
          p += plainJsonStringBytes(std::string_view(p, static_cast<std::size_t>(end - p)));
          if (p == end) break;
          if (*p == '\\') {
            escaped = true;
            ++p;
          } else if (*p == '"') {
            break;
          } else {
            invalid = true;  // a control character
            break;
          }
        }
        // Copies the whole run at once, escapes included. If the piece ends within the string,
        // this keeps the part seen so far and inString lets the next call go on.
        out.append(from, p);
        if (p < end && *p == '"') {
          out.push_back('"');
          ++p;
          inString = false;
          if (stringIsKey) {
            expect = Expect::Colon;
          } else {
            afterValue();
          }
        }
        continue;
      }
      char c = *p++;
      if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
        endToken();
        continue;
      }
      bool structural =
          c == '{' || c == '[' || c == '}' || c == ']' || c == ',' || c == ':' || c == '"';
      if (!structural) {
        // A scalar is held in memory until it ends, so one longer than 4097 bytes makes the body
        // count as not JSON, even if it is a valid number.
        if (token.size() > 4096) invalid = true;
        if (token.empty()) breakPendingLine();
        token.push_back(c);
        continue;
      }
      endToken();
      // Only white space can have come since the bracket, as the first token clears pendingOpen: [
      // ] is printed as []. The flag also means that `open` is not empty.
      if (pendingOpen && c == (open.back() == '{' ? '}' : ']')) {
        pendingOpen = false;
        out.push_back(c);
        open.pop_back();
        afterValue();
        continue;
      }
      breakPendingLine();
      switch (c) {
        case '{':
        case '[':
          if (!(expect == Expect::Value || expect == Expect::ValueOrClose) ||
              open.size() >= static_cast<std::size_t>(kPrettyDepthLimit)) {
            invalid = true;
            break;
          }
          open.push_back(c);
          out.push_back(c);
          pendingOpen = true;
          expect = c == '{' ? Expect::KeyOrClose : Expect::ValueOrClose;
          break;
        case '}':
        case ']':
          // CommaOrClose is set only while a bracket is open, so testing it first keeps
          // open.back() off an empty vector. Empty pairs do not get here; they are closed above.
          if (expect != Expect::CommaOrClose || open.back() != (c == '}' ? '{' : '[')) {
            invalid = true;
            break;
          }
          open.pop_back();
          // After pop_back(), so that the bracket is indented like the line that opened it.
          newline();
          out.push_back(c);
          afterValue();
          break;
        case ',':
          if (expect != Expect::CommaOrClose) {
            invalid = true;
            break;
          }
          out.push_back(',');
          newline();
          expect = open.back() == '{' ? Expect::Key : Expect::Value;
          break;
        case ':':
          if (expect != Expect::Colon) {
            invalid = true;
            break;
          }
          out += ": ";
          expect = Expect::Value;
          break;
        default:  // '"'
          if (expect == Expect::Key || expect == Expect::KeyOrClose) {
            stringIsKey = true;
          } else if (expect == Expect::Value || expect == Expect::ValueOrClose) {
            stringIsKey = false;
          } else {
            invalid = true;
            break;
          }
          inString = true;
          out.push_back('"');
      }
    }
  }

  // The first token inside an open bracket starts its own line.
  void breakPendingLine() {
    if (!pendingOpen) return;
    pendingOpen = false;
    newline();
  }

  // A top-level number such as 12 may have no byte after it, so the token is ended here. An empty
  // or blank body still expects a Value and is not complete.
  bool complete() {
    endToken();
    return !invalid && !inString && expect == Expect::End;
  }
};

WholeBody::WholeBody(std::shared_ptr<HeldResponse> held, bool pretty,
                     std::chrono::milliseconds step)
    : held_(std::move(held)), wantPretty_(pretty), step_(step) {}

WholeBody::~WholeBody() = default;

Expected<BodyProgress> WholeBody::prepare(const CallContext& call) {
  std::lock_guard lock(mutex_);
  auto deadline = Clock::now() + step_;
  if (!index_) {
    if (wantPretty_) {
      printer_ = std::make_unique<Printer>();
      printer_->file = TRY(unlinkedTemporaryFile());
      printer_->outputLimit = std::min(kMaxHeldBytes, 16 * held_->size() + (1 << 20));
      printer_->out.reserve(kBlockBytes + 64 * 1024);
      // Rows of the pretty form are read while it grows, through a file of their own.
      auto pretty = std::make_shared<HeldResponse>();
      pretty->file_ = FileDescriptor(::fcntl(printer_->file.get(), F_DUPFD_CLOEXEC, 0));
      if (!pretty->file_) return fail(std::string("read response file: ") + std::strerror(errno));
      pretty->name_ = held_->name_;
      shown_ = std::move(pretty);
      pretty_ = true;
    } else {
      shown_ = held_;
    }
    index_ = std::make_unique<Index>();
  }
  Reader input(*held_);
  std::optional<Reader> reader;
  const HeldResponse* readerOf = nullptr;
  while (!ready_) {
    if (auto error = call.error()) return fail(*error);
    if (printer_) {
      // Small pieces: deep JSON can come out many times larger than it goes in.
      std::string_view bytes = TRY(input.at(printer_->read, kBlockBytes));
      for (std::size_t at = 0; at < bytes.size() && !printer_->invalid; at += kPrintPiece) {
        std::string_view piece = bytes.substr(at, kPrintPiece);
        printer_->take(piece);
        printer_->read += static_cast<std::int64_t>(piece.size());
        if (printer_->out.size() >= kBlockBytes) TRY(printer_->flush());
      }
      if (printer_->read >= held_->size() || printer_->invalid) {
        bool complete = printer_->complete();
        TRY(printer_->flush());
        shown_->size_ = printer_->written;
        if (!complete || printer_->invalid) {
          // Not JSON after all: the body is shown as it is.
          shown_ = held_;
          pretty_ = false;
          index_ = std::make_unique<Index>();
        }
        printer_.reset();
      } else {
        shown_->size_ = printer_->written;
      }
    }
    // Rows as far as the bytes written so far decide them.
    Index& index = *index_;
    RowCursor& cursor = index.built;
    std::int64_t known = shown_->size();
    bool final = !printer_;
    if (readerOf != shown_.get()) reader.emplace(*(readerOf = shown_.get()));
    for (int rows = 0; !cursor.finished && rows < 65536; ++rows) {
      if (!final && known - cursor.offset <= static_cast<std::int64_t>(kRowBytes)) break;
      if (cursor.row % kCheckpointRows == 0) {
        index.checkpoints.push_back({cursor.offset, cursor.line, cursor.continuation});
      }
      TRY(stepRow(*reader, known, cursor));
    }
    if (final && cursor.finished) ready_ = true;
    if (Clock::now() >= deadline) break;
  }
  const RowCursor& built = index_->built;
  std::int64_t size = held_->size();
  std::int64_t done =
      printer_
          ? printer_->read
          : (shown_->size() == 0 ? size
                                 : static_cast<std::int64_t>(static_cast<double>(built.offset) /
                                                             static_cast<double>(shown_->size()) *
                                                             static_cast<double>(size)));
  return BodyProgress{ready_, done, size, built.row, built.line, pretty_, shown_->size()};
}

Expected<void> WholeBody::requireReady() const {
  if (!ready_) return fail("Prepare the whole body first");
  return {};
}

Expected<BodyRows> WholeBody::rows(std::int64_t first, std::int64_t count) const {
  // Rows are read while the index grows, so one step at a time with it.
  std::lock_guard lock(mutex_);
  if (!index_) return fail("Prepare the whole body first");
  BodyRows rows;
  first = std::max<std::int64_t>(first, 0);
  count = std::clamp<std::int64_t>(count, 0, kMostRowsRead);
  rows.First = first;
  const Index& index = *index_;
  // A start past the rows indexed so far is no error: the result is empty and First says how far
  // the index has come.
  if (first >= index.built.row || count == 0) {
    rows.First = std::min(first, index.built.row);
    return rows;
  }
  // This checkpoint exists because `first` is below built.row. Row 1000 is reached from checkpoint
  // 3, row 768, in 232 steps.
  std::size_t checkpoint = static_cast<std::size_t>(first / kCheckpointRows);
  RowCursor cursor = index.cursorAt(checkpoint);
  Reader reader(*shown_);
  std::int64_t size = shown_->size();
  while (cursor.row < first) TRY(stepRow(reader, size, cursor));
  // Stops at built.row: the bytes after it may not yet decide where the next row ends.
  while (!cursor.finished && cursor.row < std::min(first + count, index.built.row)) {
    RowCursor start = cursor;
    std::size_t length = TRY(stepRow(reader, size, cursor));
    std::string_view bytes = TRY(reader.at(start.offset, length));
    std::string_view text = bytes.substr(0, length);
    // A trailing CR is dropped only where a line break ended the row. In a row ended by wrapping
    // or by the end of the body it is part of the text.
    if (!cursor.continuation && !text.empty() && text.back() == '\r' && !cursor.finished) {
      text.remove_suffix(1);
    }
    rows.Texts.emplace_back(text);
    rows.Lines.push_back(start.continuation ? 0 : start.line);
  }
  return rows;
}

Expected<std::int64_t> WholeBody::rowOfLine(std::int64_t line) const {
  TRY(requireReady());
  const Index& index = *index_;
  if (line <= 1) return 0;
  // One past the last row, where rows() gives nothing.
  if (line > index.built.line) return index.built.row;
  auto after = std::partition_point(index.checkpoints.begin(), index.checkpoints.end(),
                                    [&](const Index::Checkpoint& c) {
                                      return c.line < line || (c.line == line && !c.continuation);
                                    });
  std::size_t checkpoint = static_cast<std::size_t>(after - index.checkpoints.begin()) - 1;
  RowCursor cursor = index.cursorAt(checkpoint);
  Reader reader(*shown_);
  while (cursor.line < line && !cursor.finished) TRY(stepRow(reader, shown_->size(), cursor));
  return cursor.row;
}

Expected<BodySearch> WholeBody::search(const CallContext& call, const SearchOptions& options,
                                       std::int64_t from, std::int64_t limit) const {
  TRY(requireReady());
  if (options.query.empty()) return fail("Enter text to search for");
  RE2::Options settings;
  settings.set_log_errors(false);
  settings.set_case_sensitive(options.caseSensitive);
  settings.set_literal(!options.regex);
  settings.set_max_mem(64 << 20);
  // Lines start and end at line breaks, not where a block of the body does.
  std::string pattern = options.regex ? "(?m:" + options.query + ")" : options.query;
  RE2 expression(pattern, settings);
  if (!expression.ok()) {
    RE2 bare(options.query, settings);
    return fail("Invalid regular expression: " + (bare.ok() ? expression.error() : bare.error()));
  }
  limit = std::clamp<std::int64_t>(limit, 1, kMostMatches);
  std::int64_t size = shown_->size();
  from = std::clamp<std::int64_t>(from, 0, size);
  auto deadline = Clock::now() + step_;

  BodySearch answer;
  std::vector<std::pair<std::int64_t, std::int64_t>> found;  // byte ranges
  Reader reader(*shown_);
  std::int64_t position = from;
  while (position < size) {
    if (auto error = call.error()) return fail(*error);
    // One byte before the block, so that ^ and \b see what precedes it.
    std::int64_t lead = position > 0 ? 1 : 0;
    std::string_view window = TRY(reader.at(position - lead, kBlockBytes + kLongestMatch + 1));
    bool last = position - lead + static_cast<std::int64_t>(window.size()) >= size;
    std::size_t blockEnd = last ? window.size() : std::min(window.size(), kBlockBytes + lead);
    if (!last) window = window.substr(0, blockEnd + kLongestMatch);
    std::size_t at = static_cast<std::size_t>(lead);
    re2::StringPiece text(window.data(), window.size());
    re2::StringPiece match;
    bool limited = false;
    while (at < blockEnd && expression.Match(text, at, window.size(), RE2::UNANCHORED, &match, 1)) {
      std::size_t start = static_cast<std::size_t>(match.data() - window.data());
      if (start >= blockEnd) break;
      if (match.empty()) {
        at = start + 1;
        continue;
      }
      std::int64_t base = position - lead;
      found.emplace_back(base + static_cast<std::int64_t>(start),
                         base + static_cast<std::int64_t>(start + match.size()));
      at = start + match.size();
      if (static_cast<std::int64_t>(found.size()) >= limit) {
        limited = true;
        break;
      }
    }
    // A match may reach past the block: the next one starts after it.
    std::int64_t blockLast = position - lead + static_cast<std::int64_t>(blockEnd);
    position = std::max(blockLast, found.empty() ? blockLast : found.back().second);
    if (last) position = size;
    if (limited) {
      answer.Limited = true;
      position = found.back().second;
      break;
    }
    if (Clock::now() >= deadline) break;
  }
  answer.Next = position;
  answer.Done = answer.Limited || position >= size;

  // Byte ranges to rows and columns, walking the rows from checkpoints.
  const Index& index = *index_;
  RowCursor cursor = index.cursorAt(0);
  RowCursor rowStart = cursor;
  std::size_t length = 0;
  bool haveRow = false;
  auto locate = [&](std::int64_t offset, bool isEnd) -> Expected<void> {
    auto owns = [&] {
      std::int64_t textEnd = rowStart.offset + static_cast<std::int64_t>(length);
      return offset < cursor.offset || (isEnd && offset <= textEnd) || cursor.finished;
    };
    if (!haveRow || !owns()) {
      auto after = std::partition_point(index.checkpoints.begin(), index.checkpoints.end(),
                                        [&](const Index::Checkpoint& c) {
                                          return isEnd ? c.offset < offset : c.offset <= offset;
                                        });
      std::size_t checkpoint =
          static_cast<std::size_t>(std::max<std::ptrdiff_t>(after - index.checkpoints.begin(), 1)) -
          1;
      if (!haveRow || index.cursorAt(checkpoint).row > rowStart.row) {
        cursor = index.cursorAt(checkpoint);
        haveRow = false;
      }
      while (!haveRow || !owns()) {
        rowStart = cursor;
        length = TRY(stepRow(reader, size, cursor));
        haveRow = true;
      }
    }
    std::string_view bytes = TRY(reader.at(rowStart.offset, length));
    std::size_t within = static_cast<std::size_t>(
        std::min<std::int64_t>(offset - rowStart.offset, static_cast<std::int64_t>(length)));
    answer.Matches.push_back(rowStart.row);
    answer.Matches.push_back(utf16Length(bytes.substr(0, within)));
    return {};
  };
  answer.Matches.reserve(found.size() * 4);
  answer.Offsets.reserve(found.size() * 2);
  for (const auto& [start, end] : found) {
    TRY(locate(start, false));
    TRY(locate(end, true));
    answer.Offsets.push_back(start);
    answer.Offsets.push_back(end);
  }
  return answer;
}

Expected<std::string> readRange(const HeldResponse& held, std::int64_t offset,
                                std::int64_t length) {
  if (offset < 0 || length < 0) return fail("Read from a position within the response");
  if (length > kMostBytesRead) return fail("Read at most 1 MiB of a response at a time");
  // With 3,000,000 bytes held, 5 bytes from 2,999,999 give one byte and from 9,000,000 none.
  // `length` is not negative here, as the clamp needs its bounds in order.
  std::string bytes(
      static_cast<std::size_t>(std::clamp<std::int64_t>(held.size() - offset, 0, length)), '\0');
  TRY(held.readExactly(offset, bytes));
  return bytes;
}

}  // namespace vantrel
