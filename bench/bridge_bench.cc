// Measures quorvane-mcp against the demo MCP endpoint on 127.0.0.1 and prints each figure beside its goal.
// Run: bash bench/run.sh   (or: build/bench/quorvane-bench -bridge build/quorvane-mcp
//        -relay build/bench/quorvane-minimal-relay [-messages 10000] [-spread] [-system-trust DIR])
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "bench/direct_driver.h"
#include "bench/https_endpoint.h"
#include "bench/process_stats.h"
#include "bench/token_bench.h"
#include "demo/endpoint.h"
#include "mcpprotocol/protocol_version.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;
using testsupport::ChildProcess;
using testsupport::ExitUsage;
using namespace std::chrono_literals;

constexpr auto kReplyWait = 30s;
constexpr auto kExitWait = 10s;
// The whole run stops measuring after this, whatever the counts ask for.
constexpr auto kBudget = 60s;
// The longest input line the bridge accepts.
constexpr size_t kMaxLine = 8388607;
constexpr int kWarmUp = 100;

// The goals the figures are judged by, all in this one place.
struct Goals {
  // Median round trip of a small message through the bridge over that of a
  // direct kept-alive libcurl loop. The minimal relay (read a line, perform,
  // write) is the floor, at about 1.17x.
  double roundTripRatio = 1.25;
  // Median time from spawning to the first reply over https, the bridge's
  // over the minimal relay's, both trusting the same authority.
  double firstHttpsReplyRatio = 1.5;
  // The bridge's CPU time (user and system) per 8 MiB message.
  double bigMessageCpuMs = 10;
  // The bridge's private memory (RssAnon: anonymous resident pages) at any
  // point of a session of small messages. VmHWM would count the mapped
  // shared libraries, libcurl's alone nearly 10 MiB.
  double privateMemoryMiB = 2;
};
constexpr Goals kGoals;

struct Settings {
  std::string bridge = "build/quorvane-mcp";
  std::string relay = "build/bench/quorvane-minimal-relay";
  // A folder holding server.pem and server.key, issued by an authority the
  // system's own store has been made to trust: the https figures then use
  // the system's store instead of SSL_CERT_DIR (see bench/system_trust.sh).
  std::string systemTrust;
  int messages = 10000;
  int bigMessages = 20;
  int startups = 20;
  long freshTokenCalls = 2000000;
  int refreshes = 50;
  // Every process of the run on one CPU. On a virtual machine each wake-up of
  // an idle CPU costs tens of microseconds, and the bridge's round trip has
  // twice the wake-ups of the direct one; on one CPU the figures show what
  // the programs themselves cost and vary far less between runs.
  bool oneCPU = true;
};

// The endpoint and bridge under measurement, and the relay that is their floor.
struct Target {
  std::string bridge;
  std::string relay;
  std::string url;
  std::string httpsURL;
  std::string key;
  int port = 0;
  Clock::time_point deadline;
  // The bridge's whole environment: a home and search path of the run's own, so that nothing
  // set on the machine (a proxy, a key, a configuration folder) reaches it.
  std::vector<std::string> env;
  // The same, with SSL_CERT_DIR naming the https endpoint's authority when it has one.
  std::vector<std::string> httpsEnv;

  bool OutOfTime() const { return Clock::now() > deadline; }
};

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  size_t at = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<long>(at), v.end());
  return v[at];
}

const char* verdict(bool met) { return met ? "met" : "NOT MET"; }

std::string echoCall(long id, std::string_view text) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":"echo","arguments":{"text":")" + std::string(text) + R"("}}})";
}

// A tools/call of exactly the longest accepted line, its text plain words.
std::string bigEchoCall() {
  std::string line = echoCall(1, "");
  size_t fill = kMaxLine - line.size();
  std::string text;
  text.reserve(fill);
  constexpr std::string_view words = "lorem ipsum dolor sit amet, consectetur adipiscing elit ";
  while (text.size() < fill) text.append(words.substr(0, std::min(words.size(), fill - text.size())));
  return echoCall(1, text);
}

const std::string kInitialize = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":")" +
                                std::string(mcpprotocol::kProtocolVersion) +
                                R"(","capabilities":{},"clientInfo":{"name":"quorvane-bench","version":"1.0.0"}}})";

