// Fuzzes what the HTTP client reads from outside: received header lines, a redirect's Location and
// the proxy variables of the environment.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/url/parse.hpp>

#include "base/strings.h"
#include "fuzz/input.h"
#include "platform/http_client.h"

namespace {

bool isOWS(char c) { return c == ' ' || c == '\t'; }

// A header block, one line per input line (a carriage return before the
// line feed dropped), read line by line, against the rule as stated: a
// "Name: value" line adds a header named by what comes before its first
// colon, a line that begins with white space continues the header before it.
void fuzzHeaderLines(std::string_view block) {
  std::vector<platform::HttpHeader> headers;
  std::size_t added = 0;
  while (!block.empty()) {
    std::size_t nl = block.find('\n');
    std::string_view line = block.substr(0, nl);
    block.remove_prefix(nl == std::string_view::npos ? block.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    std::vector<platform::HttpHeader> before = headers;
    platform::AppendHeaderLine(headers, line);
    if (line.empty() || ((isOWS(line.front())) && before.empty())) {
      if (headers.size() != before.size()) std::abort();
    } else if (isOWS(line.front())) {
      // One more piece on the last value, the rest untouched.
      if (headers.size() != before.size()) std::abort();
      const std::string& was = before.back().value;
      const std::string& now = headers.back().value;
      if (now.size() <= was.size() || now.compare(0, was.size(), was) != 0) std::abort();
      if (now[was.size()] != ' ' || headers.back().name != before.back().name) std::abort();
    } else if (std::size_t colon = line.find(':'); colon != std::string_view::npos) {
      ++added;
      if (headers.size() != before.size() + 1) std::abort();
      const platform::HttpHeader& h = headers.back();
      if (h.name != line.substr(0, colon)) std::abort();
      if (!h.value.empty() && (isOWS(h.value.front()) || isOWS(h.value.back()))) std::abort();
      if (line.substr(colon + 1).find(h.value) == std::string_view::npos) std::abort();
    } else if (headers.size() != before.size()) {
      std::abort();
    }
  }
  if (headers.size() != added) std::abort();
}

// The first field is the URL of the request that was redirected (a fixed
// one when it is no absolute URL), the rest the Location.
void fuzzLocation(fuzz::Input& in) {
  std::string_view from = in.Field();
  std::string_view location = in.Rest();
  auto parsedFrom = boost::urls::parse_uri(from);
  boost::urls::url first(
      parsedFrom ? *parsedFrom : *boost::urls::parse_uri("https://user:pw@mcp.example/a/b?q#f"));

  base::Result<boost::urls::url> next = platform::ResolveLocation(first, location);
  if (!next.has_value()) {
    if (next.error().Message() !=
        "failed to parse Location header " + base::Quote(location) + ": invalid URL") {
      std::abort();
    }
    return;
  }
  // Resolved against an absolute URL, the address is absolute and reads
  // back as itself.
  auto again = boost::urls::parse_uri(next->buffer());
  if (!again || again->buffer() != next->buffer() || !next->has_scheme()) std::abort();
  if (!boost::urls::parse_uri_reference(location)) std::abort();
  // A password never shows.
  std::string shown = platform::RedactedURL(*next);
  if (next->has_password() && shown.find(":xxxxx@") == std::string::npos) std::abort();
  // The credential stays on the first host and off plain http after https.
  bool follows = platform::AuthorizationMayFollow(first, first, *next);
  if (follows && base::EqualFoldAscii(first.scheme(), "https") &&
      base::EqualFoldAscii(next->scheme(), "http")) {
    std::abort();
  }
  std::string host = base::AsciiLower(next->host_address());
  std::string firstHost = base::AsciiLower(first.host_address());
  if (follows && host != firstHost && !host.ends_with("." + firstHost)) std::abort();
}

// Fields: the request URL, then HTTPS_PROXY, https_proxy, HTTP_PROXY,
// http_proxy, NO_PROXY and no_proxy; a variable whose field is missing is
// unset.
void fuzzProxy(fuzz::Input& in) {
  std::string_view url = in.Field();
  auto parsed = boost::urls::parse_uri_reference(url);
  if (!parsed) return;
  static constexpr const char* kNames[] = {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY",
                                           "http_proxy",  "NO_PROXY",    "no_proxy"};
  std::vector<std::optional<std::string>> values;
  for (std::size_t i = 0; i < 6; ++i) {
    if (in.AtEnd()) {
      values.emplace_back();
    } else {
      values.emplace_back(std::string(in.Field()));
    }
  }
  auto env = [&](std::string_view name) -> std::optional<std::string> {
    for (std::size_t i = 0; i < 6; ++i) {
      if (name == kNames[i]) return values[i];
    }
    return std::nullopt;
  };
  auto firstSet = [&](std::size_t upper) {
    for (std::size_t i : {upper, upper + 1}) {
      if (values[i] && !values[i]->empty()) return *values[i];
    }
    return std::string();
  };

  platform::ProxyChoice choice = platform::ProxyFromEnvironment(*parsed, env);
  std::string scheme = base::AsciiLower(parsed->scheme());
  std::string want = scheme == "https" ? firstSet(0) : scheme == "http" ? firstSet(2) : "";
  // Either the variable of the scheme, or none for a loopback host.
  if (!choice.proxy.empty() && choice.proxy != want) std::abort();
  if (parsed->host_type() == boost::urls::host_type::name) {
    std::string host = base::AsciiLower(parsed->host_address());
    bool loopback = host == "localhost" || host.ends_with(".localhost");
    if (choice.proxy != (loopback ? "" : want)) std::abort();
  }
  // The exceptions travel with a proxy only.
  if (choice.noProxy != (choice.proxy.empty() ? "" : firstSet(4))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  switch (in.Byte() % 3) {
    case 0: fuzzHeaderLines(in.Rest()); break;
    case 1: fuzzLocation(in); break;
    default: fuzzProxy(in); break;
  }
  return 0;
}
