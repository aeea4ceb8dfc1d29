// The interactive sign-in.
#include "mcpclient/login.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>

#include <boost/url/parse.hpp>

#include "base/strings.h"
#include "mcpclient/callback.h"
#include "mcpclient/discovery.h"
#include "mcpclient/form.h"
#include "mcpclient/mcp_url.h"
#include "mcpclient/pkce.h"
#include "mcpclient/registration.h"
#include "mcpclient/tokens.h"
#include "platform/http_server.h"
#include "platform/url_values.h"

namespace mcpclient {

using namespace std::chrono_literals;

namespace {

constexpr base::Duration kDefaultTimeout = 5min;
// Applies to the client that loginDefaults creates; a client passed in the configuration is used
// as it is.
constexpr base::Duration kRequestTimeLimit = 20s;
constexpr base::Duration kReadHeaderTimeout = 10s;
constexpr base::Duration kCallbackWriteTimeout = 10s;

// Everything a sign-in settles before it serves the callback.
struct SignIn {
  ServerMetadata metadata;
  std::string clientID;
  // Stays in this process until the code exchange; the authorization URL carries just the
  // challenge derived from it.
  std::string verifier;
  // The same value goes into the authorization URL and the callback inbox, which ties a callback
  // to this sign-in.
  std::string state;
  std::string authorizationURL;
};

// The moment `d` from now; a duration too long for the clock means never.
base::Clock::time_point deadlineAfter(base::Duration d) {
  base::Clock::time_point now = base::Clock::now();
  // Compares against the room left before the clock's maximum, because adding first could
  // overflow.
  if (d > base::Clock::time_point::max() - now) return base::Clock::time_point::max();
  return now + d;
}

// A lifetime in whole seconds; lifetimes beyond what 64 bits of
// nanoseconds hold (about 292 years) are cut to that.
base::Duration lifetime(std::int64_t seconds) {
  constexpr std::int64_t kMaxSeconds = std::numeric_limits<std::int64_t>::max() / 1'000'000'000;
  // The cap keeps the conversion to nanoseconds from overflowing: 10,000,000,000 seconds become
  // 9,223,372,036. Negative values pass through unchanged.
  return std::chrono::seconds(std::min(seconds, kMaxSeconds));
}

// Discovery, registration, the PKCE verifier, the state and the
// authorization URL.
base::Result<SignIn> prepare(const base::Context::Ptr& ctx, const LoginConfig& config,
                             const std::string& mcpURL, const std::string& redirectURI) {
  SignIn s;
  // Each step feeds the next: discovery yields the registration endpoint, registration yields the
  // client ID, and the authorization URL needs both results. The first failure ends the chain with
  // that step's error.
  base::Result<ServerMetadata> metadata = Discover(ctx, *config.HTTPClient, mcpURL);
  if (!metadata.has_value()) return metadata.error();
  s.metadata = std::move(metadata).value();
  base::Result<std::string> clientID = RegisterClient(
      ctx, *config.HTTPClient, s.metadata.RegistrationEndpoint, config.ClientName, redirectURI);
  if (!clientID.has_value()) return clientID.error();
  s.clientID = std::move(clientID).value();
  base::Result<std::string> verifier = RandomValue();
  if (!verifier.has_value()) return verifier.error();
  s.verifier = std::move(verifier).value();
  // Drawn separately from the verifier: the state is visible in the authorization URL, so sharing
  // one value would disclose the verifier.
  base::Result<std::string> state = RandomValue();
  if (!state.has_value()) return state.error();
  s.state = std::move(state).value();
  base::Result<std::string> url =
      authorizationURL(s.metadata.AuthorizationEndpoint,
                       {s.clientID, redirectURI, mcpURL, s.state, PKCEChallenge(s.verifier)});
  if (!url.has_value()) return url.error();
  s.authorizationURL = std::move(url).value();
  return s;
}

// Waits for the first of: the context ends, the time limit passes, a
// callback result arrives.
base::Result<callbackResult> awaitCallback(const base::Context::Ptr& ctx,
                                           const std::shared_ptr<CallbackInbox>& inbox,
                                           base::Clock::time_point limit,
                                           const std::string& loginCommand) {
  // Cancelling the context does not by itself wake a thread blocked on the inbox, so the hook
  // interrupts it. The hook captures its own reference to the inbox.
  base::CancelHook hook = ctx->AddCancelHook([inbox] { inbox->Interrupt(); });
  for (;;) {
    // Checked before each wait, so a cancel made inside Present ends the sign-in here, even if a
    // callback result is already in the inbox.
    if (std::optional<base::Error> err = ctx->Err()) return *err;
    base::Clock::time_point until = limit;
    // With a 5-minute limit and a context deadline 500 ms away, the wait wakes after 500 ms and
    // the next pass returns the context's error.
    if (std::optional<base::Clock::time_point> deadline = ctx->Deadline()) {
      until = std::min(until, *deadline);
    }
    if (std::optional<callbackResult> result = inbox->WaitUntil(until)) return *result;
    // The result is looked at first, so a callback that arrives right at the limit still counts.
    // If the context has ended as well, the loop goes round and reports its error instead of the
    // time-out; a wake-up with neither cause waits again.
    if (!ctx->Err() && base::Clock::now() >= limit) {
      return base::NewError("sign-in timed out; run " + loginCommand + " again");
    }
  }
}

OAuthState signedIn(const std::string& mcpURL, const SignIn& s, TokenResponse tokens) {
  OAuthState state;
  state.MCPURL = mcpURL;
  state.ClientID = s.clientID;
  state.TokenEndpoint = s.metadata.TokenEndpoint;
  state.RevocationEndpoint = s.metadata.RevocationEndpoint;
  state.AccessToken = std::move(tokens.AccessToken);
  state.RefreshToken = std::move(tokens.RefreshToken);
  // Counted from the moment the token response has been handled, not from when the server issued
  // the tokens.
  state.ExpiresAt = base::Instant::Now().Add(lifetime(tokens.ExpiresIn));
  return state;
}

}  // namespace

LoginConfig loginDefaults(LoginConfig config) {
  if (!config.HTTPClient) {
    config.HTTPClient = std::make_shared<platform::HttpClient>(kRequestTimeLimit);
  }
  // Port 0 lets the system pick a free port; Login reads the bound address back for the redirect
  // URI.
  if (config.ListenAddr.empty()) config.ListenAddr = "127.0.0.1:0";
  if (config.Timeout <= base::Duration::zero()) config.Timeout = kDefaultTimeout;
  if (config.CallbackWriteTimeout <= base::Duration::zero()) {
    config.CallbackWriteTimeout = kCallbackWriteTimeout;
  }
  if (config.LoginCommand.empty()) config.LoginCommand = "login";
  if (config.ClientName.empty()) config.ClientName = "Quorvane MCP client";
  return config;
}

base::Result<std::string> authorizationURL(std::string_view endpoint,
                                           const AuthorizationRequest& req) {
  // The query is taken apart leniently, pair by pair, so that one bad pair
  // of the endpoint's own costs that pair alone; the rest must parse.
  bool control = std::any_of(endpoint.begin(), endpoint.end(), [](char c) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would count
    // as controls.
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  });
  std::size_t hash = endpoint.find('#');
  std::string_view fragment = hash == std::string_view::npos ? "" : endpoint.substr(hash);
  std::string_view beforeFragment = endpoint.substr(0, hash);
  std::size_t question = beforeFragment.find('?');
  std::string_view head = beforeFragment.substr(0, question);
  std::string_view rawQuery =
      question == std::string_view::npos ? "" : beforeFragment.substr(question + 1);
  // The query is left out of this parse, so the control-character test above is the check that
  // covers it.
  if (control || !boost::urls::parse_uri_reference(std::string(head) + std::string(fragment))) {
    return base::NewError("invalid authorization endpoint");
  }
  Form form = platform::ParseQuery(rawQuery);
  // Assignment replaces the whole list of values under a key. An endpoint query
  // "scope=x&scope=y&p=1" ends up with one scope, "mcp", and keeps p=1.
  form["response_type"] = {"code"};
  form["client_id"] = {req.clientID};
  form["redirect_uri"] = {req.redirectURI};
  form["scope"] = {"mcp"};
  form["resource"] = {req.resource};
  form["state"] = {req.state};
  form["code_challenge_method"] = {"S256"};
  form["code_challenge"] = {req.codeChallenge};
  return std::string(head) + "?" + EncodeForm(form) + std::string(fragment);
}

