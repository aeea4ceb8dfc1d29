// The interactive sign-in: authorization code with PKCE, loopback callback, code exchange.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/io.h"
#include "base/result.h"
#include "mcpclient/oauth_state.h"
#include "platform/http_client.h"

namespace mcpclient {

// The parameters of one sign-in. Empty, zero or absent fields take the
// defaults that loginDefaults names.
struct LoginConfig {
  // The MCP endpoint URL as the user gave it.
  std::string MCPURL{};
  // Sent in the client registration; "Quorvane MCP client" by default.
  std::string ClientName{};
  // Carries discovery, registration and the code exchange; by default a new
  // client with a 20-second limit per request.
  std::shared_ptr<platform::HttpClient> HTTPClient{};
  // host:port of the callback listener; "127.0.0.1:0" by default.
  std::string ListenAddr{};
  // How long the callback server may spend writing one answer before it
  // closes that connection, so that a local client that never reads its
  // answers cannot hold the sign-in open; 10 seconds when zero or negative.
  base::Duration CallbackWriteTimeout{0};
  // How long to wait for the callback once Present has returned; 5 minutes
  // when zero or negative.
  base::Duration Timeout{0};
  // The command the user should run again, named in the time-out message;
  // "login" by default.
  std::string LoginCommand{};
  // Shows the authorization URL to the user. Called at most once, on the
  // caller's thread, once the callback server serves; it must return
  // promptly, and may abort the sign-in by cancelling the context given to
  // Login. Not called when absent.
  std::function<void(const std::string& authorizationURL, const std::string& redirectURI)>
      Present{};
  // A stream of pasted callback URLs, read in a task of its own that keeps
  // its share of the stream until the stream ends or yields a matching line,
  // even after Login has returned. No reader when absent.
  std::shared_ptr<base::Reader> ManualInput{};
};

// Runs one complete sign-in for the MCP endpoint: canonicalises the URL,
// opens the callback listener, discovers the authorization server,
// registers a new client whose one redirect URI is
// "http://<bound address>/callback", builds the authorization URL, serves
// the callback, calls Present, waits for the first matching callback (from
// the browser or pasted), and exchanges its code. The result is the new
// sign-in, its expiry the current UTC time plus the token lifetime.
//
// Errors; on every one the listener, server and time limit are released:
// - CanonicalMCPURL's error, unchanged;
// - "start local OAuth callback listener: <cause>" when the listen address
//   cannot be bound;
// - the errors of Discover and RegisterClient, unchanged;
// - the random source's error, unchanged;
// - "invalid authorization endpoint" when that endpoint does not parse;
// - the context's own error when it is cancelled or its deadline passes
//   during the wait;
// - "sign-in timed out; run <LoginCommand> again" when the time limit passes;
// - "sign-in failed: <error text>" for a callback with an error, and
//   "sign-in failed: no authorization code returned" for one whose code is
//   blank;
// - ExchangeCode's error, unchanged.
base::Result<OAuthState> Login(const base::Context::Ptr& ctx, LoginConfig config);

// `config` with every empty, zero or absent field set to its default.
LoginConfig loginDefaults(LoginConfig config);

// The parameters of an authorization request.
struct AuthorizationRequest {
  std::string clientID;
  std::string redirectURI;
  std::string resource;  // the canonical MCP URL
  std::string state;
  std::string codeChallenge;
};

// `endpoint` with its query replaced: its own parameters kept, except that
// response_type=code, client_id, redirect_uri, scope=mcp, resource, state,
// code_challenge_method=S256 and code_challenge each replace whatever the
// endpoint carried under that key; form-encoded in ascending key order.
// Undecodable pairs of the endpoint's query are dropped. Scheme, host, path
// and fragment stay as they were. Fails with "invalid authorization
// endpoint" when `endpoint` does not parse as a URL.
base::Result<std::string> authorizationURL(std::string_view endpoint,
                                           const AuthorizationRequest& req);

}  // namespace mcpclient
