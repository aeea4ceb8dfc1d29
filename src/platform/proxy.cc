// Proxy settings from the environment and the NO_PROXY list, independent of the OS.
#include "platform/proxy.h"

#include <cstdlib>
#include <optional>
#include <vector>

#include <boost/url/ipv4_address.hpp>
#include <boost/url/ipv6_address.hpp>
#include <boost/url/parse.hpp>

#include "base/strings.h"

namespace platform {
namespace {

std::string firstEnv(const EnvLookup& getenv, const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    std::optional<std::string> v = getenv(name);
    if (v && !v->empty()) return *v;
  }
  return {};
}

bool isLoopbackHost(const boost::urls::url_view& url) {
  std::string host = base::AsciiLower(url.host_address());
  if (host == "localhost" || host.ends_with(".localhost")) return true;
  switch (url.host_type()) {
    case boost::urls::host_type::ipv4: return url.host_ipv4_address().is_loopback();
    case boost::urls::host_type::ipv6: {
      auto v6 = url.host_ipv6_address();
      return v6.is_loopback() || (v6.is_v4_mapped() && v6.to_bytes()[12] == 127);
    }
    default: return false;
  }
}

// The bytes of an IP address of the URL's kind (4 or 16 of them); empty
// when `text` is no such address.
std::vector<unsigned char> addressBytes(std::string_view text, bool v6) {
  if (text.starts_with('[') && text.ends_with(']')) text = text.substr(1, text.size() - 2);
  if (v6) {
    auto a = boost::urls::parse_ipv6_address(text);
    if (a.has_error()) return {};
    auto b = a->to_bytes();
    return {b.begin(), b.end()};
  }
  auto a = boost::urls::parse_ipv4_address(text);
  if (a.has_error()) return {};
  auto b = a->to_bytes();
  return {b.begin(), b.end()};
}

// Whether an address entry, with "/bits" a range, holds the URL's address.
bool addressMatches(std::string_view entry, std::string_view bits,
                    const boost::urls::url_view& url) {
  const bool v6 = url.host_type() == boost::urls::host_type::ipv6;
  const std::vector<unsigned char> want = addressBytes(entry, v6);
  const std::vector<unsigned char> have = addressBytes(url.host_address(), v6);
  if (want.empty() || have.size() != want.size()) return false;
  unsigned long prefix = want.size() * 8;
  if (!bits.empty()) {
    std::string text(bits);
    char* end = nullptr;
    prefix = std::strtoul(text.c_str(), &end, 10);
    if (*end != '\0' || prefix > want.size() * 8) return false;
  }
  for (std::size_t bit = 0; bit < prefix; ++bit) {
    const unsigned mask = 0x80u >> (bit % 8);
    if ((want[bit / 8] & mask) != (have[bit / 8] & mask)) return false;
  }
  return true;
}

// Whether a name entry names `host` (in lower case) or a name under it; a
// leading dot changes nothing.
bool nameMatches(std::string_view entry, std::string_view host) {
  if (entry.starts_with('.')) entry.remove_prefix(1);
  if (entry.ends_with('.')) entry.remove_suffix(1);
  if (entry.empty()) return false;
  if (base::EqualFoldAscii(host, entry)) return true;
  return host.size() > entry.size() && host[host.size() - entry.size() - 1] == '.' &&
         base::EqualFoldAscii(host.substr(host.size() - entry.size()), entry);
}

// Whether one NO_PROXY entry names the URL's host: an IP address host by an
// address or range, any other host by a name.
bool entryMatches(std::string_view entry, std::string_view host, const boost::urls::url_view& url) {
  std::string_view bits;
  if (std::size_t slash = entry.find('/'); slash != std::string_view::npos) {
    bits = entry.substr(slash + 1);
    entry = entry.substr(0, slash);
  }
  if (url.host_type() == boost::urls::host_type::ipv4 ||
      url.host_type() == boost::urls::host_type::ipv6) {
    return addressMatches(entry, bits, url);
  }
  return bits.empty() && nameMatches(entry, host);
}

}  // namespace

ProxyChoice ProxyFromEnvironment(const boost::urls::url_view& url, const EnvLookup& getenv) {
  ProxyChoice choice;
  if (isLoopbackHost(url)) return choice;
  if (base::EqualFoldAscii(url.scheme(), "https")) {
    choice.proxy = firstEnv(getenv, "HTTPS_PROXY", "https_proxy");
  } else if (base::EqualFoldAscii(url.scheme(), "http")) {
    choice.proxy = firstEnv(getenv, "HTTP_PROXY", "http_proxy");
  }
  if (!choice.proxy.empty()) choice.noProxy = firstEnv(getenv, "NO_PROXY", "no_proxy");
  return choice;
}

bool BypassesProxy(const boost::urls::url_view& url, std::string_view noProxy) {
  if (noProxy == "*") return true;
  std::string host = base::AsciiLower(url.host_address());
  if (host.ends_with('.')) host.pop_back();
  std::size_t pos = 0;
  while (pos < noProxy.size()) {
    std::size_t end = noProxy.find_first_of(", \t", pos);
    if (end == std::string_view::npos) end = noProxy.size();
    if (end > pos && entryMatches(noProxy.substr(pos, end - pos), host, url)) return true;
    pos = end + 1;
  }
  return false;
}

std::string ProxyAddress(std::string_view proxy) {
  std::string text(proxy);
  if (text.find("://") == std::string::npos) text = "http://" + text;
  auto parsed = boost::urls::parse_uri(text);
  if (parsed.has_error() || parsed->encoded_host().empty()) return {};
  std::string port(parsed->port());
  if (port.empty()) port = base::EqualFoldAscii(parsed->scheme(), "https") ? "443" : "1080";
  return std::string(parsed->encoded_host()) + ":" + port;
}

}  // namespace platform
