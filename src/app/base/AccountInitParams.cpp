#include "app/base/AccountInitParams.h"

#include <utility>

AccountInitParams::AccountInitParams(std::u16string identity, std::u16string password, std::u16string domain,
                                     std::u16string outboundProxy, std::u16string authenticationUsername)
    : identity_(std::move(identity)),
      password_(std::move(password)),
      domain_(std::move(domain)),
      outboundProxy_(std::move(outboundProxy)),
      authenticationUsername_(std::move(authenticationUsername)),
      atPosition_(identity_.find(u'@')) {}

std::u16string AccountInitParams::UserName() const {
  return atPosition_ == std::u16string::npos ? identity_ : identity_.substr(0, atPosition_);
}

std::u16string AccountInitParams::EffectiveDomain() const {
  if (!domain_.empty() || atPosition_ == std::u16string::npos) return domain_;
  return identity_.substr(atPosition_ + 1);
}
