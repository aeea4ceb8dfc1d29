// A browser's requests for tests: the project's own client, following redirects.
#include "tests/support/browse.h"

#include <chrono>
#include <utility>

#include <gtest/gtest.h>

#include "platform/url_values.h"

namespace testsupport {

// ADD_FAILURE marks the test failed but lets it run on, so a caller still gets a default
// HttpResponse for its own checks.
platform::HttpResponse Browse(const std::string& url, const std::string& method) {
  base::Result<platform::HttpRequest> req = platform::NewRequest(nullptr, method, url);
  if (!req.has_value()) {
    ADD_FAILURE() << req.error().Message();
    return {};
  }
  base::Result<platform::HttpResponse> res =
      platform::HttpClient(std::chrono::seconds(30)).Do(std::move(req).value());
  if (!res.has_value()) {
    ADD_FAILURE() << res.error().Message();
    return {};
  }
  return std::move(res).value();
}

std::string QueryParam(const std::string& url, const std::string& key) {
  std::size_t q = url.find('?');
  return q == std::string::npos
             ? ""
             : platform::FirstValue(platform::ParseQuery(url.substr(q + 1)), key);
}

}  // namespace testsupport
