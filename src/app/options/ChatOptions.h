// CChatOptions: how an incoming instant message alerts the user (a sound, a pop-up, blinking),
// which sound file plays, and whether the chat view hides offline contacts. The section
// "chat" of Config.xml and the phone's "optionsChat"; owns the new-message sound, remade
// from the file at an apply that finds the file changed. Application thread.
#pragma once

#include <string>

#include "app/framework/APIObject.h"
#include "app/framework/Persistent.h"
#include "app/framework/Property.h"
#include "app/framework/RefCount.h"
#include "app/media/Sound.h"

class CChatOptions : public CPhoneAwareClass, public CPersistent, public CAPIObject, public IResettable {
 public:
  explicit CChatOptions(CPhone* phone);
  ~CChatOptions() override;

  void Persist(PropertyBag& bag, bool save) override;
  using CPersistent::Persist;
  void Reset() override;
  // Remakes the sound when the file text changed or force is set; an empty text keeps it.
  void Apply(bool force);
  void APIApply(TAPIMethodContext&) { Apply(false); }
  // The sound of the file text: "NewMessage.wav" exactly is the program's own resource, any
  // other text a path. True once a sound is held.
  bool LoadNewMessageSound();
  const TRefCountPtr<CSound>& GetNewMessageSound() const { return newMessageSound_; }

  CPropertyBoolean playSound;
  CPropertyBoolean hideOffline;  // read by the user interface only
  CPropertyBoolean newMessageAutoPopup;
  CPropertyBoolean newMessageBlink;
  CPropertyString newMessageSoundFile;

 private:
  TRefCountPtr<CSound> newMessageSound_;  // none until the first apply
};

CAPIClass* GetChatOptionsClass(uint64_t typeKey);
