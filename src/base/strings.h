// Text helpers over UTF-8 byte strings: white space, validity, quoting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace base {

// The code point for an invalid byte sequence, with width 1.
inline constexpr char32_t kRuneError = 0xFFFD;

struct DecodedRune {
  char32_t rune;     // kRuneError when the bytes are not valid UTF-8
  std::size_t size;  // bytes consumed; 1 for an invalid byte, 0 at the end
};

// Decodes the first character of `s`. Overlong forms, surrogates and values
// above U+10FFFF are invalid and consume a single byte.
DecodedRune DecodeRune(std::string_view s);

// Appends the UTF-8 encoding of `r`.
void AppendRune(std::string& out, char32_t r);

// White space as Unicode defines it (ASCII space and controls \t\n\v\f\r,
// U+0085, U+00A0 and the other space separators).
bool IsSpace(char32_t r);

// `s` without leading and trailing white space.
std::string_view TrimSpace(std::string_view s);

// True when nothing is left of `s` once trimmed.
inline bool IsBlank(std::string_view s) { return TrimSpace(s).empty(); }

// Replaces every maximal run of invalid UTF-8 bytes with one U+FFFD.
std::string ToValidUTF8(std::string_view s);

// `s` in double quotes with backslash escapes for the quote, the backslash,
// control and other unprintable characters and invalid bytes.
std::string Quote(std::string_view s);

// `c` in lower case when it is an ASCII letter, else `c` itself.
constexpr char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Folds ASCII letters to lower case.
std::string AsciiLower(std::string_view s);

// `s` with its first letter in lower case, as the text of a wrapped error
// begins, unless `s` begins with an abbreviation (its second character is a
// capital letter too): "Permission denied" becomes "permission denied",
// "SSL certificate problem" stays as it is.
std::string LowerFirst(std::string s);

// Compares ignoring ASCII letter case.
bool EqualFoldAscii(std::string_view a, std::string_view b);

enum class HexCase { kLower, kUpper };

// Appends the lowest `digits` hexadecimal digits of `v`, most significant first.
void AppendHex(std::string& out, std::uint32_t v, int digits, HexCase letters = HexCase::kLower);

}  // namespace base
