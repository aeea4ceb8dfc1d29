// Proxy settings from the environment, read alike by the platform transports of every system.
#pragma once

#include <string>
#include <string_view>

#include <boost/url/url_view.hpp>

#include "platform/process_env.h"

namespace platform {

// The proxy settings for one request, as the environment gives them.
struct ProxyChoice {
  std::string proxy;    // proxy URL, empty for a direct connection
  std::string noProxy;  // the NO_PROXY list, for the transport to apply
};

// Reads HTTPS_PROXY or https_proxy for https URLs, HTTP_PROXY or http_proxy
// for http URLs (the upper-case name first; an empty value counts as unset),
// and NO_PROXY or no_proxy. Never a proxy for "localhost", a name under
// ".localhost" or a loopback IP address. `getenv` is the environment to read.
ProxyChoice ProxyFromEnvironment(const boost::urls::url_view& url, const EnvLookup& getenv);

// Whether the NO_PROXY list `noProxy` sends `url` past the proxy, read as
// libcurl reads it: entries split by commas or white space, or "*" alone
// for every host. A name entry covers that host name and the names under it
// (letter case, and a dot before or after, change nothing); an IP address
// host is covered by an entry of its address, or of a range of addresses
// written "address/bits".
bool BypassesProxy(const boost::urls::url_view& url, std::string_view noProxy);

// "host:port" of the proxy named by the proxy URL `proxy`, where connections
// to it go, read as libcurl reads it: a URL without a scheme is an http one;
// without a port, an https proxy is on 443 and any other on 1080. The host
// is as written (an IPv6 address in brackets). Empty when `proxy` does not
// parse or names no host.
std::string ProxyAddress(std::string_view proxy);

}  // namespace platform
