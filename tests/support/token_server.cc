// A rotating token endpoint on 127.0.0.1 for tests of refreshing a sign-in.
#include "tests/support/token_server.h"

namespace testsupport {

TokenServer::TokenServer(std::string refreshToken) : accepted_(std::move(refreshToken)) {
  server_.Post("/token", [this](const httplib::Request& req, httplib::Response& res) {
    serve(req, res);
  });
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

void TokenServer::serve(const httplib::Request& req, httplib::Response& res) {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> hold(mu_);
    spent_.push_back(req.get_param_value("refresh_token"));
    hook = hook_;
  }
  if (hook) hook();
  std::lock_guard<std::mutex> hold(mu_);
  if (fixed_) {
    res.status = fixed_->first;
    res.set_content(fixed_->second, "application/json");
    return;
  }
  if (req.get_param_value("grant_type") != "refresh_token" ||
      req.get_param_value("refresh_token") != accepted_) {
    res.status = 400;
    res.set_content(R"({"error":"invalid_grant"})", "application/json");
    return;
  }
  ++issued_;
  std::string n = std::to_string(issued_);
  accepted_ = "rt-" + n;
  res.set_content(R"({"access_token":"at-)" + n + R"(","refresh_token":"rt-)" + n +
                      R"(","token_type":"Bearer","expires_in":)" + std::to_string(lifetime_) + "}",
                  "application/json");
}

}  // namespace testsupport
