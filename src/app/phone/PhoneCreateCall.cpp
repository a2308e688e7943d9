// The phone's call creation: outgoing calls on an account or by direct SIP dialling, the
// call object of an incoming engine call, and the common step every new call goes through
// (the call list, "incoming"/"outgoing", rejection by presence, automatic answer and
// forwarding at once or on the timer scheduler). Application thread.
#include <regex>

#include "app/account/Account.h"
#include "app/base/PeerAddress.h"
#include "app/call/Call.h"
#include "app/contacts/Contact.h"
#include "app/contacts/ContactOfNumber.h"
#include "app/framework/APIProviderManager.h"
#include "app/framework/AppLog.h"
#include "app/framework/LocalTime.h"
#include "app/framework/TextConvert.h"
#include "app/framework/Tools.h"
#include "app/phone/Phone.h"

namespace {

const char kSource[] = "Phone.Call";

void Debug(int line, const std::u16string& text) { LogApp(kSource, line, eLogLevelDebug, text); }

// sip:user[:password]@host[:port][/number]; searched anywhere in the dial string.
const std::regex& DirectDialPattern() {
  static const std::regex pattern(R"(sip:([^:\s]+)(:[\S]+)?@([^\/:\s]+)(:[^:\/\s]*)?(\/[\S]+)?)",
                                  std::regex::ECMAScript);
  return pattern;
}

// The first reference to a new call.
TRefCountPtr<CCall> Counted(CCall* call) {
  call->AddRef();
  return TRefCountPtr<CCall>::Adopt(call);
}

// A call that still lives and rings (or plays early media) when its delayed action runs.
bool StillRings(const CCall& call) {
  return call.GetState() == ECALL_STATE_RINGING || call.GetState() == ECALL_STATE_EARLY_MEDIA;
}

// Why a call with no account to dial on was not made, for the debug log: the API adds an
// account without making it the default, so a client that never set "defaultAccount" gets
// only the failed answer otherwise. Names the default that is set (or that no account has
// it) and the accounts one could be.
std::u16string NoAccountReason(const std::u16string& number, const std::u16string& defaultIdent,
                               const std::vector<TRefCountPtr<CAccount>>& accounts) {
  std::u16string text = Concat(u"Call to '", PeerAddressWithoutPassword(number), u"' not made: ");
  text += defaultIdent.empty() ? u"no default account is set (the accounts' \"defaultAccount\" names none)"
                               : Concat(u"the default account '", defaultIdent, u"' is no account of the list");
  if (accounts.empty()) return text + u", and there is no account.";
  std::u16string names;
  for (const TRefCountPtr<CAccount>& account : accounts)
    names += Concat(names.empty() ? u"" : u", ", u"'", account->name.GetValue(), u"'");
  return Concat(text, u"; set \"defaultAccount\" to the account to dial on (", names, u"), or dial through the "
                      u"account's own \"createCall\".");
}

}  // namespace

TRefCountPtr<CCall> CPhone::CreateCall(CAccount* account, ICallContactObject* contact, const std::u16string& typed,
                                       const CVariant& userData, bool video) {
  // As the page trims what is typed: " carol " dialled as it came reached sip:%20carol%20@.
  const std::u16string number = TrimWhiteSpace(typed);
  if (number.empty()) return {};
  // A call dialled with no contact named gets a contact of its own, named by the number, and
  // looks the number up at once, as a call of the number coming in does: left to the peer's
  // own report, a call that never reached the peer (a 404) never found its contact and was
  // listed under its number, and one to a number nobody saved kept no contact for a text of
  // that number to find.
  CCallContactRef own;
  const bool lookUp = contact == nullptr;
  if (lookUp && (own = CreateContact())) {
    const std::u16string shown = PeerAddressWithoutPassword(number);
    own->SetNameParts(shown, u"", u"");
    own->AddCallPhone(shown, account ? account->ident.GetValue() : std::u16string());
    contact = own.Get();
  }
  TRefCountPtr<CCall> call;
  if (account != nullptr) {
    const bool httpControl = account->protocolType.GetValue() == EACCOUNT_PROTOCOL_HTTP_PHONE_CONTROL;
    if (!httpControl && !account->userControl) {
      Debug(__LINE__, Concat(u"Call create failed because the account is invalid. Account - ", account->name.GetValue()));
      return {};
    }
    const std::u16string dial = PrepareDialNumber(number, account, permissionsManager_, countryCode_);
    Debug(__LINE__,
          Concat(u"Try to dial '", PeerAddressWithoutPassword(dial), u"' via '", account->name.GetValue(), u"'"));
    if (httpControl) {
      // The device places the call itself: no call object exists for such accounts; the
      // outcome arrives as the account event "http_control_request".
      account->HTTPControlDial(dial);
      return {};
    }
    // Shown and dialled without a password: in the INVITE's address it went in clear.
    const std::u16string shown = PeerAddressWithoutPassword(dial);
    call = Counted(new CCall(this, account, contact, shown, video, shown));
  } else {
    // Only a direct SIP address dials without an account.
    const bool direct = permissionsManager_.IsFeatureEnabled(u"direct_dialing");
    if (direct) call = CreateDirectSipCall(number, contact);
    if (!call) {
      Debug(__LINE__, NoAccountReason(number, options_.general.defaultAccount.GetValue(),
                                      std::vector<TRefCountPtr<CAccount>>(options_.accounts.begin(),
                                                                          options_.accounts.end())));
      return {};
    }
  }
  // A call the engine did not create can never ring, be answered or end: it is dropped
  // before anyone hears of it (no "outgoing", no list entry, no presence change).
  if (!call || !call->GetControl()) return {};
  call->SetUserData(userData);
  CallCreateAll(call.Get(), -1);  // an outgoing call is never rejected there
  if (lookUp) call->UpdateContactByNumber(call->number, u"");
  return call;
}

