// The test phone (GenericPhone.h).
#include "app/glue/GenericPhone.h"

#include "app/framework/AppLog.h"
#include "app/glue/Binding.h"
#include "app/glue/ControlInterfaces.h"
#include "app/glue/EngineTable.h"
#include "app/glue/GlueFunctions.h"

namespace {
const char kSource[] = "GenericPhone";
constexpr int kProtoIax = 1;
constexpr const char* kPresenceNote = "I am here!";
}  // namespace

CGenericPhone::CGenericPhone(const GenericPhoneAccount& account)
    : logger_(eLogLevelDebug), wrapper_(*static_cast<XWrapperImp::IPhoneHandler*>(this), this) {
  XWrapperImp::CreateHandleRegistry(kSipPort, nullptr, 0);
  XWrapperImp::Engine().StartCallManager(kProtoIax, kIaxPort);
  LogApp(kSource, __LINE__, eLogLevelInfo, u"Vorlan HTML 5 started.");
  if (XWrapperImp::CreateSIPUser(account.user.c_str(), account.password.c_str(), "", account.server.c_str(), "", "",
                                 static_cast<XWrapperImp::IUserHandler*>(this), &user_) != 0) {
    user_ = nullptr;
    return;
  }
  user_->SetTransport(0);
  for (int codec : {16, 0, 6, 1}) user_->AddCodec(codec);
  user_->Register(3600);
  user_->PublishStatus(true, kPresenceNote);
}

CGenericPhone::~CGenericPhone() {
  for (XWrapperImp::ISubsControl* subscription : subscriptions_) subscription->Release();
  if (user_ != nullptr) user_->Release();
  XWrapperImp::DeleteHandleRegistry();
}

void CGenericPhone::PollEvents() { wrapper_.PollEvents(); }

void CGenericPhone::OnRegistered(const char*, int32_t, int32_t) {
  if (user_ != nullptr) user_->PublishStatus(true, kPresenceNote);
}

// The test phone leaves incoming calls alone: neither answered nor rejected. The control goes,
// the engine call stays.
void CGenericPhone::OnIncomingCall(XWrapperImp::ICallControl* call, const char*, const char*, const char*,
                                   const char*, int32_t) {
  if (call != nullptr) call->Release();
}

void CGenericPhone::OnSubscriptionRequest(XWrapperImp::ISubsControl* subscription, const char*, const char*,
                                          const char*) {
  if (subscription == nullptr) return;
  subscription->Accept(1, kPresenceNote);
  // The router hands a known subscription's control again: it is kept once.
  for (XWrapperImp::ISubsControl* kept : subscriptions_) {
    if (kept == subscription) return;
  }
  subscriptions_.push_back(subscription);
}
