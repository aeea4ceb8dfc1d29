// A started program with piped standard streams (Windows): named pipes whose ends here are
// overlapped, so every wait is bounded.
#include <windows.h>

#include <atomic>
#include <thread>

#include "base/error.h"
#include "platform/command_line.h"
#include "platform/inherit_list_win.h"
#include "platform/scoped_handle_win.h"
#include "platform/utf16_win.h"
#include "tests/support/child_process.h"
#include "tests/support/handoff.h"

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;
using platform::win::ScopedHandle;

// The code is passed in because a later Windows call may overwrite the value of GetLastError;
// callers fetch it right after the failure.
base::Error systemError(std::string_view what, DWORD err) {
  return base::NewError(std::string(what) + ": " + platform::win::ErrorText(err));
}

// Clamped at zero because DWORD is unsigned: -1 would become 4294967295, which is INFINITE, and a
// passed deadline would turn into an endless wait.
DWORD remainingMillis(Clock::time_point deadline) {
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<DWORD>(left);
}

// A pipe whose ends are closed with it unless taken. This side's end is overlapped; the
// child's end is an ordinary inheritable handle.
struct Pipe {
  ScopedHandle ours;
  ScopedHandle theirs;

  // Uses a named pipe because anonymous pipes do not support overlapped transfers. This side
  // creates the pipe, and the child's end is then opened by name like a file.
  base::Result<void> Make(bool childReads) {
    // The process id keeps names apart between processes, the counter within one; it is atomic so
    // that threads starting children at once get different numbers.
    static std::atomic<unsigned> serial{0};
    std::wstring name = L"\\\\.\\pipe\\quorvane-test-" + std::to_wstring(GetCurrentProcessId()) +
                        L"-" + std::to_wstring(serial++);
    // The access direction is seen from here: outbound when the child reads.
    // FILE_FLAG_FIRST_PIPE_INSTANCE makes creation fail if the name is already in use, instead of
    // joining that pipe.
    ours.Reset(CreateNamedPipeW(name.c_str(),
                                (childReads ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND) |
                                    FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 1 << 16,
                                1 << 16, 0, nullptr));
    if (!ours.IsValid()) return systemError("create pipe", GetLastError());
    // Only the child's end is inheritable. If a child also held our end of its input, closing ours
    // would not end that input.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    theirs.Reset(CreateFileW(name.c_str(), childReads ? GENERIC_READ : GENERIC_WRITE, 0,
                             &inheritable, OPEN_EXISTING, 0, nullptr));
    if (!theirs.IsValid()) return systemError("open pipe", GetLastError());
    return base::Ok();
  }
};

struct Io {
  // Can be above zero together with timedOut, since a transfer may have moved some bytes before it
  // was cancelled.
  DWORD moved = 0;
  bool ended = false;     // the other end is closed
  bool timedOut = false;  // the deadline passed first
  DWORD error = ERROR_SUCCESS;
};

// One read or write on an overlapped handle, waiting at most until `deadline`.
Io overlapped(HANDLE h, bool write, char* buf, std::size_t n, Clock::time_point deadline) {
  Io io;
  // Manual reset, because both the wait below and GetOverlappedResult look at this event, and an
  // auto-reset one would be cleared by the first.
  ScopedHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event.IsValid()) {
    io.error = GetLastError();
    return io;
  }
  OVERLAPPED ov{};
  ov.hEvent = event.Get();
  // At most 1 MiB goes in one call, which also keeps the size within a DWORD. Callers loop, so 3
  // MiB of input takes at least three calls.
  DWORD size = n > (1u << 20) ? (1u << 20) : static_cast<DWORD>(n);
  BOOL ok = write ? WriteFile(h, buf, size, nullptr, &ov) : ReadFile(h, buf, size, nullptr, &ov);
  DWORD err = ok ? ERROR_SUCCESS : GetLastError();
  if (!ok && err == ERROR_IO_PENDING) {
    if (WaitForSingleObject(ov.hEvent, remainingMillis(deadline)) == WAIT_TIMEOUT) {
      CancelIoEx(h, &ov);
    }
    // A pending start is no failure. Clearing it sends both immediate and delayed transfers
    // through GetOverlappedResult, which gives the byte count and the final outcome.
    err = ERROR_SUCCESS;
  }
  // Waits (TRUE) even after a cancel, because the system may use `ov` and the caller's buffer
  // until the operation has really ended; returning sooner would leave it writing to a dead stack
  // frame.
  if (err == ERROR_SUCCESS && !GetOverlappedResult(h, &ov, &io.moved, TRUE)) err = GetLastError();
  // Only a cancel that took effect counts as a timeout. If the transfer finished just before it,
  // the result is an ordinary success.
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
base::Result<void> readAll(ScopedHandle& h, std::string& to, Clock::time_point deadline) {
  char buf[65536];
  // A handle that is not open from the start gives success with nothing read, which is how
  // Communicate passes over standard error that is not piped.
  while (h.IsValid()) {
    Io io = overlapped(h.Get(), false, buf, sizeof buf, deadline);
    to.append(buf, io.moved);
    if (io.ended) h.Reset();
    if (io.timedOut) return base::NewError("read from child: timed out");
    if (io.error != ERROR_SUCCESS) return systemError("read from child", io.error);
  }
  return base::Ok();
}

