#include "platform/lazy_library/lazy_library.h"

#include <dlfcn.h>

#include "utils/base/logger.h"

namespace qtx::platform {

LazyLibrary::LazyLibrary(const char* what, std::initializer_list<const char*> sonames)
    : what_(what), sonames_(sonames) {}

void* LazyLibrary::Open() {
  std::call_once(once_, [this] {
    std::string why;
    for (const char* soname : sonames_) {
      if (void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {
        handle_ = handle;
        return;
      }
      const char* error = ::dlerror();
      why += (why.empty() ? "" : "; ") + std::string(error ? error : soname);
    }
    QTX_LOG("WRAPPER", ::qtx::utils::logger::kError, what_ << " cannot be opened: " << why);
  });
  return handle_.load();
}

void* LazyLibrary::Entry(const char* name) {
  void* handle = Open();
  if (!handle) return nullptr;
  void* entry = ::dlsym(handle, name);
  if (!entry) QTX_LOG("WRAPPER", ::qtx::utils::logger::kError, what_ << " lacks " << name);
  return entry;
}

}  // namespace qtx::platform
