// The URL action's settings: construction, Config.xml, reset and its API class.
#include "app/urlactions/OpenURLOnEventItem.h"

#include "app/account/OptionEnums.h"
#include "app/features/PhoneServices.h"
#include "app/framework/TextEnumAccessor.h"
#include "app/urlactions/OpenURLHTTPRequestAsync.h"

namespace {

// The presence trigger is a feature of its own: refused, the setting keeps its state, and
// the write still reports success.
IAccessorBase* PresenceAccessor() {
  return new CAccessorCustom<COpenURLOnEventItem>(
      [](COpenURLOnEventItem& item, TAPIGetterContext& context) {
        context.result = item.presence.ToVariant();
        return true;
      },
      [](COpenURLOnEventItem& item, TAPISetterContext& context) {
        if (!TextEnumTakes<TPropertyProfileState>(context)) return false;
        if (IsPhoneFeatureEnabled(item.GetPhone(), u"presence")) {
          item.presence.SetValue(TPropertyProfileState(context.value).GetValue());
        }
        context.value = item.presence.ToVariant();  // as a "get" reads it then
        return true;
      });
}

}  // namespace

CAPIClass* GetOpenURLOnEventItemClass(uint64_t typeKey) {
  static const std::unique_ptr<CAPIClass> apiClass = [typeKey] {
    using T = COpenURLOnEventItem;
    auto c = std::make_unique<CAPIClass>(typeKey);
    c->AddProperty(u"type", NewTextEnumNumberAccessor(&T::type));
    c->AddProperty(u"callState", NewTextEnumNumberAccessor(&T::callState));
    c->AddProperty(u"callDir", NewTextEnumNumberAccessor(&T::callDir));
    c->AddProperty(u"presence", PresenceAccessor());
    c->AddProperty(u"method", NewTextEnumNumberAccessor(&T::method));
    c->AddProperty(u"URL", new CAccessorBasic<T, CPropertyString>(&T::URL));
    c->AddProperty(u"filter", new CAccessorBasic<T, CPropertyString>(&T::filter));
    AddCommonMethods<T>(c.get());
    return c;
  }();
  return apiClass.get();
}

COpenURLOnEventItem::COpenURLOnEventItem(CPhone* phone)
    : CPhoneAwareClass(phone), CAPIObject(GetOpenURLOnEventItemClass(APITypeKey<COpenURLOnEventItem>())),
      requests_(std::make_shared<Requests>()) {
  Reset();
  AttachModifiedListeners();  // "URL" and "filter" reach the change callbacks
}

COpenURLOnEventItem::~COpenURLOnEventItem() {
  // Waiting for a transfer that its peer holds open would block the application thread for
  // up to the transfer's time limit: the requests are asked to stop first.
  for (const auto& request : *requests_) request->Stop();
  while (!requests_->empty()) requests_->pop_back();
}

void COpenURLOnEventItem::Persist(PropertyBag& bag, bool save) {
  type.Persist(bag, u"type", save, false);
  callState.Persist(bag, u"call_state", save, false);
  callDir.Persist(bag, u"call_dir", save, false);
  presence.Persist(bag, u"presence", save, false);
  method.Persist(bag, u"method", save, false);
  filter.Persist(bag, u"filter", save, false);
  URL.Persist(bag, u"url", save, false);
  CPersistent::Persist(bag, save);
}

void COpenURLOnEventItem::Reset() {
  type.SetValue(EOU_GENERAL_NEVER);
  callState.SetValue(EOU_CALL_RINGING);
  callDir.SetValue(EOU_CALL_DIR_BOTH);
  presence.SetValue(static_cast<ePresenceState_tag>(0));
  method.SetValue(EOA_URL);
  filter = CPropertyString(u"");
  URL = CPropertyString(u"");
}
