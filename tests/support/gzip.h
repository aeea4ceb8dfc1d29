// Gzip compression for the loopback test servers, which compress as a web server would.
#pragma once

#include <string>
#include <string_view>

namespace testsupport {

// `data` as one gzip member (RFC 1952) holding a single deflate stream.
std::string Gzip(std::string_view data);

}  // namespace testsupport
