// The process's three standard streams.
#pragma once

#include "base/io.h"

namespace platform {

// Each stream is unbuffered: every Write reaches the operating system at once.
base::Reader& Stdin();
base::Writer& Stdout();
base::Writer& Stderr();

}  // namespace platform
