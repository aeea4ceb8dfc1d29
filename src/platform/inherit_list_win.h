// The attribute list that limits which handles a started Windows process inherits.
#pragma once

#include <windows.h>

#include <memory>
#include <vector>

namespace platform::win {

// Limits inheritance to `handles` (which must stay open until the process is created); released
// with its holder. get() is null when the list could not be made (GetLastError says why).
class InheritList {
 public:
  explicit InheritList(std::vector<HANDLE>& handles);
  ~InheritList();
  InheritList(const InheritList&) = delete;
  InheritList& operator=(const InheritList&) = delete;
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::unique_ptr<char[]> buffer_;
  bool initialized_ = false;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

}  // namespace platform::win
