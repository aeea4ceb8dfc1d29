// The demo endpoint's executable: serves MCP on 127.0.0.1 behind a bearer key until it is killed.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "demo/endpoint.h"

namespace {

constexpr std::string_view kUsage =
    "Usage: quorvane-demo-endpoint [-key KEY] [-port N] [-port-file PATH]\n"
    "  -key KEY          bearer key every request must carry (default: $QUORVANE_DEMO_KEY)\n"
    "  -port N           port on 127.0.0.1 (default 0: a free port chosen by the system)\n"
    "  -port-file PATH   write the port to PATH once the endpoint accepts connections\n";

struct Options {
  std::string key;
  int port = 0;
  std::string portFile;
};

// Reads "-name value", "-name=value" and the same with two dashes.
std::optional<Options> parseOptions(int argc, char** argv) {
  Options o;
  if (const char* env = std::getenv("QUORVANE_DEMO_KEY")) o.key = env;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with("--")) arg.remove_prefix(1);
    std::string name(arg), value;
    bool hasValue = false;
    if (auto eq = arg.find('='); eq != std::string_view::npos) {
      name = std::string(arg.substr(0, eq));
      value = std::string(arg.substr(eq + 1));
      hasValue = true;
    }
    if (name != "-key" && name != "-port" && name != "-port-file") return std::nullopt;
    if (!hasValue) {
      if (i + 1 >= argc) return std::nullopt;
      value = argv[++i];
    }
    if (name == "-key") o.key = value;
    if (name == "-port-file") o.portFile = value;
    if (name == "-port") {
      char* end = nullptr;
      long port = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || port < 0 || port > 65535) return std::nullopt;
      o.port = static_cast<int>(port);
    }
  }
  if (o.key.empty()) return std::nullopt;
  return o;
}

// Written beside the target and renamed over it, so a reader never sees half a number.
base::Result<void> writePortFile(const std::string& path, int port) {
  std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << port << '\n';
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
  demo::Endpoint endpoint(options->key);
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
  std::cout << "quorvane-demo-endpoint listening on " << endpoint.MCPURL() << std::endl;
  endpoint.Serve();
  return 0;
}
