// What a value looks like once written by the program: the normalisations a round trip applies.
#pragma once

#include <string>
#include <string_view>

#include <boost/json/value.hpp>

namespace fuzz {

// `s` with every byte that does not begin a well-formed UTF-8 sequence
// (RFC 3629: no overlong forms, no surrogates, nothing past U+10FFFF)
// replaced by U+FFFD, one for each such byte.
std::string RepairUTF8(std::string_view s);

// True when `s` is well-formed UTF-8.
bool IsUTF8(std::string_view s);

// `v` as the program writes and reads it back: every number a double (one
// beyond the double range null), every string repaired.
boost::json::value Normalize(const boost::json::value& v);

// True when two member names of one object in `v` differ only in bytes that
// are not UTF-8: the writer keeps both (names compare as they were read), so
// a reader of its output sees one name twice.
bool NamesMeetWhenRepaired(const boost::json::value& v);

}  // namespace fuzz