// "NAME=VALUE" texts as a Unicode environment block: each ends in a null, and one more ends all.
std::wstring environmentBlock(const std::vector<std::string>& env) {
  // "A=1" and "B=2" become A=1, null, B=2, null, null. An empty list still gets two nulls, since
  // the block must end in a double null.
  std::wstring block;
  for (const std::string& e : env) {
    block += platform::win::Widen(e);
    block += L'\0';
  }
  block += L'\0';
  if (env.empty()) block += L'\0';
  return block;
}

// This process's standard error as an inheritable duplicate, or the null device when it has
// none.
ScopedHandle inheritedStderr() {
  // A duplicate is made because this process's own handle may not be inheritable, and the child
  // can only receive one that is. The handle may also be null or invalid when there is no standard
  // error.
  HANDLE own = GetStdHandle(STD_ERROR_HANDLE);
  HANDLE dup = nullptr;
  if (own != nullptr && own != INVALID_HANDLE_VALUE &&
      DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &dup, 0, TRUE,
                      DUPLICATE_SAME_ACCESS)) {
    return ScopedHandle(dup);
  }
  ScopedHandle nul(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr));
  // The device was opened without security attributes and so is not inheritable until this flag is
  // set.
  if (nul.IsValid()) SetHandleInformation(nul.Get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  return nul;
}

std::chrono::nanoseconds durationOf(const FILETIME& ft) {
  // FILETIME counts units of 100 ns in two 32-bit halves. A low half of 156250 with a high half of
  // 0 gives 15625000 ns, about 15.6 ms.
  std::uint64_t ticks = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return std::chrono::nanoseconds(static_cast<std::int64_t>(ticks) * 100);
}

}  // namespace

// The parent's overlapped ends of the pipes and the process, closed with their holder.
struct ChildProcess::Handles {
  ScopedHandle input;
  ScopedHandle output;
  ScopedHandle errors;  // none unless standard error is piped
  ScopedHandle process;
};

ChildProcess::ChildProcess(int pid, std::unique_ptr<Handles> handles)
    : pid_(pid), handles_(std::move(handles)) {}

base::Result<std::unique_ptr<ChildProcess>> ChildProcess::Start(
    const std::vector<std::string>& argv, const std::vector<std::string>& env, bool pipeErrors) {
  if (argv.empty()) return base::NewError("start: no program");
  HandOff();
  // These close the child's ends when Start returns. If this process kept the write end of an
  // output, reading it would never report the end.
  Pipe in, out, err;
  if (auto made = in.Make(true); !made.has_value()) return made.error();
  if (auto made = out.Make(false); !made.has_value()) return made.error();
  if (pipeErrors) {
    if (auto made = err.Make(false); !made.has_value()) return made.error();
  }
  // Held in a local so that the duplicate stays open until CreateProcessW has passed it on, and is
  // closed after that.
  ScopedHandle ownErrors = pipeErrors ? ScopedHandle() : inheritedStderr();
  STARTUPINFOEXW si{};
  // The size of the extended structure, as EXTENDED_STARTUPINFO_PRESENT requires.
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = in.theirs.Get();
  si.StartupInfo.hStdOutput = out.theirs.Get();
  si.StartupInfo.hStdError = pipeErrors ? err.theirs.Get() : ownErrors.Get();
  // Handle inheritance is switched on for the call below, which alone would pass on every
  // inheritable handle in this process, such as pipe ends of a child being started on another
  // thread. The list limits it to these three.
  std::vector<HANDLE> inherited{in.theirs.Get(), out.theirs.Get(), si.StartupInfo.hStdError};
  platform::win::InheritList inherit(inherited);
  if (inherit.get() == nullptr) return systemError("start " + argv[0], GetLastError());
  si.lpAttributeList = inherit.get();

  std::wstring program = platform::win::Widen(argv[0]);
  // CreateProcessW may write into the command line, so it needs a buffer of its own. The program
  // is also passed separately, so its path is not worked out from the command line.
  std::wstring commandLine = platform::win::Widen(platform::JoinCommandLine(argv));
  std::wstring block = environmentBlock(env);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                      CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, block.data(),
                      nullptr, &si.StartupInfo, &pi)) {
    return systemError("start " + argv[0], GetLastError());
  }
  // Not used further, but the handle to the child's first thread has to be closed too.
  ScopedHandle thread(pi.hThread);
  auto handles = std::make_unique<Handles>();
  handles->process.Reset(pi.hProcess);
  handles->input = std::move(in.ours);
  handles->output = std::move(out.ours);
  handles->errors = std::move(err.ours);
  return std::unique_ptr<ChildProcess>(
      new ChildProcess(static_cast<int>(pi.dwProcessId), std::move(handles)));
}

