// Runs a child process with pipes on its three standard streams.
#include "tests/support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

namespace testsupport {
namespace {

// Starts a program with pipes on its three standard streams, feeds it input, collects both outputs
// and reports its exit status. RunProgram builds the argument and environment arrays, spawns the
// child and hands the parent's pipe ends to pump, which closes them. The wait for the child comes
// after pump returns, once both outputs have ended. A PATH or HOME given by the caller wins over
// this process's own.
std::vector<std::string> environmentFor(std::map<std::string, std::string> env) {
  for (const char* keep : {"PATH", "HOME"}) {
    const char* v = std::getenv(keep);
    if (v != nullptr && env.find(keep) == env.end()) env[keep] = v;
  }
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

// Feeds `input` and drains both outputs together, so no pipe fills up.
void pump(int inFd, int outFd, int errFd, const std::string& input, ProgramResult& r) {
  std::size_t written = 0;
  // With nothing to send, closing at once gives the child end of input instead of a wait for data.
  if (input.empty()) close(inFd), inFd = -1;
  char buf[65536];
  while (outFd >= 0 || errFd >= 0) {
    // poll skips entries whose descriptor is -1 and sets their revents to 0, so a closed stream
    // needs no special case.
    pollfd fds[3] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}, {inFd, POLLOUT, 0}};
    if (poll(fds, 3, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      // A hang-up without data also sets revents; read then returns 0 and the stream is closed
      // below.
      if (fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        (i == 0 ? outFd : errFd) = -1;
      }
    }
    if (inFd >= 0 && fds[2].revents != 0) {
      ssize_t n = write(inFd, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      if (n < 0 || written == input.size()) close(inFd), inFd = -1;
    }
  }
  // Input is still open here when the child ended both outputs before taking all of it.
  if (inFd >= 0) close(inFd);
}

}  // namespace

ProgramResult RunProgram(const std::string& path, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env, const std::string& input) {
  ProgramResult r;
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return r;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);

  std::vector<std::string> argStore{path};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<std::string> envStore = environmentFor(env);
  std::vector<char*> argv, envp;
  for (auto& a : argStore) argv.push_back(a.data());
  for (auto& e : envStore) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);

  // A child that stops reading must not kill the test with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its copies of the child's ends: while it held a write end, read would
  // never report end of output.
  close(in[0]), close(out[1]), close(err[1]);
  if (rc != 0) {
    ADD_FAILURE() << "spawn " << path << ": " << std::strerror(rc);
    close(in[1]), close(out[0]), close(err[0]);
    return r;
  }
  pump(in[1], out[0], err[0], input, r);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal leaves status at -1.
  if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
  return r;
}

}  // namespace testsupport