base::Result<std::unique_ptr<ChildProcess>> startBridge(const Target& t) {
  return ChildProcess::Start({t.bridge, "-url", t.url, "-api-key", t.key}, t.env);
}

base::Result<std::unique_ptr<ChildProcess>> startRelay(const Target& t) {
  return ChildProcess::Start({t.relay, "-url", t.url, "-api-key", t.key}, t.env);
}

// Sends one line, ending in its line feed, to the bridge and returns its reply
// line. The line goes in one write, as an MCP client sends it: in pieces it
// would cost the bridge extra wake-ups that are not its own doing.
base::Result<std::string> roundTrip(ChildProcess& bridge, std::string_view framedLine) {
  if (auto w = bridge.Write(framedLine, kReplyWait); !w.has_value()) return w.error();
  return bridge.ReadLine(kReplyWait);
}

// Ends the bridge's input and collects its exit; a status other than 0 is an error.
base::Result<ExitUsage> finish(ChildProcess& bridge) {
  bridge.CloseInput();
  base::Result<ExitUsage> usage = bridge.Wait(kExitWait);
  if (usage.has_value() && usage->status != 0) {
    return base::NewError("bridge exited with status " + std::to_string(usage->status));
  }
  return usage;
}

bool repliesTo(std::string_view reply, long id) {
  return reply.starts_with(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + ",");
}

// Sequential small tools/call round trips, direct, relay and bridge in turn,
// with the bridge's memory sampled along the way.
struct RoundTrips {
  std::vector<double> bridgeMs, relayMs, directMs;
  std::vector<std::pair<int, MemoryUsage>> memory;  // after so many messages
  int sent = 0;
  double bridgeCPUms = 0;  // user+sys of the bridge over the whole session
  double relayCPUms = 0;   // the same of the minimal relay
};

// One line through a child, checked to answer `id`.
base::Result<double> timedRoundTrip(ChildProcess& child, const std::string& framed, long id, std::string_view who) {
  Clock::time_point t0 = Clock::now();
  base::Result<std::string> reply = roundTrip(child, framed);
  double ms = millis(Clock::now() - t0);
  std::string what = std::string(who) + " message " + std::to_string(id);
  if (!reply.has_value()) return base::Wrap(what, reply.error());
  if (!repliesTo(*reply, id)) return base::NewError(what + ": " + reply->substr(0, 200));
  return ms;
}

base::Result<void> roundTripStep(ChildProcess& bridge, ChildProcess& relay, DirectDriver& direct, RoundTrips& r) {
  long id = r.sent + 1;
  std::string line = echoCall(id, "hello from the benchmark");
  Clock::time_point t0 = Clock::now();
  base::Result<std::string> direct_reply = direct.Send(line);
  double directMs = millis(Clock::now() - t0);
  if (!direct_reply.has_value()) return direct_reply.error();
  base::Result<double> relayMs = timedRoundTrip(relay, line + "\n", id, "relay");
  if (!relayMs.has_value()) return relayMs.error();
  base::Result<double> bridgeMs = timedRoundTrip(bridge, line + "\n", id, "bridge");
  if (!bridgeMs.has_value()) return bridgeMs.error();
  if (++r.sent > kWarmUp) {
    r.directMs.push_back(directMs);
    r.relayMs.push_back(*relayMs);
    r.bridgeMs.push_back(*bridgeMs);
  }
  return base::Ok();
}

