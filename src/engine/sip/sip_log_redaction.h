// Log forms of SIP values that may carry secrets: a Contact's push token (X-PUSH), or any
// parameter whose name says it holds a token, password or key, is shown by its length only,
// so that a debug log handed to support does not hand over the credential too. Any thread.
#pragma once

#include <string>

#include "sip/base/Data.h"
#include "sip/message/NameAddr.h"

namespace qtx {

// Whether a URI or header parameter of this name holds a secret: names holding "push",
// "token", "pass", "pwd", "secret" or "key", compared without regard to case.
bool IsSecretParameter(const sip::Data& name);

// The contact as it would be sent, with each secret parameter's value replaced by
// "<N bytes>".
std::string ContactForLog(const sip::NameAddr& contact);

}  // namespace qtx
