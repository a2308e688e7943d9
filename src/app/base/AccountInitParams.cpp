#include "app/base/AccountInitParams.h"

#include <utility>

#include "app/base/SipAccountFields.h"

AccountInitParams::AccountInitParams(std::u16string identity, std::u16string password, std::u16string domain,
                                     std::u16string outboundProxy, std::u16string authenticationUsername)
    : identity_(std::move(identity)),
      password_(std::move(password)),
      domain_(std::move(domain)),
      outboundProxy_(std::move(outboundProxy)),
      authenticationUsername_(std::move(authenticationUsername)),
      atPosition_(identity_.find(u'@')) {}

namespace {

// The identity read as a SIP or SIPS address, or as an address in a name-addr's brackets
// ("Alice <alice@example.org>": split at its first "@" the user read "Alice <alice"); false
// when it is neither (or one that cannot be taken, which the account list refuses before it
// makes an account of it).
bool AsSipAddress(const std::u16string& identity, SipAddressField& address) {
  std::u16string why;
  return ReadSipAddressField(identity, u"address", address, why) &&
         (address.written || identity.find(u'<') != std::u16string::npos);
}

}  // namespace

std::u16string AccountInitParams::UserName() const {
  // "sip:alice@example.org" names the user alice: its scheme is no part of the user name.
  if (SipAddressField address; AsSipAddress(identity_, address)) return address.user;
  return atPosition_ == std::u16string::npos ? identity_ : identity_.substr(0, atPosition_);
}

std::u16string AccountInitParams::EffectiveDomain() const {
  if (!domain_.empty()) return domain_;
  // The address's host keeps its scheme and parameters: "sips:" still says TLS.
  if (SipAddressField address; AsSipAddress(identity_, address)) return address.domainText;
  if (atPosition_ == std::u16string::npos) return domain_;
  return identity_.substr(atPosition_ + 1);
}