base::Result<RoundTrips> measureRoundTrips(const Target& t, int messages) {
  base::Result<std::unique_ptr<ChildProcess>> bridge = startBridge(t);
  if (!bridge.has_value()) return bridge.error();
  base::Result<std::unique_ptr<ChildProcess>> relay = startRelay(t);
  if (!relay.has_value()) return base::Wrap("start the minimal relay", relay.error());
  DirectDriver direct(t.url, t.key);
  RoundTrips r;
  const std::vector<int> samples = {10, 1000, 2500, 5000, 7500, 10000, messages};
  while (r.sent < messages && !t.OutOfTime()) {
    if (auto step = roundTripStep(**bridge, **relay, direct, r); !step.has_value()) {
      return step.error();
    }
    if (std::find(samples.begin(), samples.end(), r.sent) != samples.end() &&
        (r.memory.empty() || r.memory.back().first != r.sent)) {
      base::Result<MemoryUsage> m = ProcessMemory((*bridge)->Pid());
      if (!m.has_value()) return m.error();
      r.memory.emplace_back(r.sent, *m);
    }
  }
  base::Result<ExitUsage> usage = finish(**bridge);
  if (!usage.has_value()) return usage.error();
  r.bridgeCPUms = millis(usage->userTime + usage->systemTime);
  usage = finish(**relay);
  if (!usage.has_value()) return base::Wrap("minimal relay", usage.error());
  r.relayCPUms = millis(usage->userTime + usage->systemTime);
  return r;
}

// What one bridge session cost.
struct Session {
  double cpuMs = 0;   // user+sys of the whole process, start-up included
  double wallMs = 0;  // from the first line sent to the last reply
  long peakKiB = 0;   // VmHWM after the last reply
};

// One bridge session that sends `line` `count` times; each reply must pass `expected`.
base::Result<Session> runSession(const Target& t, const std::string& line, int count,
                                 const std::function<bool(std::string_view)>& expected) {
  base::Result<std::unique_ptr<ChildProcess>> bridge = startBridge(t);
  if (!bridge.has_value()) return bridge.error();
  Session s;
  const std::string framed = line + "\n";
  Clock::time_point start = Clock::now();
  for (int i = 0; i < count; ++i) {
    base::Result<std::string> reply = roundTrip(**bridge, framed);
    if (!reply.has_value()) return reply.error();
    if (!expected(*reply)) {
      return base::NewError("unexpected reply of " + std::to_string(reply->size()) +
                            " bytes: " + reply->substr(0, 200));
    }
  }
  s.wallMs = millis(Clock::now() - start);
  base::Result<MemoryUsage> memory = ProcessMemory((*bridge)->Pid());
  if (!memory.has_value()) return memory.error();
  s.peakKiB = memory->peakResidentKiB;
  base::Result<ExitUsage> usage = finish(**bridge);
  if (!usage.has_value()) return usage.error();
  s.cpuMs = millis(usage->userTime + usage->systemTime);
  return s;
}

struct BigMessages {
  size_t requestBytes = 0, replyBytes = 0;
  int count = 0;
  Session big, baseline, inputOnly;
  Session firstBig, firstBaseline;  // sessions of one message each
};

// 8 MiB echo calls, a session of as many small calls to subtract, and 8 MiB
// lines the bridge rejects itself (a second JSON value at the end), which cost
// reading and checking the line without forwarding it.
base::Result<BigMessages> measureBigMessages(const Target& t, int count) {
  BigMessages b;
  b.count = count;
  std::string big = bigEchoCall();
  b.requestBytes = big.size();
  base::Result<std::string> reply = DirectDriver(t.url, t.key).Send(big);
  if (!reply.has_value()) return reply.error();
  b.replyBytes = reply->size();
  auto echoed = [&](std::string_view r) { return r.size() == b.replyBytes && repliesTo(r, 1); };
  base::Result<Session> session = runSession(t, big, count, echoed);
  if (!session.has_value()) return base::Wrap("8 MiB session", session.error());
  b.big = *session;
  session = runSession(t, echoCall(1, "small"), count, [](std::string_view r) { return repliesTo(r, 1); });
  if (!session.has_value()) return base::Wrap("baseline session", session.error());
  b.baseline = *session;
  // The first 8 MiB message of a process also pays for its buffers' fresh pages.
  session = runSession(t, big, 1, echoed);
  if (!session.has_value()) return base::Wrap("one 8 MiB message", session.error());
  b.firstBig = *session;
  session = runSession(t, echoCall(1, "small"), 1, [](std::string_view r) { return repliesTo(r, 1); });
  if (!session.has_value()) return base::Wrap("one small message", session.error());
  b.firstBaseline = *session;
  big.replace(big.size() - 2, 2, " 2");
  auto rejected = [](std::string_view r) { return r.find("-32001") != std::string_view::npos; };
  session = runSession(t, big, count, rejected);
  if (!session.has_value()) return base::Wrap("rejected 8 MiB session", session.error());
  b.inputOnly = *session;
  return b;
}

