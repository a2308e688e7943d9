// The popup options and their API class.
#include "app/options/PopupOptions.h"

#include <memory>

namespace {

// Each switch with its API name and its key in the section "popup", in file order.
struct PopupSwitch {
  const char16_t* api;
  const char16_t* key;
  CPropertyBoolean CPopupOptions::*member;
};
constexpr PopupSwitch kSwitches[] = {
    {u"checkForFocus", u"check_for_focus", &CPopupOptions::checkForFocus},
    {u"enablePeerStatusPopups", u"peer_status", &CPopupOptions::enablePeerStatusPopups},
    {u"enableIMPopups", u"im", &CPopupOptions::enableIMPopups},
    {u"enableCallPopups", u"call", &CPopupOptions::enableCallPopups},
    {u"enableVoiceMailPopups", u"voice_mail", &CPopupOptions::enableVoiceMailPopups},
    {u"enableAudioDevicePopups", u"audio_device", &CPopupOptions::enableAudioDevicePopups},
    {u"enableNetworkPopups", u"network", &CPopupOptions::enableNetworkPopups},
    {u"enableRemoteCallPopups", u"remote_call", &CPopupOptions::enableRemoteCallPopups},
    {u"enableNativePopups", u"use_native_popups", &CPopupOptions::enableNativePopups},
};
constexpr int kDefaultAutoCloseTime = 15;

}  // namespace

CAPIClass* GetPopupOptionsClass(uint64_t typeKey) {
  static const std::unique_ptr<CAPIClass> apiClass = [typeKey] {
    auto c = std::make_unique<CAPIClass>(typeKey);
    for (const PopupSwitch& s : kSwitches) {
      c->AddProperty(s.api, new CAccessorBasic<CPopupOptions, CPropertyBoolean>(s.member));
    }
    c->AddProperty(u"autoCloseTime",
                   new CAccessorBasic<CPopupOptions, CPropertyIntegerBase<int>>(&CPopupOptions::autoCloseTime));
    AddCommonMethods<CPopupOptions>(c.get());
    return c;
  }();
  return apiClass.get();
}

CPopupOptions::CPopupOptions() : CAPIObject(GetPopupOptionsClass(APITypeKey<CPopupOptions>())), autoCloseTime(0) {
  Reset();
  AttachModifiedListeners();  // API writes reach the change callbacks
}

void CPopupOptions::Persist(PropertyBag& bag, bool save) {
  for (const PopupSwitch& s : kSwitches) (this->*s.member).Persist(bag, s.key, save, false);
  autoCloseTime.Persist(bag, u"auto_close_time", save, false);
  CPersistent::Persist(bag, save);
}

void CPopupOptions::Reset() {
  // Assignment marks each property modified even when the value stays.
  for (const PopupSwitch& s : kSwitches) this->*s.member = CPropertyBoolean(true);
  autoCloseTime = CPropertyIntegerBase<int>(kDefaultAutoCloseTime);
}