ChildProcess::~ChildProcess() {
  CloseInput();
  handles_->output.Reset();
  handles_->errors.Reset();
  // Skipped once Wait has seen the exit. TerminateProcess returns before the process is gone, so a
  // wait of at most 10 seconds follows.
  if (!reaped_) {
    TerminateProcess(handles_->process.Get(), 1);
    WaitForSingleObject(handles_->process.Get(), 10000);
  }
}

base::Result<void> ChildProcess::Write(std::string_view bytes, std::chrono::milliseconds timeout) {
  Clock::time_point deadline = Clock::now() + timeout;
  HandOff();
  while (!bytes.empty()) {
    if (!handles_->input.IsValid()) return base::NewError("write to child: input closed");
    Io io = overlapped(handles_->input.Get(), true, const_cast<char*>(bytes.data()), bytes.size(),
                       deadline);
    // Bytes moved are counted before the outcome is looked at, so a write whose last bytes went
    // out as the time ran out still succeeds.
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
    // Looks in the buffer first, since an earlier read may have brought more than one line.
    if (std::optional<std::string> line = takeLine()) {
      HandOff();
      return *line;
    }
    if (!handles_->output.IsValid()) return base::NewError("read from child: end of output");
    char buf[65536];
    Io io = overlapped(handles_->output.Get(), false, buf, sizeof buf, deadline);
    buffer_.append(buf, io.moved);
    // An unfinished last line is not returned, but it stays in buffer_, where a later Communicate
    // picks it up.
    if (io.ended) {
      handles_->output.Reset();
      return base::NewError("read from child: end of output");
    }
    if (io.error != ERROR_SUCCESS) return systemError("read from child", io.error);
    // If bytes came with the timeout, the loop runs once more in case they complete a line. If
    // they do not, the next read has no time left and ends here unless more bytes arrive.
    if (io.timedOut && io.moved == 0) return base::NewError("read from child: timed out");
  }
}

void ChildProcess::CloseInput() { handles_->input.Reset(); }

base::Result<ChildOutput> ChildProcess::Communicate(std::string_view input,
                                                    std::chrono::milliseconds timeout) {
  Clock::time_point deadline = Clock::now() + timeout;
  HandOff();
  ChildOutput result;
  result.out = takeBuffered();
  // Input, standard error and standard output move at once, so that no pipe fills up. A child
  // that closed its input has read all it wants.
  std::thread writer([&] {
    // The result is dropped: a child that stops reading early is no error here. CloseInput follows
    // in either case, so a child waiting for the end of its input gets it.
    if (!input.empty()) (void)Write(input, std::chrono::milliseconds(remainingMillis(deadline)));
    CloseInput();
  });
  base::Result<void> errRead = base::Ok();
  // No lock is needed: this thread alone touches handles_->errors, result.err and errRead, the
  // writer alone the input, and the calling thread the output and result.out.
  std::thread errors([&] { errRead = readAll(handles_->errors, result.err, deadline); });
  base::Result<void> outRead = readAll(handles_->output, result.out, deadline);
  // Both threads are joined before any return, because they refer to locals of this call and
  // destroying a joinable std::thread ends the program. The shared deadline bounds their waits.
  writer.join();
  errors.join();
  if (!outRead.has_value()) return outRead.error();
  if (!errRead.has_value()) return errRead.error();
  HandOff();
  return result;
}

base::Result<ExitUsage> ChildProcess::Wait(std::chrono::milliseconds timeout) {
  HANDLE process = handles_->process.Get();
  DWORD waited = WaitForSingleObject(process, static_cast<DWORD>(timeout.count()));
  if (waited == WAIT_TIMEOUT) {
    TerminateProcess(process, 1);
    // Termination is not immediate. Only after this wait does reaped_ tell the destructor that
    // nothing is left to end.
    WaitForSingleObject(process, INFINITE);
    reaped_ = true;
    return base::NewError("child " + std::to_string(pid_) + " did not exit in time; killed");
  }
  if (waited != WAIT_OBJECT_0) return systemError("wait for child", GetLastError());
  reaped_ = true;
  DWORD code = 0;
  if (!GetExitCodeProcess(process, &code)) return systemError("wait for child", GetLastError());
  ExitUsage result;
  // Codes above the range of int turn negative: an access violation, 0xC0000005, is returned as
  // -1073741819.
  result.status = static_cast<int>(code);
  FILETIME created, exited, kernel, user;
  // The open handle keeps the times readable after the exit. If the call fails, both times stay
  // zero and the status is still returned.
  if (GetProcessTimes(process, &created, &exited, &kernel, &user)) {
    result.userTime = durationOf(user);
    result.systemTime = durationOf(kernel);
  }
  HandOff();
  return result;
}

}  // namespace testsupport
