// Measures the token source: the answer from memory, and one refresh under the lock against the demo endpoint.
#include "bench/token_bench.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "base/instant.h"
#include "cli/credentials.h"
#include "demo/endpoint.h"
#include "mcpclient/files.h"
#include "mcpclient/token_source.h"
#include "tests/support/temp_dir.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Times a token source in two phases against a demo endpoint run in this process.
// MeasureTokenSource signs in with tokens issued directly, saves them as a credentials file, and
// first lets measureFresh time calls answered from memory. It then backdates the expiry in the
// file and in a new source, so that each later call must refresh, and times those one by one.
// ReportTokenSource prints the collected figures. The phases must run in this order, as the first
// relies on an expiry still ahead.
constexpr long kBlock = 100000;

// Takes a copy because nth_element reorders it. For an even count it gives the upper of the two
// middle values: of 1, 2, 3, 4 it returns 3.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  // The rank is cut down to an index and held inside the range: 20 values at p = 0.9 give index
  // 18, the 19th smallest, and p = 1 gives the last.
  size_t at = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<long>(at), v.end());
  return v[at];
}

// The fresh path: no lock, file or network; only the clock is read.
base::Result<void> measureFresh(const std::shared_ptr<mcpclient::TokenSource>& source, const std::string& url,
                                long calls, TokenFigures& f) {
  base::Context::Ptr ctx = base::Context::Background();
  // Untimed calls first, so one-time costs and cold caches stay out of the figures.
  for (int i = 0; i < 1000; ++i) {
    if (auto t = source->Token(ctx, url); !t.has_value()) return t.error();
  }
  std::size_t sink = 0;
  Clock::time_point start = Clock::now(), blockStart = start;
  for (long i = 1; i <= calls; ++i) {
    base::Result<std::string> t = source->Token(ctx, url);
    if (!t.has_value()) return t.error();
    // Using each token's size keeps the calls' results in use, and a sum still at 0 after the loop
    // exposes empty tokens.
    sink += t->size();
    // Calls after the last full block count only in the overall figure: 250000 calls give two
    // blocks, and fewer than 100000 give none.
    if (i % kBlock == 0) {
      Clock::time_point now = Clock::now();
      f.freshBlockNs.push_back(std::chrono::duration<double, std::nano>(now - blockStart).count() / kBlock);
      blockStart = now;
    }
  }
  f.freshCalls = calls;
  f.freshNsPerCall =
      std::chrono::duration<double, std::nano>(Clock::now() - start).count() / static_cast<double>(calls);
  if (sink == 0) return base::NewError("empty tokens");
  return base::Ok();
}

}  // namespace

base::Result<TokenFigures> MeasureTokenSource(long freshCalls, int refreshes) {
  demo::EndpointOptions options;
  // Never fresh: every call refreshes.
  options.tokens.accessTokenLifetime = mcpclient::kFreshnessMargin;
  options.idleTimeout = 1s;
  demo::Endpoint endpoint(options);
  base::Result<int> port = endpoint.Bind(0);
  if (!port.has_value()) return port.error();
  endpoint.Start();

  demo::IssuedTokens issued = endpoint.Authorization().Issue();
  // The expiry is set an hour ahead, whatever lifetime the endpoint gave the token, so the fresh
  // phase finds it fresh.
  mcpclient::OAuthState signIn{endpoint.MCPURL(),  issued.clientID,     endpoint.Origin() + "/token", "",
                               issued.accessToken, issued.refreshToken, base::Instant::Now().Add(1h)};
  testsupport::TempDir dir;
  if (dir.Path().empty()) return base::NewError("make a scratch folder in the temporary folder");
  const std::string credentials = dir.Path() + "/quorvane-mcp/credentials.json";
  if (auto w = mcpclient::WritePrivateJSON(credentials, signIn); !w.has_value()) return w.error();
  auto file = std::make_shared<cli::bridgeCredentialFile>(credentials);
  auto source = mcpclient::NewTokenSource(signIn, file, "quorvane-mcp login");

  TokenFigures f;
  if (auto r = measureFresh(source, endpoint.MCPURL(), freshCalls, f); !r.has_value()) {
    return base::Wrap("fresh token", r.error());
  }
  // From now on the saved expiry lies in the past, and each new token lives just the margin.
  signIn.ExpiresAt = base::Instant::Now().Add(-1h);
  // The file has to change too: a refresh reloads it under the lock, and would find the hour-ahead
  // expiry there.
  if (auto w = mcpclient::WritePrivateJSON(credentials, signIn); !w.has_value()) return w.error();
  // A new source, since the first was built from the state with the later expiry.
  source = mcpclient::NewTokenSource(signIn, file, "quorvane-mcp login");
  base::Context::Ptr ctx = base::Context::Background();
  for (int i = 0; i < refreshes; ++i) {
    Clock::time_point t0 = Clock::now();
    // The endpoint spends a refresh token on use, so each round depends on the one the round
    // before received.
    base::Result<std::string> t = source->Token(ctx, endpoint.MCPURL());
    Clock::time_point t1 = Clock::now();
    if (!t.has_value()) return base::Wrap("refresh " + std::to_string(i + 1), t.error());
    f.refreshMs.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  // Counted by the endpoint as requests arrive; the report prints it beside the number of timed
  // calls so that extra or missing requests show.
  f.tokenRequests = endpoint.Authorization().Counts().refreshes;
  endpoint.Stop();
  return f;
}

void ReportTokenSource(const TokenFigures& f) {
  std::vector<double> blocks = f.freshBlockNs;
  // Sorted so that front and back are the lowest and highest block.
  std::sort(blocks.begin(), blocks.end());
  std::printf("Token source, fresh token (in memory: no lock, file or network), %ld calls:\n", f.freshCalls);
  if (!blocks.empty()) {
    std::printf("  per call: %.1f ns overall; blocks of %ld: lowest %.1f ns, median %.1f ns, highest %.1f ns\n",
                f.freshNsPerCall, kBlock, blocks.front(), median(blocks), blocks.back());
  }
  std::printf("  per call: %.3f us   (target < 1 us: %s)\n", f.freshNsPerCall / 1000,
              f.freshNsPerCall < 1000 ? "met" : "NOT MET");
  std::printf(
      "Token source, one refresh under the lock file (lock, reload, token request to the demo\n"
      "endpoint, private save with flush to disk, release), %zu refreshes, %d token requests:\n",
      f.refreshMs.size(), f.tokenRequests);
  std::printf("  wall time: median %.2f ms, p90 %.2f ms, highest %.2f ms\n", median(f.refreshMs),
              percentile(f.refreshMs, 0.9),
              f.refreshMs.empty() ? 0.0 : *std::max_element(f.refreshMs.begin(), f.refreshMs.end()));
}

}  // namespace bench