// Spawning the bridge until its first reply: over http against a fresh direct
// connection sending the same request (the endpoint's own time for it), and
// over https against the minimal relay spawned the same way.
struct StartUps {
  std::vector<double> bridgeMs, directMs;
  std::vector<double> httpsBridgeMs, httpsRelayMs;
};

// From starting `program` to its reply to initialize, sent to `url`.
base::Result<double> firstReply(const std::string& program, const std::string& url, const std::string& key,
                                const std::vector<std::string>& env) {
  Clock::time_point t0 = Clock::now();
  base::Result<std::unique_ptr<ChildProcess>> child = ChildProcess::Start({program, "-url", url, "-api-key", key}, env);
  if (!child.has_value()) return child.error();
  base::Result<std::string> reply = roundTrip(**child, kInitialize + "\n");
  Clock::time_point t1 = Clock::now();
  if (!reply.has_value()) return reply.error();
  if (!repliesTo(*reply, 1)) return base::NewError("initialize reply: " + reply->substr(0, 200));
  if (auto done = finish(**child); !done.has_value()) return done.error();
  return millis(t1 - t0);
}

base::Result<void> httpStartUp(const Target& t, StartUps& s) {
  DirectDriver direct(t.url, t.key);
  Clock::time_point t0 = Clock::now();
  base::Result<std::string> reply = direct.Send(kInitialize);
  Clock::time_point t1 = Clock::now();
  if (!reply.has_value()) return reply.error();
  base::Result<double> bridge = firstReply(t.bridge, t.url, t.key, t.env);
  if (!bridge.has_value()) return bridge.error();
  s.directMs.push_back(millis(t1 - t0));
  s.bridgeMs.push_back(*bridge);
  return base::Ok();
}

base::Result<void> httpsStartUp(const Target& t, StartUps& s) {
  base::Result<double> relay = firstReply(t.relay, t.httpsURL, t.key, t.httpsEnv);
  if (!relay.has_value()) return base::Wrap("minimal relay over https", relay.error());
  base::Result<double> bridge = firstReply(t.bridge, t.httpsURL, t.key, t.httpsEnv);
  if (!bridge.has_value()) return base::Wrap("bridge over https", bridge.error());
  s.httpsRelayMs.push_back(*relay);
  s.httpsBridgeMs.push_back(*bridge);
  return base::Ok();
}

base::Result<StartUps> measureStartUps(const Target& t, int count) {
  StartUps s;
  for (int i = 0; i < count && !t.OutOfTime(); ++i) {
    if (base::Result<void> ok = httpStartUp(t, s); !ok.has_value()) return ok.error();
    if (base::Result<void> ok = httpsStartUp(t, s); !ok.has_value()) return ok.error();
  }
  return s;
}

// What the run found of each goal; nothing where the figure could not be had.
struct Findings {
  std::optional<double> roundTripRatio, firstHttpsReplyRatio, bigMessageCpuMs, privateMemoryMiB;
};

// Ratios of the medians within consecutive blocks of `block` round trips: how
// much the machine's other load moved the figure during the run.
std::vector<double> blockRatios(const std::vector<double>& measured, const std::vector<double>& base, size_t block) {
  std::vector<double> ratios;
  for (size_t at = 0; at + block <= measured.size(); at += block) {
    auto slice = [&](const std::vector<double>& v) {
      return std::vector<double>(v.begin() + static_cast<long>(at), v.begin() + static_cast<long>(at + block));
    };
    double median = percentile(slice(base), 0.5);
    if (median > 0) ratios.push_back(percentile(slice(measured), 0.5) / median);
  }
  std::sort(ratios.begin(), ratios.end());
  return ratios;
}

void reportBlocks(const char* what, const std::vector<double>& measured, const std::vector<double>& base) {
  if (std::vector<double> blocks = blockRatios(measured, base, 1000); blocks.size() > 1) {
    std::printf("  %s within blocks of 1000: lowest %.2fx, median %.2fx, highest %.2fx\n", what, blocks.front(),
                blocks[blocks.size() / 2], blocks.back());
  }
}

