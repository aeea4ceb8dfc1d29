// JSON validity test and parsing on Boost.JSON's incremental parser.
#include "json/json.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <system_error>

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/value_stack.hpp>

namespace json {
namespace {

using boost::json::error_code;
using boost::json::string_view;

boost::json::parse_options parseOptions() {
  boost::json::parse_options opt;
  opt.max_depth = kMaxDepth;
  opt.allow_invalid_utf8 = true;
  return opt;
}

// Accepts everything; used only to check the grammar.
struct NullHandler {
  constexpr static std::size_t max_object_size = std::size_t(-1);
  constexpr static std::size_t max_array_size = std::size_t(-1);
  constexpr static std::size_t max_key_size = std::size_t(-1);
  constexpr static std::size_t max_string_size = std::size_t(-1);
  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_object_begin(error_code&) { return true; }
  bool on_object_end(std::size_t, error_code&) { return true; }
  bool on_array_begin(error_code&) { return true; }
  bool on_array_end(std::size_t, error_code&) { return true; }
  bool on_key_part(string_view, std::size_t, error_code&) { return true; }
  bool on_key(string_view, std::size_t, error_code&) { return true; }
  bool on_string_part(string_view, std::size_t, error_code&) { return true; }
  bool on_string(string_view, std::size_t, error_code&) { return true; }
  bool on_number_part(string_view, error_code&) { return true; }
  bool on_int64(std::int64_t, string_view, error_code&) { return true; }
  bool on_uint64(std::uint64_t, string_view, error_code&) { return true; }
  bool on_double(double, string_view, error_code&) { return true; }
  bool on_bool(bool, error_code&) { return true; }
  bool on_null(error_code&) { return true; }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }
};

// Builds a value; doubles are converted from their text with correct
// rounding rather than by the parser's fast approximation.
struct ValueHandler {
  constexpr static std::size_t max_object_size = std::size_t(-1);
  constexpr static std::size_t max_array_size = std::size_t(-1);
  constexpr static std::size_t max_key_size = std::size_t(-1);
  constexpr static std::size_t max_string_size = std::size_t(-1);

  boost::json::value_stack st;
  std::string number;

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_object_begin(error_code&) { return true; }
  bool on_object_end(std::size_t n, error_code&) { st.push_object(n); return true; }
  bool on_array_begin(error_code&) { return true; }
  bool on_array_end(std::size_t n, error_code&) { st.push_array(n); return true; }
  bool on_key_part(string_view s, std::size_t, error_code&) { st.push_chars(s); return true; }
  bool on_key(string_view s, std::size_t, error_code&) { st.push_key(s); return true; }
  bool on_string_part(string_view s, std::size_t, error_code&) { st.push_chars(s); return true; }
  bool on_string(string_view s, std::size_t, error_code&) { st.push_string(s); return true; }
  bool on_number_part(string_view s, error_code&) { number.append(s.data(), s.size()); return true; }
  bool on_int64(std::int64_t i, string_view, error_code&) { number.clear(); st.push_int64(i); return true; }
  bool on_uint64(std::uint64_t u, string_view, error_code&) { number.clear(); st.push_uint64(u); return true; }
  bool on_double(double, string_view s, error_code& ec) {
    number.append(s.data(), s.size());
    double d = 0;
    auto r = std::from_chars(number.data(), number.data() + number.size(), d);
    number.clear();
    if (r.ec != std::errc()) {
      ec = boost::json::error::exponent_overflow;
      return false;
    }
    st.push_double(d);
    return true;
  }
  bool on_bool(bool b, error_code&) { st.push_bool(b); return true; }
  bool on_null(error_code&) { st.push_null(); return true; }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }
};

base::Error parseError(const error_code& ec) {
  return base::NewError("invalid JSON: " + ec.message());
}

base::Result<boost::json::value> parse(std::string_view text, bool wholeText) {
  boost::json::basic_parser<ValueHandler> p(parseOptions());
  p.handler().st.reset();
  error_code ec;
  std::size_t n = p.write_some(!wholeText, text.data(), text.size(), ec);
  if (!ec && !wholeText && !p.done() && n == text.size()) {
    // A number at the very end is complete only once the input is known to end.
    p.write_some(false, nullptr, 0, ec);
  }
  if (!ec && !p.done()) {
    // The text ended inside the first value.
    ec = boost::json::error::incomplete;
  }
  if (!ec && wholeText && n != text.size()) ec = boost::json::error::extra_data;
  if (ec) return parseError(ec);
  return p.handler().st.release();
}

}  // namespace

bool Valid(std::string_view text) {
  boost::json::basic_parser<NullHandler> p(parseOptions());
  error_code ec;
  std::size_t n = p.write_some(false, text.data(), text.size(), ec);
  return !ec && p.done() && n == text.size();
}

base::Result<boost::json::value> Parse(std::string_view text) { return parse(text, true); }

base::Result<boost::json::value> ParseFirst(std::string_view text) { return parse(text, false); }

}  // namespace json
