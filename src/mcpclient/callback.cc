// The loopback callback of a sign-in.
#include "mcpclient/callback.h"

#include <system_error>
#include <thread>

#include <boost/url/parse.hpp>

#include "base/line_reader.h"
#include "base/strings.h"

namespace mcpclient {

CallbackMatch matchCallback(std::string_view state, const platform::URLValues& query) {
  if (platform::FirstValue(query, "state") != state) return {};
  CallbackMatch m;
  m.matched = true;
  m.code = platform::FirstValue(query, "code");
  std::string error = platform::FirstValue(query, "error");
  std::string description = platform::FirstValue(query, "error_description");
  m.err = !error.empty() && !description.empty() ? error + ": " + description : error;
  return m;
}

void CallbackInbox::deliverResult(std::string code, std::string err) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (delivered_) return;
    delivered_ = true;
    slot_ = callbackResult{std::move(code), std::move(err)};
  }
  cv_.notify_all();
}

std::optional<callbackResult> CallbackInbox::WaitUntil(base::Clock::time_point until) {
  std::unique_lock<std::mutex> lock(mu_);
  ++waiters_;
  cv_.wait_until(lock, until, [&] { return slot_.has_value() || interrupted_; });
  --waiters_;
  return std::exchange(slot_, std::nullopt);
}

int CallbackInbox::WaitersForTesting() const {
  std::lock_guard<std::mutex> lock(mu_);
  return waiters_;
}

void CallbackInbox::Interrupt() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    interrupted_ = true;
  }
  cv_.notify_all();
}

namespace {

platform::ServerResponse notFound() {
  platform::ServerResponse res;
  res.status = 404;
  res.SetHeader("Content-Type", "text/plain; charset=utf-8");
  res.SetHeader("X-Content-Type-Options", "nosniff");
  res.body = "404 page not found\n";
  return res;
}

}  // namespace

platform::ServerResponse callbackHandler(CallbackInbox& inbox, const platform::ServerRequest& req) {
  std::string_view target = req.target;
  std::size_t question = target.find('?');
  std::optional<std::string> path = platform::PercentDecode(target.substr(0, question), false);
  if (req.method != "GET" || path != "/callback") return notFound();
  std::string_view rawQuery =
      question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
  CallbackMatch m = matchCallback(inbox.State(), platform::ParseQuery(rawQuery));

  platform::ServerResponse res;
  res.SetHeader("Content-Type", "text/html; charset=utf-8");
  res.SetHeader("Cache-Control", "no-store");
  // A code of white space alone is no code: the sign-in fails on it, so the
  // page must not report success.
  bool success = m.matched && m.err.empty() && !base::IsBlank(m.code);
  res.body = success ? kSuccessPage : kFailurePage;
  if (m.matched) inbox.deliverResult(std::move(m.code), std::move(m.err));
  return res;
}

namespace {

// The escaped query of a pasted line, when the line is a URL reference that
// has one. The query itself is decoded leniently later, pair by pair, the
// way a callback's query is; the rest must parse.
std::optional<std::string_view> pastedQuery(std::string_view line) {
  line = base::TrimSpace(line);
  for (char c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
  }
  line = line.substr(0, line.find('#'));
  std::size_t question = line.find('?');
  if (question == std::string_view::npos || question + 1 == line.size()) return std::nullopt;
  if (!boost::urls::parse_uri_reference(line.substr(0, question)).has_value()) return std::nullopt;
  return line.substr(question + 1);
}

}  // namespace

void readManualInput(CallbackInbox& inbox, base::Reader& in) {
  base::LineReader lines(in, 4096, 65536);
  for (;;) {
    base::Result<std::optional<std::string_view>> line = lines.Next();
    if (!line.has_value() || !line->has_value()) return;
    std::optional<std::string_view> query = pastedQuery(**line);
    if (!query) continue;
    CallbackMatch m = matchCallback(inbox.State(), platform::ParseQuery(*query));
    if (!m.matched) continue;
    inbox.deliverResult(std::move(m.code), std::move(m.err));
    return;
  }
}

base::Result<void> startManualInput(std::shared_ptr<CallbackInbox> inbox,
                                    std::shared_ptr<base::Reader> in) {
  try {
    // Detached on purpose: the reader may stay blocked on its stream after
    // the sign-in is over, and it owns everything it touches.
    std::thread([inbox = std::move(inbox), in = std::move(in)] {
      readManualInput(*inbox, *in);
    }).detach();
  } catch (const std::system_error& e) {
    return base::NewError(std::string("start manual input reader: ") + e.what());
  }
  return base::Ok();
}

}  // namespace mcpclient
