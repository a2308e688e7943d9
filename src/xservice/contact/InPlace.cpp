// The in-place contact source; see InPlace.h.
#include "xservice/contact/InPlace.h"

#include "xservice/common/OutParam.h"
#include "xservice/contact/InPlaceContact.h"

namespace XContactImp {

InPlace::InPlace(int32_t serviceFlags, int32_t capabilities) : Service(serviceFlags, capabilities) {}

InPlace::~InPlace() = default;

XError InPlace::Search(XContactImp::Query* query, int32_t limit, XContact::Handler* handler,
                       XCommon::Control** rpControl) {
  if (!SearchArgumentsValid(query, handler)) return XErrorCode::kInvalidArgument;
  auto* control = new Query(this, query, std::u16string(), handler, limit);
  XError result = StartControl(rpControl, control, &Query::Run);
  control->Release();
  return result;
}

XError InPlace::Lookup(const char16_t* id, uint32_t length, XContact::Handler* handler, XCommon::Control** rpControl) {
  if (!LookupArgumentsValid(id, length, handler)) return XErrorCode::kInvalidArgument;
  auto* control = new Query(this, nullptr, std::u16string(id, length), handler, 0);
  XError result = StartControl(rpControl, control, &Query::Run);
  control->Release();
  return result;
}

void InPlace::Scan(Query* q) {
  {
    // Held for the whole walk: AddContact waits, so the map does not change under it.
    std::lock_guard<std::mutex> lock(mapMutex_);
    if (q->query == nullptr) {
      // Identifiers are unique keys: one keyed find gives what a walk over every entry would.
      auto it = contacts_.find(q->id);
      if (it != contacts_.end() && !q->ShouldStop()) q->Found(it->second);
    } else {
      for (const auto& [id, contact] : contacts_) {
        if (q->ShouldStop()) break;
        if (q->query->Match(contact, ServiceFlags())) q->Found(contact);
      }
    }
  }
  q->Finish();
}

InPlace::Query::Query(InPlace* source, XContactImp::Query* query, std::u16string id, XContact::Handler* handler,
                      int32_t limit)
    : QueryControl(source, query, std::move(id), handler, limit), inPlace_(source) {}

void InPlace::Query::Run() { inPlace_->Scan(this); }

}  // namespace XContactImp

namespace XContact {

XError CreateContact(Contact** rpTarget) {
  if (!XOUT_IS_EMPTY(rpTarget, "rpTarget")) return XErrorCode::kInvalidArgument;
  *rpTarget = new XContactImp::InPlace::Contact;
  return XErrorCode::kOk;
}

}  // namespace XContact
