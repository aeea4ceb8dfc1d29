// Text helpers over UTF-8 byte strings.
#include "base/strings.h"

#include <cstdint>

namespace base {
namespace {

// Decodes, repairs, trims and quotes text that may hold invalid UTF-8. TrimSpace, ToValidUTF8 and
// Quote walk their input through DecodeRune, which consumes at least one byte of non-empty input,
// so their loops end. An invalid byte comes back as kRuneError with size 1, while a genuine U+FFFD
// has size 3; a caller that treats the two differently must look at the size as well. The
// functions keep no state, and the view TrimSpace returns points into the caller's bytes.
bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Runes that Quote writes as escapes: controls, separators other than the
// ASCII space, common format characters, private use and non-characters.
bool isPrintable(char32_t r) {
  if (r < 0x20 || (r >= 0x7F && r <= 0x9F)) return false;
  // The ASCII space must pass before the next test, where IsSpace would refuse it.
  if (r == 0x20) return true;
  if (IsSpace(r) || r == 0x00AD || r == 0x061C || r == 0x180E) return false;
  if ((r >= 0x200B && r <= 0x200F) || (r >= 0x202A && r <= 0x202E) ||
      (r >= 0x2060 && r <= 0x206F) || r == 0xFEFF || (r >= 0xFFF9 && r <= 0xFFFB)) {
    return false;
  }
  if ((r >= 0xE000 && r <= 0xF8FF) || r >= 0xF0000) return false;
  // The mask matches the last two code points of a plane, such as 0x1FFFE and 0x1FFFF.
  if ((r & 0xFFFE) == 0xFFFE || (r >= 0xFDD0 && r <= 0xFDEF)) return false;
  return true;
}

}  // namespace

DecodedRune DecodeRune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  unsigned char c0 = p[0];
  if (c0 < 0x80) return {c0, 1};
  std::size_t need;
  char32_t r;
  char32_t min;
  // C0 and C1 could begin only overlong forms, and F5 upwards only values past U+10FFFF, so
  // neither range is a valid first byte.
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    need = 2, r = c0 & 0x1F, min = 0x80;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    need = 3, r = c0 & 0x0F, min = 0x800;
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    need = 4, r = c0 & 0x07, min = 0x10000;
  } else {
    return {kRuneError, 1};
  }
  if (s.size() < need) return {kRuneError, 1};
  for (std::size_t i = 1; i < need; ++i) {
    // Only the first byte is given up, since the byte that broke the sequence may itself begin a
    // valid character.
    if (!isContinuation(p[i])) return {kRuneError, 1};
    // C3 A9 gives 0x03 << 6 | 0x29, which is 0xE9.
    r = (r << 6) | (p[i] & 0x3F);
  }
  // E0 80 80 decodes to 0, below the 0x800 minimum for three bytes, so it is overlong.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return {kRuneError, 1};
  return {r, need};
}

void AppendRune(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

bool IsSpace(char32_t r) {
  switch (r) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return r >= 0x2000 && r <= 0x200A;
  }
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty()) {
    DecodedRune d = DecodeRune(s);
    if (d.rune == kRuneError || !IsSpace(d.rune)) break;
    s.remove_prefix(d.size);
  }
  while (!s.empty()) {
    // Step back over continuation bytes to the start of the last character.
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 &&
           isContinuation(static_cast<unsigned char>(s[start]))) {
      --start;
    }
    DecodedRune d = DecodeRune(s.substr(start));
    // The character must reach the end exactly. In a space followed by a stray 0x80, the step back
    // lands on the space, whose size 1 is not the 2 bytes left; without this test the 0x80 would
    // be cut off.
    if (d.rune == kRuneError || d.size != s.size() - start || !IsSpace(d.rune)) break;
    s.remove_suffix(d.size);
  }
  return s;
}

std::string ToValidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool inInvalid = false;
  while (!s.empty()) {
    DecodedRune d = DecodeRune(s);
    if (d.rune == kRuneError && d.size == 1) {
      // Only the first byte of a run writes a replacement, so FF FE becomes one U+FFFD.
      if (!inInvalid) AppendRune(out, kRuneError);
      inInvalid = true;
    } else {
      out.append(s.substr(0, d.size));
      inInvalid = false;
    }
    s.remove_prefix(d.size);
  }
  return out;
}

std::string Quote(std::string_view s) {
  std::string out = "\"";
  while (!s.empty()) {
    DecodedRune d = DecodeRune(s);
    std::string_view bytes = s.substr(0, d.size);
    s.remove_prefix(d.size);
    if (d.rune == kRuneError && d.size == 1) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(bytes[0]), 2);
      continue;
    }
    // Each continue in this switch goes on with the while loop, past the general cases below.
    switch (d.rune) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      default: break;
    }
    if (isPrintable(d.rune)) {
      out.append(bytes);
    } else if (d.rune < 0x20 || d.rune == 0x7F) {
      out += "\\x";
      AppendHex(out, d.rune, 2);
    } else if (d.rune < 0x10000) {
      out += "\\u";
      AppendHex(out, d.rune, 4);
    } else {
      out += "\\U";
      AppendHex(out, d.rune, 8);
    }
  }
  out += '"';
  return out;
}

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

std::string LowerFirst(std::string s) {
  const bool abbreviation = s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z';
  if (!s.empty() && !abbreviation) s[0] = AsciiLower(s[0]);
  return s;
}

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

void AppendHex(std::string& out, std::uint32_t v, int digits, HexCase letters) {
  static constexpr char kDigits[] = "0123456789abcdef0123456789ABCDEF";
  const char* table = letters == HexCase::kUpper ? kDigits + 16 : kDigits;
  // For 0x200B and four digits the shifts are 12, 8, 4 and 0, giving 200b. More than 8 digits must
  // not be asked for, as shifting a 32-bit value by 32 is undefined.
  for (int i = digits - 1; i >= 0; --i) out += table[(v >> (4 * i)) & 0xF];
}

}  // namespace base
