// qtx::User: the engine's account, the base of the SIP, IAX2 and RTSP accounts and of the
// fallback account (user_default.h). Holds what every protocol needs (identity, credentials,
// server, codec list, media settings, registration timing) and declares the protocol
// operations. The call manager owns every account through a shared pointer; the scalar
// settings are atomics read and written from any thread, the codec list, the flags and the
// resolved/local address pair are guarded by m_Mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/codec/codec_list.h"
#include "engine/codec/user_codec_list.h"
#include "engine/core/proto_type.h"
#include "engine/net/socket_address.h"
#include "engine/rtp/smart_rtp_session.h"
#include "sip/base/Data.h"

namespace qtx {

class Call;

class User {
 public:
  static constexpr int64_t kDefaultRegistrationExpiry = 70;  // seconds
  static constexpr int64_t kMinRegistrationExpiry = 20;      // seconds
  static constexpr int64_t kInitialRetryInterval = 2;        // seconds
  static constexpr int64_t kMaxRetryInterval = 32;           // seconds
  static constexpr int64_t kDefaultAutoRejectTimeoutMs = 120000;

  // Takes the next id of the process-wide object-id counter. The account owns a new, empty
  // codec list; music on hold starts from the parent's setting (off without a parent).
  User(ProtoType_tag protocol, const sip::Data& name, const sip::Data& password, const sip::Data& proxy,
       const sip::Data& realm, const sip::Data& callerId, const sip::Data& callerNumber,
       std::shared_ptr<User> parent, bool removalPending, uint32_t flags);
  virtual ~User() = 0;
  User(const User&) = delete;
  User& operator=(const User&) = delete;

  // Protocol operations, implemented by each account type.
  virtual int Register(int reason) = 0;
  virtual int Unregister(int reason) = 0;
  virtual int ReplaceRegistration() = 0;
  // Hands a detected network change to the call manager (force: re-register even when the
  // local address looks unchanged). Called by SetLocalAddress.
  virtual void NetworkChanged(bool force) = 0;
  virtual void HandleNetworkChangeFailure() = 0;
  virtual void ResolveServer(bool initial) = 0;
  // direction 1: outgoing. 0 with the new call in `out`.
  virtual int CreateCall(std::shared_ptr<Call>& out, int direction) = 0;
  // Contacts and presence publication; only SIP keeps contacts or publishes: the other
  // account types answer fixed results (AddContact -2 with `out` emptied, the others 0).
  virtual int AddContact(std::shared_ptr<void>& out) = 0;
  virtual int PublishStatus() = 0;
  virtual int CancelPublication() = 0;
  virtual void Shutdown() = 0;
  virtual void Destroy() = 0;
  // False for a wildcard server; else whether a local source address reaches it.
  virtual bool HasResolvedServer();
  // Stores the server (a port of 0 keeps the port held so far) and the local address that
  // reaches it, which may report a network change.
  virtual void SetResolvedServer(const SocketAddress& address);

  uint64_t GetId() const { return m_Id; }
  const sip::Data& GetName() const { return m_Name; }
  const sip::Data& GetPassword() const { return m_Password; }
  const sip::Data& GetProxy() const { return m_Proxy; }
  const sip::Data& GetRealm() const { return m_Realm; }
  const sip::Data& GetCallerId() const { return m_CallerId; }
  const sip::Data& GetCallerNumber() const { return m_CallerNumber; }
  ProtoType_tag GetProtocol() const { return m_Protocol; }
  const std::shared_ptr<User>& GetParent() const { return m_Parent; }

  bool IsRemovalPending() const { return m_RemovalPending.load(); }
  void SetRemovalPending(bool pending) { m_RemovalPending.store(pending); }

  int64_t GetRegistrationExpiry() const { return m_RegistrationExpiry.load(); }
  // Values below 20 s (negative ones too) store 20. 0.
  int SetRegistrationExpiry(int64_t seconds);
  uint64_t GetGrantedExpiry() const { return m_GrantedExpiry.load(); }
  void SetGrantedExpiry(uint64_t seconds) { m_GrantedExpiry.store(seconds); }
  int64_t GetRetryInterval() const { return m_RetryInterval.load(); }
  void ResetRetryInterval() { m_RetryInterval.store(kInitialRetryInterval); }
  // Doubles the interval up to 32 s; only the protocol manager's thread calls it.
  void IncreaseRetryInterval();

  // A clone of the own list when it holds a codec, else the parent's answer, else a new empty
  // list; the caller owns the reference. Null only when cloning failed.
  AutoPtr<CodecList> GetCodecList();
  // Whether the own list or, when it is empty, the parent's chain holds a codec.
  bool HasCodecs();
  // Codec 32 brings codec 44 first. 0, or -2 for a codec without a default profile.
  int AddCodec(int codecId);
  int ClearCodecList();
  int SetCodecParameters(int codecId, int bitrate, bool dtxOn, bool vbrOn);

