// Log forms of SIP values that may carry secrets (sip_log_redaction.h).
#include "engine/sip/sip_log_redaction.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <string_view>

namespace qtx {
namespace {

void Redact(sip::ParameterList& params) {
  const sip::ParameterList original = params;  // set() below changes the list walked
  for (const sip::Parameter& p : original.all()) {
    if (!p.hasValue || !IsSecretParameter(p.name)) continue;
    params.set(p.name, sip::Data("<" + std::to_string(p.value.size()) + " bytes>"), false);
  }
}

}  // namespace

bool IsSecretParameter(const sip::Data& name) {
  std::string lower(name.view());
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  for (std::string_view word : {"push", "token", "pass", "pwd", "secret", "key"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

std::string ContactForLog(const sip::NameAddr& contact) {
  sip::NameAddr copy = contact;
  Redact(copy.uri().params());
  Redact(copy.params());
  std::ostringstream out;
  out << copy;
  return out.str();
}

}  // namespace qtx
