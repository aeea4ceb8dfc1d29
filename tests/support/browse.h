// What a browser makes of an address, for tests of the sign-in's pages.
#pragma once

#include <string>

#include "platform/http_client.h"

namespace testsupport {

// Sends `method` to `url` as a browser would, following redirects, and returns the last answer.
// A request that cannot be made or sent fails the current test and returns an empty answer.
platform::HttpResponse Browse(const std::string& url, const std::string& method = "GET");

// The first value of `key` in the query of `url`; empty when it has none.
std::string QueryParam(const std::string& url, const std::string& key);

}  // namespace testsupport
