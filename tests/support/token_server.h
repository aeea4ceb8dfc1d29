// A token endpoint on 127.0.0.1 that rotates refresh tokens, for tests of refreshing a sign-in.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/loopback_server.h"

namespace testsupport {

// Serves POST /token for the refresh grant. It accepts exactly one refresh
// token at a time: a refresh with it is answered 200 with the next pair
// "at-N" / "rt-N" (N counting from 1), token type "Bearer" and the set
// lifetime, after which only "rt-N" is accepted; any other refresh token is
// answered 400 invalid_grant, as a server that rotates refresh tokens does.
// A fixed answer set with AnswerWith replaces all of that.
// The pairs of an application/x-www-form-urlencoded body, decoded; the last
// value of a repeated key wins.
std::map<std::string, std::string> DecodeForm(std::string_view body);

class TokenServer {
 public:
  // Serves at once, accepting `refreshToken`.
  explicit TokenServer(std::string refreshToken);

  std::string Url() const { return server_.Url("/token"); }

  // The refresh token accepted next.
  void Accept(std::string refreshToken);
  // The lifetime given to issued access tokens (default 3600 s).
  void SetLifetime(std::int64_t seconds);
  // Every later request is answered with `status` and the JSON `body`.
  void AnswerWith(int status, std::string body);
  // Runs before each answer, on the server's thread (to hold a request, or
  // to move a test clock while it is in flight).
  void OnRequest(std::function<void()> hook);

  // The refresh tokens that requests carried, oldest first.
  std::vector<std::string> Spent() const;
  int Requests() const { return static_cast<int>(Spent().size()); }
  // Whether `accessToken` is one this server issued.
  bool Issued(std::string_view accessToken) const;
  // Every request as received.
  std::vector<SeenRequest> Seen() const { return server_.Seen(); }

 private:
  void serve(const SeenRequest& req, Reply& res);

  mutable std::mutex mu_;
  std::string accepted_;
  std::int64_t lifetime_ = 3600;
  int issued_ = 0;
  std::optional<std::pair<int, std::string>> fixed_;
  std::function<void()> hook_;
  std::vector<std::string> spent_;
  std::vector<std::string> issuedTokens_;
  // Last, so that it stops, and its handlers end, before the state they use goes.
  LoopbackServer server_;
};

}  // namespace testsupport
