// Error records of SIP failure responses; see sip_error_report.h.
#include "engine/sip/sip_error_report.h"

#include <string>
#include <vector>

#include "engine/core/error_msg.h"
#include "engine/sip/sip_q850.h"
#include "sip/message/SipMessage.h"

namespace qtx {

int ReportSipFailure(const sip::SipMessage& response, int ownerKind, std::intptr_t owner, const char* file, int line,
                     const char* function) {
  std::vector<ErrorMsg::SipWarning> warnings;
  if (response.exists(sip::h_Warnings)) {
    for (const auto& warning : response.header(sip::h_Warnings)) warnings.push_back({warning.code(), warning.text().c_str()});
  }
  const int status = response.isResponse() ? response.getResponseCode() : 0;
  const std::string reason = response.isResponse() ? response.header(sip::h_StatusLine).reason().c_str() : "";
  return ErrorMsg::ReportSipResponse(response.isExternal(), response.isResponse(), status, reason,
                                     SipCodeToQ850Cause(status), warnings, ownerKind, owner, file, line, function);
}

}  // namespace qtx
