// The application's own SIP headers of one SIP account: the store the C entries fill
// (AddHeaderField, RemoveHeaderField) and that the account's outbound decorator writes into
// each request as it is sent (CommitToMessage). Shared by the account and its decorator;
// used on the SIP call manager's thread or under its mutex, so it has no lock of its own.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "sip/base/Data.h"
#include "sip/message/MethodTypes.h"

namespace sip {
class SipMessage;
}

namespace qtx {

class SipCustomHeaders {
 public:
  // Request kinds an entry applies to; a request's method picks one bit.
  enum RequestKind : int32_t {
    kRequestInviteFamily = 1,  // INVITE, BYE, CANCEL, REFER, PRACK, UPDATE
    kRequestNotify = 2,
    kRequestOptions = 4,
    kRequestRegister = 8,
    kRequestSubscribe = 16,
    kRequestMessage = 32,
    kRequestInfo = 64,
    kRequestPublish = 128,
    kRequestService = 256,
  };

  struct Entry {
    std::vector<sip::Data> values;  // in the order added; never empty
    int32_t sipRequests = 0;        // RequestKind bits, fixed when the entry was made
  };
  // Names compared byte by byte: X-Foo and x-foo are two entries, and this is the order in
  // which entries are written into a request.
  using Entries = std::map<sip::Data, Entry>;

  SipCustomHeaders() = default;
  SipCustomHeaders(const SipCustomHeaders&) = default;
  SipCustomHeaders& operator=(const SipCustomHeaders&) = default;
  virtual ~SipCustomHeaders() = default;

  // 0 stored; -1 forbidden name (Via, Contact, To, From, Call-ID, CSeq in any form), no
  // name, a name that is no token or a value with CR, LF or NUL; -2 a single-valued standard header that already has an entry. A null value is an
  // empty one. A second value of a multi-valued name keeps the entry's first mask.
  int AddHeaderField(const char* name, const char* value, int32_t sipRequests);
  // Removes the entry of exactly this name, or every entry when name is null. Always 0.
  int RemoveHeaderField(const char* name);
  // Writes the entries whose mask holds the request's bit into a request; responses get
  // nothing. Custom headers replace what the request carries under that name, standard ones
  // are added to it unless it carries the value already (a request re-sent after a
  // challenge is decorated again).
  void CommitToMessage(sip::SipMessage& message) const;

  // The RequestKind bit of a method; 0 for ACK and unknown methods (they never match).
  static int32_t RequestBit(sip::MethodTypes method);

  const Entries& GetEntries() const { return entries_; }

 private:
  Entries entries_;
};

}  // namespace qtx
