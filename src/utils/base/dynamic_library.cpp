// dlopen()/dlsym() wrapper for plug-in libraries.
#include "utils/base/dynamic_library.h"

#include <dlfcn.h>

namespace qtx {

DynamicLibrary::DynamicLibrary(const char* path) : handle_(dlopen(path, RTLD_NOW)) {
  if (!handle_) {
    const char* reason = dlerror();
    throw DLLLoadException(reason ? reason : "unknown error");
  }
}

DynamicLibrary::~DynamicLibrary() { dlclose(handle_); }

void* DynamicLibrary::GetFunction(const char* name) {
  dlerror();
  void* address = dlsym(handle_, name);
  if (!address) throw DLLFunctionLoadException(name);
  return address;
}

}  // namespace qtx
