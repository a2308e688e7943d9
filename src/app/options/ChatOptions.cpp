// The chat options: the section "chat", the new-message sound and the API class.
#include "app/options/ChatOptions.h"

#include <memory>

#include "app/base/CommonPaths.h"
#include "app/framework/AppLog.h"

namespace {
const char16_t kDefaultSound[] = u"NewMessage.wav";
}

CAPIClass* GetChatOptionsClass(uint64_t typeKey) {
  static const std::unique_ptr<CAPIClass> apiClass = [typeKey] {
    using C = CChatOptions;
    auto c = std::make_unique<CAPIClass>(typeKey);
    c->AddProperty(u"playSound", new CAccessorBasic<C, CPropertyBoolean>(&C::playSound));
    c->AddProperty(u"hideOffline", new CAccessorBasic<C, CPropertyBoolean>(&C::hideOffline));
    c->AddProperty(u"newMessageAutoPopup", new CAccessorBasic<C, CPropertyBoolean>(&C::newMessageAutoPopup));
    c->AddProperty(u"newMessageBlink", new CAccessorBasic<C, CPropertyBoolean>(&C::newMessageBlink));
    c->AddProperty(u"newMessageSoundFile", new CAccessorBasic<C, CPropertyString>(&C::newMessageSoundFile));
    c->AddMethod(u"apply", new CMethod<C>(&C::APIApply));
    AddCommonMethods<C>(c.get());
    return c;
  }();
  return apiClass.get();
}

CChatOptions::CChatOptions(CPhone* phone)
    : CPhoneAwareClass(phone), CAPIObject(GetChatOptionsClass(APITypeKey<CChatOptions>())) {
  Reset();
  AttachModifiedListeners();  // API writes reach the change callbacks
}

CChatOptions::~CChatOptions() { newMessageSound_.Reset(); }

void CChatOptions::Persist(PropertyBag& bag, bool save) {
  playSound.Persist(bag, u"play_sound", save, false);
  hideOffline.Persist(bag, u"hide_offline", save, false);
  newMessageAutoPopup.Persist(bag, u"new_message_auto_popup", save, false);
  newMessageBlink.Persist(bag, u"new_message_blink", save, false);
  newMessageSoundFile.Persist(bag, u"new_message_sound_file", save, false);
  CPersistent::Persist(bag, save);
}

void CChatOptions::Reset() {
  playSound = CPropertyBoolean(true);
  hideOffline = CPropertyBoolean(false);
  newMessageAutoPopup = CPropertyBoolean(false);
  newMessageBlink = CPropertyBoolean(true);
  newMessageSoundFile = CPropertyString(kDefaultSound);
}

void CChatOptions::Apply(bool force) {
  // The switches act where they are read, at each incoming message.
  if (!newMessageSoundFile.ResetModified() && !force) return;
  LogApp(__FILE__, __LINE__, eLogLevelDebug, u"Audio options. Set new message sound file.");
  if (!newMessageSoundFile.GetValue().empty()) LoadNewMessageSound();
}

bool CChatOptions::LoadNewMessageSound() {
  std::u16string path = newMessageSoundFile.GetValue();
  if (path == kDefaultSound) {
    const std::u16string resource = GetBundleResourcePath(kDefaultSound, u"", u"");
    if (resource.empty()) {
      // Made all the same: the engine then fails to load the bare name, and the alert is silent.
      LogApp(__FILE__, __LINE__, eLogLevelError, u"Audio options. Failed to find the default new message sound file.");
    } else {
      path = resource;
    }
  }
  int32_t errorCode = 0;
  auto* sound = new CSound(GetPhone(), path, false, 0, true, &errorCode);
  sound->AddRef();
  newMessageSound_ = TRefCountPtr<CSound>::Adopt(sound);  // the old sound goes with its last reference
  return static_cast<bool>(newMessageSound_);
}
