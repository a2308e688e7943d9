// The forwarding and auto-answer options: the mode's text table, the section
// "forwarding_and_auto_answer" and the API class.
#include "app/options/ForwardingAndAutoAnswerOptions.h"

#include <memory>

#include "app/framework/TextEnumAccessor.h"

const TEnumTuples& CPropertyForwardingAndAutoAnswerModeStrings::ENUMTuples() {
  static const TEnumTuples table = {
      {u"none", 0}, {u"answer_delay", 1}, {u"answer_instant", 2}, {u"forward_delay", 3}, {u"forward_instant", 4}};
  return table;
}

CAPIClass* GetForwardingAndAutoAnswerOptionsClass(uint64_t typeKey) {
  static const std::unique_ptr<CAPIClass> apiClass = [typeKey] {
    using C = CForwardingAndAutoAnswerOptions;
    auto c = std::make_unique<CAPIClass>(typeKey);
    c->AddProperty(u"enable", new CAccessorBasic<C, CPropertyBoolean>(&C::enable));
    // A number in and out; a number outside the table is stored with an empty text. Mode
    // changes reach no change callback.
    c->AddProperty(u"mode", NewTextEnumNumberAccessor(&C::mode));
    c->AddProperty(u"forwardSeconds", new CAccessorBasic<C, CPropertyIntegerBase<int>>(&C::forwardSeconds));
    c->AddProperty(u"forwardExtension", new CAccessorBasic<C, CPropertyString>(&C::forwardExtension));
    c->AddProperty(u"autoAnswerSeconds", new CAccessorBasic<C, CPropertyIntegerBase<int>>(&C::autoAnswerSeconds));
    c->AddProperty(u"autoAnswerPlaySound", new CAccessorBasic<C, CPropertyBoolean>(&C::autoAnswerPlaySound));
    c->AddProperty(u"keepSettings", new CAccessorBasic<C, CPropertyBoolean>(&C::keepSettings));
    c->AddProperty(u"acceptServerSideAutoAnswer",
                   new CAccessorBasic<C, CPropertyBoolean>(&C::acceptServerSideAutoAnswer));
    AddCommonMethods<C>(c.get());
    return c;
  }();
  return apiClass.get();
}

CForwardingAndAutoAnswerOptions::CForwardingAndAutoAnswerOptions(CPhone* phone)
    : CPhoneAwareClass(phone),
      CAPIObject(GetForwardingAndAutoAnswerOptionsClass(APITypeKey<CForwardingAndAutoAnswerOptions>())) {
  Reset();
  AttachModifiedListeners();  // API writes reach the change callbacks
}

void CForwardingAndAutoAnswerOptions::Persist(PropertyBag& bag, bool save) {
  mode.Persist(bag, u"mode", save, false);
  // A stored "none" never survives a load: the switch "enabled" already says "do nothing".
  if (!save && mode.GetValue() == EFORWARDING_AND_AUTO_ANSWER_DISABLED)
    mode = EFORWARDING_AND_AUTO_ANSWER_ANSWER_INSTANT;
  forwardSeconds.Persist(bag, u"forward_seconds", save, false);
  forwardExtension.Persist(bag, u"forward_extension", save, false);
  autoAnswerSeconds.Persist(bag, u"autoanswer_seconds", save, false);
  autoAnswerPlaySound.Persist(bag, u"play_sound_on_auto_answer", save, false);
  keepSettings.Persist(bag, u"auto_answer_keep_setting", save, false);
  // Without keepSettings the switch is left out, so every start begins with it off.
  enable.Persist(bag, u"enabled", save, save && !keepSettings.GetValue());
  autoAnswerWithVideo.Persist(bag, u"auto_answer_with_video", save, false);
  acceptServerSideAutoAnswer.Persist(bag, u"accept_server_auto_answer", save, false);
  CPersistent::Persist(bag, save);
}

void CForwardingAndAutoAnswerOptions::Reset() {
  mode = EFORWARDING_AND_AUTO_ANSWER_ANSWER_INSTANT;
  forwardSeconds = CPropertyIntegerBase<int>(30);
  forwardExtension = CPropertyString(u"");
  autoAnswerSeconds = CPropertyIntegerBase<int>(30);
  autoAnswerPlaySound = CPropertyBoolean(true);
  keepSettings = CPropertyBoolean(false);
  enable = CPropertyBoolean(false);
  autoAnswerWithVideo = CPropertyBoolean(false);
  acceptServerSideAutoAnswer = CPropertyBoolean(false);
}