TRefCountPtr<CCall> CPhone::CreateDirectSipCall(const std::u16string& dial, ICallContactObject* contact) {
  const std::string text = U16ToUTF8(dial);
  std::smatch match;
  if (!std::regex_search(text, match, DirectDialPattern())) return {};
  if (!permissionsManager_.IsFeatureEnabled(u"direct_dialing_sip")) return {};
  const std::u16string user = UTF8ToU16(match[1].str());
  const std::u16string password = match[2].matched ? UTF8ToU16(match[2].str().substr(1)) : std::u16string();
  const std::u16string domain = UTF8ToU16(match[3].str() + (match[4].matched ? match[4].str() : std::string()));
  const std::u16string numberPart = match[5].matched ? UTF8ToU16(match[5].str().substr(1)) : std::u16string();

  // The temporary account alone holds the password; it never registers, is in no list and
  // goes with the call that holds it.
  auto* created = new CAccount(this, user, EACCOUNT_PROTOCOL_SIP,
                               AccountInitParams(user, password, domain, u"", u""), ETRANSPORT_TYPE_UDP);
  created->AddRef();
  const TRefCountPtr<CAccount> account = TRefCountPtr<CAccount>::Adopt(created);
  account->registrationWish = CAccount::eWishNeverRegister;
  account->UpdateOptions(false);
  if (!account->userControl) return {};
  return Counted(new CCall(this, account.Get(), contact,
                           numberPart.empty() ? PeerAddressWithoutPassword(dial) : numberPart, false));
}

TRefCountPtr<CCall> CPhone::Dial(const std::u16string& typed, const CVariant& userData, bool video) {
  // The temporary contact is named after the number as the user typed it (without the white
  // space around it), less any direct-dial password, and holds that number as its one phone
  // entry.
  const std::u16string number = TrimWhiteSpace(typed);
  const std::u16string shown = PeerAddressWithoutPassword(number);
  const CCallContactRef contact = CreateContact();
  const TRefCountPtr<CAccount> account = GetDefaultAccount();
  if (contact) {
    contact->SetNameParts(shown, u"", u"");
    contact->AddCallPhone(shown, account ? account->ident.GetValue() : std::u16string());
  }
  // The call's number is CreateCall's: without any password, and a direct address's
  // number part alone when it has one.
  TRefCountPtr<CCall> call = CreateCall(account.Get(), contact.Get(), number, userData, video);
  if (call) call->UpdateContactByNumber(shown, u"");
  return call;
}

TRefCountPtr<CCall> CPhone::CreateIncomingCall(XWrapperImp::ICallControl* control, CAccount* account,
                                               const std::u16string& remoteName, const std::u16string& remoteUser,
                                               const std::u16string& remoteHost, const std::u16string& calledUser,
                                               int answerAfter) {
  const std::u16string display =
      !remoteName.empty() ? remoteName : !remoteUser.empty() ? remoteUser : std::u16string(u"<anonymous>");
  // A caller of another domain is named by its address, never by a user of the account's
  // own domain it shares a name with.
  const std::u16string party = PeerOfReportedParty(remoteUser, remoteHost, PeerDomainOf(account));
  const std::u16string number = !party.empty() ? party : remoteName;
  // The temporary contact: first, middle and the rest as last name from remoteName, and the
  // caller's number as its one phone entry.
  const CCallContactRef contact = CreateContact();
  if (contact) contact->AddCallPhone(number, account ? account->ident.GetValue() : std::u16string());
  if (contact && !remoteName.empty()) {
    CStringTokenizer words(remoteName, u" \t\n\r", 0);
    const std::u16string first = words.NextToken();
    const std::u16string middle = words.NextToken();
    contact->SetNameParts(first, middle, words.GetRemaining());
  }
  TRefCountPtr<CCall> call =
      Counted(new CCall(this, account, contact.Get(), control, number, display, remoteHost, calledUser));
  CallCreateAll(call.Get(), answerAfter);
  call->UpdateContactByNumber(number, u"");
  return call;
}

