// Starting other programs on Windows: CreateProcess with a quoted command line and the null device
// as its streams.
#include "platform/process.h"

#include <windows.h>

#include "base/strings.h"
#include "platform/command_line.h"
#include "platform/inherit_list_win.h"
#include "platform/scoped_handle_win.h"
#include "platform/utf16_win.h"

namespace platform {
namespace {

bool hasDirectory(std::string_view name) {
  return name.find_first_of("/\\:") != std::string_view::npos;
}

bool isFile(const std::wstring& path) {
  DWORD attrs = GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The program that `name` stands for. A name with a directory part is taken as it is; a bare
// name is looked up in the absolute directories of PATH alone, with ".exe" or ".com" added when
// it has no extension. CreateProcess itself would look in the program's own folder and the
// current directory first, where a planted file of that name would run instead.
std::optional<std::wstring> findProgram(const std::string& name) {
  if (hasDirectory(name)) return win::Widen(name);
  std::vector<std::wstring> names{win::Widen(name)};
  if (name.find('.') == std::string::npos) names = {names[0] + L".exe", names[0] + L".com"};
  std::wstring path;
  DWORD n = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (n == 0) return std::nullopt;
  path.resize(n);
  path.resize(GetEnvironmentVariableW(L"PATH", path.data(), n));
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(L';', start);
    if (end == std::wstring::npos) end = path.size();
    std::wstring dir = path.substr(start, end - start);
    start = end + 1;
    bool absolute = dir.size() >= 3 && dir[1] == L':' && (dir[2] == L'\\' || dir[2] == L'/');
    if (!absolute && !dir.starts_with(L"\\\\")) continue;
    if (dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
    for (const std::wstring& candidate : names) {
      if (isFile(dir + candidate)) return dir + candidate;
    }
  }
  return std::nullopt;
}

base::Error startError(const std::string& name, DWORD err) {
  return base::NewError("start " + base::Quote(name) + ": " + win::ErrorText(err));
}

}  // namespace

base::Result<void> StartDetached(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) return base::NewError("start: no program named");
  std::optional<std::wstring> program = findProgram(argv[0]);
  if (!program) return startError(argv[0], ERROR_FILE_NOT_FOUND);

  // The null device as each standard stream; these handles, and only these, are inherited.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  win::ScopedHandle nul[2];
  std::vector<HANDLE> inherited;
  for (int i : {0, 1}) {
    nul[i].Reset(CreateFileW(L"NUL", i == 0 ? GENERIC_READ : GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0,
                             nullptr));
    if (!nul[i].IsValid()) return startError(argv[0], GetLastError());
    inherited.push_back(nul[i].Get());
  }
  win::InheritList inherit(inherited);
  if (inherit.get() == nullptr) return startError(argv[0], GetLastError());

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = nul[0].Get();
  si.StartupInfo.hStdOutput = nul[1].Get();
  si.StartupInfo.hStdError = nul[1].Get();
  si.lpAttributeList = inherit.get();

  std::wstring commandLine = win::Widen(JoinCommandLine(argv));
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program->c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP | EXTENDED_STARTUPINFO_PRESENT,
                      nullptr, nullptr, &si.StartupInfo, &pi)) {
    return startError(argv[0], GetLastError());
  }
  // Never waited for: closing our handles leaves the program running on its own.
  win::ScopedHandle thread(pi.hThread), process(pi.hProcess);
  return base::Ok();
}

std::vector<std::string> BrowserCommand(const std::string& url) {
  // By its full path in the system folder, where the search path would find it too: a bare name
  // would be looked for in this program's folder first.
  wchar_t dir[MAX_PATH];
  UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  std::string rundll32 = "rundll32";
  if (n > 0 && n < MAX_PATH) rundll32 = win::Narrow(std::wstring_view(dir, n)) + "\\rundll32.exe";
  return {rundll32, "url.dll,FileProtocolHandler", url};
}

}  // namespace platform
