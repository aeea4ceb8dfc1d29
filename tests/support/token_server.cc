// A rotating token endpoint on 127.0.0.1 for tests of refreshing a sign-in.
#include "tests/support/token_server.h"

namespace testsupport {
namespace {

// Decodes form posts and answers them from state kept under one mutex, which the test's setters
// change while the server runs. Each request is noted, then the hook runs, and only then is the
// answer chosen, so what the hook changes already applies to that request. A successful refresh
// replaces the accepted token within the same locked section, so two requests cannot both spend
// it.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string formUnescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      // An escape that is cut short or not hexadecimal is kept as written: "a%2Bb+c" becomes "a+b
      // c", while "%zz" stays "%zz".
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 &&
               hexValue(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace

std::map<std::string, std::string> DecodeForm(std::string_view body) {
  std::map<std::string, std::string> form;
  while (!body.empty()) {
    std::size_t amp = body.find('&');
    std::string_view pair = body.substr(0, amp);
    body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
    std::size_t eq = pair.find('=');
    // Splitting comes before unescaping, so an encoded "%26" or "%3D" stays inside its value.
    // "a=1&b" gives a the value "1" and b an empty one.
    form[formUnescape(pair.substr(0, eq))] =
        eq == std::string_view::npos ? std::string() : formUnescape(pair.substr(eq + 1));
  }
  return form;
}

TokenServer::TokenServer(std::string refreshToken) : accepted_(std::move(refreshToken)) {
  // The route is registered before Start, so no request can arrive without it.
  server_.Handle("POST", "/token", [this](const SeenRequest& req, Reply& res) { serve(req, res); });
  server_.Start();
}

void TokenServer::Accept(std::string refreshToken) {
  std::lock_guard<std::mutex> hold(mu_);
  accepted_ = std::move(refreshToken);
}

void TokenServer::SetLifetime(std::int64_t seconds) {
  std::lock_guard<std::mutex> hold(mu_);
  lifetime_ = seconds;
}

void TokenServer::AnswerWith(int status, std::string body) {
  std::lock_guard<std::mutex> hold(mu_);
  // Replaces an earlier fixed answer; nothing here clears it again.
  fixed_.emplace(status, std::move(body));
}

void TokenServer::OnRequest(std::function<void()> hook) {
  std::lock_guard<std::mutex> hold(mu_);
  hook_ = std::move(hook);
}

std::vector<std::string> TokenServer::Spent() const {
  std::lock_guard<std::mutex> hold(mu_);
  return spent_;
}

bool TokenServer::Issued(std::string_view accessToken) const {
  std::lock_guard<std::mutex> hold(mu_);
  // Tokens from earlier refreshes still count, since the list only grows.
  for (const std::string& t : issuedTokens_) {
    if (t == accessToken) return true;
  }
  return false;
}

void TokenServer::serve(const SeenRequest& req, Reply& res) {
  std::map<std::string, std::string> form = DecodeForm(req.body);
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> hold(mu_);
    // Noted before the token is judged, so refused ones are listed too; a request without the
    // field adds an empty string.
    spent_.push_back(form["refresh_token"]);
    hook = hook_;
  }
  // Runs on a copy with the mutex released, so the hook may block or call Accept and the other
  // setters without deadlock.
  if (hook) hook();
  std::lock_guard<std::mutex> hold(mu_);
  if (fixed_) {
    res.status = fixed_->first;
    res.SetContent(fixed_->second, "application/json");
    return;
  }
  if (form["grant_type"] != "refresh_token" || form["refresh_token"] != accepted_) {
    res.status = 400;
    res.SetContent(R"({"error":"invalid_grant"})", "application/json");
    return;
  }
  // The first success makes issued_ 1, hands out "at-1" and "rt-1", and leaves "rt-1" as the only
  // token accepted next.
  ++issued_;
  std::string n = std::to_string(issued_);
  accepted_ = "rt-" + n;
  issuedTokens_.push_back("at-" + n);
  res.SetContent(R"({"access_token":"at-)" + n + R"(","refresh_token":"rt-)" + n +
                     R"(","token_type":"Bearer","expires_in":)" + std::to_string(lifetime_) + "}",
                 "application/json");
}

}  // namespace testsupport
