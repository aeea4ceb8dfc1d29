// Writing JSON in the program's one compact form, byte for byte.
#pragma once

#include <string>
#include <string_view>

#include <boost/json/value.hpp>

namespace json {

// Appends `s` as a JSON string: the standard escapes (\" \\ \b \f \n \r \t,
// \u00XX for other controls), <, > and & as \u003c \u003e \u0026, U+2028
// and U+2029 as \u2028 and \u2029, and each invalid UTF-8 byte as \ufffd.
void AppendString(std::string& out, std::string_view s);

// Appends the shortest decimal text that reads back as `d`, in exponent
// form only below 1e-6 (zero excepted) or from 1e21 on.
void AppendNumber(std::string& out, double d);

// Appends a generic value compactly: every number as a double (an infinite
// one as null), object members in ascending byte order of their names.
// Needs no recursion, however deep the value nests.
void AppendValue(std::string& out, const boost::json::value& v);

}  // namespace json
