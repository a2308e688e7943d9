// One run of a URL action for an event: the event test, the number filter, the
// placeholders and the three methods. Application thread.
#include <chrono>
#include <memory>
#include <vector>

#include "app/account/Account.h"
#include "app/account/OptionEnums.h"
#include "app/base/DesktopHelpers.h"
#include "app/call/Call.h"
#include "app/features/PhoneServices.h"
#include "app/framework/APIProviderManager.h"
#include "app/framework/AppLog.h"
#include "app/framework/TextConvert.h"
#include "app/urlactions/OpenURLHTTPRequestAsync.h"
#include "app/urlactions/OpenURLOnEventItem.h"
#include "utils/base/regex.h"

namespace {

constexpr char kSource[] = "OpenURLOnEvent";
// The standard library's matcher recurses once per character it consumes: a long enough
// number from the peer overflows the stack (a 20,000-digit number does with 8 MiB).
constexpr size_t kMaxFilteredNumber = 1024;

bool MatchesCallState(int32_t wanted, const CCall& call) {
  switch (wanted) {
    case EOU_CALL_RINGING: return call.state == ECALL_STATE_RINGING;
    case OU_CALL_EARLY_MEDIA: return call.state == ECALL_STATE_EARLY_MEDIA;
    case EOU_CALL_ANSWER: return call.state == ECALL_STATE_ESTABLISHED;
    case EOU_CALL_REJECTED: return call.state == ECALL_STATE_DISCONNECTED && !call.wasEstablished;
    case EOU_CALL_HANGUP: return call.state == ECALL_STATE_DISCONNECTED && call.wasEstablished;
    default: return false;
  }
}

bool MatchesCallDir(int32_t wanted, const CCall& call) {
  if (wanted == EOU_CALL_DIR_IN) return call.origin == EORIGIN_REMOTE;
  if (wanted == EOU_CALL_DIR_OUT) return call.origin == EORIGIN_LOCAL;
  return true;  // "both", and any number without a row
}

// The value as it goes into the text: percent-encoded as one component, "/" and "," too, so
// that a caller's name or number can neither leave the part of the URL it stands in (a
// "../" in a path) nor split a command line into more words. A value that is no UTF-16 (a
// surrogate without its other half) has no UTF-8 form and goes in empty, not as replacement
// characters.
std::u16string Encoded(const std::u16string& value) {
  for (size_t i = 0; i < value.size(); ++i) {
    const char16_t c = value[i];
    if (c < 0xD800 || c > 0xDFFF) continue;
    if (c > 0xDBFF || i + 1 == value.size() || value[i + 1] < 0xDC00 || value[i + 1] > 0xDFFF) return {};
    ++i;  // a pair
  }
  return U16URLEncodeComponent(value);
}

void ReplaceBoth(std::u16string& text, const std::u16string& placeholder, const std::u16string& value) {
  U16ReplaceAll(text, placeholder, value);
  U16ReplaceAll(text, U16ToUpper(placeholder), value);
}

}  // namespace

void COpenURLOnEventItem::Execute(CCall* call) {
  if (type.GetValue() == EOU_GENERAL_NEVER) return;
  if (!Fires(call)) return;
  std::u16string text = URL.GetValue();
  if (call != nullptr) {
    if (!PassesFilter(*call)) return;
    FillPlaceholders(text, *call);
  }
  switch (method.GetValue()) {
    case EOA_URL:
      LogApp(kSource, __LINE__, eLogLevelDebug, u"OpenURL requested URL : ", COpenURLHTTPRequestAsync::ForLog(text));
      OpenURLInBrowser(text);
      break;
    case EOA_PROGRAM:
      LogApp(kSource, __LINE__, eLogLevelDebug, u"OpenURL opening program  : ", text);
      if (IPhoneServices* services = GetPhoneServices(GetPhone()))
        services->SendMessageToApplication(u"executeApp", {CVariant(text)});
      break;
    case EOA_REST_API: StartRequest(text); break;
    default: break;
  }
}

bool COpenURLOnEventItem::Fires(CCall* call) const {
  if (call != nullptr && type.GetValue() == EOU_GENERAL_CALL) {
    return MatchesCallState(callState.GetValue(), *call) && MatchesCallDir(callDir.GetValue(), *call);
  }
  if (type.GetValue() == EOU_GENERAL_PRESENCE) {
    IPhoneServices* services = GetPhoneServices(GetPhone());
    return services != nullptr && presence.GetValue() == services->GetPresenceState() &&
           services->GetPermissionsManager().IsFeatureEnabled(u"presence");
  }
  return false;
}

bool COpenURLOnEventItem::PassesFilter(const CCall& call) const {
  if (filter.GetValue().empty()) return true;
  const std::string number = U16ToUTF8(call.number);
  if (number.size() > kMaxFilteredNumber) {
    LogApp(kSource, __LINE__, eLogLevelError,
           Concat(u"OpenURL filter not applied to a number of ", static_cast<uint64_t>(number.size()),
                  u" bytes: the action does not run"));
    return false;
  }
  // A pattern that does not compile is not valid ECMAScript: the action never fires.
  const qtx::utils::regex::Regex expression(U16ToUTF8(filter.GetValue()).c_str(), qtx::utils::regex::kSyntaxEcmaScript);
  return expression.IsValid() && expression.Search(number.c_str(), nullptr, nullptr);
}

void COpenURLOnEventItem::FillPlaceholders(std::u16string& text, const CCall& call) const {
  if (IsPhoneFeatureEnabled(GetPhone(), u"dnid")) ReplaceBoth(text, u"{dnid}", Encoded(call.dnid));
  ReplaceBoth(text, u"{name}", Encoded(call.name));
  ReplaceBoth(text, u"{phone}", Encoded(call.number));
  ReplaceBoth(text, u"{call_id}", Encoded(call.callId));
  ReplaceBoth(text, u"{number}", Encoded(call.number));
  const CAccount* account = call.GetAccount();
  ReplaceBoth(text, u"{account}", account ? Encoded(account->name.GetValue()) : std::u16string());
}

void COpenURLOnEventItem::StartRequest(const std::u16string& url) {
  if (!COpenURLHTTPRequestAsync::IsRequestable(url)) {
    LogApp(
        kSource, __LINE__, eLogLevelError,
        Concat(u"OpenURL REST API request refused: not an http or https URL: ", COpenURLHTTPRequestAsync::ForLog(url)));
    return;
  }
  // The completion finds the request through the list when the action still exists; once the
  // action is gone it touches nothing.
  auto holder = std::make_shared<COpenURLHTTPRequestAsync*>(nullptr);
  std::weak_ptr<Requests> owner = requests_;
  auto finished = [owner, holder] {
    CAPIProviderManager::GetInstance().GetScheduler().AddEventIn(
        [owner, holder] {
          std::shared_ptr<Requests> requests = owner.lock();
          if (!requests) return;
          for (auto it = requests->begin(); it != requests->end(); ++it) {
            if (it->get() == *holder) {
              requests->erase(it);
              return;
            }
          }
        },
        std::chrono::milliseconds(0), 0, u"Worker thread sync function for Open URL HTTP request");
  };
  requests_->push_back(std::make_unique<COpenURLHTTPRequestAsync>(url, finished));
  COpenURLHTTPRequestAsync* request = requests_->back().get();
  *holder = request;
  if (request->Start()) {
    LogApp(kSource, __LINE__, eLogLevelDebug, u"OpenURL REST API requested URL : ",
           COpenURLHTTPRequestAsync::ForLog(url));
  }
}
