// What a value looks like once written by the program: the normalisations a round trip applies.
#include "fuzz/normalize.h"

#include <cmath>
#include <string>

namespace fuzz {
namespace {

// The length of the well-formed sequence at s[i], or 0.
std::size_t sequenceAt(std::string_view s, std::size_t i) {
  // The cast to unsigned matters where plain char is signed: a lead byte such as 0xC3 would
  // otherwise be negative and pass the ASCII test.
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  if (c < 0x80) return 1;
  std::size_t n;
  unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms. They end in the 0
  // case, as do stray continuation bytes and 0xF5 and up.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    // After 0xE0 a second byte below 0xA0 would be an overlong form of a character under U+0800;
    // after 0xED one above 0x9F would be a surrogate.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // This must come before the reads below, which would run past the end when a sequence is cut off
  // by the end of the text.
  if (i + n > s.size()) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return n;
}

}  // namespace

std::string RepairUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = sequenceAt(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so the rest of a broken sequence is judged anew: 0xE2 0x82 "A"
      // gives two U+FFFD and then "A".
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

bool IsUTF8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = sequenceAt(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

boost::json::value Normalize(const boost::json::value& v) {
  switch (v.kind()) {
    // Integers beyond 2^53 may round here: 9007199254740993 becomes 9007199254740992.
    case boost::json::kind::int64: return static_cast<double>(v.get_int64());
    case boost::json::kind::uint64: return static_cast<double>(v.get_uint64());
    case boost::json::kind::double_:
      if (std::isinf(v.get_double())) return nullptr;
      return v.get_double();
    case boost::json::kind::string: return boost::json::string(RepairUTF8(v.get_string()));
    case boost::json::kind::array: {
      boost::json::array out;
      for (const auto& e : v.get_array()) out.push_back(Normalize(e));
      return out;
    }
    case boost::json::kind::object: {
      boost::json::object out;
      // Names that become equal once repaired share one member, and the last value wins.
      for (const auto& m : v.get_object()) out[RepairUTF8(m.key())] = Normalize(m.value());
      return out;
    }
    default: return v;
  }
}

bool NamesMeetWhenRepaired(const boost::json::value& v) {
  if (v.is_array()) {
    for (const auto& e : v.get_array()) {
      if (NamesMeetWhenRepaired(e)) return true;
    }
  }
  if (!v.is_object()) return false;
  boost::json::object seen;
  for (const auto& m : v.get_object()) {
    std::string name = RepairUTF8(m.key());
    // An object holds each raw name once, so a repeat can only come from repair: the names 0xFE
    // and 0xFF both turn into U+FFFD.
    if (seen.contains(name)) return true;
    seen[name] = nullptr;
    if (NamesMeetWhenRepaired(m.value())) return true;
  }
  return false;
}

}  // namespace fuzz
