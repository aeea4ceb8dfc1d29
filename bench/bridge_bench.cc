// Measures quorvane-mcp against the demo MCP endpoint on 127.0.0.1 and prints each figure beside its target.
// Run: bash bench/run.sh   (or: build/bench/quorvane-bench -bridge build/quorvane-mcp [-messages 10000] [-spread])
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
#include "bench/process_stats.h"
#include "bench/token_bench.h"
#include "demo/endpoint.h"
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

struct Settings {
  std::string bridge = "build/quorvane-mcp";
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

// The endpoint and bridge under measurement.
struct Target {
  std::string bridge;
  std::string url;
  std::string key;
  int port = 0;
  Clock::time_point deadline;
  // The bridge's whole environment: a home and search path of the run's own, so that nothing
  // set on the machine (a proxy, a key, a configuration folder) reaches it.
  std::vector<std::string> env;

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

const std::string kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
    R"("capabilities":{},"clientInfo":{"name":"quorvane-bench","version":"1.0.0"}}})";

base::Result<std::unique_ptr<ChildProcess>> startBridge(const Target& t) {
  return ChildProcess::Start({t.bridge, "-url", t.url, "-api-key", t.key}, t.env);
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

// Sequential small tools/call round trips, bridge and direct alternating, with
// the bridge's memory sampled along the way.
struct RoundTrips {
  std::vector<double> bridgeMs, directMs;
  std::vector<std::pair<int, MemoryUsage>> memory;  // after so many messages
  int sent = 0;
  double bridgeCPUms = 0;  // user+sys of the bridge over the whole session
};

base::Result<void> roundTripStep(ChildProcess& bridge, DirectDriver& direct, RoundTrips& r) {
  long id = r.sent + 1;
  std::string line = echoCall(id, "hello from the benchmark");
  Clock::time_point t0 = Clock::now();
  base::Result<std::string> direct_reply = direct.Send(line);
  Clock::time_point t1 = Clock::now();
  base::Result<std::string> reply = roundTrip(bridge, line + "\n");
  Clock::time_point t2 = Clock::now();
  if (!direct_reply.has_value()) return direct_reply.error();
  if (!reply.has_value()) return base::Wrap("bridge message " + std::to_string(id), reply.error());
  if (!repliesTo(*reply, id))
    return base::NewError("bridge reply to " + std::to_string(id) + ": " + reply->substr(0, 200));
  if (++r.sent > kWarmUp) {
    r.directMs.push_back(millis(t1 - t0));
    r.bridgeMs.push_back(millis(t2 - t1));
  }
  return base::Ok();
}

base::Result<RoundTrips> measureRoundTrips(const Target& t, int messages) {
  base::Result<std::unique_ptr<ChildProcess>> bridge = startBridge(t);
  if (!bridge.has_value()) return bridge.error();
  DirectDriver direct(t.url, t.key);
  RoundTrips r;
  const std::vector<int> samples = {10, 1000, 2500, 5000, 7500, 10000, messages};
  while (r.sent < messages && !t.OutOfTime()) {
    if (auto step = roundTripStep(**bridge, direct, r); !step.has_value()) return step.error();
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

// Spawning the bridge until its first reply, against a fresh direct connection
// sending the same request: the endpoint's own time for it.
struct StartUps {
  std::vector<double> bridgeMs, directMs;
};

base::Result<double> bridgeFirstReply(const Target& t) {
  Clock::time_point t0 = Clock::now();
  base::Result<std::unique_ptr<ChildProcess>> bridge = startBridge(t);
  if (!bridge.has_value()) return bridge.error();
  base::Result<std::string> reply = roundTrip(**bridge, kInitialize + "\n");
  Clock::time_point t1 = Clock::now();
  if (!reply.has_value()) return reply.error();
  if (!repliesTo(*reply, 1)) return base::NewError("initialize reply: " + reply->substr(0, 200));
  if (auto done = finish(**bridge); !done.has_value()) return done.error();
  return millis(t1 - t0);
}

base::Result<StartUps> measureStartUps(const Target& t, int count) {
  StartUps s;
  for (int i = 0; i < count && !t.OutOfTime(); ++i) {
    DirectDriver direct(t.url, t.key);
    Clock::time_point t0 = Clock::now();
    base::Result<std::string> reply = direct.Send(kInitialize);
    Clock::time_point t1 = Clock::now();
    if (!reply.has_value()) return reply.error();
    base::Result<double> bridge = bridgeFirstReply(t);
    if (!bridge.has_value()) return bridge.error();
    s.directMs.push_back(millis(t1 - t0));
    s.bridgeMs.push_back(*bridge);
  }
  return s;
}

// Ratios of the medians within consecutive blocks of `block` round trips: how
// much the machine's other load moved the figure during the run.
std::vector<double> blockRatios(const RoundTrips& r, size_t block) {
  std::vector<double> ratios;
  for (size_t at = 0; at + block <= r.bridgeMs.size(); at += block) {
    auto slice = [&](const std::vector<double>& v) {
      return std::vector<double>(v.begin() + static_cast<long>(at), v.begin() + static_cast<long>(at + block));
    };
    double direct = percentile(slice(r.directMs), 0.5);
    if (direct > 0) ratios.push_back(percentile(slice(r.bridgeMs), 0.5) / direct);
  }
  std::sort(ratios.begin(), ratios.end());
  return ratios;
}

void reportRoundTrips(const RoundTrips& r) {
  double bridge = percentile(r.bridgeMs, 0.5), direct = percentile(r.directMs, 0.5);
  double ratio = direct > 0 ? bridge / direct : 0;
  std::printf("Round trip, small tools/call, %zu timed after %d warm-up (sequential, alternating):\n",
              r.bridgeMs.size(), kWarmUp);
  std::printf("  through the bridge: median %.1f us, p90 %.1f us\n", bridge * 1e3, percentile(r.bridgeMs, 0.9) * 1e3);
  std::printf("  direct, one kept-alive connection: median %.1f us, p90 %.1f us\n", direct * 1e3,
              percentile(r.directMs, 0.9) * 1e3);
  std::printf("  bridge CPU (user+sys) per message: %.1f us\n", r.sent ? r.bridgeCPUms * 1e3 / r.sent : 0.0);
  if (std::vector<double> blocks = blockRatios(r, 1000); blocks.size() > 1) {
    std::printf("  ratio within blocks of 1000: lowest %.2fx, median %.2fx, highest %.2fx\n", blocks.front(),
                blocks[blocks.size() / 2], blocks.back());
  }
  std::printf("  ratio bridge/direct: %.3fx   (target <= 1.5x: %s)\n", ratio, verdict(ratio <= 1.5));
}

void reportMemory(const RoundTrips& r) {
  std::printf("Resident memory of the bridge over %d small messages (VmHWM = peak so far):\n", r.sent);
  long peak = 0;
  for (const auto& [after, m] : r.memory) {
    std::printf("  after %5d messages: VmHWM %.2f MiB, VmRSS %.2f MiB (own data %.2f MiB, mapped files %.2f MiB)\n",
                after, m.peakResidentKiB / 1024.0, m.residentKiB / 1024.0, m.anonymousKiB / 1024.0, m.fileKiB / 1024.0);
    peak = std::max(peak, m.peakResidentKiB);
  }
  long growth = r.memory.size() > 1 ? r.memory.back().second.peakResidentKiB - r.memory[1].second.peakResidentKiB : 0;
  std::printf(
      "  peak %.2f MiB, growth after the first 1000 messages %ld KiB   (target <= 10 MiB and flat,"
      " growth <= 256 KiB: %s)\n",
      peak / 1024.0, growth, verdict(peak <= 10 * 1024 && growth <= 256));
}

void reportBigMessages(const BigMessages& b) {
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
  std::printf("  bridge CPU per 8 MiB message: %.2f ms   (target <= 15 ms: %s)\n", perMessage,
              verdict(perMessage <= 15));
}

void reportStartUps(const StartUps& s) {
  double bridge = percentile(s.bridgeMs, 0.5), direct = percentile(s.directMs, 0.5);
  std::printf("Start-up to the first reply (initialize), %zu runs:\n", s.bridgeMs.size());
  std::printf("  spawn to first reply line: median %.2f ms; the endpoint alone on a fresh connection: median %.2f ms\n",
              bridge, direct);
  std::printf("  added by the bridge: %.2f ms   (target <= 20 ms: %s)\n", bridge - direct,
              verdict(bridge - direct <= 20));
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
  std::printf("quorvane-mcp benchmark: bridge %s, demo endpoint in this process at %s\n", t.bridge.c_str(),
              t.url.c_str());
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
  base::Result<RoundTrips> trips = measureRoundTrips(t, settings.messages);
  if (trips.has_value()) {
    reportRoundTrips(*trips);
    std::printf("\n");
    reportMemory(*trips);
  } else {
    failed("round trips", trips.error());
    ok = false;
  }
  std::printf("\n");
  base::Result<BigMessages> big = measureBigMessages(t, settings.bigMessages);
  if (big.has_value()) {
    reportBigMessages(*big);
  } else {
    failed("8 MiB messages", big.error());
    ok = false;
  }
  std::printf("\n");
  base::Result<StartUps> startups = measureStartUps(t, settings.startups);
  if (startups.has_value()) {
    reportStartUps(*startups);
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
  return ok;
}

}  // namespace

int Main(int argc, char** argv) {
  std::optional<Settings> settings = parseSettings(argc, argv);
  if (!settings) {
    std::fprintf(stderr, "Usage: quorvane-bench [-bridge PATH] [-messages N] [-big N] [-startups N] [-spread]\n");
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
  Target t{settings->bridge,
           "",
           randomKey(),
           0,
           Clock::now() + kBudget,
           {"HOME=" + home.Path(), "XDG_CONFIG_HOME=" + home.Path(), "PATH=" + home.Path()}};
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
