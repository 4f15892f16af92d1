// The nesting bound of the configuration file, on the raw text (see nesting.h). One pass, no
// recursion: a stack of the depths of the arrays and inline tables that are open.

#include "config/nesting.h"

#include <fmt/format.h>

#include <vector>

namespace velmo {
namespace {

class NestingScan {
 public:
  explicit NestingScan(std::string_view text) : text_(text) {}

  std::optional<std::string> run() {
    while (at_ < text_.size() && !fault_) step();
    return fault_;
  }

 private:
  void step() {
    const char c = text_[at_];
    if (c == '\n') {
      ++line_;
      ++at_;
      // Outside every array and inline table a new line starts a new key or header.
      if (open_.empty()) start_key();
      return;
    }
    if (c == '#') {
      while (at_ < text_.size() && text_[at_] != '\n') ++at_;
      return;
    }
    if (c == '"' || c == '\'') {
      skip_string(c);
      return;
    }
    if (c == '[' && open_.empty() && in_key_ && key_parts_ == 0) {
      header();
      return;
    }
    ++at_;
    switch (c) {
      case '[':
      case '{':
        open(c);
        break;
      case ']':
      case '}':
        if (!open_.empty()) open_.pop_back();
        in_key_ = false;
        break;
      case ',':
        if (!open_.empty() && open_.back().inline_table) start_key();
        break;
      case '=':
        check(depth() + key_parts_);
        in_key_ = false;
        break;
      case '.':
        if (in_key_) ++key_parts_;
        break;
      default:
        break;
    }
  }

  /// `[a.b]` or `[[a.b]]` at the start of a line: as deep as its key has parts.
  void header() {
    while (at_ < text_.size() && text_[at_] == '[') ++at_;
    int parts = 1;
    while (at_ < text_.size() && text_[at_] != ']' && text_[at_] != '\n' && !fault_) {
      const char c = text_[at_];
      if (c == '"' || c == '\'') {
        skip_string(c);
        continue;
      }
      if (c == '.') ++parts;
      ++at_;
    }
    while (at_ < text_.size() && text_[at_] == ']') ++at_;
    header_depth_ = parts;
    check(header_depth_);
    in_key_ = false;
  }

  void open(char c) {
    // A value opened after `a.b.c =` sits below the tables the key's parts open.
    const int nested = depth() + key_parts_ + 1;
    check(nested);
    open_.push_back({nested, c == '{'});
    key_parts_ = 0;
    in_key_ = c == '{';
  }

  void start_key() {
    in_key_ = true;
    key_parts_ = 0;
  }

  int depth() const { return open_.empty() ? header_depth_ : open_.back().depth; }

  void check(int nested) {
    if (nested > kMaxConfigNesting && !fault_) {
      fault_ = fmt::format("tables and arrays nest more than {} levels deep at line {}",
                           kMaxConfigNesting, line_);
    }
  }

  /// Past a basic, literal or multi-line string starting at the quote under the cursor. A
  /// single-line string also ends at the end of its line, where the TOML reader stops anyway.
  void skip_string(char quote) {
    const bool multi_line = text_.substr(at_, 3) == std::string(3, quote);
    at_ += multi_line ? 3 : 1;
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == '\\' && quote == '"') {
        if (at_ + 1 < text_.size() && text_[at_ + 1] == '\n') ++line_;
        at_ += 2;
        continue;
      }
      if (c == '\n') {
        if (!multi_line) return;
        ++line_;
      }
      if (c == quote) {
        if (!multi_line) {
          ++at_;
          return;
        }
        if (text_.substr(at_, 3) == std::string(3, quote)) {
          at_ += 3;
          // Up to two more quotes right before the closing three belong to the string.
          for (int extra = 0; extra < 2 && at_ < text_.size() && text_[at_] == quote; ++extra) {
            ++at_;
          }
          return;
        }
      }
      ++at_;
    }
  }

  struct Open {
    int depth;
    bool inline_table;
  };

  std::string_view text_;
  std::size_t at_ = 0;
  std::size_t line_ = 1;
  int header_depth_ = 0;
  std::vector<Open> open_;
  bool in_key_ = true;
  int key_parts_ = 0;
  std::optional<std::string> fault_;
};

}  // namespace

std::optional<std::string> toml_nesting_fault(std::string_view text) {
  return NestingScan(text).run();
}

}  // namespace velmo