  int SetDtmfBand(int32_t band) { m_DtmfBand.store(band); return 0; }
  int32_t GetDtmfBand() const { return m_DtmfBand.load(); }
  int SetMixType(int32_t type) { m_MixType.store(type); return 0; }
  int32_t GetMixType() const { return m_MixType.load(); }
  int SetMusicService(bool on) { m_MusicService.store(on); return 0; }
  bool GetMusicService() const { return m_MusicService.load(); }
  int SetRtpCollisionState(RTPCollisionState state) { m_RtpCollisionState.store(state); return 0; }
  RTPCollisionState GetRtpCollisionState() const { return m_RtpCollisionState.load(); }
  int SetDtmfAutoplay(int32_t mode) { m_DtmfAutoplay.store(mode); return 0; }
  int32_t GetDtmfAutoplay() const { return m_DtmfAutoplay.load(); }

  void SetForceIPv4(bool on) { m_ForceIPv4.store(on); }
  bool UseIPv6() const { return m_IPv6.load() && !m_ForceIPv4.load(); }
  void SetIPv6(bool on);
  // Also applies the flag to every video profile already in the codec list.
  void SetVideoFmtpEnabled(bool on);
  bool GetVideoFmtpEnabled() const { return m_VideoFmtpEnabled.load(); }
  // 0 or less: incoming calls are never rejected automatically.
  void SetIncomingCallAutoRejectTimeout(int64_t ms);
  int64_t GetIncomingCallAutoRejectTimeout() const { return m_AutoRejectTimeout.load(); }

  int SetFlags(uint32_t bits);
  int ResetFlags(uint32_t bits);
  uint32_t GetFlags();

  SocketAddress GetResolvedServer();
  SocketAddress GetLocalAddress();
  // A wildcard reports a network change without force; the first real address is taken
  // silently; a different address (ports aside) reports one with force.
  void SetLocalAddress(const SocketAddress& address);
  // Back to the IPv4 wildcard, port 0, without reporting anything.
  void ResetLocalAddress();

 protected:
  // For an account that serves a list it does not own (the fallback account serves the
  // process list that the engine's codec entries fill); `codecList` outlives the account.
  User(ProtoType_tag protocol, const sip::Data& name, const sip::Data& password, const sip::Data& proxy,
       const sip::Data& realm, const sip::Data& callerId, const sip::Data& callerNumber,
       std::shared_ptr<User> parent, bool removalPending, uint32_t flags, UserCodecList* codecList);

  ProtoType_tag m_Protocol;
  const uint64_t m_Id;
  sip::Data m_Name;
  sip::Data m_Password;
  sip::Data m_Proxy;  // when not empty a SIP account resolves it instead of the realm
  sip::Data m_Realm;
  sip::Data m_CallerId;
  sip::Data m_CallerNumber;
  std::shared_ptr<User> m_Parent;  // codec list and music-on-hold default; may be empty
  std::atomic<bool> m_RemovalPending;
  // Guards the codec list, the flags and the address pair. Recursive: SIP accounts hold it
  // across their DNS callbacks, which end in SetResolvedServer.
  std::recursive_mutex m_Mutex;
  std::atomic<int64_t> m_RegistrationExpiry{kDefaultRegistrationExpiry};
  std::atomic<uint64_t> m_GrantedExpiry{0};  // stored by the registration callbacks
  std::atomic<int64_t> m_RetryInterval{kInitialRetryInterval};
  std::unique_ptr<UserCodecList> m_OwnCodecList;  // null when the list is not the account's
  UserCodecList* m_CodecList;                     // the list in use: own or shared
  std::atomic<int32_t> m_DtmfBand{1};
  std::atomic<int32_t> m_MixType{0};
  std::atomic<bool> m_MusicService;
  SocketAddress m_ResolvedServer;  // last resolved server address
  SocketAddress m_LocalAddress;    // local source address towards m_ResolvedServer
  // Until set, a new local address is taken without counting as a network change.
  std::atomic<bool> m_LocalAddressKnown{false};
  std::atomic<bool> m_IPv6{false};
  std::atomic<bool> m_ForceIPv4{false};
  std::atomic<RTPCollisionState> m_RtpCollisionState{Neg};
  std::atomic<int32_t> m_DtmfAutoplay{2};
  std::atomic<bool> m_VideoFmtpEnabled{false};
  std::atomic<int64_t> m_AutoRejectTimeout{kDefaultAutoRejectTimeoutMs};
  uint32_t m_Flags;  // application-defined bits
};

}  // namespace qtx
