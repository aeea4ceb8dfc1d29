// Sets or clears a variable of this process's environment for the life of an object.
#pragma once

#include <optional>
#include <string>

namespace testsupport {

// Gives `name` the value `value`, or removes it when `value` is nullopt; the
// destructor puts back what was there before. Not safe while other threads
// read the environment.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace testsupport
