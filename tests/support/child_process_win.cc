// A started program with piped standard streams (Windows): named pipes whose ends here are overlapped, so every wait is bounded.
#include <windows.h>

#include <atomic>
#include <thread>

#include "base/error.h"
#include "platform/command_line.h"
#include "platform/inherit_list_win.h"
#include "platform/utf16_win.h"
#include "tests/support/child_process.h"
#include "tests/support/handoff.h"

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;

// Handle values fit in 32 bits (the system keeps them so for 32-bit processes), so the int
// fields of ChildProcess hold them; -1 is INVALID_HANDLE_VALUE either way.
HANDLE handleOf(std::intptr_t v) { return reinterpret_cast<HANDLE>(v); }
int intOf(HANDLE h) { return static_cast<int>(reinterpret_cast<std::intptr_t>(h)); }

base::Error systemError(std::string_view what, DWORD err) {
  return base::NewError(std::string(what) + ": " + platform::win::ErrorText(err));
}

DWORD remainingMillis(Clock::time_point deadline) {
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<DWORD>(left);
}

void closeHandle(int& h) {
  if (h != -1) CloseHandle(handleOf(h));
  h = -1;
}

// A pipe whose ends are closed with it unless taken. This side's end is overlapped; the
// child's end is an ordinary inheritable handle.
struct Pipe {
  HANDLE ours = INVALID_HANDLE_VALUE;
  HANDLE theirs = INVALID_HANDLE_VALUE;
  ~Pipe() {
    if (ours != INVALID_HANDLE_VALUE) CloseHandle(ours);
    if (theirs != INVALID_HANDLE_VALUE) CloseHandle(theirs);
  }
  base::Result<void> Make(bool childReads) {
    static std::atomic<unsigned> serial{0};
    std::wstring name = L"\\\\.\\pipe\\quorvane-test-" + std::to_wstring(GetCurrentProcessId()) +
                        L"-" + std::to_wstring(serial++);
    ours = CreateNamedPipeW(name.c_str(),
                            (childReads ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND) |
                                FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 1 << 16, 1 << 16,
                            0, nullptr);
    if (ours == INVALID_HANDLE_VALUE) return systemError("create pipe", GetLastError());
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    theirs = CreateFileW(name.c_str(), childReads ? GENERIC_READ : GENERIC_WRITE, 0, &inheritable,
                         OPEN_EXISTING, 0, nullptr);
    if (theirs == INVALID_HANDLE_VALUE) return systemError("open pipe", GetLastError());
    return base::Ok();
  }
};

struct Io {
  DWORD moved = 0;
  bool ended = false;     // the other end is closed
  bool timedOut = false;  // the deadline passed first
  DWORD error = ERROR_SUCCESS;
};

// One read or write on an overlapped handle, waiting at most until `deadline`.
Io overlapped(HANDLE h, bool write, char* buf, std::size_t n, Clock::time_point deadline) {
  Io io;
  OVERLAPPED ov{};
  ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (ov.hEvent == nullptr) {
    io.error = GetLastError();
    return io;
  }
  DWORD size = n > (1u << 20) ? (1u << 20) : static_cast<DWORD>(n);
  BOOL ok = write ? WriteFile(h, buf, size, nullptr, &ov) : ReadFile(h, buf, size, nullptr, &ov);
  DWORD err = ok ? ERROR_SUCCESS : GetLastError();
  if (!ok && err == ERROR_IO_PENDING) {
    if (WaitForSingleObject(ov.hEvent, remainingMillis(deadline)) == WAIT_TIMEOUT) {
      CancelIoEx(h, &ov);
    }
    err = ERROR_SUCCESS;
  }
  if (err == ERROR_SUCCESS && !GetOverlappedResult(h, &ov, &io.moved, TRUE)) err = GetLastError();
  CloseHandle(ov.hEvent);
  if (err == ERROR_OPERATION_ABORTED) {
    io.timedOut = true;
  } else if (err == ERROR_BROKEN_PIPE || err == ERROR_NO_DATA || err == ERROR_PIPE_NOT_CONNECTED) {
    io.ended = true;
  } else if (err != ERROR_SUCCESS) {
    io.error = err;
  }
  return io;
}

// Reads `h` to its end into `to`; closes it there.
base::Result<void> readAll(int& h, std::string& to, Clock::time_point deadline) {
  char buf[65536];
  while (h != -1) {
    Io io = overlapped(handleOf(h), false, buf, sizeof buf, deadline);
    to.append(buf, io.moved);
    if (io.ended) closeHandle(h);
    if (io.timedOut) return base::NewError("read from child: timed out");
    if (io.error != ERROR_SUCCESS) return systemError("read from child", io.error);
  }
  return base::Ok();
}

// "NAME=VALUE" texts as a Unicode environment block: each ends in a null, and one more ends all.
std::wstring environmentBlock(const std::vector<std::string>& env) {
  std::wstring block;
  for (const std::string& e : env) {
    block += platform::win::Widen(e);
    block += L'\0';
  }
  block += L'\0';
  if (env.empty()) block += L'\0';
  return block;
}

