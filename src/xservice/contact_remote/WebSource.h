// What the factories of the web sources (Google, Salesforce) share: the argument checks and
// handing the new source out twice, as a contact service and as its authorisation.
#pragma once

#include "xservice/common/Log.h"
#include "xservice/common/OutParam.h"
#include "xservice/contact/XContact.h"
#include "xservice/web/Authorize.h"

namespace XContactImp {

// -7 without a context, -1 when an out pointer is not empty (each logged); 0 otherwise.
inline XError CheckWebSourceOutputs(XContact::Service** rpService, XCommon::Authorize** rpAuthorize) {
  if (!XCommon::Installed()) {
    XLOG_ERROR("Not initialized");
    return XErrorCode::kNotInitialized;
  }
  if (!XOUT_IS_EMPTY(rpService, "rpService")) return XErrorCode::kInvalidArgument;
  if (!XOUT_IS_EMPTY(rpAuthorize, "rpAuthorize")) return XErrorCode::kInvalidArgument;
  return XErrorCode::kOk;
}

// One reference for each out pointer, then the worker starts.
template <class Source>
XError HandOutWebSource(Source* source, const char* threadName, XContact::Service** rpService,
                        XCommon::Authorize** rpAuthorize) {
  source->AddRef();
  *rpService = source;
  *rpAuthorize = source;
  source->Start(threadName);
  return XErrorCode::kOk;
}

}  // namespace XContactImp
