// The push-token handler and its provider-token requesters (sip_push_handler.h).
#include "engine/sip/sip_push_handler.h"

#include <cstdio>
#include <cstring>
#include <exception>

#include "engine/core/appl_event_queue.h"
#include "engine/core/error_msg.h"
#include "engine/sip/push_token_events.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_error_report.h"
#include "engine/sip/sip_log.h"
#include "engine/sip/sip_user.h"
#include "sip/message/GenericContents.h"
#include "sip/message/SipMessage.h"
#include "utils/base/object_id_counter.h"

namespace qtx {
namespace {

constexpr int kErrorInitialization = 26;  // "Initialization failure"
constexpr int kErrorNoProviderToken = 36;  // "Missing provider token from service"

void Post(IEvent* event) { ApplEventQueue::GetInstance().Notify(event); }

// 405, 484 and 489 will not get better by asking again.
bool IsFatal(int status) { return status == 405 || status == 484 || status == 489; }

const char* FormatTag(int32_t format) {
  switch (format) {
    case WPN: return "WPN, ";
    case APN: return "APN, ";
    case GCM: return "GCM, ";
    default: return nullptr;
  }
}

const sip::Mime& FormatMime(int32_t format) {
  static const sip::Mime wpn("application", "vnd-push-wpn");
  static const sip::Mime apn("application", "vnd-push-apn");
  static const sip::Mime gcm("application", "vnd-push-gcm");
  return format == APN ? apn : format == GCM ? gcm : wpn;
}

// Subscription-State: terminated;reason=noresource, and the Request-URI without user part
// (the service is addressed at the account's domain).
void PrepareNotify(sip::SipMessage& request, const char* event) {
  request.header(sip::h_RequestLine).uri().user() = sip::Data();
  request.header(sip::h_Event).value() = event;
  request.header(sip::h_SubscriptionState).value() = "terminated";
  request.header(sip::h_SubscriptionState).setParam(sip::p_reason, "noresource");
}

void SetExtension(sip::SipMessage& request, const char* name, const sip::Data& value) {
  const sip::ExtensionHeader header(name);
  request.remove(header);
  request.header(header).push_back(sip::StringCategory::make(value));
}

int64_t RefreshOf(int64_t expiry) { return (expiry * 9) / 10; }

// What both retry decisions share: the log lines and the error record of the failure, whose
// code the failure event carries. fatal: the answer will not change by asking again (405, 484,
// 489), or there is no answer (the request could not be built or sent).
int RetryCause(const void* self, OodRequestHelper& helper, const sip::SipMessage* response, int64_t backoff,
               uint64_t responseOwner, uint64_t localOwner, bool& fatal) {
  SCM_LOG(kDebug, "onRequestRetry " << self << ", helper= " << &helper << ", response= " << response
                                    << ", retry= " << backoff << " sec");
  if (response) {
    SCM_LOG(kDebug, "response: " << response->brief());
    fatal = IsFatal(response->getResponseCode());
    return ReportSipFailure(*response, kOwnerUser, static_cast<std::intptr_t>(responseOwner), __FILE__, __LINE__,
                            "onRequestRetry");
  }
  SCM_LOG(kDebug, "No response, probably shutting down?");
  fatal = true;
  return ErrorMsg::Report(kErrorInitialization, kOwnerUser, static_cast<std::intptr_t>(localOwner), __FILE__, __LINE__,
                          "onRequestRetry", nullptr);
}

}  // namespace

sip::Data SipPushHandler::NewUuid() {
  unsigned char b[16] = {};
  try {
    utils::GetObjectIdCounter().ReadRandom(b, sizeof b);
  } catch (const std::exception&) {
    // The id then only tells this device apart less well; it is no secret.
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // RFC 4122 version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  char text[40];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return sip::Data(text);
}

sip::NameAddr SipPushHandler::ServiceTarget(const SipUser& user) {
  sip::NameAddr target = user.GetProfile()->getDefaultFrom();
  target.uri().setParam(sip::p_transport, SipUser::TransportName(user.GetTransport()));
  return target;
}

// ---- SipPushHandler ----

SipPushHandler::SipPushHandler(sip::DialogUsageManager& dum, SipCallManager& manager)
    : m_Dum(dum), m_Manager(manager), m_Timers(manager.LivenessToken(), dum),
      m_Helper(dum, this, &manager, m_Timers) {
  SCM_LOG(kDebug, "SipPushHandler " << this);
}

SipPushHandler::~SipPushHandler() {
  SCM_LOG(kDebug, "~SipPushHandler " << this);
  m_Helper.Stop();
  m_Helper.SetHandler(nullptr);
  m_ProvidersByUserId.clear();
  m_ProvidersByObject.clear();
}

SipPushHandler::Provider* SipPushHandler::FindProvider(uint64_t providerUserId) {
  auto it = m_ProvidersByUserId.find(providerUserId);
  return it == m_ProvidersByUserId.end() ? nullptr : it->second.get();
}

int SipPushHandler::PublishPushToken(const std::shared_ptr<SipUser>& user, const char* deviceId, int32_t format,
                                     const uint8_t* token, int32_t tokenLength, int64_t expiry) {
  m_ServiceUserId = user->GetId();
  SCM_LOG(kDebug, "PublishPushToken " << this << " serviceUserId= " << m_ServiceUserId
                                      << ", deviceId= " << (deviceId ? deviceId : "") << ", fmt= " << format
                                      << ", token len= " << tokenLength << ", expiry= " << expiry);
  if (deviceId != nullptr && deviceId[0] != '\0') {
    m_DeviceId = deviceId;
  } else if (m_DeviceId.empty()) {
    m_DeviceId = NewUuid();
    SCM_LOG(kDebug, "Generated UUID for device: " << m_DeviceId);
  }
  if (tokenLength > 0) {
    m_PushToken = PushToken(format, token, static_cast<size_t>(tokenLength));
  } else {
    const char* text = reinterpret_cast<const char*>(token);
    m_PushToken = PushToken(format, token, text ? std::strlen(text) : 0);
  }
  m_Expiry = expiry;
  SCM_LOG(kDebug, "ServiceUserId: " << m_ServiceUserId);
  const char* tag = FormatTag(format);
  if (tag) SCM_LOG(kDebug, "Token: " << tag);
  else SCM_LOG(kDebug, "Token: " << format << ", ");
  SCM_LOG(kDebug, "Device ID: " << m_DeviceId);
  SCM_LOG(kDebug, "Expiry: " << m_Expiry << " sec");
  return m_Helper.Start(m_ServiceUserId, ServiceTarget(*user), sip::NOTIFY, RefreshOf(expiry));
}

void SipPushHandler::Disable() {
  SCM_LOG(kDebug, "Disable " << this);
  m_ServiceUserId = kNoUser;
  m_Helper.Stop();
  for (auto& [object, provider] : m_ProvidersByObject) provider->Stop();
}

int SipPushHandler::StopAll(uint64_t userId) {
  SCM_LOG(kDebug, "StopAll " << this << ": userId= " << userId);
  if (userId == m_ServiceUserId) {
    Disable();
  } else if (Provider* provider = FindProvider(userId)) {
    provider->Stop();
  }
  return 0;
}

int SipPushHandler::onRequestCreated(OodRequestHelper& helper, sip::SipMessage& request) {
  SCM_LOG(kDebug, "onRequestCreated " << this << ", helper= " << &helper << ", request= " << request.brief());
  PrepareNotify(request, "push");
  if (m_Expiry > 0) request.header(sip::h_Expires).value() = static_cast<uint32_t>(m_Expiry);
  SetExtension(request, "X-Device-Id", m_DeviceId);
  sip::Data body(m_PushToken.token.data(), m_PushToken.token.size());
  if (m_PushToken.format == APN) body = body.base64decode();
  request.setContents(std::make_unique<sip::GenericContents>(body, FormatMime(m_PushToken.format)));
  return 0;
}

int64_t SipPushHandler::onSuccess(OodRequestHelper& helper, const sip::SipMessage& response, int64_t refresh) {
  SCM_LOG(kDebug, "onSuccess " << this << ", helper= " << &helper << ", response= " << response.brief()
                               << ", refresh= " << refresh << " sec");
  Post(new CPushTokenSuccess(m_ServiceUserId, m_DeviceId.c_str()));
  for (auto& [object, provider] : m_ProvidersByObject) provider->onServiceReady(m_ServiceUserId);
  return refresh;
}

int64_t SipPushHandler::onRequestRetry(OodRequestHelper& helper, const sip::SipMessage* response, int64_t backoff) {
  bool fatal = false;
  const int code = RetryCause(this, helper, response, backoff, m_ServiceUserId, m_ServiceUserId, fatal);
  const int64_t result = fatal ? -1 : backoff;
  // The event tells the delay the helper will use: its own back-off unless told otherwise.
  Post(new CPushTokenFailure(m_ServiceUserId, code, static_cast<int32_t>(result)));
  return result;
}

int SipPushHandler::RequestProviderToken(uint64_t serviceUserId, uint64_t providerUserId, const char* providerId,
                                         const char* cachedToken, int64_t expiry) {
  SCM_LOG(kDebug, "RequestProviderToken " << this << ": service serviceUserId= " << serviceUserId
                                          << ", provider providerUserId= " << providerUserId
                                          << ", provider id= " << (providerId ? providerId : "")
                                          << ", cached token= <" << (cachedToken ? std::strlen(cachedToken) : 0)
                                          << " bytes>, expiry= " << expiry << " sec");
  // kNoUser names the service account of the push registration, whichever it is.
  if (m_ServiceUserId != kNoUser && serviceUserId != kNoUser && serviceUserId != m_ServiceUserId) {
    SCM_LOG(kError, "RequestProviderToken: multiple service users not supported");
    return -2;
  }
  Provider* provider = FindProvider(providerUserId);
  if (!provider) {
    auto created = std::make_shared<Provider>(*this, m_ServiceUserId, providerUserId, providerId, cachedToken, expiry);
    provider = created.get();
    m_ProvidersByObject[provider] = created;
    m_ProvidersByUserId[providerUserId] = created;
  }
  return provider->Start();
}

int SipPushHandler::RemoveProviderToken(uint64_t serviceUserId, uint64_t providerUserId, const char* providerId,
                                        const char* token) {
  SCM_LOG(kDebug, "RemoveProviderToken " << this << ": serviceUserId= " << serviceUserId
                                         << ", provider providerUserId= " << providerUserId
                                         << ", provider id= " << (providerId ? providerId : "")
                                         << ", provider token= <" << (token ? std::strlen(token) : 0) << " bytes>");
  // kNoUser names the service account of the push registration, whichever it is.
  if (m_ServiceUserId != kNoUser && serviceUserId != kNoUser && serviceUserId != m_ServiceUserId) {
    SCM_LOG(kError, "RemoveProviderToken: multiple service users not supported");
    return -2;
  }
  Provider* provider = FindProvider(providerUserId);
  if (!provider) {
    if (providerId == nullptr || providerId[0] == '\0') {
      SCM_LOG(kError, "Need a proper provider Id for this user");
      return -2;
    }
    auto created = std::make_shared<Provider>(*this, m_ServiceUserId, providerUserId, providerId, token, 0);
    provider = created.get();
    m_ProvidersByObject[provider] = created;
    m_ProvidersByUserId[providerUserId] = created;
  }
  return provider->Remove();
}

// ---- Provider ----

const char* SipPushHandler::Provider::ToString(int32_t state) {
  switch (state) {
    case State_Init: return "State_Init";
    case State_Requesting: return "State_Requesting";
    case State_Removing: return "State_Removing";
    default: return "Unknown";
  }
}

SipPushHandler::Provider::Provider(SipPushHandler& handler, uint64_t serviceUserId, uint64_t providerUserId,
                                   const char* providerId, const char* cachedToken, int64_t expiry)
    : m_Handler(handler), m_Helper(handler.m_Dum, nullptr, &handler.m_Manager, handler.m_Timers),
      m_ServiceUserId(serviceUserId), m_ProviderUserId(providerUserId), m_ProviderId(providerId ? providerId : ""),
      m_CachedToken(cachedToken ? cachedToken : ""), m_Expiry(expiry) {
  m_Helper.SetHandler(this);
  SCM_LOG(kDebug, "Provider " << this);
  if (m_ProviderId.empty()) {
    m_ProviderId = NewUuid();
    SCM_LOG(kDebug, "Generated UUID for provider: " << m_ProviderId);
  }
  SCM_LOG(kDebug, "Service User Id= " << m_ServiceUserId);
  SCM_LOG(kDebug, "Provider User Id= " << m_ProviderUserId);
  SCM_LOG(kDebug, "Provider Id= " << m_ProviderId);
  SCM_LOG(kDebug, "Provider Token (cached)= <" << m_CachedToken.size() << " bytes>");
  SCM_LOG(kDebug, "Expiry= " << m_Expiry << " sec");
}

SipPushHandler::Provider::~Provider() {
  SCM_LOG(kDebug, "~Provider " << this);
  m_Helper.Stop();
  m_Helper.SetHandler(nullptr);
}

void SipPushHandler::Provider::Transition(State state) {
  SCM_LOG(kDebug, "Transition: " << ToString(m_State) << " -> " << ToString(state));
  m_State = state;
}

void SipPushHandler::Provider::Stop() {
  m_Helper.Stop();
  Transition(State_Init);
}

int SipPushHandler::Provider::SendThroughService(int64_t refresh, const char* waiting) {
  std::shared_ptr<SipUser> service =
      m_ServiceUserId == kNoUser ? nullptr : m_Handler.m_Manager.GetSipUser(m_ServiceUserId);
  if (!service) {
    SCM_LOG(kDebug, waiting);
    return 0;
  }
  return m_Helper.Start(m_ServiceUserId, ServiceTarget(*service), sip::NOTIFY, refresh);
}

int SipPushHandler::Provider::Start() {
  SCM_LOG(kDebug, "Start " << this << " provider id= " << m_ProviderId);
  Transition(State_Requesting);
  return SendThroughService(RefreshOf(m_Expiry), "Delaying start until service user is set");
}

int SipPushHandler::Provider::Remove() {
  SCM_LOG(kDebug, "Remove " << this << " provider id= " << m_ProviderId);
  Transition(State_Removing);
  return SendThroughService(0, "Delaying remove until service user is et");
}

void SipPushHandler::Provider::onServiceReady(uint64_t serviceUserId) {
  SCM_LOG(kDebug, "onServiceReady " << this << " serviceUserId= " << serviceUserId);
  if (serviceUserId == m_ServiceUserId) return;
  m_ServiceUserId = serviceUserId;
  switch (m_State) {
    case State_Requesting:
      SCM_LOG(kDebug, "Executing delayed start");
      Start();
      return;
    case State_Removing:
      SCM_LOG(kDebug, "Executing delayed remove");
      Remove();
      return;
    default:
      SCM_LOG(kError, "Ignoring in state " << ToString(m_State));
  }
}

int SipPushHandler::Provider::onRequestCreated(OodRequestHelper& helper, sip::SipMessage& request) {
  SCM_LOG(kDebug, "onRequestCreated " << this);
  switch (m_State) {
    case State_Requesting:
      if (m_Expiry > 0) request.header(sip::h_Expires).value() = static_cast<uint32_t>(m_Expiry);
      else request.remove(sip::h_Expires);
      break;
    case State_Removing:
      request.header(sip::h_Expires).value() = 0;
      break;
    default:
      SCM_LOG(kError, "Invalid state: " << ToString(m_State));
      return -2;
  }
  PrepareNotify(request, "tokenreq");
  SetExtension(request, "X-Provider-Id", m_ProviderId);
  if (!m_CachedToken.empty()) SetExtension(request, "X-Provider-Token", m_CachedToken);
  return 0;
}

int64_t SipPushHandler::Provider::onSuccess(OodRequestHelper& helper, const sip::SipMessage& response,
                                            int64_t refresh) {
  SCM_LOG(kDebug, "onSuccess " << this << ", reponse= " << response.brief());
  std::shared_ptr<SipUser> account = m_Handler.m_Manager.GetSipUser(m_ProviderUserId);
  bool update = false;
  switch (m_State) {
    case State_Requesting: {
      SCM_LOG(kDebug, "Received token");
      sip::Data received;
      // The header is found whatever case the service wrote its name in.
      for (const auto& [name, values] : response.getExtensionHeaders()) {
        if (!name.isEqualNoCase("X-Provider-Token")) continue;
        for (const sip::Data& value : values) {
          if (!value.empty()) {
            received = value;
            break;
          }
        }
        if (!received.empty()) break;
      }
      if (!received.empty()) {
        m_CachedToken = received;
        // The account's registration is replaced only when its token changes.
        update = !account || account->GetPushToken().empty() || account->GetPushToken() != received;
      } else if (!m_CachedToken.empty()) {
        update = true;
      } else {
        SCM_LOG(kError, "Broken response from server (no token and no cache)");
        Transition(State_Init);
        const int code = ErrorMsg::Report(kErrorNoProviderToken, kOwnerUser,
                                          static_cast<std::intptr_t>(m_ProviderUserId), __FILE__, __LINE__,
                                          "onSuccess", nullptr);
        Post(new CProviderTokenFailure(m_ServiceUserId, m_ProviderUserId, code, -1));
        return -1;
      }
      Transition(State_Init);
      Post(new CProviderTokenSuccess(m_ServiceUserId, m_ProviderUserId, m_ProviderId.c_str(),
                                     std::string(m_CachedToken.data(), m_CachedToken.size())));
      break;
    }
    case State_Removing:
      SCM_LOG(kDebug, "Removed token");
      update = !m_CachedToken.empty() || (account && !account->GetPushToken().empty());
      m_CachedToken = sip::Data();
      Transition(State_Init);
      Post(new CProviderTokenRemoval(m_ServiceUserId, m_ProviderUserId));
      break;
    default:
      SCM_LOG(kError, "Ignoring state " << ToString(m_State));
      return refresh;
  }
  SCM_LOG(kDebug, "Token: <" << m_CachedToken.size() << " bytes>");
  SCM_LOG(kDebug, "Updated:   " << (update ? 1 : 0));
  if (update && account) {
    SCM_LOG(kDebug, "Requesting registration reset for user with userId= " << m_ProviderUserId
                                                                           << ", aor= " << account->GetAor());
    account->SetPushToken(m_CachedToken);
    account->m_ReplaceAfterChange = true;
    m_Handler.m_Manager.ReplaceUserRegistrationInLock(account, false);
  }
  // No renewal: the application asks again when it wants a new token.
  return 0;
}

int64_t SipPushHandler::Provider::onRequestRetry(OodRequestHelper& helper, const sip::SipMessage* response,
                                                 int64_t backoff) {
  bool fatal = false;
  const int code = RetryCause(this, helper, response, backoff, m_ProviderUserId, m_ServiceUserId, fatal);
  if (response) SCM_LOG(kError, (fatal ? "fatal error, giving up" : "transient error, will retry"));
  if (fatal) Transition(State_Init);
  const int64_t result = fatal ? -1 : backoff;
  Post(new CProviderTokenFailure(m_ServiceUserId, m_ProviderUserId, code, static_cast<int32_t>(result)));
  return result;
}

}  // namespace qtx
