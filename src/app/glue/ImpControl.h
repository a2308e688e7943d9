// TImpControl: what every control shares, its engine handle and the handler that receives the
// handle's events (not owned, may be null: the registry's default of the kind then receives
// them). Release deletes the control; registration is the concrete control's, since each kind
// has its own map. Application thread only.
#pragma once

#include <cstdint>

namespace XWrapperImp {

template <typename HandleType, typename Interface, typename Handler>
class TImpControl : public Interface {
 public:
  TImpControl(uint64_t handle, Handler* handler) : handle_(handle), handler_(handler) {}
  TImpControl(const TImpControl&) = delete;
  TImpControl& operator=(const TImpControl&) = delete;

  void Release() override { delete this; }
  uint64_t GetHandle() const { return handle_; }
  Handler* GetHandler() const { return handler_; }
  // The registry entry stays: the next event of the handle reaches the new handler.
  int64_t StoreHandler(Handler* handler) {
    handler_ = handler;
    return 0;
  }

 protected:
  uint64_t handle_;   // engine id; 0: no engine object
  Handler* handler_;  // not owned
};

}  // namespace XWrapperImp
