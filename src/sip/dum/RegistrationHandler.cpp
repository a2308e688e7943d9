// Default behaviour of the registration handler. SIP thread.
#include "sip/dum/RegistrationHandler.h"

#include "sip/dum/ClientRegistration.h"

namespace sip {

void ClientRegistrationHandler::onFlowTerminated(ClientRegistrationHandle h) {
  if (h.isValid()) h->requestRefresh();
}

}  // namespace sip
