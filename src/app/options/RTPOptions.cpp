// The RTP options, their persistence with the load-time clean-up of the SDP texts, the
// push to the engine and the API class.
#include "app/options/RTPOptions.h"

#include <algorithm>
#include <memory>

#include "app/framework/AppLog.h"
#include "app/glue/GlueFunctions.h"

namespace {

constexpr int kDefaultRTPPort = 8000;
// SDP (RFC 4566 §5.2, §5.3) needs a non-empty session name and an origin user name without
// spaces; "V" stands in for an empty one.
const char16_t kPlaceholderText[] = u"V";

using TextSetter = int64_t (*)(const char*);

// Replaces the text keeping the load and save flags the last load gave it; the modified
// flag is set when `mark`, else left as it was.
void ReplaceText(CPropertyString& property, const std::u16string& text, bool mark) {
  const uint8_t flags = property.GetFlags();
  const CPropertyString replacement(text);
  property = replacement;
  property.SetLoadDisabled(flags & CProperty::kLoadDisabled);
  property.SetSaveDisabled(flags & CProperty::kSaveDisabled);
  if (!mark && !(flags & CProperty::kModified)) property.ResetModified();
  if (mark && !property.IsModified()) property.SetModified(true);
}

// Takes the flag of one text and pushes it when it was set or force is on.
void PushText(CPropertyString& text, bool force, TextSetter setter, const char16_t* line, const char16_t* failure) {
  if (!text.ResetModified() && !force) return;
  LogApp(__FILE__, __LINE__, eLogLevelDebug, line);
  if (setter(U16ToUTF8(text.GetValue()).c_str()) != 0) LogApp(__FILE__, __LINE__, eLogLevelError, failure);
}

}  // namespace

CAPIClass* GetRTPOptionsClass(uint64_t typeKey) {
  static const std::unique_ptr<CAPIClass> apiClass = [typeKey] {
    using C = CRTPOptions;
    auto c = std::make_unique<CAPIClass>(typeKey);
    c->AddProperty(u"port", new CAccessorBasic<C, CPropertyIntegerBase<int>>(&C::port));
    c->AddProperty(u"useRandomPort", new CAccessorBasic<C, CPropertyBoolean>(&C::use_random_port));
    c->AddProperty(u"sessionName", new CAccessorBasic<C, CPropertyString>(&C::session_name));
    c->AddProperty(u"username", new CAccessorBasic<C, CPropertyString>(&C::user_name));
    c->AddProperty(u"url", new CAccessorBasic<C, CPropertyString>(&C::url));
    c->AddProperty(u"email", new CAccessorBasic<C, CPropertyString>(&C::email));
    c->AddMethod(u"apply", new CMethod<C>(&C::APIApply));
    AddCommonMethods<C>(c.get());
    return c;
  }();
  return apiClass.get();
}

CRTPOptions::CRTPOptions(CPhone* phone)
    : CPhoneAwareClass(phone), CAPIObject(GetRTPOptionsClass(APITypeKey<CRTPOptions>())), port(0),
      use_random_port(false) {
  Reset();
}

void CRTPOptions::Persist(PropertyBag& bag, bool save) {
  port.Persist(bag, u"port", save, false);
  use_random_port.Persist(bag, u"use_random_port", save, false);
  session_name.Persist(bag, u"session_name", save, false);
  if (!save && session_name.GetValue().empty()) ReplaceText(session_name, kPlaceholderText, true);
  user_name.Persist(bag, u"user_name", save, false);
  if (!save) {
    std::u16string name = user_name.GetValue();
    name.erase(std::remove(name.begin(), name.end(), u' '), name.end());
    if (name.empty()) {
      ReplaceText(user_name, kPlaceholderText, true);
    } else if (name != user_name.GetValue()) {
      ReplaceText(user_name, name, false);  // removing spaces alone is no change
    }
  }
  url.Persist(bag, u"url", save, false);
  email.Persist(bag, u"email", save, false);
  CPersistent::Persist(bag, save);
}

void CRTPOptions::Reset() {
  port = CPropertyIntegerBase<int>(kDefaultRTPPort);
  use_random_port = CPropertyBoolean(true);
  session_name = CPropertyString(kPlaceholderText);
  user_name = CPropertyString(kPlaceholderText);
  url = CPropertyString(UTF8ToU16(VORLAN_MAKER_URL));
  email = CPropertyString(UTF8ToU16(VORLAN_MAKER_EMAIL));
}

void CRTPOptions::Apply(bool force) {
  bool randomChanged = use_random_port.ResetModified();
  if ((randomChanged || force) && use_random_port) {
    LogApp(__FILE__, __LINE__, eLogLevelDebug, u"RTP options. Set use random port.");
    if (XWrapperImp::SetRtpPortBase(0) != 0) LogApp(__FILE__, __LINE__, eLogLevelError, u"Cannot set RTP port.");
  }
  bool portChanged = port.ResetModified();  // taken on every run
  if ((randomChanged || portChanged || force) && !use_random_port) {
    LogApp(__FILE__, __LINE__, eLogLevelDebug, u"RTP options. Set port.");
    // The low 16 bits: 70000 goes as 4464, -1 as 65535.
    if (XWrapperImp::SetRtpPortBase(static_cast<uint16_t>(port.GetValue())) != 0)
      LogApp(__FILE__, __LINE__, eLogLevelError, u"Cannot set RTP port.");
  }
  PushText(session_name, force, &XWrapperImp::SetRTPSessionName, u"RTP options. Set session name.",
           u"Cannot set RTP session name.");
  PushText(user_name, force, &XWrapperImp::SetRTPUsername, u"RTP options. Set user name.",
           u"Cannot set RTP username.");
  PushText(url, force, &XWrapperImp::SetRTPUrl, u"RTP options. Set URL.", u"Cannot set RTP URL.");
  PushText(email, force, &XWrapperImp::SetRTPEmail, u"RTP options. Set email.", u"Cannot set RTP e-mail.");
}

void CRTPOptions::APIApply(TAPIMethodContext&) { Apply(false); }
