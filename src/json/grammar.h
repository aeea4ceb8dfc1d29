// The JSON grammar, walked without recursion: one scanner for the validity test and every reader.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "json/json.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define QUORVANE_JSON_SSE2 1
#endif

// The scanners are small and sit in the inner loop of every walk.
#if defined(__GNUC__)
#define QUORVANE_JSON_INLINE inline __attribute__((always_inline))
#elif defined(_MSC_VER)
#define QUORVANE_JSON_INLINE __forceinline
#else
#define QUORVANE_JSON_INLINE inline
#endif

namespace json::grammar {

// Why a text is not JSON.
enum class Fault : std::uint8_t { kNone, kEnd, kSyntax, kHexDigit, kTooDeep };

struct Failure {
  Fault fault = Fault::kNone;
  const char* at = nullptr;  // the offending byte; the end of the text for kEnd
};

inline bool IsSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

QUORVANE_JSON_INLINE const char* SkipSpace(const char* p, const char* end) {
  while (p != end && IsSpace(*p)) ++p;
  return p;
}

// True for a byte that stands for itself inside a string.
inline bool IsPlain(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u >= 0x20 && c != '"' && c != '\\';
}

// SkipPlain without vector instructions: 16 bytes per step in two 64-bit
// words, for machines without SSE2 (and for testing against the other).
QUORVANE_JSON_INLINE const char* SkipPlainWords(const char* p, const char* end) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHigh = 0x8080808080808080u;
  auto special = [](const char* at) {
    std::uint64_t w;
    std::memcpy(&w, at, 8);
    std::uint64_t q = w ^ (kOnes * '"');
    std::uint64_t b = w ^ (kOnes * '\\');
    // High bits are set where a byte of q or b is zero or a byte of w is
    // below 0x20 (or, after such a byte, spuriously; the byte loop sorts it out).
    return (((q - kOnes) & ~q) | ((b - kOnes) & ~b) | ((w - kOnes * 0x20) & ~w)) & kHigh;
  };
  while (end - p >= 16 && (special(p) | special(p + 8)) == 0) p += 16;
  while (p != end && IsPlain(*p)) ++p;
  return p;
}

// The first byte from `p` that is a quote, a backslash or a control
// character, or `end`. Long messages spend most of their bytes in strings,
// so this looks at 32 bytes per step.
QUORVANE_JSON_INLINE const char* SkipPlain(const char* p, const char* end) {
#if defined(QUORVANE_JSON_SSE2)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i lastControl = _mm_set1_epi8(0x1F);
  auto special = [&](const char* at) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                               _mm_cmpeq_epi8(_mm_min_epu8(v, lastControl), v));
    return static_cast<unsigned>(_mm_movemask_epi8(hit));
  };
  while (end - p >= 32) {
    unsigned hits = special(p) | (special(p + 16) << 16);
    if (hits != 0) return p + std::countr_zero(hits);
    p += 32;
  }
  while (p != end && IsPlain(*p)) ++p;
  return p;
#else
  return SkipPlainWords(p, end);
#endif
}

// What a walk reports, in document order. Every function is called inline,
// so a handler that does nothing costs nothing.
//
// Open and Close come for each object or array, with the position of its
// opening bracket and the position just past its closing bracket; Key and
// String with a string's bytes between the quotes and whether they hold an
// escape; Number with its text and whether it is a plain integer; Literal
// with 't', 'f' or 'n'.
struct NullHandler {
  void Open(bool /*object*/, const char* /*at*/) {}
  void Close(bool /*object*/, const char* /*after*/) {}
  void Key(std::string_view /*inner*/, bool /*escaped*/) {}
  void String(std::string_view /*inner*/, bool /*escaped*/) {}
  void Number(std::string_view /*text*/, bool /*integer*/) {}
  void Literal(char /*first*/) {}
};

// Records why a walk stopped; returns nullptr for the caller to return.
inline const char* Refuse(Failure& f, Fault fault, const char* at) {
  f = {fault, at};
  return nullptr;
}

// The token scanners below take the position of a token's first byte and
// return the position just after the token, or nullptr with `f` filled in.

