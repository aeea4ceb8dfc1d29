// A second, plain reading of the JSON grammar (RFC 8259), for checking the fast validity test.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace fuzz {

// Recursive descent written straight from the RFC's grammar, sharing no code
// with the product's reader. `maxDepth` bounds arrays and objects nested in
// one another, as the product's limit does.
class ReferenceJSON {
 public:
  ReferenceJSON(std::string_view text, std::size_t maxDepth) : s_(text), maxDepth_(maxDepth) {}

  bool Valid() {
    ws();
    if (!value(0)) return false;
    ws();
    return i_ == s_.size();
  }

  // Where the value at the start of the text (after white space) ends;
  // nothing when no value is complete there. What follows is not looked at.
  std::optional<std::size_t> FirstEnd() {
    ws();
    if (!value(0)) return std::nullopt;
    return i_;
  }

 private:
  bool at(char c) const { return i_ < s_.size() && s_[i_] == c; }
  bool eat(char c) {
    if (!at(c)) return false;
    ++i_;
    return true;
  }
  void ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
      ++i_;
  }
  bool digit() const { return i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9'; }
  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  bool value(std::size_t depth) {
    if (at('{')) return object(depth + 1);
    if (at('[')) return array(depth + 1);
    if (at('"')) return string();
    if (at('t')) return literal("true");
    if (at('f')) return literal("false");
    if (at('n')) return literal("null");
    return number();
  }

  bool object(std::size_t depth) {
    if (depth > maxDepth_) return false;
    ++i_;
    ws();
    if (eat('}')) return true;
    for (;;) {
      ws();
      if (!at('"') || !string()) return false;
      ws();
      if (!eat(':')) return false;
      ws();
      if (!value(depth)) return false;
      ws();
      if (eat('}')) return true;
      if (!eat(',')) return false;
    }
  }

  bool array(std::size_t depth) {
    if (depth > maxDepth_) return false;
    ++i_;
    ws();
    if (eat(']')) return true;
    for (;;) {
      ws();
      if (!value(depth)) return false;
      ws();
      if (eat(']')) return true;
      if (!eat(',')) return false;
    }
  }

  static bool hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  }

  // Any byte from 0x20 up stands for itself; UTF-8 is not checked.
  bool string() {
    ++i_;
    while (i_ < s_.size()) {
      unsigned char c = static_cast<unsigned char>(s_[i_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') continue;
      if (i_ >= s_.size()) return false;
      char e = s_[i_++];
      if (e == 'u') {
        for (int k = 0; k < 4; ++k, ++i_) {
          if (i_ >= s_.size() || !hex(s_[i_])) return false;
        }
      } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
        return false;
      }
    }
    return false;
  }

  bool number() {
    eat('-');
    if (eat('0')) {
    } else if (digit()) {
      while (digit()) ++i_;
    } else {
      return false;
    }
    if (eat('.')) {
      if (!digit()) return false;
      while (digit()) ++i_;
    }
    if (eat('e') || eat('E')) {
      if (!eat('+')) eat('-');
      if (!digit()) return false;
      while (digit()) ++i_;
    }
    return true;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::size_t maxDepth_;
};

}  // namespace fuzz
