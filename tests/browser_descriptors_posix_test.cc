// Tests for the whole program: the browser that login starts holds nothing of login's once it has
// ended.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <regex>
#include <thread>

#include "demo/endpoint.h"
#include "platform/error_text_posix.h"
#include "tests/support/browser_opener.h"
#include "tests/support/program_home.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

const std::string kExe = QUORVANE_MCP_EXE;

// True when a TCP connection to 127.0.0.1:`port` is accepted, even if never answered.
bool accepts(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) {
    ADD_FAILURE() << "socket: " << platform::posix::ErrorText(errno);
    return true;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(s);
  return ok;
}

// A browser that keeps running after the sign-in, as a real one does, must
// not hold the callback listener or any other descriptor of login: the
// callback port would stay open, accepting connections nobody answers.
TEST(BrowserDescriptorsTest, BrowserThatKeepsRunningHoldsOnlyItsStandardStreams) {
  demo::EndpointOptions options;
  options.idleTimeout = 1s;
  demo::Endpoint endpoint(options);
  ASSERT_TRUE(endpoint.Bind(0).has_value());
  endpoint.Start();
  testsupport::ProgramHome home;
  base::Result<void> opener = testsupport::InstallStandInOpener(home, LINGERING_BROWSER_EXE);
  ASSERT_TRUE(opener.has_value()) << opener.error().Message();
  const std::string log = home / "descriptors";
  struct StopBrowser {
    std::string stop;
    ~StopBrowser() { testsupport::WriteTestFile(stop, ""); }
  } stopBrowser{log + ".stop"};

  testsupport::ProgramResult login =
      testsupport::RunProgram(kExe, {"login", "-url", endpoint.MCPURL()},
                              home.Env({{"FAKE_BROWSER_EXE", FAKE_BROWSER_EXE},
                                        {"FAKE_BROWSER_LOG", home / "browser.log"},
                                        {"LINGERING_BROWSER_LOG", log}}));
  ASSERT_EQ(login.status, 0) << login.err;

  EXPECT_EQ(testsupport::ReadTestFile(log), "0 1 2\n");
  std::smatch port;
  const std::string err = login.err;
  ASSERT_TRUE(std::regex_search(err, port,
                                std::regex("redirect_uri=http%3A%2F%2F127\\.0\\.0\\.1%3A(\\d+)")))
      << err;
  EXPECT_FALSE(accepts(std::stoi(port[1].str()))) << "the callback port outlived login";
}

}  // namespace
