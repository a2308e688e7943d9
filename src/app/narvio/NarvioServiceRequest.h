// CNarvioServiceRequest: the application's handle of one free-form request to the
// transcription service (a method and a route below the service's API base, sent with the
// user's tokens). Made by CNarvioService::CreateRequest; every state report of the engine
// request becomes one call of the completion function. Application thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/framework/RefCount.h"
#include "app/glue/ControlInterfaces.h"
#include "app/glue/HandlerInterfaces.h"

class CNarvioServiceRequest : public CPhoneAwareClass, public TRefCount, public XWrapperImp::INarvioRequestHandler {
 public:
  class FailedToCreateRequest : public std::runtime_error {
   public:
    FailedToCreateRequest() : std::runtime_error("Failed to create the Narvio service request") {}
  };
  // (the request, finished: done or failed, the HTTP status, the response text)
  using Completion = std::function<void(TRefCountPtr<CNarvioServiceRequest>, bool, int32_t, const std::string&)>;

  // Throws FailedToCreateRequest when the engine refuses the request.
  CNarvioServiceRequest(CPhone* phone, uint32_t method, const std::u16string& route,
                        XWrapperImp::INarvioServiceControl* service, Completion completion);
  // Releases the request control, which cancels a running request without a report.
  ~CNarvioServiceRequest() override;

  XWrapperImp::INarvioRequestControl* GetControl() const { return control_.get(); }

  // XWrapperImp::INarvioRequestHandler
  void OnStateUpdated(const NarvioRequestResultInfo& state) override;

 private:
  struct ControlRelease {
    void operator()(XWrapperImp::INarvioRequestControl* control) const { control->Release(); }
  };
  std::unique_ptr<XWrapperImp::INarvioRequestControl, ControlRelease> control_;  // owned
  Completion completion_;
};
