// What the tests need to know of the system they run on, where its own behaviour shows through.
#pragma once

namespace testsupport {

// True on Windows, emulated by Wine or not.
bool OnWindows();

// True when the Windows system is Wine, whose WinHTTP lacks a few features
// of the real one (gzip decoding, interim responses).
bool UnderWine();

}  // namespace testsupport
