// CForwardingAndAutoAnswerOptions: what happens to an incoming call without the user's hand
// (answered or forwarded, at once or after a delay, or left to ring) and whether a server's
// auto-answer request is honoured. The section "forwarding_and_auto_answer" of Config.xml
// and the phone's "optionsForwardingAndAutoAnswer". Nothing is pushed to the engine: the
// phone and the calls read the values when a call arrives. Application thread.
#pragma once

#include "app/framework/APIObject.h"
#include "app/framework/Persistent.h"
#include "app/framework/Property.h"
#include "app/framework/PropertyEnum.h"
#include "app/framework/RefCount.h"

// The values of "mode" (the API constants EFORWARDING_AND_AUTO_ANSWER_*).
enum eForwardingAndAutoAnswerMode_tag : int {
  EFORWARDING_AND_AUTO_ANSWER_DISABLED = 0,
  EFORWARDING_AND_AUTO_ANSWER_ANSWER_DELAY = 1,
  EFORWARDING_AND_AUTO_ANSWER_ANSWER_INSTANT = 2,
  EFORWARDING_AND_AUTO_ANSWER_FORWARD_DELAY = 3,
  EFORWARDING_AND_AUTO_ANSWER_FORWARD_INSTANT = 4,
};

// "none", "answer_delay", "answer_instant", "forward_delay", "forward_instant".
struct CPropertyForwardingAndAutoAnswerModeStrings {
  static const TEnumTuples& ENUMTuples();
};

using TPropertyForwardingAndAutoAnswerMode =
    TPropertyTextEnum<CPropertyForwardingAndAutoAnswerModeStrings, eForwardingAndAutoAnswerMode_tag,
                      (eForwardingAndAutoAnswerMode_tag)0>;

class CForwardingAndAutoAnswerOptions : public CPhoneAwareClass,
                                        public CPersistent,
                                        public CAPIObject,
                                        public IResettable {
 public:
  explicit CForwardingAndAutoAnswerOptions(CPhone* phone = nullptr);
  ~CForwardingAndAutoAnswerOptions() override = default;

  void Persist(PropertyBag& bag, bool save) override;
  using CPersistent::Persist;
  void Reset() override;

  CPropertyBoolean enable;  // "enabled": the switch of the local modes; saved only with keepSettings
  TPropertyForwardingAndAutoAnswerMode mode;
  CPropertyIntegerBase<int> forwardSeconds;     // delay of FORWARD_DELAY
  CPropertyString forwardExtension;             // target of the forwarding modes, as typed
  CPropertyIntegerBase<int> autoAnswerSeconds;  // delay of ANSWER_DELAY
  CPropertyBoolean autoAnswerPlaySound;         // "play_sound_on_auto_answer"
  CPropertyBoolean keepSettings;                // "auto_answer_keep_setting"
  CPropertyBoolean autoAnswerWithVideo;         // "auto_answer_with_video": the file only, no API property
  CPropertyBoolean acceptServerSideAutoAnswer;  // "accept_server_auto_answer"
};

CAPIClass* GetForwardingAndAutoAnswerOptionsClass(uint64_t typeKey);
