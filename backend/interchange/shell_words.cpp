#include "interchange/shell_words.hpp"

#include <cctype>
#include <optional>

#include "core/text.hpp"

namespace vantrel {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Characters that end a word and start an operator or a redirection.
bool isOperator(char c) {
  return c == '|' || c == '&' || c == ';' || c == '<' || c == '>' || c == '(' || c == ')';
}

class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  Expected<std::vector<std::string>> run() {
    std::vector<std::string> found;
    bool ended = false;  // a line break after the command
    while (true) {
      skipBlanks();
      if (atEnd()) break;
      char c = text_[position_];
      if (c == '\n') {
        ++position_;
        // Leading line breaks are harmless, but one after a word ends the command: in "curl
        // a\ncurl b" the second curl is refused, while trailing comments and empty lines still
        // pass.
        if (!found.empty()) ended = true;
        continue;
      }
      if (c == '#') {  // a comment runs to the end of the line
        while (!atEnd() && text_[position_] != '\n') ++position_;
        continue;
      }
      if (ended || isOperator(c)) return refuse();
      std::string word = TRY(readWord());
      // Checked on the finished word, since a NUL may come from the text itself or from an escape
      // such as $'\x00'.
      if (word.find('\0') != std::string::npos) return refuse();
      found.push_back(std::move(word));
    }
    // Two words mean curl and at least one argument. The name is compared after its quotes are
    // removed.
    if (found.size() < 2 || found.front() != "curl") return refuse();
    found.erase(found.begin());
    return found;
  }

 private:
  static std::unexpected<Error> refuse() { return fail(kNotLiteralCommand); }
  // The same refusal, naming the expansion that starts here ($NAME, ${NAME},
  // $(...) or a backtick command) for the user to replace.
  std::unexpected<Error> refuseExpansion() const {
    std::string_view rest = text_.substr(position_);
    auto through = [&](std::string_view close, std::size_t from) {
      std::size_t end = rest.find(close, from);
      return end == std::string_view::npos ? rest.size() : end + close.size();
    };
    std::size_t length = 1;
    if (rest.starts_with('`')) {
      length = through("`", 1);
    } else if (rest.starts_with("${")) {
      length = through("}", 2);
    } else if (rest.starts_with("$(")) {
      length = through(")", 2);
    } else {
      while (length < rest.size() &&
             (std::isalnum(static_cast<unsigned char>(rest[length])) || rest[length] == '_')) {
        ++length;
      }
      if (length == 1) length = std::min<std::size_t>(2, rest.size());  // $1, $@, $$
    }
    std::string expansion(rest.substr(0, std::min<std::size_t>(length, 80)));
    return fail(std::string(kNotLiteralCommand) + ". Replace " + expansion + " with its value");
  }
  bool atEnd() const { return position_ >= text_.size(); }

  void skipBlanks() {
    while (!atEnd()) {
      if (isBlank(text_[position_])) {
        ++position_;
      } else if (text_.substr(position_, 2) == "\\\n") {
        position_ += 2;  // a line continuation
      } else {
        return;
      }
    }
  }

  Expected<std::string> readWord() {
    std::string word;
    while (!atEnd()) {
      char c = text_[position_];
      if (isBlank(c) || c == '\n') break;
      if (isOperator(c)) return refuse();
      switch (c) {
        case '\'': {
          std::size_t close = text_.find('\'', position_ + 1);
          if (close == std::string_view::npos) return refuse();
          word.append(text_.substr(position_ + 1, close - position_ - 1));
          position_ = close + 1;
          break;
        }
        case '"':
          TRY(readDoubleQuoted(word));
          break;
        case '$':
          if (text_.substr(position_, 2) != "$'") return refuseExpansion();
          TRY(readAnsiC(word));
          break;
        case '`':
          return refuseExpansion();
        case '\\':
          if (position_ + 1 >= text_.size()) return refuse();
          if (text_[position_ + 1] != '\n') word.push_back(text_[position_ + 1]);
          position_ += 2;
          break;
        default:
          word.push_back(c);
          ++position_;
      }
    }
    return word;
  }

  // Inside double quotes a backslash escapes only $ ` " \ and a line
  // break; $ and ` would start expansions.
  Expected<void> readDoubleQuoted(std::string& word) {
    ++position_;
    while (!atEnd()) {
      char c = text_[position_];
      if (c == '"') {
        ++position_;
        return {};
      }
      if (c == '$' || c == '`') return refuseExpansion();
      if (c == '\\' && position_ + 1 < text_.size()) {
        char next = text_[position_ + 1];
        if (next == '$' || next == '`' || next == '"' || next == '\\') {
          word.push_back(next);
          position_ += 2;
          continue;
        }
        if (next == '\n') {
          position_ += 2;
          continue;
        }
      }
      word.push_back(c);
      ++position_;
    }
    return refuse();
  }

  // $'...' with the escapes bash applies in it.
  Expected<void> readAnsiC(std::string& word) {
    position_ += 2;
    while (!atEnd()) {
      char c = text_[position_++];
      if (c == '\'') return {};
      if (c != '\\') {
        word.push_back(c);
        continue;
      }
      if (atEnd()) return refuse();
      char escape = text_[position_++];
      switch (escape) {
        case 'a':
          word.push_back('\a');
          break;
        case 'b':
          word.push_back('\b');
          break;
        case 'e':
        case 'E':
          word.push_back('\x1b');
          break;
        case 'f':
          word.push_back('\f');
          break;
        case 'n':
          word.push_back('\n');
          break;
        case 'r':
          word.push_back('\r');
          break;
        case 't':
          word.push_back('\t');
          break;
        case 'v':
          word.push_back('\v');
          break;
        case '\\':
        case '\'':
        case '"':
        case '?':
          word.push_back(escape);
          break;
        case 'c':
          if (atEnd()) return refuse();
          // Keeps the low five bits: A, 0x41, becomes 0x01.
          word.push_back(static_cast<char>(text_[position_++] & 0x1f));
          break;
        case 'x':
        case 'u':
        case 'U': {
          int most = escape == 'x' ? 2 : escape == 'u' ? 4 : 8;
          char32_t value = 0;
          int digits = 0;
          // Stops at the first character that is not a hex digit. Eight digits fill 32 bits, so
          // value cannot overflow.
          while (digits < most && !atEnd() && hexDigitValue(text_[position_]) >= 0) {
            value = value * 16 + static_cast<char32_t>(hexDigitValue(text_[position_++]));
            ++digits;
          }
          if (digits == 0) {
            word.push_back('\\');
            word.push_back(escape);
          } else if (escape == 'x') {
            word.push_back(static_cast<char>(value));
          } else {
            if (value > 0x10ffff) return refuse();
            appendUtf8(word, value);
          }
          break;
        }
        default:
          if (escape >= '0' && escape <= '7') {
            int value = escape - '0';
            // The first octal digit is already in value. For \101 it goes 1, 8, 65, which is A;
            // \777 gives 511, cut to 0xff below.
            for (int digits = 1;
                 digits < 3 && !atEnd() && text_[position_] >= '0' && text_[position_] <= '7';
                 ++digits) {
              value = value * 8 + (text_[position_++] - '0');
            }
            word.push_back(static_cast<char>(value & 0xff));
          } else {
            word.push_back('\\');
            word.push_back(escape);
          }
      }
    }
    return refuse();
  }

  std::string_view text_;
  std::size_t position_ = 0;
};

}  // namespace

Expected<std::vector<std::string>> words(std::string_view command) { return Lexer(command).run(); }

}  // namespace vantrel
