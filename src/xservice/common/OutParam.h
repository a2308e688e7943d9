// The out-parameter rule of every operation that hands out an interface: the caller's
// pointer must be empty on entry.
#pragma once

#include "xservice/common/Log.h"

namespace XCommonImp {

// True when *out is empty; otherwise logs "<name> should point to an empty pointer".
template <class T>
bool OutIsEmpty(T** out, const char* name, const char* file, int line) {
  if (out && !*out) return true;
  LogError(file, line, "%s should point to an empty pointer", name);
  return false;
}

}  // namespace XCommonImp

#define XOUT_IS_EMPTY(out, name) ::XCommonImp::OutIsEmpty(out, name, __FILE__, __LINE__)