void reportRoundTrips(const RoundTrips& r, Findings& found) {
  double bridge = percentile(r.bridgeMs, 0.5), relay = percentile(r.relayMs, 0.5);
  double direct = percentile(r.directMs, 0.5);
  std::printf("Round trip, small tools/call, %zu timed after %d warm-up (sequential: direct, relay, bridge):\n",
              r.bridgeMs.size(), kWarmUp);
  std::printf("  through the bridge: median %.1f us, p90 %.1f us\n", bridge * 1e3, percentile(r.bridgeMs, 0.9) * 1e3);
  std::printf("  through the minimal relay (read a line, perform, write): median %.1f us, p90 %.1f us\n", relay * 1e3,
              percentile(r.relayMs, 0.9) * 1e3);
  std::printf("  direct, one kept-alive connection: median %.1f us, p90 %.1f us\n", direct * 1e3,
              percentile(r.directMs, 0.9) * 1e3);
  std::printf("  CPU (user+sys) per message: bridge %.1f us, minimal relay %.1f us\n",
              r.sent ? r.bridgeCPUms * 1e3 / r.sent : 0.0, r.sent ? r.relayCPUms * 1e3 / r.sent : 0.0);
  reportBlocks("bridge/direct", r.bridgeMs, r.directMs);
  reportBlocks("relay/direct", r.relayMs, r.directMs);
  if (direct <= 0 || relay <= 0) return;
  std::printf("  ratios: bridge/direct %.3fx, relay/direct %.3fx (the floor), bridge/relay %.3fx\n", bridge / direct,
              relay / direct, bridge / relay);
  found.roundTripRatio = bridge / direct;
}

void reportMemory(const RoundTrips& r, Findings& found) {
  std::printf("Memory of the bridge over %d small messages (RssAnon: its private pages; VmHWM: peak resident):\n",
              r.sent);
  long highest = 0;
  for (const auto& [after, m] : r.memory) {
    std::printf("  after %5d messages: RssAnon %.2f MiB, RssFile %.2f MiB, VmRSS %.2f MiB, VmHWM %.2f MiB\n", after,
                m.anonymousKiB / 1024.0, m.fileKiB / 1024.0, m.residentKiB / 1024.0, m.peakResidentKiB / 1024.0);
    highest = std::max(highest, m.anonymousKiB);
  }
  long growth = r.memory.size() > 1 ? r.memory.back().second.anonymousKiB - r.memory[1].second.anonymousKiB : 0;
  std::printf("  highest RssAnon %.2f MiB; its growth after the first 1000 messages %ld KiB\n", highest / 1024.0,
              growth);
  if (!r.memory.empty()) found.privateMemoryMiB = highest / 1024.0;
}

void reportBigMessages(const BigMessages& b, Findings& found) {
  double perMessage = (b.big.cpuMs - b.baseline.cpuMs) / b.count;
  double first = b.firstBig.cpuMs - b.firstBaseline.cpuMs;
  double later = b.count > 1
                     ? (b.big.cpuMs - b.firstBig.cpuMs - (b.baseline.cpuMs - b.firstBaseline.cpuMs)) / (b.count - 1)
                     : first;
  double inputOnly = (b.inputOnly.cpuMs - b.baseline.cpuMs) / b.count;
  std::printf("8 MiB message, %d sent in one session (request line %zu bytes, reply %zu bytes):\n", b.count,
              b.requestBytes, b.replyBytes);
  std::printf("  bridge CPU (user+sys) %.1f ms for the session, %.1f ms for a session of %d small messages\n",
              b.big.cpuMs, b.baseline.cpuMs, b.count);
  std::printf("  of which reading and checking the 8 MiB line alone (a line it rejects): %.2f ms per message\n",
              inputOnly);
  std::printf("  bridge peak resident memory in the 8 MiB session: %.2f MiB; wall time %.1f ms per message\n",
              b.big.peakKiB / 1024.0, b.big.wallMs / b.count);
  std::printf("  first 8 MiB message of a process: %.2f ms; each later one: %.2f ms\n", first, later);
  std::printf("  bridge CPU per 8 MiB message: %.2f ms\n", perMessage);
  found.bigMessageCpuMs = perMessage;
}