base::Result<OAuthState> Login(const base::Context::Ptr& ctx, LoginConfig config) {
  base::Result<std::string> mcpURL = CanonicalMCPURL(config.MCPURL);
  if (!mcpURL.has_value()) return mcpURL.error();
  config = loginDefaults(std::move(config));

  // Bound before registration because the redirect URI must carry the real port, and that URI goes
  // into the registration, the authorization URL and the exchange.
  base::Result<std::unique_ptr<platform::TcpListener>> listener =
      platform::TcpListener::Listen(config.ListenAddr);
  if (!listener.has_value()) {
    return base::Wrap("start local OAuth callback listener", listener.error());
  }
  std::string redirectURI = "http://" + (*listener)->Address() + "/callback";

  base::Result<SignIn> signIn = prepare(ctx, config, *mcpURL, redirectURI);
  if (!signIn.has_value()) return signIn.error();

  // Shared ownership, because the manual-input reader can still hold the inbox after Login has
  // returned.
  auto inbox = std::make_shared<CallbackInbox>(signIn->state);
  // The server takes over the listener, so the redirect URI had to be built from its address
  // beforehand.
  base::Result<std::unique_ptr<platform::HttpServer>> server = platform::HttpServer::Serve(
      std::move(listener).value(),
      [inbox](const platform::ServerRequest& req) { return callbackHandler(*inbox, req); },
      {.readHeaderTimeout = kReadHeaderTimeout, .writeTimeout = config.CallbackWriteTimeout});
  if (!server.has_value()) return server.error();
  if (config.ManualInput) {
    base::Result<void> started = startManualInput(inbox, config.ManualInput);
    if (!started.has_value()) return started.error();
  }
  // The server is already running here, so a callback that arrives while Present runs is kept in
  // the inbox for the wait below.
  if (config.Present) config.Present(signIn->authorizationURL, redirectURI);

  base::Result<callbackResult> result =
      awaitCallback(ctx, inbox, deadlineAfter(config.Timeout), config.LoginCommand);
  if (!result.has_value()) return result.error();
  // An error wins over a code in the same callback: "code=abc&error=server_error" fails with
  // "server_error". The blank test also rejects a code made up of whitespace, such as "+%20%09"
  // once decoded.
  if (!result->err.empty() || base::IsBlank(result->code)) {
    return base::NewError("sign-in failed: " +
                          (result->err.empty() ? "no authorization code returned" : result->err));
  }
  // Client ID, redirect URI and resource repeat the values of the authorization request; the
  // verifier goes out here for the first time, to be matched against the challenge sent earlier.
  base::Result<TokenResponse> tokens =
      ExchangeCode(ctx, *config.HTTPClient, signIn->metadata.TokenEndpoint,
                   {.Code = result->code,
                    .ClientID = signIn->clientID,
                    .RedirectURI = redirectURI,
                    .CodeVerifier = signIn->verifier,
                    .Resource = *mcpURL});
  if (!tokens.has_value()) return tokens.error();
  return signedIn(*mcpURL, *signIn, std::move(tokens).value());
}

}  // namespace mcpclient
