// The account base: settings, the codec list with its parent fallback, and the resolved
// server / local address pair whose changes drive network-change detection.
#include "engine/call/user.h"

#include <algorithm>

#include "engine/net/network_helper.h"
#include "utils/base/logger.h"
#include "utils/base/object_id_counter.h"

namespace qtx {

namespace {

#define USER_LOG(level, stream_expr) QTX_LOG("WRAPPER", ::qtx::utils::logger::level, stream_expr)

SocketAddress AnyV4() {
  SocketAddress any;
  NetworkHelper::MakeAnyAddress(sip::V4, 0, any);
  return any;
}

}  // namespace

User::User(ProtoType_tag protocol, const sip::Data& name, const sip::Data& password, const sip::Data& proxy,
           const sip::Data& realm, const sip::Data& callerId, const sip::Data& callerNumber,
           std::shared_ptr<User> parent, bool removalPending, uint32_t flags)
    : User(protocol, name, password, proxy, realm, callerId, callerNumber, std::move(parent), removalPending,
           flags, nullptr) {}

User::User(ProtoType_tag protocol, const sip::Data& name, const sip::Data& password, const sip::Data& proxy,
           const sip::Data& realm, const sip::Data& callerId, const sip::Data& callerNumber,
           std::shared_ptr<User> parent, bool removalPending, uint32_t flags, UserCodecList* codecList)
    : m_Protocol(protocol),
      m_Id(utils::GetObjectIdCounter().NextId()),
      m_Name(name),
      m_Password(password),
      m_Proxy(proxy),
      m_Realm(realm),
      m_CallerId(callerId),
      m_CallerNumber(callerNumber),
      m_Parent(std::move(parent)),
      m_RemovalPending(removalPending),
      m_OwnCodecList(codecList == nullptr ? std::make_unique<UserCodecList>() : nullptr),
      m_CodecList(codecList == nullptr ? m_OwnCodecList.get() : codecList),
      m_MusicService(m_Parent ? m_Parent->GetMusicService() : false),
      m_ResolvedServer(AnyV4()),
      m_LocalAddress(AnyV4()),
      m_Flags(flags) {
  // A shared list may already carry a flag from earlier use; the account reports what its
  // profiles get.
  m_VideoFmtpEnabled.store(m_CodecList->VideoFmtpEnabled());
}

User::~User() = default;

int User::SetRegistrationExpiry(int64_t seconds) {
  m_RegistrationExpiry.store(std::max(seconds, kMinRegistrationExpiry));
  return 0;
}

void User::IncreaseRetryInterval() {
  m_RetryInterval.store(std::min(m_RetryInterval.load() * 2, kMaxRetryInterval));
}

AutoPtr<CodecList> User::GetCodecList() {
  // Child first, parent second: the same order as HasCodecs, so the two cannot deadlock.
  std::lock_guard<std::recursive_mutex> guard(m_Mutex);
  // One clone, then the test on it: the process list that the fallback account serves is
  // also changed by the engine's codec entries, which do not take this account's lock.
  AutoPtr<CodecList> copy(m_CodecList->GetCopy());
  if (!copy) return copy;  // cloning failed
  copy->Release();         // GetCopy's reference now belongs to `copy`
  if (!copy->Profiles().empty()) return copy;
  if (m_Parent) return m_Parent->GetCodecList();
  return copy;  // empty: a new empty list of the caller's own
}

bool User::HasCodecs() {
  std::lock_guard<std::recursive_mutex> guard(m_Mutex);
  if (m_CodecList->HasProfiles()) return true;
  return m_Parent ? m_Parent->HasCodecs() : false;
}

int User::AddCodec(int codecId) {
  std::lock_guard<std::recursive_mutex> guard(m_Mutex);
  return m_CodecList->AddCodec(codecId);
}

int User::ClearCodecList() {
  std::lock_guard<std::recursive_mutex> guard(m_Mutex);
  m_CodecList->Clear();
  return 0;
}

int User::SetCodecParameters(int codecId, int bitrate, bool dtxOn, bool vbrOn) {
  std::lock_guard<std::recursive_mutex> guard(m_Mutex);
  return m_CodecList->SetCodecParameters(codecId, bitrate, dtxOn, vbrOn);
}

void User::SetIPv6(bool on) {
  USER_LOG(kDebug, "SetIPv6: " << on);
  m_IPv6.store(on);
}

void User::SetVideoFmtpEnabled(bool on) {
  std::lock_guard<std::recursive_mutex> guard(m_Mutex);
  m_VideoFmtpEnabled.store(on);
  m_CodecList->SetVideoFmtpEnabled(on);
}

void User::SetIncomingCallAutoRejectTimeout(int64_t ms) {
  USER_LOG(kInfo, "SetIncomingCallAutoRejectTimeout: User " << m_Id << ", timeout= " << ms);
  m_AutoRejectTimeout.store(ms);
}

int User::SetFlags(uint32_t bits) {
  std::lock_guard<std::recursive_mutex> guard(m_Mutex);
  m_Flags |= bits;
  return 0;
}

int User::ResetFlags(uint32_t bits) {
  std::lock_guard<std::recursive_mutex> guard(m_Mutex);
  m_Flags &= ~bits;
  return 0;
}

uint32_t User::GetFlags() {
  std::lock_guard<std::recursive_mutex> guard(m_Mutex);
  return m_Flags;
}

SocketAddress User::GetResolvedServer() {
  std::lock_guard<std::recursive_mutex> guard(m_Mutex);
  return m_ResolvedServer;
}

SocketAddress User::GetLocalAddress() {
  std::lock_guard<std::recursive_mutex> guard(m_Mutex);
  return m_LocalAddress;
}

bool User::HasResolvedServer() {
  const SocketAddress server = GetResolvedServer();
  if (NetworkHelper::IsAnyAddress(server)) return false;
  // The probe may take a while; it runs on a copy, without the account's lock.
  SocketAddress local;
  NetworkHelper::determineSourceAddress(local, server);
  return !NetworkHelper::IsAnyAddress(local);
}

void User::SetResolvedServer(const SocketAddress& address) {
  if (!address.isV4() && !address.isV6()) {
    // An unset address would be probed as IPv6 and end in a false network-change report.
    USER_LOG(kError, "SetResolvedServer: User " << m_Id << "; not an IP address, ignored");
    return;
  }
  SocketAddress server;
  {
    std::lock_guard<std::recursive_mutex> guard(m_Mutex);
    USER_LOG(kInfo, "SetResolvedServer: User " << m_Id << "; oldResolvedServer= "
                                               << NetworkHelper::AddressToString(m_ResolvedServer)
                                               << "; newResolvedServer= " << NetworkHelper::AddressToString(address));
    const uint16_t oldPort = NetworkHelper::GetPort(m_ResolvedServer);
    m_ResolvedServer = address;
    if (NetworkHelper::GetPort(address) == 0) NetworkHelper::SetPort(oldPort, m_ResolvedServer);
    server = m_ResolvedServer;
  }
  SocketAddress local = server;
  if (!NetworkHelper::IsAnyAddress(server)) NetworkHelper::determineSourceAddress(local, server);
  SetLocalAddress(local);
}

void User::SetLocalAddress(const SocketAddress& address) {
  if (!address.isV4() && !address.isV6()) {
    USER_LOG(kError, "SetLocalAddress: User " << m_Id << "; not an IP address, ignored");
    return;
  }
  bool report = false;
  bool force = false;
  {
    std::lock_guard<std::recursive_mutex> guard(m_Mutex);
    USER_LOG(kInfo, "SetLocalAddress: User " << m_Id << "; oldLocalAddress= "
                                             << NetworkHelper::AddressToString(m_LocalAddress)
                                             << "; newLocalAddress= " << NetworkHelper::AddressToString(address));
    if (NetworkHelper::IsAnyAddress(address)) {
      m_LocalAddress = address;
      m_LocalAddressKnown.store(true);
      USER_LOG(kWarning, "SetLocalAddress: Force the NetworkChanged procedure, as it seems we do not have "
                         "connectivity!");
      report = true;
    } else {
      SetIPv6(address.isV6());
      if (!m_LocalAddressKnown.load()) {
        m_LocalAddress = address;
        m_LocalAddressKnown.store(true);
      } else if (!NetworkHelper::SameAddress(m_LocalAddress, address)) {
        USER_LOG(kInfo, "SetLocalAddress: Detected NetworkChange!");
        m_LocalAddress = address;
        report = true;
        force = true;
      }
    }
  }
  // Reported after this call's own lock is released: the call manager's handling takes its
  // own locks and reaches accounts again. A caller that holds m_Mutex itself (a SIP
  // account's DNS callback) keeps it held across the report.
  if (report) NetworkChanged(force);
}

void User::ResetLocalAddress() {
  std::lock_guard<std::recursive_mutex> guard(m_Mutex);
  m_LocalAddress = AnyV4();
}

}  // namespace qtx
