// The hidden-contact search: forwarding, counting and the per-service end. Application
// thread.
#include "app/contacts/ContactSearchHidden.h"

#include "app/framework/TextConvert.h"

void CContactSearchHidden::SetHandler(IContactSearchHiddenEventHandler* handler) {
  handler_ = handler;
  if (IsSearching()) return;
  const TRefCountPtr<CContactSearchHidden> self(this);
  if (const TRefCountPtr<IContactSearchHiddenEventHandler> live = LiveHandler()) live->OnHiddenSearchFinished();
}

void CContactSearchHidden::OnContactInserted(XContact::Contact* contact, XContact::Service* service) {
  if (const TRefCountPtr<IContactSearchHiddenEventHandler> live = LiveHandler()) live->OnHiddenContactFound(contact);
  ++found_;
  CContactSearch::OnContactInserted(contact, service);
}

void CContactSearchHidden::OnSearchComplete(XContact::Service* service) {
  const TRefCountPtr<CContactSearchHidden> self(this);
  Log(u"Hidden contact history search (" + Id() + u") finished with (" + Int64ToU16(found_) + u") contacts found.");
  // Told before the base removes the search from the service, whose reference still holds
  // the search if the handler lets it go.
  if (const TRefCountPtr<IContactSearchHiddenEventHandler> live = LiveHandler()) live->OnHiddenSearchFinished();
  CContactSearch::OnSearchComplete(service);
}
