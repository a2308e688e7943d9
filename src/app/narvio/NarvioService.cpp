// CNarvioService (NarvioService.h): the switch, the reactions to the engine client's states,
// the tokens, the profile and the API class. Log lines go to "V:APP" at level 2 and never
// carry a token.
#include "app/narvio/NarvioService.h"

#include <strings.h>

#include <algorithm>

#include "app/call/Call.h"
#include "app/framework/APIProviderManager.h"
#include "app/framework/AppLog.h"
#include "app/framework/TextConvert.h"
#include "app/glue/GlueFunctions.h"
#include "app/narvio/NarvioPhone.h"

namespace {

// Turns the stored switch into a running engine client and passes on what that client reports.
// Apply starts or releases the client; its reports reach OnStateUpdated, where ready leads to
// authorization or to handing over known tokens, and authorized leads to saving the options and
// asking for the profile. State and profile handlers store their values before firing the
// callback, so a page that reads the properties on the event finds the new ones. While no client
// is held the sending methods do nothing, except CreateRequest, which throws. Start events add
// calls to two lists of references, and finish events take them out.
const char kSource[] = "NarvioService";
const char16_t kAsterisks[] = u"********************************************************** ";

void Log(int line, const std::u16string& text) { LogApp(kSource, line, eLogLevelError, text); }

// Engine reports may leave a text null; it becomes an empty string here, so the handlers can pass
// their pointers on unchecked.
std::u16string Text(const char* utf8) { return utf8 != nullptr ? ConvertUTF8ToU16(utf8) : std::u16string(); }

std::string& BaseAddressOverride() {
  static std::string address;
  return address;
}

// The event carries just a word such as "state" or "profile", not the data. The properties it
// refers to must therefore be set before this call.
void FireNarvioService(const char16_t* what) {
  CAPIProviderManager::GetInstance().FireCallback(eAPICallbackNarvioService, {CVariant(what)});
}

}  // namespace

// Reads the override afresh on each call, but a client already running keeps the address it was
// started with.
std::u16string CNarvioService::GetSchemeAndAuthority() {
  const std::string& override = BaseAddressOverride();
  return ConvertUTF8ToU16(override.empty() ? std::string(VORLAN_NARVIO_BASE_URL) : override);
}

// Call it before the first CNarvioService is constructed: the API class copies the address into a
// constant when it is built, and later overrides don't reach that constant. The scheme may be in
// any letter case, and the bare 8-character scheme is refused because nothing follows it.
bool CNarvioService::SetBaseAddressOverride(const std::string& address) {
  // Tokens go to this address: a plain one would hand them to anyone on the path.
  if (address.size() <= 8 || strncasecmp(address.c_str(), "https://", 8) != 0) {
    Log(__LINE__, u"VORLAN_NARVIO_URL is not an https address; the build's address stays");
    return false;
  }
  // The stored form ends in exactly the slash it was given or in one added here, since the route
  // prefix "api/" handed to the engine starts without one.
  BaseAddressOverride() = address.back() == '/' ? address : address + "/";
  return true;
}

// Constructing the service starts no engine client; that waits for Apply. The first instance also
// causes the shared API class to be built.
CNarvioService::CNarvioService(CPhone* phone)
    : CPhoneAwareClass(phone), CAPIObject(GetNarvioServiceClass(APITypeKey<CNarvioService>())) {}

CNarvioService::~CNarvioService() {
  requests_.clear();  // before the client: each cancels its engine request
  engineClient_.reset();
  reportedCalls_.clear();
  recordingCalls_.clear();
}

// The order of the tests decides when several bits are set. 0x9 has both 0x1 and 0x8 and gives 4;
// tested the other way round it would give 3. 0x18 gives 3, because 0x8 is tested before 0x10. 0x1
// alone matches no test and gives 2, as does 0.
int32_t ToNarvioPhoneType(int32_t bits) {
  if ((bits & 0x1) && (bits & 0x8)) return 4;  // home
  if (bits & 0x8) return 3;                    // phone
  if (bits & 0x10) return 1;                   // mobile
  if (bits & 0x20) return 5;                   // fax
  if (bits & 0x100) return 6;                  // ipphone
  return 2;                                    // other
}