// This process's standard error, as an inheritable duplicate closed with its holder.
struct InheritedStderr {
  HANDLE h = nullptr;
  InheritedStderr() {
    HANDLE own = GetStdHandle(STD_ERROR_HANDLE);
    if (own == nullptr || own == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &h, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
      h = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, 0, nullptr);
      if (h != INVALID_HANDLE_VALUE) SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
  }
  ~InheritedStderr() {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

std::chrono::nanoseconds durationOf(const FILETIME& ft) {
  std::uint64_t ticks = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return std::chrono::nanoseconds(static_cast<std::int64_t>(ticks) * 100);
}

}  // namespace

base::Result<std::unique_ptr<ChildProcess>> ChildProcess::Start(
    const std::vector<std::string>& argv, const std::vector<std::string>& env, bool pipeErrors) {
  if (argv.empty()) return base::NewError("start: no program");
  HandOff();
  Pipe in, out, err;
  if (auto made = in.Make(true); !made.has_value()) return made.error();
  if (auto made = out.Make(false); !made.has_value()) return made.error();
  if (pipeErrors) {
    if (auto made = err.Make(false); !made.has_value()) return made.error();
  }
  InheritedStderr ownErrors;
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = in.theirs;
  si.StartupInfo.hStdOutput = out.theirs;
  si.StartupInfo.hStdError = pipeErrors ? err.theirs : ownErrors.h;
  std::vector<HANDLE> inherited{in.theirs, out.theirs, si.StartupInfo.hStdError};
  platform::win::InheritList inherit(inherited);
  if (inherit.get() == nullptr) return systemError("start " + argv[0], GetLastError());
  si.lpAttributeList = inherit.get();

  std::wstring program = platform::win::Widen(argv[0]);
  std::wstring commandLine = platform::win::Widen(platform::JoinCommandLine(argv));
  std::wstring block = environmentBlock(env);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                      CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, block.data(),
                      nullptr, &si.StartupInfo, &pi)) {
    return systemError("start " + argv[0], GetLastError());
  }
  CloseHandle(pi.hThread);
  auto child = std::unique_ptr<ChildProcess>(
      new ChildProcess(static_cast<int>(pi.dwProcessId), intOf(in.ours), intOf(out.ours),
                       pipeErrors ? intOf(err.ours) : -1,
                       reinterpret_cast<std::intptr_t>(pi.hProcess)));
  in.ours = out.ours = err.ours = INVALID_HANDLE_VALUE;
  return child;
}

ChildProcess::~ChildProcess() {
  CloseInput();
  closeHandle(output_);
  closeHandle(errors_);
  if (!reaped_) {
    TerminateProcess(handleOf(process_), 1);
    WaitForSingleObject(handleOf(process_), 10000);
  }
  CloseHandle(handleOf(process_));
}

base::Result<void> ChildProcess::Write(std::string_view bytes, std::chrono::milliseconds timeout) {
  Clock::time_point deadline = Clock::now() + timeout;
  HandOff();
  while (!bytes.empty()) {
    if (input_ == -1) return base::NewError("write to child: input closed");
    Io io = overlapped(handleOf(input_), true, const_cast<char*>(bytes.data()), bytes.size(),
                       deadline);
    bytes.remove_prefix(io.moved);
    if (io.ended) return base::NewError("write to child: input closed by the child");
    if (io.error != ERROR_SUCCESS) return systemError("write to child", io.error);
    if (io.timedOut && !bytes.empty()) return base::NewError("write to child: timed out");
  }
  return base::Ok();
}

base::Result<std::string> ChildProcess::ReadLine(std::chrono::milliseconds timeout) {
  Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    if (std::optional<std::string> line = takeLine()) {
      HandOff();
      return *line;
    }
    if (output_ == -1) return base::NewError("read from child: end of output");
    char buf[65536];
    Io io = overlapped(handleOf(output_), false, buf, sizeof buf, deadline);
    buffer_.append(buf, io.moved);
    if (io.ended) {
      closeHandle(output_);
      return base::NewError("read from child: end of output");
    }
    if (io.error != ERROR_SUCCESS) return systemError("read from child", io.error);
    if (io.timedOut && io.moved == 0) return base::NewError("read from child: timed out");
  }
}

void ChildProcess::CloseInput() { closeHandle(input_); }

base::Result<ChildOutput> ChildProcess::Communicate(std::string_view input,
                                                    std::chrono::milliseconds timeout) {
  Clock::time_point deadline = Clock::now() + timeout;
  HandOff();
  ChildOutput result;
  result.out = takeBuffered();
  // Input, standard error and standard output move at once, so that no pipe fills up. A child
  // that closed its input has read all it wants.
  std::thread writer([&] {
    if (!input.empty()) (void)Write(input, std::chrono::milliseconds(remainingMillis(deadline)));
    CloseInput();
  });
  base::Result<void> errRead = base::Ok();
  std::thread errors([&] { errRead = readAll(errors_, result.err, deadline); });
  base::Result<void> outRead = readAll(output_, result.out, deadline);
  writer.join();
  errors.join();
  if (!outRead.has_value()) return outRead.error();
  if (!errRead.has_value()) return errRead.error();
  HandOff();
  return result;
}

base::Result<ExitUsage> ChildProcess::Wait(std::chrono::milliseconds timeout) {
  HANDLE process = handleOf(process_);
  DWORD waited = WaitForSingleObject(process, static_cast<DWORD>(timeout.count()));
  if (waited == WAIT_TIMEOUT) {
    TerminateProcess(process, 1);
    WaitForSingleObject(process, INFINITE);
    reaped_ = true;
    return base::NewError("child " + std::to_string(pid_) + " did not exit in time; killed");
  }
  if (waited != WAIT_OBJECT_0) return systemError("wait for child", GetLastError());
  reaped_ = true;
  DWORD code = 0;
  if (!GetExitCodeProcess(process, &code)) return systemError("wait for child", GetLastError());
  ExitUsage result;
  result.status = static_cast<int>(code);
  FILETIME created, exited, kernel, user;
  if (GetProcessTimes(process, &created, &exited, &kernel, &user)) {
    result.userTime = durationOf(user);
    result.systemTime = durationOf(kernel);
  }
  HandOff();
  return result;
}

}  // namespace testsupport
