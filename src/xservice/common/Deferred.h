// Deferred calls: how a service gets work onto the application thread. Each service that
// posts owns a group handle, made in its constructor and cancelled in OnFinalRelease and
// its destructor: a posted call holds no reference on its object.
#pragma once

#include <cstdint>
#include <functional>

namespace XCommonImp {

// Stores a new group key from the context in the handle (0 without a context).
void NewDeferredGroup(uint64_t* handle);
// Cancels every call of the handle's group that has not started and sets the handle to 0;
// nothing on a zero handle. Calls cancelled here are freed here.
void CancelDeferred(uint64_t* handle);
// Posts the call to the application thread in the group, to run after the delay.
void PostCall(uint64_t handle, std::function<void()> call, uint32_t delayMs = 0);

template <class T>
void PostToContext(uint64_t handle, T* object, void (T::*method)()) {
  PostCall(handle, [object, method] { (object->*method)(); });
}

template <class T>
void PostToContext(uint64_t handle, T* object, void (T::*method)(int), int value) {
  PostCall(handle, [object, method, value] { (object->*method)(value); });
}

}  // namespace XCommonImp