void CNarvioService::OnEventState(int32_t kind, const NarvioEventStateInfo& state) {
  static const char16_t* const kNames[] = {u"CALL_STARTED", u"CALL_FINISHED", u"RECORDING_STARTED",
                                           u"RECORDING_FINISHED"};
  // Must stay ahead of the log line, which uses kind as an index into the four names.
  if (kind < 0 || kind > 3) return;
  Log(__LINE__, Concat(u"************** Narvio event - ", kNames[kind], u" ID - ",
                       ConvertUTF8ToU16(std::to_string(state.callId)), u"; Value - ", Text(state.text)));
  // Removes every entry with this engine call id, so a call listed twice under it loses both
  // references at once. It compares ids and not calls, and so works when the lookup below finds
  // nothing.
  auto unlist = [&](std::vector<std::pair<uint64_t, TRefCountPtr<CCall>>>& list) {
    list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& e) { return e.first == state.callId; }),
               list.end());
  };
  INarvioPhone* phone = GetNarvioPhone(GetPhone());
  TRefCountPtr<CCall> call = phone != nullptr ? phone->FindCallByEngineId(state.callId) : TRefCountPtr<CCall>();
  switch (kind) {
    case 0:
      if (call) reportedCalls_.emplace_back(state.callId, call);
      break;
    case 1:
      // The service's id is taken over only on result 0, while the unlisting after it runs on
      // failure too, so a failed report doesn't keep the call referenced.
      if (call && state.result == 0) call->SetNarvioCallId(Text(state.text));
      unlist(reportedCalls_);
      break;
    case 2:
      if (call) recordingCalls_.emplace_back(state.callId, call);
      break;
    case 3:
      if (call && state.result == 0) call->SetNarvioRecordingId(Text(state.text));
      unlist(recordingCalls_);
      break;
  }
}

// The constructor may throw as well, and then nothing has been added to the list. On success two
// references remain, one in requests_ and one in the returned handle, so a caller may drop its
// handle and the request lives on until RemoveRequest.
TRefCountPtr<CNarvioServiceRequest> CNarvioService::CreateRequest(uint32_t method, const std::u16string& route,
                                                                  CNarvioServiceRequest::Completion completion) {
  if (!engineClient_) throw CNarvioServiceRequest::FailedToCreateRequest();
  auto* made = new CNarvioServiceRequest(GetPhone(), method, route, engineClient_.get(), std::move(completion));
  made->AddRef();  // the creator's reference, which the handle takes over
  TRefCountPtr<CNarvioServiceRequest> request = TRefCountPtr<CNarvioServiceRequest>::Adopt(made);
  requests_.push_back(request);
  return request;
}

// Drops the list's reference, which destroys the request if no other handle is left. A pointer
// that isn't listed changes nothing.
void CNarvioService::RemoveRequest(CNarvioServiceRequest* request) {
  requests_.erase(std::remove_if(requests_.begin(), requests_.end(),
                                 [&](const TRefCountPtr<CNarvioServiceRequest>& r) { return r.Get() == request; }),
                  requests_.end());
}

void CNarvioService::SetCallContact(const std::u16string& narvioCallId, const NarvioContactInfo& contact) {
  if (!engineClient_) return;
  engineClient_->SetCallContact(U16ToUTF8(narvioCallId).c_str(), contact);
}

void CNarvioService::UploadFile(const std::u16string& narvioFileId, const std::u16string& path) {
  if (!engineClient_) return;
  engineClient_->UploadFile(U16ToUTF8(narvioFileId).c_str(), U16ToUTF8(path).c_str());
}

// The access token is left out on purpose of the stored section: after loading it is empty, and
// the ready state then hands the client the refresh token with an empty access token.
void CNarvioService::Persist(PropertyBag& bag, bool save) {
  enabled.Persist(bag, u"enabled", save, false);
  refreshToken.Persist(bag, u"refresh_token", save, false);
  showSummary.Persist(bag, u"show_summary", save, false);
  CPersistent::Persist(bag, save);
}

void CNarvioService::Apply(bool force) {
  INarvioPhone* phone = GetNarvioPhone(GetPhone());
  if (phone == nullptr || !phone->IsFeatureEnabled(u"narvio")) return;
  // Reading the flag also clears it, so this comes after the feature check: a change made while
  // the feature is off stays pending for a later Apply. It is read before force is looked at, so a
  // forced call uses up the change too.
  const bool modified = enabled.ResetModified();
  if (!modified && !force) return;
  if (enabled.GetValue()) {
    StartEngineClient();
  } else {
    ShutDownEngineClient();
  }
}

void CNarvioService::StartEngineClient() {
  // Makes a repeated or forced Apply harmless while a client runs: it neither restarts the client
  // nor gives it a new address.
  if (engineClient_) return;
  const std::string base = U16ToUTF8(GetSchemeAndAuthority());
  if (base.empty()) {
    // Apply can come here many times without an address, so the message is logged once per service
    // object.
    if (!noAddressLogged_) Log(__LINE__, u"No Narvio service address in this build; the service stays off");
    noAddressLogged_ = true;
    return;
  }
  XWrapperImp::INarvioServiceControl* control = nullptr;
  const int64_t result = XWrapperImp::InitNarvioService(base.c_str(), "api/", VORLAN_NARVIO_CLIENT_ID, this, &control);
  if (result != 0 || control == nullptr) {
    Log(__LINE__, Concat(u"Narvio service not started: ", result));
    return;
  }
  engineClient_.reset(control);
}

