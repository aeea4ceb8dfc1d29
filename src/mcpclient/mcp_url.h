// The MCP endpoint's canonical address, and the test for hosts that name the local machine.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace mcpclient {

// Checks the endpoint URL that the user gave and returns its canonical text:
// the scheme "https" or "http" in lower case, "://", the authority exactly
// as written (host case, port and IPv6 brackets kept), the path in escaped
// form without trailing "/" ("/mcp" when nothing is left), and a "?" only
// when the URL ended its path with a lone "?" (an empty query marker, maybe
// followed by a bare "#"). White space around `raw` is ignored; raw spaces
// and non-ASCII bytes in the path are taken as written and escaped.
// Errors, each a new value:
// - "Quorvane MCP URL must be an absolute HTTP(S) URL" when the text does
//   not parse, the scheme is neither https nor http, the authority is empty,
//   or there is user information (even a bare "@"), a query or a fragment;
// - "Quorvane MCP must use HTTPS outside localhost" for http to a host that
//   IsLoopbackHost refuses.
base::Result<std::string> CanonicalMCPURL(std::string_view raw);

// True for "localhost" in any letter case (Unicode case folding), for IPv4
// literals in 127.0.0.0/8 (four decimal parts, no leading zeros), for the
// IPv6 literal ::1, and for IPv4-mapped IPv6 literals (::ffff:127.x.y.z) in
// 127.0.0.0/8. `host` comes without port and without brackets; a zone
// suffix ("%eth0") makes a literal invalid. False for everything else.
bool IsLoopbackHost(std::string_view host);

}  // namespace mcpclient
