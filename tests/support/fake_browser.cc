// A stand-in for the user's browser in sign-in tests: opens the URL it is given and follows every
// redirect.
//
// Started by the program under test as its browser opener (see
// browser_opener.h), with the arguments of platform::BrowserCommand: the URL,
// after "url.dll,FileProtocolHandler" on Windows. It appends the URL it was
// given and the page it ended on to the file $FAKE_BROWSER_LOG, one line
// each, so the test can see what the user would have seen.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/http_client.h"
#include "platform/process_env.h"

int main(int argc, char** argv) {
  const char* log = std::getenv("FAKE_BROWSER_LOG");
  std::vector<std::string> args = platform::ProgramArguments(argc, argv);
  if (args.size() == 2 && args[0] == "url.dll,FileProtocolHandler") args.erase(args.begin());
  if (args.size() != 1 || log == nullptr) return 2;
  const std::string& url = args[0];
  std::string page;
  platform::HttpClient client(std::chrono::seconds(20));
  base::Result<platform::HttpRequest> req = platform::NewRequest(nullptr, "GET", url);
  if (!req.has_value()) {
    page = "error: " + req.error().Message();
  } else if (base::Result<platform::HttpResponse> res = client.Do(std::move(*req));
             !res.has_value()) {
    page = "error: " + res.error().Message();
  } else {
    page = std::to_string(res->status) + " " + res->body;
  }
  std::FILE* f = std::fopen(log, "ab");
  if (f == nullptr) return 1;
  std::fprintf(f, "%s\n%s\n", url.c_str(), page.c_str());
  std::fclose(f);
  return 0;
}
