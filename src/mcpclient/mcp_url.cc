// The MCP endpoint address rules on Boost.URL.
#include "mcpclient/mcp_url.h"

#include <algorithm>

#include <boost/url/encode.hpp>
#include <boost/url/ipv4_address.hpp>
#include <boost/url/ipv6_address.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/rfc/pchars.hpp>

#include "base/strings.h"

namespace mcpclient {
namespace {

constexpr char kErrNotAbsolute[] = "Quorvane MCP URL must be an absolute HTTP(S) URL";
constexpr char kErrNeedsHTTPS[] = "Quorvane MCP must use HTTPS outside localhost";

// Bytes that a URL may not hold raw but that people type into paths.
bool escapeInPath(unsigned char c) {
  static constexpr std::string_view kTyped = " \"<>\\^`{|}[]";
  return c >= 0x80 || kTyped.find(static_cast<char>(c)) != std::string_view::npos;
}

bool isSchemeChar(char c, bool first) {
  bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Percent-escapes the typed bytes in the path of "scheme://authority/path",
// so that the strict parser takes them; every other part stays as it is.
std::string escapeTypedPath(std::string_view s) {
  std::size_t colon = s.find(':');
  if (colon == std::string_view::npos || colon == 0 || s.substr(colon + 1, 2) != "//") {
    return std::string(s);
  }
  for (std::size_t i = 0; i < colon; ++i) {
    if (!isSchemeChar(s[i], i == 0)) return std::string(s);
  }
  std::size_t pathStart = std::min(s.find_first_of("/?#", colon + 3), s.size());
  std::size_t pathEnd = std::min(s.find_first_of("?#", pathStart), s.size());
  std::string out(s.substr(0, pathStart));
  for (std::size_t i = pathStart; i < pathEnd; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (!escapeInPath(c)) {
      out += s[i];
      continue;
    }
    out += '%';
    base::AppendHex(out, c, 2, base::HexCase::kUpper);
  }
  out.append(s.substr(pathEnd));
  return out;
}

std::string_view trimSlashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

// The path without trailing "/" (escaped ones included), in escaped form:
// the URL's own escapes when they still spell the shortened path, else
// escaped afresh.
std::string canonicalPath(const boost::urls::url_view& u) {
  std::string decoded = u.path();
  std::string_view shortened = trimSlashes(decoded);
  if (shortened.empty()) return "/mcp";
  std::string_view encoded = trimSlashes(u.encoded_path());
  auto own = boost::urls::make_pct_string_view(encoded);
  if (own.has_value() && own->decode() == shortened) return std::string(encoded);
  return boost::urls::encode(shortened, boost::urls::pchars + '/');
}

// "localhost" under Unicode simple case folding: ASCII letters in either
// case, and U+017F (long s), which folds to s.
bool isLocalhostName(std::string_view host) {
  constexpr std::string_view kName = "localhost";
  for (char want : kName) {
    base::DecodedRune d = base::DecodeRune(host);
    char32_t r = d.rune < 0x80 ? char32_t(base::AsciiLower(static_cast<char>(d.rune))) : d.rune;
    if (d.size == 0 || (r != char32_t(want) && !(want == 's' && r == 0x17F))) return false;
    host.remove_prefix(d.size);
  }
  return host.empty();
}

}  // namespace

base::Result<std::string> CanonicalMCPURL(std::string_view raw) {
  std::string text = escapeTypedPath(base::TrimSpace(raw));
  auto parsed = boost::urls::parse_uri_reference(text);
  if (!parsed.has_value()) return base::NewError(kErrNotAbsolute);
  const boost::urls::url_view& u = *parsed;
  std::string scheme = base::AsciiLower(u.scheme());
  if (scheme != "https" && scheme != "http") return base::NewError(kErrNotAbsolute);
  if (!u.has_authority() || u.encoded_authority().empty() || u.has_userinfo() ||
      !u.encoded_query().empty() || !u.encoded_fragment().empty()) {
    return base::NewError(kErrNotAbsolute);
  }
  // The parser ends the authority early at a port that is not all digits
  // ("host:80x/mcp") and takes the rest for a path without its leading "/".
  if (!u.encoded_path().empty() && u.encoded_path().front() != '/') {
    return base::NewError(kErrNotAbsolute);
  }
  if (scheme == "http" && !IsLoopbackHost(u.encoded_host_address())) {
    return base::NewError(kErrNeedsHTTPS);
  }
  std::string out = scheme + "://" + std::string(u.encoded_authority()) + canonicalPath(u);
  if (u.has_query()) out += '?';
  return out;
}

bool IsLoopbackHost(std::string_view host) {
  if (isLocalhostName(host)) return true;
  if (auto v4 = boost::urls::parse_ipv4_address(host); v4.has_value()) {
    return v4->to_bytes()[0] == 127;
  }
  if (auto v6 = boost::urls::parse_ipv6_address(host); v6.has_value()) {
    return v6->is_loopback() || (v6->is_v4_mapped() && v6->to_bytes()[12] == 127);
  }
  return false;
}

}  // namespace mcpclient