void CNarvioService::ShutDownEngineClient() {
  // The contact service is disabled while the client still exists; the release comes after it.
  if (INarvioPhone* phone = GetNarvioPhone(GetPhone())) phone->DisableNarvioContactService();
  engineClient_.reset();
}

// Refuses while the switch is on. It clears the values in memory and leaves saving the options to
// others.
bool CNarvioService::EraseTokens() {
  if (enabled.GetValue()) return false;
  accessToken = std::u16string();
  refreshToken = CPropertyPassword(u"");
  return true;
}

void CNarvioService::OnStateUpdated(const NarvioServiceStateInfo& info) {
  // Stored before the switch, so even a state without a case of its own is visible to the page
  // through "state".
  state_ = info.state;
  switch (info.state) {
    case 0: Log(__LINE__, u"************** Narvio configuring ************************ "); break;
    case 1:
      Log(__LINE__, u"************** Narvio ready ************************ ");
      // A ready report can arrive before StartEngineClient has stored the control; there is then
      // no client to ask.
      if (!engineClient_) break;
      if (refreshToken.GetValue().empty()) {
        engineClient_->StartAuthorization();
      } else {
        // After a restart only the refresh token is known: the client refreshes instead of
        // asking the user again.
        const std::string access = U16ToUTF8(accessToken.GetValue());
        const std::string refresh = U16ToUTF8(refreshToken.GetValue());
        engineClient_->SetTokens(access.c_str(), refresh.c_str());
      }
      break;
    case 2:
      Log(__LINE__, Concat(u"************** Narvio authorization code - ", Text(info.userCode)));
      // The page shows these two to the user, who confirms the device with them; state 3 follows
      // once that has succeeded.
      userCode = Text(info.userCode);
      verificationURI = Text(info.verificationUri);
      break;
    case 3:
      Log(__LINE__, u"************** Narvio authorized ************************ ");
      // Both tokens are replaced before PersistOptions runs below, so the saved options hold the
      // new refresh token and not the previous one.
      accessToken = Text(info.accessToken);
      refreshToken = CPropertyPassword(Text(info.refreshToken));
      if (INarvioPhone* phone = GetNarvioPhone(GetPhone())) {
        phone->EnableNarvioContactService();
        phone->PersistOptions(true);
      }
      if (engineClient_) {
        // Both answers come later, through OnProfile and OnTranscriptLanguages.
        engineClient_->GetProfile();
        engineClient_->ListTranscriptLanguages();
      }
      break;
    case 4:
      Log(__LINE__, kAsterisks);
      Log(__LINE__, Concat(u"************** Narvio Network error - ", static_cast<int64_t>(info.networkErrorCode),
                           u" - ", Text(info.errorReason)));
      Log(__LINE__, kAsterisks);
      // Nothing resets the error values when the service recovers, so they describe the last error
      // and must be read together with the state. The reason text is shared with state 5, and the
      // later error overwrites it.
      networkErrorCode_ = info.networkErrorCode;
      errorReason = Text(info.errorReason);
      break;
    case 5:
      Log(__LINE__, kAsterisks);
      Log(__LINE__, Concat(u"************** Narvio Narvio error - ", static_cast<int64_t>(info.narvioErrorCode), u" - ",
                           Text(info.errorReason)));
      Log(__LINE__, kAsterisks);
      narvioErrorCode_ = info.narvioErrorCode;
      errorReason = Text(info.errorReason);
      // The service refused the refresh token: the next ready state asks the user again.
      if (info.narvioErrorCode == 1 && info.errorReason != nullptr &&
          std::string(info.errorReason) == "invalid_grant") {
        accessToken = std::u16string();
        refreshToken = CPropertyPassword(u"");
      }
      break;
    default: break;
  }
  FireNarvioService(u"state");
}

// Replaces all four texts together; one missing from the report becomes empty instead of keeping
// its old value.
void CNarvioService::OnProfile(qtx_id, const NarvioProfileInfo& profile) {
  profileRole = Text(profile.role);
  profileStatus = Text(profile.status);
  profileName = Text(profile.fullName);
  profileEmail = Text(profile.email);
  FireNarvioService(u"profile");
}

void CNarvioService::OnTranscriptLanguages(qtx_id, const NarvioTranscriptLanguagesInfo& languages) {
  // A failed answer is dropped without a log line. A successful one is only logged, and no
  // property keeps the list.
  if (languages.result.state != 0) return;
  Log(__LINE__, kAsterisks);
  for (uint64_t i = 0; i < languages.count; ++i) {
    Log(__LINE__, Concat(u"************** Narvio Transcription Language - ", Text(languages.languages[i].name), u" - ",
                         Text(languages.languages[i].code)));
  }
}

