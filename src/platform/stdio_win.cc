// Standard streams on Windows handles: bytes as they are, with no CRLF translation and no Ctrl-Z
// end of input.
#include "platform/stdio.h"

// <windows.h> first: the system headers after it build on its types.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>

#include "platform/utf16_win.h"

namespace platform {
namespace {

base::Error lastError(const char* op) {
  return base::NewError(std::string(op) + ": " + win::ErrorText(GetLastError()));
}

class HandleReader : public base::Reader {
 public:
  explicit HandleReader(DWORD which) : which_(which) {}
  base::Result<std::size_t> Read(char* buf, std::size_t n) override {
    DWORD want = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
    DWORD got = 0;
    if (ReadFile(GetStdHandle(which_), buf, want, &got, nullptr)) return std::size_t{got};
    // The writer of a pipe has closed its end: that is the end of the input.
    DWORD err = GetLastError();
    if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) return std::size_t{0};
    return lastError("read");
  }

 private:
  DWORD which_;
};

class HandleWriter : public base::Writer {
 public:
  explicit HandleWriter(DWORD which) : which_(which) {}

  base::Result<void> Write(std::string_view data) override {
    HANDLE h = GetStdHandle(which_);
    DWORD mode = 0;
    // A console shows UTF-16; bytes handed to it would be read in its code page.
    if (GetConsoleMode(h, &mode)) return writeConsole(h, data);
    while (!data.empty()) {
      DWORD chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
      DWORD written = 0;
      if (!WriteFile(h, data.data(), chunk, &written, nullptr)) return lastError("write");
      data.remove_prefix(written);
    }
    return base::Ok();
  }

  base::Result<void> WriteLine(std::string_view line) override {
    // Short lines go out in one write; a long one is not copied to add its line feed.
    if (line.size() >= (64u << 10)) {
      if (base::Result<void> r = Write(line); !r.has_value()) return r;
      return Write("\n");
    }
    return base::Writer::WriteLine(line);
  }

 private:
  static base::Result<void> writeConsole(HANDLE h, std::string_view data) {
    std::wstring wide = win::Widen(data);
    std::wstring_view rest = wide;
    while (!rest.empty()) {
      DWORD chunk = rest.size() > (1u << 14) ? (1u << 14) : static_cast<DWORD>(rest.size());
      DWORD written = 0;
      if (!WriteConsoleW(h, rest.data(), chunk, &written, nullptr)) return lastError("write");
      rest.remove_prefix(written);
    }
    return base::Ok();
  }

  DWORD which_;
};

}  // namespace

void PrepareStdio() {
  // The C runtime's streams too (the last-resort "out of memory" line goes through one) carry
  // bytes unchanged: no CRLF for LF, and no end of input at Ctrl-Z.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

base::Reader& Stdin() {
  static HandleReader r(STD_INPUT_HANDLE);
  return r;
}

base::Writer& Stdout() {
  static HandleWriter w(STD_OUTPUT_HANDLE);
  return w;
}

base::Writer& Stderr() {
  static HandleWriter w(STD_ERROR_HANDLE);
  return w;
}

}  // namespace platform
