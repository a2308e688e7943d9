// CForwardingAndAutoAnswerOptions: what happens to an incoming call without the user's hand
// (answered or forwarded, at once or after a delay, or left to ring) and whether a server's
// auto-answer request is honoured. Nothing is pushed to the engine: the phone and the calls
// read the values when a call arrives. Held at its defaults and not yet persisted (its
// Config.xml section and API class come with the option group itself). Application thread.
#pragma once

#include "app/framework/Property.h"

// The values of "mode" (the API constants EFORWARDING_AND_AUTO_ANSWER_*).
enum eForwardingAndAutoAnswerMode_tag : int {
  EFORWARDING_AND_AUTO_ANSWER_DISABLED = 0,
  EFORWARDING_AND_AUTO_ANSWER_ANSWER_DELAY = 1,
  EFORWARDING_AND_AUTO_ANSWER_ANSWER_INSTANT = 2,
  EFORWARDING_AND_AUTO_ANSWER_FORWARD_DELAY = 3,
  EFORWARDING_AND_AUTO_ANSWER_FORWARD_INSTANT = 4,
};

class CForwardingAndAutoAnswerOptions {
 public:
  CForwardingAndAutoAnswerOptions() { Reset(); }

  void Reset() {
    enable = CPropertyBoolean(false);
    mode = CPropertyIntegerBase<int>(EFORWARDING_AND_AUTO_ANSWER_ANSWER_INSTANT);
    forwardSeconds = CPropertyIntegerBase<int>(30);
    forwardExtension = CPropertyString(u"");
    autoAnswerSeconds = CPropertyIntegerBase<int>(30);
    autoAnswerPlaySound = CPropertyBoolean(true);
    keepSettings = CPropertyBoolean(false);
    autoAnswerWithVideo = CPropertyBoolean(false);
    acceptServerSideAutoAnswer = CPropertyBoolean(false);
  }

  CPropertyBoolean enable;                     // "enabled": the switch of the local modes
  CPropertyIntegerBase<int> mode;              // eForwardingAndAutoAnswerMode_tag
  CPropertyIntegerBase<int> forwardSeconds;    // delay of FORWARD_DELAY
  CPropertyString forwardExtension;            // target of the forwarding modes, as typed
  CPropertyIntegerBase<int> autoAnswerSeconds; // delay of ANSWER_DELAY
  CPropertyBoolean autoAnswerPlaySound;        // "play_sound_on_auto_answer"
  CPropertyBoolean keepSettings;               // "auto_answer_keep_setting"
  CPropertyBoolean autoAnswerWithVideo;        // "auto_answer_with_video"
  CPropertyBoolean acceptServerSideAutoAnswer; // "accept_server_auto_answer"
};
