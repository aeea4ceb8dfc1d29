// A browser's requests for tests: the project's own client, following redirects.
#include "tests/support/browse.h"

#include <chrono>
#include <utility>

#include <gtest/gtest.h>

namespace testsupport {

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

}  // namespace testsupport