void reportStartUps(const StartUps& s, const Settings& settings, Findings& found) {
  double bridge = percentile(s.bridgeMs, 0.5), direct = percentile(s.directMs, 0.5);
  std::printf("Start-up to the first reply (initialize), %zu runs of each:\n", s.bridgeMs.size());
  std::printf(
      "  http, spawn to first reply line: bridge median %.2f ms; the endpoint alone on a fresh connection:"
      " median %.2f ms; added by the bridge: %.2f ms\n",
      bridge, direct, bridge - direct);
  double httpsBridge = percentile(s.httpsBridgeMs, 0.5), httpsRelay = percentile(s.httpsRelayMs, 0.5);
  std::printf("  https, trusting %s:\n", settings.systemTrust.empty()
                                             ? "the endpoint's authority through SSL_CERT_DIR"
                                             : "the system's store, which has been made to know the authority");
  std::printf("    bridge: median %.2f ms, p90 %.2f ms; minimal relay: median %.2f ms, p90 %.2f ms\n", httpsBridge,
              percentile(s.httpsBridgeMs, 0.9), httpsRelay, percentile(s.httpsRelayMs, 0.9));
  if (httpsRelay <= 0) return;
  std::printf("    ratio bridge/relay %.3fx; added by the bridge %.2f ms\n", httpsBridge / httpsRelay,
              httpsBridge - httpsRelay);
  found.firstHttpsReplyRatio = httpsBridge / httpsRelay;
}

// Each goal beside what the run found.
void reportGoals(const Findings& found) {
  struct Line {
    const char* what;
    const std::optional<double>& figure;
    double goal;
    const char* unit;
  } lines[] = {
      {"round trip, bridge / direct loop", found.roundTripRatio, kGoals.roundTripRatio, "x"},
      {"first https reply, bridge / minimal relay", found.firstHttpsReplyRatio, kGoals.firstHttpsReplyRatio, "x"},
      {"bridge CPU per 8 MiB message", found.bigMessageCpuMs, kGoals.bigMessageCpuMs, " ms"},
      {"bridge private memory (RssAnon)", found.privateMemoryMiB, kGoals.privateMemoryMiB, " MiB"},
  };
  std::printf("Goals:\n");
  for (const Line& l : lines) {
    if (!l.figure) {
      std::printf("  %-42s   (no figure)    goal <= %.2f%s\n", l.what, l.goal, l.unit);
      continue;
    }
    std::printf("  %-42s %8.2f%-4s goal <= %.2f%-4s %s\n", l.what, *l.figure, l.unit, l.goal, l.unit,
                verdict(*l.figure <= l.goal));
  }
}

std::string randomKey() {
  std::random_device random;
  std::string key;
  for (int i = 0; i < 4; ++i) {
    char part[9];
    std::snprintf(part, sizeof part, "%08x", random());
    key += part;
  }
  return key;
}

std::optional<Settings> parseSettings(int argc, char** argv) {
  Settings s;
  for (int i = 1; i < argc; ++i) {
    std::string_view name = argv[i];
    if (name == "-spread") {
      s.oneCPU = false;
      continue;
    }
    if (i + 1 >= argc) return std::nullopt;
    const char* value = argv[++i];
    if (name == "-bridge") {
      s.bridge = value;
    } else if (name == "-relay") {
      s.relay = value;
    } else if (name == "-system-trust") {
      s.systemTrust = value;
    } else if (name == "-messages" || name == "-big" || name == "-startups") {
      int n = std::atoi(value);
      if (n < 1) return std::nullopt;
      (name == "-messages" ? s.messages : name == "-big" ? s.bigMessages : s.startups) = n;
    } else {
      return std::nullopt;
    }
  }
  return s;
}

// The header lines: what runs where.
void reportSetting(const Target& t, const Settings& settings, int cpu) {
  std::printf("quorvane-mcp benchmark: bridge %s, demo endpoint in this process at %s and %s\n", t.bridge.c_str(),
              t.url.c_str(), t.httpsURL.c_str());
  std::printf("minimal relay %s\n", t.relay.c_str());
  if (cpu >= 0) {
    std::printf("all processes on CPU %d (-spread lets the system place them)\n", cpu);
  } else if (settings.oneCPU) {
    std::printf("processes placed by the system (pinning to one CPU failed)\n");
  } else {
    std::printf("processes placed by the system (-spread)\n");
  }
  std::printf("load average at start: %s\n\n", LoadAverage().c_str());
}

