// Starting other programs on POSIX systems: posix_spawnp, with a reaper so no zombie is left.
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "base/strings.h"
#include "platform/error_text_posix.h"

extern char** environ;

namespace platform {
namespace {

// File actions and attributes released on every way out.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// The child starts with every signal at its default and none blocked: this
// process ignores SIGPIPE, and ignored signals would otherwise carry over.
void defaultSignals(posix_spawnattr_t* attr) {
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(attr, &all);
  posix_spawnattr_setsigmask(attr, &none);
  posix_spawnattr_setflags(attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

// Every descriptor above the standard three is closed in the child: the callback listener and
// the HTTP client's sockets are open while a browser is started, and a browser that keeps
// running would otherwise hold them (and the callback port) after this process has ended.
void closeOtherDescriptors(SpawnSetup& setup) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
#elif defined(__APPLE__)
  short flags = 0;
  posix_spawnattr_getflags(&setup.attr, &flags);
  posix_spawnattr_setflags(&setup.attr, flags | POSIX_SPAWN_CLOEXEC_DEFAULT);
#else
  long limit = sysconf(_SC_OPEN_MAX);
  if (limit < 0 || limit > 65536) limit = 65536;
  for (int fd = 3; fd < limit; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) posix_spawn_file_actions_addclose(&setup.actions, fd);
  }
#endif
}

}  // namespace

base::Result<void> StartDetached(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) return base::NewError("start: no program named");
  SpawnSetup setup;
  for (int fd = 0; fd <= 2; ++fd) {
    posix_spawn_file_actions_addopen(&setup.actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY,
                                     0);
  }
  defaultSignals(&setup.attr);
  closeOtherDescriptors(setup);

  std::vector<std::string> store = argv;
  std::vector<char*> args;
  for (std::string& a : store) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, store[0].c_str(), &setup.actions, &setup.attr, args.data(), environ);
  if (rc != 0) {
    return base::NewError("start " + base::Quote(argv[0]) + ": " + posix::ErrorText(rc));
  }
  // Reap it whenever it ends, without making anybody wait for it.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return base::Ok();
}

std::vector<std::string> BrowserCommand(const std::string& url) {
#if defined(__APPLE__)
  return {"open", url};
#else
  return {"xdg-open", url};
#endif
}

}  // namespace platform