// One escape at the backslash under `p`: \" \\ \/ \b \f \n \r \t, or \u and
// four hex digits, whatever code unit they name.
inline const char* ScanEscape(const char* p, const char* end, Failure& f) {
  const char* start = p++;
  if (p == end) return Refuse(f, Fault::kEnd, p);
  switch (*p++) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't': return p;
    case 'u': break;
    default: return Refuse(f, Fault::kSyntax, start);
  }
  for (int i = 0; i < 4; ++i, ++p) {
    if (p == end) return Refuse(f, Fault::kEnd, p);
    char lower = static_cast<char>(*p | 0x20);
    if (!IsDigit(*p) && (lower < 'a' || lower > 'f')) return Refuse(f, Fault::kHexDigit, p);
  }
  return p;
}

// A string from its opening quote; `inner` gets the bytes between the quotes.
QUORVANE_JSON_INLINE const char* ScanString(const char* p, const char* end, std::string_view& inner,
                                            bool& escaped, Failure& f) {
  const char* start = ++p;
  escaped = false;
  // Names and short values end within a few bytes.
  for (int i = 0; i < 8 && p != end && IsPlain(*p); ++i) ++p;
  for (;;) {
    if (p != end && IsPlain(*p)) p = SkipPlain(p, end);
    if (p == end) return Refuse(f, Fault::kEnd, p);
    if (*p == '"') break;
    if (*p != '\\') return Refuse(f, Fault::kSyntax, p);
    escaped = true;
    p = ScanEscape(p, end, f);
    if (p == nullptr) return nullptr;
  }
  inner = std::string_view(start, static_cast<std::size_t>(p - start));
  return p + 1;
}

// One or more digits.
QUORVANE_JSON_INLINE const char* ScanDigits(const char* p, const char* end, Failure& f) {
  if (p == end) return Refuse(f, Fault::kEnd, p);
  if (!IsDigit(*p)) return Refuse(f, Fault::kSyntax, p);
  while (++p != end && IsDigit(*p)) {
  }
  return p;
}

// A number by the grammar alone: its size is no concern here.
QUORVANE_JSON_INLINE const char* ScanNumber(const char* p, const char* end, bool& integer,
                                            Failure& f) {
  if (*p == '-') ++p;
  if (p != end && *p == '0') {
    ++p;
  } else if ((p = ScanDigits(p, end, f)) == nullptr) {
    return nullptr;
  }
  integer = true;
  if (p != end && *p == '.') {
    integer = false;
    if ((p = ScanDigits(p + 1, end, f)) == nullptr) return nullptr;
  }
  if (p != end && (*p == 'e' || *p == 'E')) {
    integer = false;
    ++p;
    if (p != end && (*p == '+' || *p == '-')) ++p;
    if ((p = ScanDigits(p, end, f)) == nullptr) return nullptr;
  }
  return p;
}

QUORVANE_JSON_INLINE const char* ScanLiteral(const char* p, const char* end, std::string_view word,
                                             Failure& f) {
  for (char c : word) {
    if (p == end) return Refuse(f, Fault::kEnd, p);
    if (*p != c) return Refuse(f, Fault::kSyntax, p);
    ++p;
  }
  return p;
}

// The open objects and arrays: a count and one bit per level (set for an
// object), so that a walk needs neither recursion nor allocation, and
// refuses more than kMaxDepth levels.
class Nesting {
 public:
  std::size_t Depth() const { return depth_; }
  bool InObject() const { return (kinds_[(depth_ - 1) / 64] >> ((depth_ - 1) % 64)) & 1u; }
  bool Push(bool object) {
    if (depth_ == kMaxDepth) return false;
    std::uint64_t& word = kinds_[depth_ / 64];
    // A word is cleared when its first level opens, so that a walk of a
    // scalar or a shallow value touches no more of the array than it uses.
    if (depth_ % 64 == 0) word = 0;
    word |= std::uint64_t{object} << (depth_ % 64);
    ++depth_;
    return true;
  }
  void Pop() {
    --depth_;
    kinds_[depth_ / 64] &= ~(std::uint64_t{1} << (depth_ % 64));
  }

