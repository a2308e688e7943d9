// A small owner of one dlopen() handle, used to load plug-in libraries.
#pragma once

#include <exception>
#include <string>

namespace qtx {

class DLLLoadException : public std::exception {
 public:
  explicit DLLLoadException(const char* reason)
      : message_(std::string("Failed to load library ") + (reason ? reason : "")) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

class DLLFunctionLoadException : public std::exception {
 public:
  explicit DLLFunctionLoadException(const char* name)
      : message_(std::string("Failed to load function ") + (name ? name : "")) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

class DynamicLibrary {
 public:
  // Opens with RTLD_NOW; throws DLLLoadException with the loader's reason.
  explicit DynamicLibrary(const char* path);
  ~DynamicLibrary();
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // Throws DLLFunctionLoadException when the symbol is missing.
  void* GetFunction(const char* name);

 private:
  void* handle_;  // owned, closed once in the destructor
};

}  // namespace qtx
