// COpenURLOnEvent: the user's URL actions in their order, the section "open_url_on_event" of
// Config.xml and the API object ("openURLOnEvent" of the phone) that adds, lists and removes
// them; it runs the actions of a trigger for an event. A member of the options root.
// Application thread only.
#pragma once

#include <cstdint>

#include "app/framework/APIObject.h"
#include "app/framework/PropertyArray.h"
#include "app/urlactions/OpenURLOnEventItem.h"

class CCall;

class COpenURLOnEvent : public TPhoneAwarePropertyArray<COpenURLOnEventItem>, public CAPIObject {
 public:
  // The triggers (eOpenURLType_tag "call" and "presence").
  static constexpr int32_t kTriggerCall = 1;
  static constexpr int32_t kTriggerPresence = 2;

  explicit COpenURLOnEvent(CPhone* phone);
  ~COpenURLOnEvent() override;

  using CPersistent::Persist;
  // One element "open_url_on_event_item" per action; loading appends.
  void Persist(PropertyBag& bag, bool save) override;
  void Reset() override { Clear(); }

  // Every action whose type is trigger (1 call, 2 presence) runs for call (may be null), in
  // list order; an action may remove others while it runs.
  void Execute(int32_t trigger, CCall* call);
  // Deletes the action when the list holds it; false otherwise.
  bool Remove(const COpenURLOnEventItem* item);
};

CAPIClass* GetOpenURLOnEventClass(uint64_t typeKey);
