// Identity settings and the digest credential lookup. Read on the SIP thread.
#include "sip/dum/UserProfile.h"

namespace sip {

bool UserProfile::isAnonymous() const { return defaultFrom_.uri().host().empty(); }

void UserProfile::setDigestCredential(const Data& realm, const Data& user, const Data& password, bool isA1Hash) {
  credentials_[realm] = DigestCredential{realm, user, password, isA1Hash};
}

void UserProfile::setAccountCredential(const Data& realm, const Data& user, const Data& password) {
  setDigestCredential(realm, user, password, false);
  setDigestCredential(Data::Empty, user, password, false);
}

const UserProfile::DigestCredential* UserProfile::getDigestCredential(const Data& realm) const {
  if (credentialsWithheld()) return nullptr;
  auto it = credentials_.find(realm);
  if (it != credentials_.end()) return &it->second;
  it = credentials_.find(Data::Empty);
  return it == credentials_.end() ? nullptr : &it->second;
}

}  // namespace sip