 private:
  std::size_t depth_ = 0;
  std::uint64_t kinds_[(kMaxDepth + 63) / 64];
};

// What a walk looks for next.
enum class Expect : std::uint8_t { kValue, kMember, kAfter };

// A scalar value, or the opening bracket of an object or array.
template <class Handler>
QUORVANE_JSON_INLINE const char* WalkValue(const char* p, const char* end, Nesting& nest,
                                           Expect& next, Handler& h, Failure& f) {
  char c = *p;
  if (c == '{' || c == '[') {
    bool object = c == '{';
    if (!nest.Push(object)) return Refuse(f, Fault::kTooDeep, p);
    h.Open(object, p);
    p = SkipSpace(p + 1, end);
    if (p != end && *p == (object ? '}' : ']')) {
      nest.Pop();
      h.Close(object, ++p);
      next = Expect::kAfter;
    } else {
      next = object ? Expect::kMember : Expect::kValue;
    }
    return p;
  }
  next = Expect::kAfter;
  if (c == '"') {
    std::string_view inner;
    bool escaped;
    p = ScanString(p, end, inner, escaped, f);
    if (p != nullptr) h.String(inner, escaped);
    return p;
  }
  if (c == '-' || IsDigit(c)) {
    const char* start = p;
    bool integer;
    p = ScanNumber(p, end, integer, f);
    if (p != nullptr)
      h.Number(std::string_view(start, static_cast<std::size_t>(p - start)), integer);
    return p;
  }
  std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : "null";
  p = ScanLiteral(p, end, word, f);
  if (p != nullptr) h.Literal(c);
  return p;
}

// A member's name and colon; its value comes next.
template <class Handler>
QUORVANE_JSON_INLINE const char* WalkMember(const char* p, const char* end, Handler& h,
                                            Failure& f) {
  if (*p != '"') return Refuse(f, Fault::kSyntax, p);
  std::string_view name;
  bool escaped;
  p = ScanString(p, end, name, escaped, f);
  if (p == nullptr) return nullptr;
  h.Key(name, escaped);
  p = SkipSpace(p, end);
  if (p == end) return Refuse(f, Fault::kEnd, p);
  if (*p != ':') return Refuse(f, Fault::kSyntax, p);
  return p + 1;
}

// After a value inside an object or array: a comma, or the closing bracket.
template <class Handler>
QUORVANE_JSON_INLINE const char* WalkAfter(const char* p, Nesting& nest, Expect& next, Handler& h,
                                           Failure& f) {
  bool object = nest.InObject();
  if (*p == ',') {
    next = object ? Expect::kMember : Expect::kValue;
    return p + 1;
  }
  if (*p != (object ? '}' : ']')) return Refuse(f, Fault::kSyntax, p);
  nest.Pop();
  h.Close(object, p + 1);
  return p + 1;
}

// Walks the one value at `p`, after optional white space, telling `h` what
// it holds. Returns the position just after the value, or nullptr with `f`
// saying why the text is not JSON there.
template <class Handler>
const char* Walk(const char* p, const char* end, Handler& h, Failure& f) {
  Nesting nest;
  Expect next = Expect::kValue;
  for (;;) {
    if (next == Expect::kAfter && nest.Depth() == 0) return p;
    p = SkipSpace(p, end);
    if (p == end) return Refuse(f, Fault::kEnd, p);
    if (next == Expect::kValue) {
      p = WalkValue(p, end, nest, next, h, f);
    } else if (next == Expect::kMember) {
      p = WalkMember(p, end, h, f);
      next = Expect::kValue;
    } else {
      p = WalkAfter(p, nest, next, h, f);
    }
    if (p == nullptr) return nullptr;
  }
}

// The end of the one value at `p` (white space before it allowed), or
// nullptr when no value starts there.
inline const char* SkipValue(const char* p, const char* end) {
  NullHandler h;
  Failure f;
  return Walk(p, end, h, f);
}

}  // namespace json::grammar
