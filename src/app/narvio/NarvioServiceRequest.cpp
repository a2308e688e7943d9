// CNarvioServiceRequest (NarvioServiceRequest.h).
#include "app/narvio/NarvioServiceRequest.h"

#include "app/framework/TextConvert.h"

// Ties one engine request to a completion function: construction registers the object as the
// request's handler or throws, each report is then forwarded, and destruction releases the control
// first.
CNarvioServiceRequest::CNarvioServiceRequest(CPhone* phone, uint32_t method, const std::u16string& route,
                                             XWrapperImp::INarvioServiceControl* service, Completion completion)
    : CPhoneAwareClass(phone), completion_(std::move(completion)) {
  XWrapperImp::INarvioRequestControl* control = nullptr;
  if (service == nullptr ||
      service->AddRequest(static_cast<int32_t>(method), U16ToUTF8(route).c_str(), this, &control) != 0) {
    // A throwing constructor runs no destructor and control_ is still empty, so a control returned
    // along with an error is released by hand.
    if (control != nullptr) control->Release();
    throw FailedToCreateRequest();
  }
  control_.reset(control);
}

CNarvioServiceRequest::~CNarvioServiceRequest() {
  control_.reset();
  completion_ = nullptr;
}

void CNarvioServiceRequest::OnStateUpdated(const NarvioRequestResultInfo& state) {
  TRefCountPtr<CNarvioServiceRequest> self(this);  // the completion may drop the last other handle
  const std::string response = state.response != nullptr ? state.response : "";
  // States 0 and 3 end the request; a report with state 1, say, passes false.
  const bool finished = state.state == 0 || state.state == 3;
  if (completion_) completion_(self, finished, state.httpCode, response);
}
