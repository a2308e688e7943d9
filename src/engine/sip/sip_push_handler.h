// The push-token handler of the SIP call manager: tells the SIP service of one account (the
// service account) this device's push token with an out-of-dialog NOTIFY "push", kept fresh
// by its request helper, and asks that service for the tokens of other accounts (provider
// tokens, NOTIFY "tokenreq"), which those accounts then carry in their REGISTER Contact.
// Every outcome reaches the host as an event (push_token_events.h).
//
// One handler per SIP call manager, which calls it with its mutex held; the helpers' answers
// and timers arrive on the SIP thread with that mutex held too, so the stored values need no
// lock of their own. Tokens, the device id's secrets and provider tokens are logged by length
// only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "engine/sip/ood_request_helper.h"
#include "sip/base/Data.h"
#include "sip/message/NameAddr.h"

namespace sip {
class DialogUsageManager;
class SipMessage;
}  // namespace sip

namespace qtx {

class SipCallManager;
class SipUser;

enum PushTokenFormat : int32_t { WPN = 0, APN = 1, GCM = 2 };

struct PushToken {
  PushToken() = default;
  PushToken(int32_t format, const uint8_t* bytes, size_t length)
      : format(format), token(reinterpret_cast<const char*>(bytes), length) {}
  int32_t format = WPN;
  std::string token;  // any bytes, zero bytes included
};

class SipPushHandler : public OodRequestHelperHandler {
 public:
  static constexpr uint64_t kNoUser = ~uint64_t{0};

  // Asks the service for the token of one provider account and stores it there.
  class Provider : public OodRequestHelperHandler {
   public:
    enum State : int32_t { State_Init = 0, State_Requesting = 1, State_Removing = 2 };

    Provider(SipPushHandler& handler, uint64_t serviceUserId, uint64_t providerUserId, const char* providerId,
             const char* cachedToken, int64_t expiry);
    ~Provider() override;

    int Start();
    int Remove();
    void onServiceReady(uint64_t serviceUserId);
    // The helper stopped, back to State_Init.
    void Stop();

    State GetState() const { return m_State; }
    const sip::Data& GetProviderId() const { return m_ProviderId; }
    const sip::Data& GetCachedToken() const { return m_CachedToken; }
    OodRequestHelper& Helper() { return m_Helper; }
    static const char* ToString(int32_t state);

    int onRequestCreated(OodRequestHelper& helper, sip::SipMessage& request) override;
    int64_t onSuccess(OodRequestHelper& helper, const sip::SipMessage& response, int64_t refresh) override;
    int64_t onRequestRetry(OodRequestHelper& helper, const sip::SipMessage* response, int64_t backoff) override;

   private:
    void Transition(State state);
    // The NOTIFY of Start and Remove through the service account; 0 when it is not known yet.
    int SendThroughService(int64_t refresh, const char* waiting);

    State m_State = State_Init;
    SipPushHandler& m_Handler;
    OodRequestHelper m_Helper;
    uint64_t m_ServiceUserId;
    uint64_t m_ProviderUserId;
    sip::Data m_ProviderId;
    sip::Data m_CachedToken;
    int64_t m_Expiry;
  };

  SipPushHandler(sip::DialogUsageManager& dum, SipCallManager& manager);
  ~SipPushHandler() override;
  SipPushHandler(const SipPushHandler&) = delete;
  SipPushHandler& operator=(const SipPushHandler&) = delete;

  // The account becomes the service account. The result of the helper's Start.
  int PublishPushToken(const std::shared_ptr<SipUser>& user, const char* deviceId, int32_t format,
                       const uint8_t* token, int32_t tokenLength, int64_t expiry);
  int RequestProviderToken(uint64_t serviceUserId, uint64_t providerUserId, const char* providerId,
                           const char* cachedToken, int64_t expiry);
  int RemoveProviderToken(uint64_t serviceUserId, uint64_t providerUserId, const char* providerId,
                          const char* token);
  void Disable();
  // The account goes: its push registration or its provider stops. 0.
  int StopAll(uint64_t userId);

  uint64_t GetServiceUserId() const { return m_ServiceUserId; }
  const sip::Data& GetDeviceId() const { return m_DeviceId; }
  OodRequestHelper& Helper() { return m_Helper; }
  Provider* FindProvider(uint64_t providerUserId);

  // OodRequestHelperHandler of the push registration
  int onRequestCreated(OodRequestHelper& helper, sip::SipMessage& request) override;
  int64_t onSuccess(OodRequestHelper& helper, const sip::SipMessage& response, int64_t refresh) override;
  int64_t onRequestRetry(OodRequestHelper& helper, const sip::SipMessage* response, int64_t backoff) override;

  // The service account's From address with its transport as "transport" parameter.
  static sip::NameAddr ServiceTarget(const SipUser& user);
  // A random UUID (version 4) in its 36-character lower-case form.
  static sip::Data NewUuid();

 private:
  sip::DialogUsageManager& m_Dum;
  SipCallManager& m_Manager;
  SipThreadOodTimers m_Timers;  // declared before the helpers that use it
  OodRequestHelper m_Helper;
  uint64_t m_ServiceUserId = kNoUser;
  sip::Data m_DeviceId;
  PushToken m_PushToken;
  int64_t m_Expiry = 0;
  std::unordered_map<const Provider*, std::shared_ptr<Provider>> m_ProvidersByObject;
  std::unordered_map<uint64_t, std::shared_ptr<Provider>> m_ProvidersByUserId;
};

}  // namespace qtx
