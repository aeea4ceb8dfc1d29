// The demo endpoint's executable: serves MCP and its sign-in on 127.0.0.1 until it is killed.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/result.h"
#include "demo/endpoint.h"

namespace {

// Turns the command line and one environment variable into Options, then hands them to a
// demo::Endpoint. parseOptions splits the arguments into names and values, and setOption checks
// and stores each pair. main depends on its order: Bind yields the actual port, writePortFile
// publishes it, and Serve comes last because it holds the thread. A bad command line exits with 2,
// a failed bind or port file with 1.
constexpr std::string_view kUsage =
    "Usage: quorvane-demo-endpoint [-key KEY] [-port N] [-port-file PATH]\n"
    "                              [-access-token-lifetime S] [-refresh-token-lifetime S]\n"
    "  -key KEY                    a fixed bearer key accepted besides issued access tokens\n"
    "                              (default: $QUORVANE_DEMO_KEY; none when empty)\n"
    "  -port N                     port on 127.0.0.1 (default 0: a free port chosen by the "
    "system)\n"
    "  -port-file PATH             write the port to PATH once the endpoint accepts connections\n"
    "  -access-token-lifetime S    seconds an issued access token is valid (default 3600)\n"
    "  -refresh-token-lifetime S   seconds an issued refresh token is valid (default 0: no "
    "limit)\n";

struct Options {
  demo::EndpointOptions endpoint;
  int port = 0;
  std::string portFile;
};

// A decimal integer within [min, max], or nullopt.
std::optional<long long> parseNumber(const std::string& value, long long min, long long max) {
  char* end = nullptr;
  // strtoll sets errno on overflow but never clears it, so a stale value would reject a good
  // number.
  errno = 0;
  long long n = std::strtoll(value.c_str(), &end, 10);
  // An empty string also leaves `end` on the terminator and would otherwise pass as 0; "80x" stops
  // at the x and is refused.
  if (value.empty() || *end != '\0' || errno != 0 || n < min || n > max) return std::nullopt;
  return n;
}

// Stores `value` for the option `name`; false when either is not valid.
bool setOption(Options& o, const std::string& name, const std::string& value) {
  // A hundred 365-day years, 3,153,600,000 seconds; the LL keeps the product from overflowing a
  // 32-bit int.
  constexpr long long kMaxLifetime = 100LL * 365 * 24 * 3600;
  if (name == "-key") {
    o.endpoint.key = value;
  } else if (name == "-port-file") {
    o.portFile = value;
  } else if (name == "-port") {
    std::optional<long long> port = parseNumber(value, 0, 65535);
    if (!port) return false;
    o.port = static_cast<int>(*port);
  } else if (name == "-access-token-lifetime" || name == "-refresh-token-lifetime") {
    // Zero is accepted for the refresh token only, where it means no limit.
    std::optional<long long> s =
        parseNumber(value, name == "-access-token-lifetime" ? 1 : 0, kMaxLifetime);
    if (!s) return false;
    (name == "-access-token-lifetime" ? o.endpoint.tokens.accessTokenLifetime
                                      : o.endpoint.tokens.refreshTokenLifetime) =
        std::chrono::seconds(*s);
  } else {
    return false;
  }
  return true;
}

// Reads "-name value", "-name=value" and the same with two dashes.
std::optional<Options> parseOptions(int argc, char** argv) {
  Options o;
  // Read before the arguments so that -key overrides it; `-key=` even resets the key to empty.
  if (const char* env = std::getenv("QUORVANE_DEMO_KEY")) o.endpoint.key = env;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with("--")) arg.remove_prefix(1);
    std::string name(arg), value;
    bool hasValue = false;
    // Only the first equals sign splits, so "-key=a=b" stores "a=b".
    if (auto eq = arg.find('='); eq != std::string_view::npos) {
      name = std::string(arg.substr(0, eq));
      value = std::string(arg.substr(eq + 1));
      hasValue = true;
    }
    if (!hasValue) {
      if (i + 1 >= argc) return std::nullopt;
      // The next argument is taken even when it starts with a dash, and ++i keeps the loop from
      // reading it again as a name.
      value = argv[++i];
    }
    if (!setOption(o, name, value)) return std::nullopt;
  }
  return o;
}

// Written beside the target and renamed over it, so a reader never sees half a number.
base::Result<void> writePortFile(const std::string& path, int port) {
  std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << port << '\n';
    // Flushing first brings buffered write errors out; a failed open shows here too. The block
    // then closes the file before the rename.
    if (!out.flush()) return base::NewError("write " + tmp + ": cannot write");
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  if (ec) return base::NewError("rename " + tmp + ": " + ec.message());
  return base::Ok();
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<Options> options = parseOptions(argc, argv);
  if (!options) {
    std::cerr << kUsage;
    return 2;
  }
  demo::Endpoint endpoint(std::move(options->endpoint));
  base::Result<int> port = endpoint.Bind(options->port);
  if (!port.has_value()) {
    std::cerr << "quorvane-demo-endpoint: " << port.error().Message() << '\n';
    return 1;
  }
  if (!options->portFile.empty()) {
    base::Result<void> written = writePortFile(options->portFile, *port);
    if (!written.has_value()) {
      std::cerr << "quorvane-demo-endpoint: " << written.error().Message() << '\n';
      return 1;
    }
  }
  // endl flushes, so a program reading through a pipe sees the line before Serve blocks.
  std::cout << "quorvane-demo-endpoint listening on " << endpoint.MCPURL() << std::endl;
  endpoint.Serve();
  return 0;
}
