// A stand-in browser that outlives the program that started it, recording the descriptors it
// inherited.
//
// Started as the browser opener with the URL (browser_opener.h). Before it
// opens anything of its own it notes which descriptors are open, then
// writes them as one line "0 1 2 ..." to $LINGERING_BROWSER_LOG. It hands
// the URL to the stand-in browser at $FAKE_BROWSER_EXE and waits for it, so
// the sign-in completes, then keeps running, as a real browser does, until
// the file "$LINGERING_BROWSER_LOG.stop" appears or a minute has passed.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/wait.h"

extern char** environ;

int main(int argc, char** argv) {
  // fcntl opens nothing, so the list is what was inherited.
  std::string open;
  for (int fd = 0; fd < 1024; ++fd) {
    if (fcntl(fd, F_GETFD) == -1) continue;
    if (!open.empty()) open += ' ';
    open += std::to_string(fd);
  }
  const char* log = std::getenv("LINGERING_BROWSER_LOG");
  const char* browser = std::getenv("FAKE_BROWSER_EXE");
  if (argc != 2 || log == nullptr || browser == nullptr) return 2;
  std::FILE* f = std::fopen(log, "w");
  if (f == nullptr) return 1;
  std::fprintf(f, "%s\n", open.c_str());
  std::fclose(f);

  char* args[] = {const_cast<char*>(browser), argv[1], nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, browser, nullptr, nullptr, args, environ) != 0) return 1;
  int status = 0;
  waitpid(pid, &status, 0);

  const std::string stop = std::string(log) + ".stop";
  testsupport::Eventually([&] { return access(stop.c_str(), F_OK) == 0; }, std::chrono::minutes(1));
  return 0;
}
