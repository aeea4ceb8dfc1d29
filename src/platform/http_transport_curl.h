// The libcurl transport made with settings of its own, for code that must choose whom it trusts.
#pragma once

#include <memory>
#include <string>

#include "platform/http_client.h"

namespace platform {

struct CurlTransportOptions {
  // PEM certificates of the only authorities that https servers are
  // verified against, in place of the system's; empty means the system's.
  std::string authoritiesPem;
};

// A transport like DefaultTransport (its own connections), with `options`.
// Safe for concurrent use; the returned transport may be destroyed once its
// exchanges have ended.
std::shared_ptr<HttpTransport> NewCurlTransport(CurlTransportOptions options);

}  // namespace platform