void failed(std::string_view what, const base::Error& e) {
  std::printf("%.*s: FAILED: %s\n", static_cast<int>(what.size()), what.data(), e.Message().c_str());
}

// Runs every measurement in turn and prints its figures; false when one failed.
bool measureAll(const Target& t, const Settings& settings) {
  bool ok = true;
  Findings found;
  base::Result<RoundTrips> trips = measureRoundTrips(t, settings.messages);
  if (trips.has_value()) {
    reportRoundTrips(*trips, found);
    std::printf("\n");
    reportMemory(*trips, found);
  } else {
    failed("round trips", trips.error());
    ok = false;
  }
  std::printf("\n");
  base::Result<BigMessages> big = measureBigMessages(t, settings.bigMessages);
  if (big.has_value()) {
    reportBigMessages(*big, found);
  } else {
    failed("8 MiB messages", big.error());
    ok = false;
  }
  std::printf("\n");
  base::Result<StartUps> startups = measureStartUps(t, settings.startups);
  if (startups.has_value()) {
    reportStartUps(*startups, settings, found);
  } else {
    failed("start-up", startups.error());
    ok = false;
  }
  std::printf("\n");
  base::Result<TokenFigures> tokens = MeasureTokenSource(settings.freshTokenCalls, settings.refreshes);
  if (tokens.has_value()) {
    ReportTokenSource(*tokens);
  } else {
    failed("token source", tokens.error());
    ok = false;
  }
  std::printf("\n");
  reportGoals(found);
  return ok;
}

}  // namespace

int Main(int argc, char** argv) {
  std::optional<Settings> settings = parseSettings(argc, argv);
  if (!settings) {
    std::fprintf(stderr,
                 "Usage: quorvane-bench [-bridge PATH] [-relay PATH] [-messages N] [-big N] [-startups N]"
                 " [-spread] [-system-trust DIR]\n");
    return 2;
  }
  // Before any thread starts, so the endpoint's threads and the children follow.
  int cpu = -1;
  if (settings->oneCPU) {
    base::Result<int> pinned = PinToCurrentCPU();
    if (pinned.has_value()) cpu = *pinned;
  }
  testsupport::TempDir home;
  if (home.Path().empty()) {
    failed("make a scratch folder", base::NewError("none could be made in the temporary folder"));
    return 1;
  }
  Target t;
  t.bridge = settings->bridge;
  t.relay = settings->relay;
  t.key = randomKey();
  t.deadline = Clock::now() + kBudget;
  t.env = {"HOME=" + home.Path(), "XDG_CONFIG_HOME=" + home.Path(), "PATH=" + home.Path()};
  base::Result<std::unique_ptr<HttpsEndpoint>> https = HttpsEndpoint::Start(settings->systemTrust);
  if (!https.has_value()) {
    failed("start the https endpoint", https.error());
    return 1;
  }
  t.httpsURL = (*https)->MCPURL();
  t.httpsEnv = t.env;
  if (!(*https)->TrustFolder().empty()) t.httpsEnv.push_back("SSL_CERT_DIR=" + (*https)->TrustFolder());
  demo::Endpoint endpoint(t.key);
  base::Result<int> port = endpoint.Bind(0);
  if (!port.has_value()) {
    failed("start the endpoint", port.error());
    return 1;
  }
  endpoint.Start();
  t.port = *port;
  t.url = endpoint.MCPURL();
  reportSetting(t, *settings, cpu);
  bool ok = measureAll(t, *settings);
  if (t.OutOfTime()) {
    std::printf("\n(the time budget of %lld s ran out: some counts were cut short)\n",
                static_cast<long long>(kBudget.count()));
  }
  std::printf("load average at end: %s\n", LoadAverage().c_str());
  return ok ? 0 : 1;
}

}  // namespace bench

int main(int argc, char** argv) { return bench::Main(argc, argv); }
