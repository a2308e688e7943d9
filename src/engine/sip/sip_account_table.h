// The SIP accounts of the SIP call manager by id, and the index from a registration usage
// (its handle id) to the account that owns it, which the registration callbacks consult.
// Owned by the SIP call manager, whose m_Mutex every caller holds: the account entries on the
// host's threads, the registration callbacks and request matching on the SIP thread.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "sip/base/Data.h"
#include "sip/dum/Handle.h"

namespace qtx {

class SipUser;

class SipAccountTable {
 public:
  using Map = std::unordered_map<uint64_t, std::shared_ptr<SipUser>>;

  // The account of an id; null (Get logs "User <id> does not exist") when there is none.
  std::shared_ptr<SipUser> Find(uint64_t id) const;
  std::shared_ptr<SipUser> Get(uint64_t id) const;
  // Enters the account under its id; an id already taken keeps its account.
  void Insert(std::shared_ptr<SipUser> user);
  // Drops the account and its entry in the registration index.
  void Erase(uint64_t id);
  size_t Size() const { return m_Users.size(); }
  void Clear();
  Map::const_iterator begin() const { return m_Users.begin(); }
  Map::const_iterator end() const { return m_Users.end(); }

  // The account whose registration usage this is; null when the index does not know it.
  std::shared_ptr<SipUser> FindByRegistration(const sip::ClientRegistrationHandle& h) const;
  // The account whose last REGISTER had this Call-ID; null when none.
  std::shared_ptr<SipUser> FindByCallId(const sip::Data& callId) const;
  // Records the registration usage on the account and in the index (a new handle replaces
  // the account's old one there too); Forget clears both.
  void RecordRegistration(SipUser& user, const sip::ClientRegistrationHandle& h);
  void ForgetRegistration(SipUser& user);

 private:
  Map m_Users;
  std::unordered_map<uint64_t, uint64_t> m_ByRegistration;  // registration handle id -> account id
};

}  // namespace qtx
