// Sets or clears an environment variable for the life of an object (POSIX).
#include "tests/support/scoped_env.h"

#include <stdlib.h>

namespace testsupport {
namespace {

void set(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

}  // namespace

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
  if (const char* old = ::getenv(name_.c_str())) old_ = old;
  set(name_, value);
}

ScopedEnv::~ScopedEnv() { set(name_, old_); }

}  // namespace testsupport
