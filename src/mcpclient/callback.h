// The sign-in callback: matching, the one delivery, the page handler and pasted input.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/io.h"
#include "base/result.h"
#include "platform/http_server.h"
#include "platform/url_values.h"

namespace mcpclient {

// What one callback delivers.
struct callbackResult {
  std::string code;  // the authorization code exactly as decoded; may be empty
  std::string err;   // "error" or "error: description"; empty without an error
};

// The outcome of matching one callback's query against the sign-in's state.
struct CallbackMatch {
  bool matched = false;
  std::string code;
  std::string err;
};

// Matches when the first `state` value equals `state` byte for byte; then
// takes the first `code`, and the error text: the first `error`, followed
// by ": " and the first `error_description` when both are non-empty (a
// description without an error is ignored).
CallbackMatch matchCallback(std::string_view state, const platform::URLValues& query);

// What every task of one sign-in shares: the sign-in's state, which never
// changes, and the one-slot result queue with its once-guard. The callback
// handlers, the manual-input reader and Login hold it jointly, since the
// reader may outlive Login.
class CallbackInbox {
 public:
  explicit CallbackInbox(std::string state) : state_(std::move(state)) {}

  const std::string& State() const { return state_; }

  // The first call, from any task, puts one result into the slot; every
  // later call does nothing. Never blocks on a reader.
  void deliverResult(std::string code, std::string err);

  // Blocks until the result is there, Interrupt has been called, or `until`
  // passes; then takes the result out of the slot if it is there.
  std::optional<callbackResult> WaitUntil(base::Clock::time_point until);

  // Ends the present wait and every later one at once.
  void Interrupt();

  // How many threads are blocked in WaitUntil now. Only for tests, which
  // must act on a waiter once it is blocked; the program never reads it.
  int WaitersForTesting() const;

 private:
  const std::string state_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  int waiters_ = 0;         // threads in WaitUntil
  bool delivered_ = false;  // the once-guard
  std::optional<callbackResult> slot_;
  bool interrupted_ = false;
};

// Success and failure pages of the callback.
inline constexpr std::string_view kSuccessPage =
    "<!doctype html><title>Quorvane connected</title>"
    "<p>Quorvane is connected. You can close this tab.</p>";
inline constexpr std::string_view kFailurePage =
    "<!doctype html><title>Quorvane sign-in failed</title>"
    "<p>Sign-in was not completed. You can close this tab.</p>";

// Serves one request of the callback server. Anything but GET of the
// decoded path "/callback" gets the standard 404 reply. A callback whose
// state does not match gets the failure page and delivers nothing; a
// matching one delivers its code and error text, and gets the success page
// when it carries no error and a code that is not blank, else the failure
// page.
platform::ServerResponse callbackHandler(CallbackInbox& inbox, const platform::ServerRequest& req);

// Reads pasted callback URLs, one per line (lines of up to 65535 bytes;
// a longer one ends the reader): each line is trimmed, and skipped unless
// it is a URL reference with a query that matches; the first matching line
// is delivered and ends the reader. The end of the stream or a read error
// ends it without a delivery.
void readManualInput(CallbackInbox& inbox, base::Reader& in);

// Runs readManualInput in a task of its own, which owns its share of
// `inbox` and `in` and ends only when the reader does, whatever happens to
// the caller. Fails only when no task can be started.
base::Result<void> startManualInput(std::shared_ptr<CallbackInbox> inbox,
                                    std::shared_ptr<base::Reader> in);

}  // namespace mcpclient
