// The process's three standard streams.
#pragma once

#include "base/io.h"

namespace platform {

// Readies the standard streams before anything else opens a file or
// socket: a closed descriptor among the three is held so that nothing else
// can take it (using it still fails, as on a closed stream), and a reader
// that goes away makes a write fail instead of ending the process. On Linux
// a pipe on standard input or output is asked to hold 256 KiB (a refusal is
// ignored). Call once, first thing in main.
void PrepareStdio();

// Each stream is unbuffered: every Write reaches the operating system at
// once. A stream whose descriptor would block (the parent may have left it
// non-blocking) waits until it can go on.
base::Reader& Stdin();
base::Writer& Stdout();
base::Writer& Stderr();

}  // namespace platform
