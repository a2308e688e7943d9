// application/reginfo+xml body (RFC 3680): the registration state of one or more addresses
// of record with their contacts, received in the NOTIFYs of "reg" subscriptions. Parsing is
// lenient: broken registrations and contacts are logged and left out. One thread per object.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <vector>

#include "sip/message/Contents.h"
#include "sip/message/Uri.h"

namespace sip {

class RegInfoContents : public Contents {
 public:
  enum DocState : int32_t { kStateNone = 0, kFull = 1, kPartial = 2 };
  enum RegState : int32_t { kInit = 0, kActive = 1, kTerminated = 2 };
  enum ContactState : int32_t { kContactActive = 0, kContactTerminated = 1 };
  enum ContactEvent : int32_t {
    kRegistered = 0, kCreated, kRefreshed, kShortened, kExpired, kDeactivated, kProbation, kUnregistered, kRejected
  };

  struct Contact {
    Uri uri;
    Data displayName;
    ContactState state = kContactTerminated;
    ContactEvent event = kExpired;
    uint64_t durationRegistered = 0;  // seconds
    uint64_t expires = 0;
    uint64_t retryAfter = 0;
    Data id;
    Data q;  // as received
    Data callId;
    uint64_t cseq = 0;
  };

  struct Registration {
    Registration() = default;
    Registration(const Registration& other);
    Registration& operator=(const Registration& other);

    // Erases the first contact with this id.
    void removeContact(const Data& contactId);
    // Overwrites the contact with the same id, or appends a copy.
    void addOrUpdateContact(const Contact& contact);

    Uri aor;
    Data id;
    RegState state = kInit;
    std::list<Contact> contacts;                 // document order
    std::map<Data, Contact*> contactIndex;       // by id, into contacts; the first with an id

   private:
    void reindex();
  };

  RegInfoContents() : Contents(getStaticType()) {}
  RegInfoContents(const HeaderFieldValue& hfv, const Mime& type) : Contents(hfv, type) {}
  RegInfoContents(const RegInfoContents& other) = default;
  RegInfoContents& operator=(const RegInfoContents& other) = default;

  static const Mime& getStaticType();
  static bool init();
  std::unique_ptr<Contents> clone() const override { return std::make_unique<RegInfoContents>(*this); }
  const char* errorContext() const override { return "RegInfoContents"; }

  uint64_t version() const { checkParsed(); return version_; }
  DocState state() const { checkParsed(); return state_; }
  const std::vector<Registration>& registrations() const { checkParsed(); return registrations_; }
  // Non-constant access: the body is written from these fields from now on.
  uint64_t& version() { writable(); return version_; }
  DocState& state() { writable(); return state_; }
  std::vector<Registration>& registrations() { writable(); return registrations_; }

  // Throws only for text that is not XML.
  void parse(ParseBuffer& pb) override;
  void encodeParsed(std::ostream& os) const override;

 private:
  uint64_t version_ = 0;
  DocState state_ = kStateNone;
  std::vector<Registration> registrations_;
};

}  // namespace sip