void CPhone::CallCreateAll(CCall* call, int32_t serverAutoAnswerDelay) {
  calls_.Append(TRefCountPtr<CCall>(call));
  const bool incoming = call->GetOrigin() == EORIGIN_REMOTE;
  const ePresenceState_tag presence = options_.profile.GetState();
  if (incoming && options_.general.IsRejectCallOnStatus(presence) && permissionsManager_.IsFeatureEnabled(u"auto_reject")) {
    call->autoRejected = true;
    // The call reported its creation before the rejection was decided; a rejected call
    // leaves no history.
    DiscardCallHistory(call);
    call->Hangup();
    return;
  }
  FireCallEvent(call, incoming ? u"incoming" : u"outgoing");
  if (incoming) DispatchIncomingCall(call, serverAutoAnswerDelay);
  UpdateSound();
  if (incoming) {
    SendMessageToApplication(u"attractuser", {CVariant::FromBool(options_.general.newCallAutoPopup.GetValue()),
                                              CVariant::FromBool(options_.general.newCallBlink.GetValue())});
  }
  // The usage events "Dial" and "Receive" go with the call's creation history (PhoneCallLifecycle.cpp).
  if (!incoming && IsPresenceStateOnline(presence, true)) {
    options_.profile.SetState(PRESENCE_ON_THE_PHONE, true);
    Debug(__LINE__, u"Went into On the phone State.");
  }
}

void CPhone::DispatchIncomingCall(CCall* call, int serverAutoAnswerDelay) {
  CForwardingAndAutoAnswerOptions& forwarding = options_.forwarding;
  const bool noOtherCall = !activeCall_ && !HasActiveConference();
  const TWeakPtr<CCall> weak(call);
  const auto answer = [weak](const std::u16string& name) {
    if (const TRefCountPtr<CCall> c = weak.Lock()) c->Accept(name);
  };
  const auto forward = [this, weak](const std::u16string& name) {
    const TRefCountPtr<CCall> c = weak.Lock();
    if (!c || !StillRings(*c)) return;
    FireCallEvent(c.Get(), name);
    c->Forward(options_.forwarding.forwardExtension.GetValue());
  };
  if (serverAutoAnswerDelay >= 0 && forwarding.acceptServerSideAutoAnswer.GetValue()) {
    const bool allowed = permissionsManager_.IsFeatureEnabled(u"server_auto_answer") && noOtherCall;
    // The engine raises its own auto-answer event for the same request: the answer decided
    // here is the call's one automatic answer.
    if (allowed) call->serverAutoAnswerDecided = true;
    if (serverAutoAnswerDelay == 0 && allowed) {
      answer(u"auto_answering_header");
      return;
    }
    call->Ringing();
    if (serverAutoAnswerDelay > 0 && allowed) DelayCallAction(call, serverAutoAnswerDelay, answer, u"auto_answering_header");
    return;
  }
  if (!forwarding.enable.GetValue()) {
    call->Ringing();
    return;
  }
  switch (forwarding.mode.GetValue()) {
    case EFORWARDING_AND_AUTO_ANSWER_ANSWER_DELAY:
      call->Ringing();
      if (permissionsManager_.IsFeatureEnabled(u"auto_answer") && noOtherCall)
        DelayCallAction(call, forwarding.autoAnswerSeconds.GetValue(), answer, u"auto_answering");
      return;
    case EFORWARDING_AND_AUTO_ANSWER_ANSWER_INSTANT:
      if (permissionsManager_.IsFeatureEnabled(u"auto_answer") && noOtherCall) {
        answer(u"auto_answering");
      } else {
        call->Ringing();
      }
      return;
    case EFORWARDING_AND_AUTO_ANSWER_FORWARD_DELAY:
      // The forwarding modes do not look at other calls.
      call->Ringing();
      if (permissionsManager_.IsFeatureEnabled(u"forwarding"))
        DelayCallAction(call, forwarding.forwardSeconds.GetValue(), forward, u"forwarding");
      return;
    case EFORWARDING_AND_AUTO_ANSWER_FORWARD_INSTANT:
      if (permissionsManager_.IsFeatureEnabled(u"forwarding")) {
        forward(u"forwarding");
      } else {
        call->Ringing();
      }
      return;
    default:
      call->Ringing();
      return;
  }
}

void CPhone::DelayCallAction(CCall* call, int seconds, const std::function<void(const std::u16string&)>& action,
                             const std::u16string& name) {
  // In the call's own timer group: the job goes with the call (its destructor removes the
  // group), so it never runs for a destroyed call or a destroyed phone; the action itself
  // still holds the call only weakly.
  const ptime due = LocalTimeAfterSeconds(seconds);
  CAPIProviderManager::GetInstance().GetScheduler().AddEvent([action, name] { action(name); }, due,
                                                             call->timerGroup,
                                                             Concat(u"Delay call action for ", name));
}

ICallContactObject* CPhone::FindCallContact(const CVariant& value) {
  if (value.GetType() != CVariant::SCRIPTOBJECT) return nullptr;
  return dynamic_cast<CContact*>(CAPIProviderManager::GetInstance().FindLiveObject(value.GetNumber()));
}
