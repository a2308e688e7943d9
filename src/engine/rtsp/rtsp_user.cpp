// The RTSP account (rtsp_user.h).
#include "engine/rtsp/rtsp_user.h"

#include "engine/call/call_manager.h"
#include "engine/core/appl_event_queue.h"
#include "engine/core/error_msg.h"
#include "engine/core/sip_events.h"
#include "engine/net/network_helper.h"
#include "engine/rtsp/rtsp_call.h"
#include "engine/rtsp/rtsp_error_reports.h"
#include "engine/rtsp/rtsp_manager.h"
#include "utils/base/logger.h"
#include "utils/base/timer_queue.h"

namespace qtx {
namespace {

#define USER_LOG(level, expr) QTX_LOG("WRAPPER", utils::logger::level, expr)

constexpr int kLocalTimedOut = 13;     // "Request timed out"
constexpr int kLocalNetworkLost = 52;  // "Network connection lost"

void Post(IEvent* event) { ApplEventQueue::GetInstance().Notify(event); }

}  // namespace

const char* RtspUser::StateName(int state) {
  static const char* const kNames[] = {"Init", "Register", "Retry", "Shutdown"};
  return state >= 0 && state <= 3 ? kNames[state] : "";
}

RtspUser::RtspUser(const sip::Data& name, const sip::Data& password, const sip::Data& proxy, const sip::Data& realm,
                   const sip::Data& callerId, const sip::Data& callerNumber, RtspManager* manager,
                   std::shared_ptr<User> parent, bool removalPending)
    : User(PROTO_RTSP, name, password, proxy, realm, callerId, callerNumber, std::move(parent), removalPending, 0),
      manager_(manager) {
  utils::TimerQueue::NewOwnerId(timerOwner_);
  scheduler_ = [](std::function<void()> task, uint64_t owner, uint64_t delayMs) {
    utils::TimerQueue::GetInstance().Schedule(task, owner, delayMs);
  };
  USER_LOG(kDebug, "RtspUser " << static_cast<const void*>(this) << ", id=" << GetId() << ", user=" << name
                               << ", host=" << realm);
  if (!removalPending) ResolveServer(true);
}

RtspUser::~RtspUser() {
  USER_LOG(kDebug, "~RtspUser " << static_cast<const void*>(this) << ", id=" << GetId());
  StopClient();
  utils::TimerQueue::ReleaseOwner(timerOwner_);
}

void RtspUser::SetRetryScheduler(RetryScheduler scheduler) {
  std::lock_guard lock(accountMutex_);
  scheduler_ = std::move(scheduler);
}

std::shared_ptr<RtspClient> RtspUser::Client() {
  std::lock_guard lock(accountMutex_);
  return client_;
}

void RtspUser::SetState(State state) {
  USER_LOG(kDebug, "State " << static_cast<const void*>(this) << ": " << StateName(state_.load()) << " -> "
                            << StateName(state));
  state_.exchange(state);
}

void RtspUser::EnsureClientLocked() {
  if (client_) return;
  client_ = std::make_shared<RtspClient>(this);
  client_->SetUsername(GetName());
  client_->SetPassword(GetPassword());
}

void RtspUser::StopClient() {
  std::shared_ptr<RtspClient> client;
  {
    std::lock_guard lock(accountMutex_);
    client.swap(client_);
  }
  if (!client) return;
  client->SetHandler(nullptr);  // no callback reaches the account from now on
  client->Shutdown();
}

int RtspUser::Register(int) {
  USER_LOG(kDebug, "Register " << static_cast<const void*>(this));
  std::unique_lock lock(accountMutex_);
  if (state_.load() == kRegister) {
    USER_LOG(kDebug, "Register: Already registering");
    return 0;
  }
  if (GetRealm().empty()) {
    USER_LOG(kError, "Register: Empty RTSP Base");
    return -2;
  }
  RtspUrl base;
  try {
    base = RtspUrl(GetRealm(), sip::Data());
  } catch (const RtspUrl::ParseException& e) {
    USER_LOG(kError, "Register: Invalid base URL: " << GetRealm() << ". ParseException: " << e);
    return -2;
  }
  SetState(kRegister);
  Post(new CRegistrationStarting(GetId(), 1, 0));
  EnsureClientLocked();
  const std::shared_ptr<RtspClient> client = client_;
  // Queued outside the account's lock: the first request takes the client's handler mutex,
  // which the client holds while its callbacks take the account's lock.
  lock.unlock();
  const int queued = client->Options(base);
  if (queued != 0) {
    int expected = kRegister;
    if (state_.compare_exchange_strong(expected, kInit))
      USER_LOG(kDebug, "State " << static_cast<const void*>(this) << ": Register -> Init");
  }
  return queued;
}

int RtspUser::Unregister(int) {
  USER_LOG(kDebug, "Unregister " << static_cast<const void*>(this));
  const int state = state_.load();
  if (state == kRetry) {
    USER_LOG(kError, "Unregister: Invalid state: " << StateName(state));
    return -2;
  }
  if (state == kRegister) {
    USER_LOG(kDebug, "Unregister: Cancelling client");
    StopClient();
    SetState(kInit);
  } else {
    USER_LOG(kDebug, "Unregister: Not registered");
  }
  Post(new CRegistrationStarting(GetId(), 0, 0));
  Post(new CUserUnregistrationSuccess(GetId()));
  return 0;
}

int RtspUser::ReplaceRegistration() {
  const int state = state_.load();
  if (state != kRegister && state != kRetry) return 0;
  state_.exchange(kRetry);
  StopClient();
  return Register(0);
}

void RtspUser::NetworkChanged(bool force) {
  if (manager_ != nullptr && manager_->Objects() != nullptr) manager_->Objects()->NetworkChanged(force, false);
}

void RtspUser::HandleNetworkChangeFailure() {
  {
    std::lock_guard lock(accountMutex_);
    if (state_.load() == kRegister) {
      Post(new CRegistrationStarting(GetId(), 1, 2));
      const int code = ReportRtspLocal(kLocalNetworkLost, kOwnerUser, static_cast<std::intptr_t>(GetId()), __FILE__,
                                       __LINE__, "HandleNetworkChangeFailure");
      Post(new CUserRegistrationFailure(GetId(), 1, code));
      SetState(kRetry);
    }
  }
  std::lock_guard lock(m_Mutex);
  ResetLocalAddress();
}

void RtspUser::ResolveServer(bool) {
  SocketAddress any;
  NetworkHelper::MakeAnyAddress(NetworkHelper::haveInterface(sip::V4) ? sip::V4 : sip::V6, 0, any);
  SocketAddress source;
  NetworkHelper::determineSourceAddress(source, any);
  std::lock_guard lock(m_Mutex);
  SetResolvedServer(source);
}

int RtspUser::CreateCall(std::shared_ptr<Call>& out, int direction) {
  USER_LOG(kDebug, "CreateCall " << static_cast<const void*>(this));
  std::shared_ptr<User> self;
  if (manager_ != nullptr && manager_->Objects() != nullptr) self = manager_->Objects()->GetUser(GetId());
  if (!std::dynamic_pointer_cast<RtspUser>(self)) self.reset();
  // A registration verified the account's client (its connection and credentials): the call
  // takes it over. While a registration is running the client stays with the account.
  std::shared_ptr<RtspClient> client;
  {
    std::lock_guard lock(accountMutex_);
    if (state_.load() == kInit) client = std::move(client_);
  }
  if (!self) self = shared_from_this();
  out = std::make_shared<RtspCall>(manager_, self, direction, client);
  return 0;
}

int RtspUser::AddContact(std::shared_ptr<void>& out) {
  out.reset();
  return -2;
}

void RtspUser::Shutdown() {
  USER_LOG(kDebug, "Shutdown " << static_cast<const void*>(this));
  StopClient();
  if (manager_ != nullptr && manager_->Objects() != nullptr) manager_->Objects()->RemoveUserLater(GetId());
}

void RtspUser::Destroy() { USER_LOG(kDebug, "Destroy " << static_cast<const void*>(this)); }

bool RtspUser::ResultInRegister(const char* name) {
  const int state = state_.load();
  if (state == kRetry) USER_LOG(kError, name << ": Invalid state: " << StateName(state));
  return state == kRegister;
}

void RtspUser::OnSuccess(RtspClient*, const RtspMessage& reply) {
  USER_LOG(kDebug, "OnSuccess " << static_cast<const void*>(this) << ": response= " << reply.GetStatusCode() << " "
                                << reply.GetReason());
  std::lock_guard lock(accountMutex_);
  if (!ResultInRegister("OnSuccess")) return;
  Post(new CUserRegistrationSuccess(GetId(), GetRealm().str(), -1, -1));
  SetState(kInit);
  ResetRetryInterval();
}

void RtspUser::OnFailure(RtspClient*, const RtspMessage& reply) {
  USER_LOG(kDebug, "OnFailure " << static_cast<const void*>(this) << ": response= " << reply.GetStatusCode() << " "
                                << reply.GetReason());
  std::lock_guard lock(accountMutex_);
  if (!ResultInRegister("OnFailure")) return;
  const int code =
      ReportRtspResponse(reply, kOwnerUser, static_cast<std::intptr_t>(GetId()), __FILE__, __LINE__, "OnFailure");
  Post(new CUserRegistrationFailure(GetId(), 1, code));
  SetState(kInit);
}

void RtspUser::OnTimeout(RtspClient*) {
  USER_LOG(kDebug, "OnTimeout " << static_cast<const void*>(this));
  std::lock_guard lock(accountMutex_);
  if (!ResultInRegister("OnTimeout")) return;
  const int code =
      ReportRtspLocal(kLocalTimedOut, kOwnerUser, static_cast<std::intptr_t>(GetId()), __FILE__, __LINE__, "OnTimeout");
  Post(new CUserRegistrationFailure(GetId(), 1, code));
  const int64_t interval = GetRetryInterval();
  Post(new CRegistrationRetrying(GetId(), 1, static_cast<int32_t>(interval)));
  // The task holds the account weakly: one already running when the account goes finds it
  // gone instead of using a freed object (the destructor cancels the pending ones).
  std::weak_ptr<RtspUser> weak = weak_from_this();
  scheduler_(
      [weak] {
        if (auto self = weak.lock()) self->OnLocalRetry();
      },
      timerOwner_, static_cast<uint64_t>(interval) * 1000);
  IncreaseRetryInterval();
  SetState(kRetry);
}

void RtspUser::OnLocalFailure(RtspClient*, int curlCode, const char* text) {
  USER_LOG(kDebug, "OnLocalFailure " << static_cast<const void*>(this) << "reason= " << curlCode << ", "
                                     << (text != nullptr ? text : ""));
  std::lock_guard lock(accountMutex_);
  if (!ResultInRegister("OnLocalFailure")) return;
  const int code =
      ReportCurlError(curlCode, kOwnerUser, static_cast<std::intptr_t>(GetId()), __FILE__, __LINE__, "OnLocalFailure");
  Post(new CUserRegistrationFailure(GetId(), 1, code));
  SetState(kInit);
}

void RtspUser::OnLocalRetry() {
  USER_LOG(kDebug, "OnLocalRetry " << static_cast<const void*>(this));
  std::shared_ptr<RtspClient> client;
  {
    std::lock_guard lock(accountMutex_);
    if (state_.load() != kRetry) return;
    Post(new CRegistrationStarting(GetId(), 1, 4));
    SetState(kRegister);
    EnsureClientLocked();
    client = client_;
  }
  try {
    client->Options(RtspUrl(GetRealm(), sip::Data()));
  } catch (const RtspUrl::ParseException& e) {
    USER_LOG(kError, "OnLocalRetry: Invalid base URL: " << GetRealm() << ". ParseException: " << e);
  }
}

}  // namespace qtx
