// The library's JSON exchanges with an authorization server: one request, one expected status, one
// record.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "json/decode.h"
#include "platform/http_client.h"

namespace mcpclient {

// No more than this is ever read from one OAuth response body.
inline constexpr std::size_t kMaxOAuthBody = 1 << 20;

// Sends `req` with `client` and reads its body through the 1 MiB cap (what
// lies beyond is never read). With `expectedStatus`, decodes the first JSON
// value of the body into `target` and ignores whatever follows it; with any
// other status returns an OAuthError carrying the status, and the `error` and
// `error_description` of the body when that is a JSON error body. Errors:
// - the HTTP client's error, unchanged, when no response arrived or its body
//   did not arrive whole (time limit, cancellation, a broken connection);
// - the JSON reader's error, unchanged, when the body does not decode (empty,
//   not JSON, not ending within the cap, a member of the wrong type);
// - an OAuthError for another status.
base::Result<void> doJSON(const platform::HttpClient& client, platform::HttpRequest req,
                          int expectedStatus, const json::FieldSet& target);

// The reading half of doJSON, for an answer that arrived whole: with
// `expectedStatus`, decodes the first JSON value of `body` into `target` and
// ignores whatever follows it; with any other status returns the OAuthError
// described there. Errors: the JSON reader's error, unchanged; an OAuthError.
base::Result<void> decodeAnswer(int status, std::string_view body, int expectedStatus,
                                const json::FieldSet& target);

// GETs `url` under `ctx`, with no header of its own, and decodes the answer
// with doJSON, expecting 200. A URL that does not parse fails with the
// request builder's error before anything is sent.
base::Result<void> getJSON(const base::Context::Ptr& ctx, const platform::HttpClient& client,
                           std::string_view url, const json::FieldSet& target);

}  // namespace mcpclient
