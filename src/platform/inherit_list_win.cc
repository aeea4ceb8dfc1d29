// The inherited-handle list of a started Windows process.
#include "platform/inherit_list_win.h"

namespace platform::win {

// Asks the system for the size, fills a buffer of that size, and sets list_ only after both the
// initialization and the update succeed.
InheritList::InheritList(std::vector<HANDLE>& handles) {
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  buffer_ = std::make_unique<char[]>(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.get());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
  initialized_ = true;
  // The list keeps a pointer to the vector's storage, so the vector must not reallocate while the
  // list is in use.
  if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                 handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
    // list_ stays null, but initialized_ already makes the destructor delete the list.
    return;
  }
  list_ = list;
}

InheritList::~InheritList() {
  if (initialized_) {
    DeleteProcThreadAttributeList(reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.get()));
  }
}

}  // namespace platform::win
