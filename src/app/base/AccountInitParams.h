// AccountInitParams: the few texts a new account is made from (the address as typed, the
// password, the server, the outbound proxy and the authentication user name), split into
// user and domain. Filled by the account list, the account probe and direct SIP dialling;
// it only splits and joins, it never validates. A plain value; any thread.
#pragma once

#include <cstddef>
#include <string>

class AccountInitParams {
 public:
  AccountInitParams() = default;
  // identity: a user name, user name "@" domain, or a SIP or SIPS address.
  AccountInitParams(std::u16string identity, std::u16string password, std::u16string domain,
                    std::u16string outboundProxy, std::u16string authenticationUsername);

  // The identity up to its first "@"; the whole identity when it holds none; the user part of
  // a SIP or SIPS address or of the address in a name-addr's brackets (SipAccountFields.h),
  // unescaped.
  std::u16string UserName() const;
  // The domain as given, possibly empty.
  const std::u16string& Domain() const { return domain_; }
  // The domain when one was given; else the identity after its first "@" (later "@"s
  // included), with the scheme in front for a SIP or SIPS address ("sips:example.org"), the
  // host part of the address inside a name-addr's brackets; else empty.
  std::u16string EffectiveDomain() const;

  const std::u16string& Identity() const { return identity_; }
  const std::u16string& Password() const { return password_; }
  const std::u16string& OutboundProxy() const { return outboundProxy_; }
  const std::u16string& AuthenticationUsername() const { return authenticationUsername_; }
  // Index of the first "@" of the identity in UTF-16 code units; npos when there is none.
  size_t AtPosition() const { return atPosition_; }

 private:
  std::u16string identity_;
  std::u16string password_;
  std::u16string domain_;
  std::u16string outboundProxy_;
  std::u16string authenticationUsername_;
  size_t atPosition_ = std::u16string::npos;
};
