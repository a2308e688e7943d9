// A shared library opened on the first call into it rather than by the program's start: the
// forwarding definitions of its functions (codec_libraries, ldap_library) look each
// entry point up here. Never closed: objects made through it may live until the process ends.
// Any thread.
#pragma once

#include <atomic>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

namespace qtx::platform {

class LazyLibrary {
 public:
  // what names it in the log; sonames are tried in order (the run-time name first).
  LazyLibrary(const char* what, std::initializer_list<const char*> sonames);

  // The entry point, opening the library on the first call; nullptr when the library cannot
  // be opened or lacks it (each logged once, with why).
  void* Entry(const char* name);

  // Whether a call opened the library; opens nothing.
  bool Loaded() const { return handle_.load() != nullptr; }

 private:
  void* Open();

  const char* what_;
  std::vector<const char*> sonames_;  // string literals, alive as long as the program
  std::once_flag once_;
  std::atomic<void*> handle_{nullptr};
};

// The entry point as the function type F; nullptr as Entry.
template <typename F>
F EntryOf(LazyLibrary& library, const char* name) {
  return reinterpret_cast<F>(library.Entry(name));
}

}  // namespace qtx::platform

// One forwarding definition of a C function of a lazily opened library (the LazyLibrary&
// that accessor returns): the entry looked up once, failure returned while it is missing.
#define VORLAN_FORWARD(accessor, result, name, parameters, arguments, failure)                  \
  result name parameters {                                                                      \
    static const auto forwarded = ::qtx::platform::EntryOf<decltype(&name)>(accessor(), #name); \
    return forwarded ? forwarded arguments : failure;                                           \
  }
#define VORLAN_FORWARD_VOID(accessor, name, parameters, arguments)                              \
  void name parameters {                                                                        \
    static const auto forwarded = ::qtx::platform::EntryOf<decltype(&name)>(accessor(), #name); \
    if (forwarded) forwarded arguments;                                                         \
  }
