// CNarvioContactsClient: the Narvio contact source's client (the service layer's
// XContact::INarvioServiceControl) over the engine glue's Narvio service control. Each
// request asks for the control the phone's Narvio service holds at that moment, so a control
// replaced or let go of meanwhile is never used; without one the request is refused. The
// records of the glue's answer are handed on in the service layer's form. Application thread.
#pragma once

#include <functional>

#include "app/glue/ControlInterfaces.h"
#include "xservice/common/RefCount.h"
#include "xservice/contact_remote/NarvioContacts.h"

class CNarvioContactsClient : public XCommonImp::TRefCount<XCommonImp::CRefCount, XContact::INarvioServiceControl> {
 public:
  // The Narvio service's control now, or null while it runs none.
  using ControlLookup = std::function<XWrapperImp::INarvioServiceControl*()>;

  explicit CNarvioContactsClient(ControlLookup lookup);

  // From now on every request is refused (the contact service let go of its source).
  void Detach() { lookup_ = nullptr; }

  // -2 without a control; otherwise what the control's ListContacts answers.
  int64_t ContactsList(const XContact::NarvioContactsListCriteria& criteria, XContact::INarvioContactHandler* handler,
                       XContact::INarvioContactControl** rpRequest) override;

 private:
  ControlLookup lookup_;
};
