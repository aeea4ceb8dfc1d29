// The compact JSON writer.
#include "json/writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

#include "base/strings.h"

namespace json {
namespace {

bool needsEscape(unsigned char c) {
  return c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&' || c >= 0x80;
}

void appendUnicodeEscape(std::string& out, std::uint32_t v) {
  out += "\\u";
  base::AppendHex(out, v, 4);
}

// Writes `sci` (d.ddde±x) as it is, but for two-digit negative exponents,
// which lose their leading zero: 1e-07 becomes 1e-7.
void appendExponentForm(std::string& out, std::string_view sci) {
  std::size_t n = sci.size();
  if (n >= 4 && sci[n - 4] == 'e' && sci[n - 3] == '-' && sci[n - 2] == '0') {
    out.append(sci.substr(0, n - 2));
    out += sci[n - 1];
  } else {
    out.append(sci);
  }
}

// The significant digits of an unsigned d.ddde±x text, and its power of ten.
struct Digits {
  std::string digits;
  int exp10 = 0;
};

Digits digitsOf(std::string_view sci) {
  Digits d;
  std::size_t e = sci.find('e');
  for (char c : sci.substr(0, e)) {
    if (c != '.') d.digits += c;
  }
  std::string_view expText = sci.substr(e + 1);
  if (expText.front() == '+') expText.remove_prefix(1);
  std::from_chars(expText.data(), expText.data() + expText.size(), d.exp10);
  return d;
}

// Writes `sci` (d.ddde±x) as a plain decimal: the same digits, padded with
// zeros where needed.
void appendPlainForm(std::string& out, std::string_view sci) {
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  Digits d = digitsOf(sci);
  int point = d.exp10 + 1;  // digits before the decimal point
  int len = static_cast<int>(d.digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += d.digits;
  } else if (point >= len) {
    out += d.digits;
    out.append(static_cast<std::size_t>(point - len), '0');
  } else {
    out.append(d.digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(d.digits, static_cast<std::size_t>(point), std::string::npos);
  }
}

}  // namespace

void AppendString(std::string& out, std::string_view s) {
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t start = i;
    while (i < s.size() && !needsEscape(static_cast<unsigned char>(s[i]))) ++i;
    out.append(s.substr(start, i - start));
    if (i == s.size()) break;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      base::DecodedRune d = base::DecodeRune(s.substr(i));
      if (d.rune == base::kRuneError && d.size == 1) {
        out += "\\ufffd";
      } else if (d.rune == 0x2028 || d.rune == 0x2029) {
        appendUnicodeEscape(out, d.rune);
      } else {
        out.append(s.substr(i, d.size));
      }
      i += d.size;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: appendUnicodeEscape(out, c); break;
    }
    ++i;
  }
  out += '"';
}

void AppendNumber(std::string& out, double d) {
  if (d == 0) {
    out += std::signbit(d) ? "-0" : "0";
    return;
  }
  // The shortest digits that read back as d, as d.ddde±x.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  double a = std::fabs(d);
  if (a < 1e-6 || a >= 1e21) {
    appendExponentForm(out, sci);
  } else {
    appendPlainForm(out, sci);
  }
}

namespace {

// An object or array being written: its members in writing order (for an
// object, sorted by name) and how many of them are written.
struct OpenValue {
  const boost::json::value* value;
  std::vector<const boost::json::key_value_pair*> members;
  std::size_t written = 0;
};

void appendScalar(std::string& out, const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::bool_: out += v.get_bool() ? "true" : "false"; break;
    case boost::json::kind::int64: AppendNumber(out, static_cast<double>(v.get_int64())); break;
    case boost::json::kind::uint64: AppendNumber(out, static_cast<double>(v.get_uint64())); break;
    case boost::json::kind::double_:
      // JSON has no infinity: a number read from beyond the double range.
      if (std::isfinite(v.get_double())) {
        AppendNumber(out, v.get_double());
      } else {
        out += "null";
      }
      break;
    case boost::json::kind::string: AppendString(out, v.get_string()); break;
    default: out += "null"; break;
  }
}

// Writes a scalar whole, or opens an object or array on `open`.
void beginValue(std::string& out, const boost::json::value& v, std::vector<OpenValue>& open) {
  if (v.is_array()) {
    out += '[';
    open.push_back({&v, {}, 0});
  } else if (v.is_object()) {
    out += '{';
    std::vector<const boost::json::key_value_pair*> members;
    for (const auto& kv : v.get_object()) members.push_back(&kv);
    std::sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->key() < b->key(); });
    open.push_back({&v, std::move(members), 0});
  } else {
    appendScalar(out, v);
  }
}

}  // namespace

void AppendValue(std::string& out, const boost::json::value& v) {
  // A stack of open values instead of recursion, for values nested deeper
  // than the thread's stack would allow.
  std::vector<OpenValue> open;
  beginValue(out, v, open);
  while (!open.empty()) {
    OpenValue& top = open.back();
    bool array = top.value->is_array();
    std::size_t size = array ? top.value->get_array().size() : top.members.size();
    if (top.written == size) {
      out += array ? ']' : '}';
      open.pop_back();
      continue;
    }
    if (top.written != 0) out += ',';
    std::size_t i = top.written++;
    if (array) {
      beginValue(out, top.value->get_array()[i], open);
    } else {
      AppendString(out, top.members[i]->key());
      out += ':';
      beginValue(out, top.members[i]->value(), open);
    }
  }
}

}  // namespace json