void CNarvioService::RequestCallSummary(const std::u16string& narvioCallId) {
  if (!engineClient_) return;
  engineClient_->GetCallSummary(U16ToUTF8(narvioCallId).c_str());
}

void CNarvioService::OnCallSummary(qtx_id, const NarvioCallSummaryInfo& summary) {
  const std::u16string id = Text(summary.id);
  const std::u16string text = Text(summary.summary);
  const std::u16string status = Text(summary.aiStatus);
  // The summary travels inside the callback and isn't stored in a property. The id goes with it so
  // that the page can match it to the call it asked about.
  CAPIProviderManager::GetInstance().FireCallback(eAPICallbackCallSummary,
                                                  {CVariant(id), CVariant(text), CVariant(status)});
  // The summary is the user's private content: in traces only.
  LogApp(kSource, __LINE__, eLogLevelDebug, u"************** Narvio Call Summary **************");
  LogApp(kSource, __LINE__, eLogLevelDebug, Concat(u"CallId: ", id));
  LogApp(kSource, __LINE__, eLogLevelDebug, Concat(u"Summary: ", text));
  LogApp(kSource, __LINE__, eLogLevelDebug, Concat(u"Status: ", status));
}

void CNarvioService::MethodApply(TAPIMethodContext& context) {
  Apply(false);
  // The result is 0 whether or not a client was started; the page learns the outcome from the
  // state events.
  context.result = CVariant(0);
}

// 0 means the tokens were erased, 1 that the service is still enabled.
void CNarvioService::MethodEraseTokens(TAPIMethodContext& context) { context.result = CVariant(EraseTokens() ? 0 : 1); }

// Builds the class on the first call and returns the same object from then on, so the type key of
// later calls isn't used. The static owner keeps it alive beyond any single service.
CAPIClass* GetNarvioServiceClass(uint64_t typeKey) {
  static std::unique_ptr<CAPIClass> owner;
  if (owner) return owner.get();
  owner = std::make_unique<CAPIClass>(typeKey);
  CAPIClass* c = owner.get();
  using T = CNarvioService;
  c->AddConstant(u"schemeAndAuthority", CVariant(CNarvioService::GetSchemeAndAuthority()));
  c->AddProperty(u"enabled", new CAccessorBasic<T, CPropertyBoolean>(&T::enabled));
  c->AddProperty(u"showSummary", new CAccessorBasic<T, CPropertyBoolean>(&T::showSummary));
  // Wraps a plain read function as a property with a getter and no setter. The lambda passed in
  // must capture nothing, or it couldn't convert to the function pointer.
  auto number = [](int64_t (*read)(const T&)) {
    return new CAccessorCustom<T>(
        [read](T& t, TAPIGetterContext& ctx) {
          ctx.result = CVariant::FromLong(read(t));
          return true;
        },
        nullptr);
  };
  // The explicit return type is needed: GetState returns int32_t, and a lambda returning that
  // wouldn't convert to the int64_t function pointer. GetNetworkErrorCode already returns int64_t
  // and does without.
  c->AddProperty(u"state", number([](const T& t) -> int64_t { return t.GetState(); }));
  c->AddProperty(u"userCode", new CAccessorBasic<T, CPropertyString>(&T::userCode, eAccessReadOnly));
  c->AddProperty(u"verificationURI", new CAccessorBasic<T, CPropertyString>(&T::verificationURI, eAccessReadOnly));
  c->AddProperty(u"errorReason", new CAccessorBasic<T, CPropertyString>(&T::errorReason, eAccessReadOnly));
  c->AddProperty(u"networkErrorCode", number([](const T& t) { return t.GetNetworkErrorCode(); }));
  c->AddProperty(u"narvioErrorCode", number([](const T& t) -> int64_t { return t.GetNarvioErrorCode(); }));
  c->AddProperty(u"profileRole", new CAccessorBasic<T, CPropertyString>(&T::profileRole, eAccessReadOnly));
  c->AddProperty(u"profileStatus", new CAccessorBasic<T, CPropertyString>(&T::profileStatus, eAccessReadOnly));
  c->AddProperty(u"profileName", new CAccessorBasic<T, CPropertyString>(&T::profileName, eAccessReadOnly));
  c->AddProperty(u"profileEmail", new CAccessorBasic<T, CPropertyString>(&T::profileEmail, eAccessReadOnly));
  c->AddMethod(u"apply", new CMethod<T>(&T::MethodApply));
  c->AddMethod(u"eraseTokens", new CMethod<T>(&T::MethodEraseTokens));
  AddCommonMethods<T>(c);
  return c;
}
