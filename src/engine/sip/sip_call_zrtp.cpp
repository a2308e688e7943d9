// ZRTP in SIP calls (sip_call.h): setting ZRTP up and enabling it, the endpoints' completion
// and error reports, the security level and result events, SAS confirmation, and the video
// exchange in multistream mode (RFC 6189 §4.4.3) derived from the audio one.
//
// The endpoints call back on the media threads with their own lock held, where only
// getResult may be called. So a callback only copies what it has and schedules a timer-queue
// task; the task takes the SIP call manager's mutex (never under an endpoint's lock) and
// finds the call again (a call that is gone is skipped) before it stores, keys, posts.
#include <cstdio>
#include <initializer_list>
#include <string>
#include <utility>

#include "engine/core/error_msg.h"
#include "engine/sip/sip_call.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_log.h"
#include "engine/sip/sip_user.h"
#include "utils/base/object_id_counter.h"
#include "utils/base/timer_queue.h"
#include "zrtp/codes.h"

namespace qtx {

// What one endpoint's callbacks report through: the endpoint (set once it is made, before it
// starts) and the way back to the call.
struct ZrtpLink {
  std::atomic<zrtp::ZRTP*> endpoint{nullptr};
  std::weak_ptr<SipCall> call;
  // The SIP call manager's liveness token; another host of the account (one that outlives
  // its calls) is reached through its mutex alone.
  std::weak_ptr<void> manager;
  SipManagerMutex* mutex = nullptr;
  bool video = false;
  // Set by the endpoint's first failure. After it the endpoint answers every late message
  // with another Error and reports each (RFC 6189 §5.9); the host hears of the failure once.
  std::atomic<bool> failed{false};
};

namespace {

void RunForCall(const std::shared_ptr<ZrtpLink>& link, std::function<void(SipCall&)> work) {
  utils::TimerQueue::GetInstance().Schedule(
      [link, work = std::move(work)] {
        // A call already gone is skipped without touching the manager at all, and so is
        // every call once its manager is being destroyed.
        if (link->call.expired()) return;
        auto run = [&] {
          if (std::shared_ptr<SipCall> call = link->call.lock()) work(*call);
        };
        if (link->mutex == nullptr) {
          SipCallManager::RunLocked(link->manager, run);
          return;
        }
        std::lock_guard<SipManagerMutex> lock(*link->mutex);
        run();
      },
      utils::kNoId, 0);
}

}  // namespace

// Completion of an exchange: the result is copied inside the endpoint's callback.
struct ZrtpFinished {
  std::shared_ptr<ZrtpLink> link;
  void operator()() const {
    auto result = std::make_shared<zrtp::ZRTPResult>();
    zrtp::ZRTP* endpoint = link->endpoint.load();
    if (endpoint == nullptr || !endpoint->getResult(result.get())) result.reset();
    const ZrtpLink* from = link.get();
    const bool video = link->video;
    RunForCall(link, [from, video, result](SipCall& call) {
      if (video) {
        call.OnVideoZrtpFinished(from, result);
      } else {
        call.OnZrtpFinished(from, result);
      }
    });
  }
};

// An exchange's local (RFC 6189 §5.9 Error sent) or remote (Error received) failure.
template <bool Local>
struct ZrtpErrorReport {
  std::shared_ptr<ZrtpLink> link;
  void operator()(zrtp::error_code_t code) const {
    if (link->failed.exchange(true)) return;
    const ZrtpLink* from = link.get();
    const bool video = link->video;
    // What failed is read now, with the endpoint's lock held: a later message may change it.
    zrtp::ZRTP* endpoint = link->endpoint.load();
    std::string what = endpoint != nullptr ? endpoint->failure() : std::string();
    RunForCall(link, [from, video, code, what = std::move(what)](SipCall& call) {
      if (video) {
        Local ? call.OnVideoLocalZrtpError(from, code, what) : call.OnVideoRemoteZrtpError(from, code, what);
      } else {
        Local ? call.OnLocalZrtpError(from, code, what) : call.OnRemoteZrtpError(from, code, what);
      }
    });
  }
};
using ZrtpLocalError = ZrtpErrorReport<true>;
using ZrtpRemoteError = ZrtpErrorReport<false>;

// The video ones differ only in the link they are made with.
using VideoZrtpFinished = ZrtpFinished;
using VideoZrtpLocalError = ZrtpLocalError;
using VideoZrtpRemoteError = ZrtpRemoteError;

namespace {

struct CodeIndex {
  const char* code;  // the four characters of RFC 6189 §5.1.2 to §5.1.6
  int index;         // the host's numbering in CCallZrtpSuccess
};

// The index of a negotiated algorithm's code; fallback for a code not listed.
int IndexOf(uint32_t code, std::initializer_list<CodeIndex> table, int fallback) {
  for (const CodeIndex& entry : table) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<uint8_t>(entry.code[i]);
    if (code == value) return entry.index;
  }
  return fallback;
}

int HashIndex(uint32_t code) { return IndexOf(code, {{"S384", 1}, {"N256", 2}, {"N384", 3}}, 0); }
int CipherIndex(uint32_t code) {
  return IndexOf(code, {{"AES2", 1}, {"AES3", 2}, {"2FS1", 3}, {"2FS2", 4}, {"2FS3", 5}}, 0);
}
int AuthTagIndex(uint32_t code) { return IndexOf(code, {{"HS80", 1}, {"SK32", 2}, {"SK64", 3}}, 0); }
int KeyAgreementIndex(uint32_t code) {
  return IndexOf(code, {{"DH3k", 0}, {"EC25", 2}, {"EC38", 3}, {"Prsh", 4}, {"Mult", 5}}, 1);
}

std::string HexZid(const uint8_t (&zid)[12]) {
  std::string out;
  char two[3];
  for (uint8_t b : zid) {
    std::snprintf(two, sizeof(two), "%02x", b);
    out += two;
  }
  return out;
}

}  // namespace

void SipCall::MakeZrtpEndpoint(bool video) {
  ZrtpMedia& media = video ? m_VideoZrtp : m_AudioZrtp;
  auto link = std::make_shared<ZrtpLink>();
  link->call = weak_from_this();
  std::shared_ptr<SipUser> account = GetSipUser();
  if (account && account->GetManager() != nullptr) {
    if (auto* manager = dynamic_cast<SipCallManager*>(account->GetManager())) {
      link->manager = manager->LivenessToken();
    } else {
      link->mutex = &account->GetManager()->Mutex();
    }
  }
  link->video = video;
  media.config.finished = ZrtpFinished{link};
  media.config.localError = ZrtpLocalError{link};
  media.config.remoteError = ZrtpRemoteError{link};
  media.endpoint = std::make_shared<zrtp::ZRTP>(media.config, m_ZrtpCache);
  link->endpoint = media.endpoint.get();
  media.link = std::move(link);
}

void SipCall::SetupZrtp(const zrtp::Config& config, std::shared_ptr<zrtp::ZIDCache> cache) {
  m_AudioZrtp.config = config;
  // The callbacks are installed with each endpoint (MakeZrtpEndpoint); the packet sender is
  // the stream's, given when the configuration is attached to it.
  m_AudioZrtp.config.sendPacket = nullptr;
  m_ZrtpCache = std::move(cache);
  m_AudioZrtp.endpoint.reset();
  m_AudioZrtp.link.reset();
  m_AudioZrtp.result.reset();
  m_VideoZrtp.endpoint.reset();
  m_VideoZrtp.link.reset();
  m_VideoZrtp.result.reset();
  m_ZrtpEnabled = true;
}

int SipCall::EnableZrtp(bool enable, const zrtp::Config& config, std::shared_ptr<zrtp::ZIDCache> cache) {
  if (m_ZrtpEnabled) return enable ? 0 : -2;
  if (!enable) return 0;
  SetupZrtp(config, std::move(cache));
  if (m_AudioStream) {
    m_AudioStream->AttachZrtpConfig(m_AudioZrtp.config);
    MakeZrtpEndpoint(false);
    m_AudioStream->AttachZrtp(m_AudioZrtp.endpoint);
    // As in CreateRtpStream: the receive-only stream made with the offer (or at an incoming
    // INVITE) is replaced, with a new endpoint, once the call is answered. Started, its
    // endpoint answered the peer's Hello with a HelloACK; the peer's endpoint then stopped
    // repeating its Hello, and ours that followed never received one: both waited for ever.
    if (m_AudioStream->OutputEnabled()) m_AudioZrtp.endpoint->start();
  }
  return 0;
}

int SipCall::ConfirmZrtpSas(bool confirm) {
  if (!m_ZrtpEnabled || !m_AudioZrtp.endpoint || !m_AudioZrtp.result) return -2;
  if (confirm) {
    SCM_LOG(kDebug, "Confirming SAS");
    m_AudioZrtp.endpoint->confirmSAS();
    m_AudioZrtp.result->sasVerified = true;
    PostEvent(new CCallSecurityLevel(GetCallId(), kMediaAudio, kSecurityZrtpVerified));
  } else {
    SCM_LOG(kDebug, "Rejecting SAS");
    m_AudioZrtp.endpoint->rejectSAS();
    m_AudioZrtp.result->sasVerified = false;
    PostEvent(new CCallSecurityLevel(GetCallId(), kMediaAudio, kSecurityNone));
  }
  return 0;
}

void SipCall::OnZrtpFinished(const ZrtpLink* from, std::shared_ptr<zrtp::ZRTPResult> result) {
  if (from != m_AudioZrtp.link.get()) return;  // an endpoint the call has replaced
  m_AudioZrtp.result = std::make_shared<zrtp::ZRTPResult>();
  if (!result) return;
  m_AudioZrtp.result = result;
  SCM_LOG(kDebug, "ZRTP Known Peer: " << (result->knownPeer ? 1 : 0));
  SCM_LOG(kDebug, "ZRTP Peer Knows Us: " << (result->peerVerified ? 1 : 0));
  SCM_LOG(kDebug, "ZRTP Cache Mismatch: " << (result->cacheMismatch ? 1 : 0));
  SCM_LOG(kDebug, "ZRTP SAS: " << result->sas);
  if (m_AudioStream) m_AudioStream->ApplyZrtpResult(*result);

  CCallZrtpSuccess::Values values;
  values.peerZid = HexZid(result->peerZid);
  values.knownPeer = result->knownPeer ? 1 : 0;
  values.cacheMismatch = result->cacheMismatch ? 1 : 0;
  values.peerKnowsUs = result->peerVerified ? 1 : 0;
  values.sasB256 = result->sasType == zrtp::FourCC("B256") ? 1 : 0;
  values.sas = result->sas;
  values.hash = HashIndex(result->hashAlgorithm);
  values.cipher = CipherIndex(result->cipherAlgorithm);
  values.authTag = AuthTagIndex(result->authTag);
  values.keyAgreement = KeyAgreementIndex(result->keyAgreement);
  PostEvent(new CCallZrtpSuccess(GetCallId(), std::move(values)));

  // Verified only when our user confirmed this peer's SAS, now or in an earlier call whose
  // retained secret matched (RFC 6189 §4.7.3, §7); a peer merely known is not verified.
  const bool verified = result->sasVerified && !result->cacheMismatch;
  PostEvent(new CCallSecurityLevel(GetCallId(), kMediaAudio, verified ? kSecurityZrtpVerified : kSecurityZrtpUnverified));
  ApplyVideoZRTP();
}

void SipCall::ApplyVideoZRTP() {
  if (!m_VideoWanted || m_VideoZrtp.endpoint || !m_AudioZrtp.result) return;
  SCM_LOG(kDebug, "ApplyVideoZRTP: Preparing ZRTP for the video stream");
  const zrtp::ZRTPResult& audio = *m_AudioZrtp.result;
  m_VideoZrtp.config = m_AudioZrtp.config;
  m_VideoZrtp.config.sendPacket = nullptr;
  m_VideoZrtp.config.hashAlgorithms.Clear();
  m_VideoZrtp.config.hashAlgorithms.Add(audio.hashAlgorithm);
  m_VideoZrtp.config.cipherAlgorithms.Clear();
  m_VideoZrtp.config.cipherAlgorithms.Add(audio.cipherAlgorithm);
  m_VideoZrtp.config.authTags.Clear();
  m_VideoZrtp.config.authTags.Add(audio.authTag);
  m_VideoZrtp.config.sasTypes.Clear();
  m_VideoZrtp.config.sasTypes.Add(audio.sasType);
  m_VideoZrtp.config.keyAgreements.Clear();
  m_VideoZrtp.config.keyAgreements.Add(zrtp::FourCC("Mult"));
  m_VideoZrtp.config.sessionKey = audio.sessionKey;
  if (!m_VideoStream) return;
  if (m_VideoStream->AttachZrtpConfig(m_VideoZrtp.config) != 0) {
    SCM_LOG(kWarning, "ApplyVideoZRTP: Video stream not ready yet");
    return;
  }
  SCM_LOG(kDebug, "ApplyVideoZRTP: Attaching ZRTP to the video stream");
  MakeZrtpEndpoint(true);
  m_VideoStream->AttachZrtp(m_VideoZrtp.endpoint);
  m_VideoZrtp.endpoint->start();
}

void SipCall::OnVideoZrtpFinished(const ZrtpLink* from, std::shared_ptr<zrtp::ZRTPResult> result) {
  if (from != m_VideoZrtp.link.get()) return;
  m_VideoZrtp.result = std::make_shared<zrtp::ZRTPResult>();
  if (!result) return;
  m_VideoZrtp.result = result;
  SCM_LOG(kError, "ZRTP Finished for the video stream");
  if (m_VideoStream) m_VideoStream->ApplyZrtpResult(*result);
  PostEvent(new CCallSecurityLevel(GetCallId(), kMediaVideo, kSecurityZrtpVerified));
}

void SipCall::OnZrtpError(bool video, bool local, zrtp::error_code_t code, const std::string& what) {
  const char* text = video ? (local ? "ZRTP VIDEO failed with local error, code: " : "ZRTP VIDEO failed with remote error, code: ")
                           : (local ? "ZRTP failed with local error, code: " : "ZRTP failed with remote error, code: ");
  const char* function = video ? (local ? "OnVideoLocalZrtpError" : "OnVideoRemoteZrtpError")
                               : (local ? "OnLocalZrtpError" : "OnRemoteZrtpError");
  SCM_LOG(kError, text << static_cast<int>(code) << ", text: " << zrtp::toString(code) << ", at: " << what);
  // The record says which message or check failed (or where the peer's Error came) and the
  // code's meaning; its layer code is the ZRTP error code, ours or the peer's.
  const std::string detail = what.empty() ? std::string(zrtp::toString(code)) : what + ": " + zrtp::toString(code);
  const int errorId = ErrorMsg::ReportZrtp(local ? 8 : 9, static_cast<int>(code), detail.c_str(),
                                           static_cast<std::intptr_t>(GetCallId()), __FILE__, __LINE__, function,
                                           nullptr);
  if (video) {
    PostEvent(new CCallZrtpSecondaryError(GetCallId(), kMediaVideo, errorId));
  } else {
    PostEvent(new CCallZrtpFailed(GetCallId(), errorId));
  }
}

void SipCall::OnLocalZrtpError(const ZrtpLink* from, zrtp::error_code_t code, const std::string& what) {
  if (from == m_AudioZrtp.link.get()) OnZrtpError(false, true, code, what);
}

void SipCall::OnRemoteZrtpError(const ZrtpLink* from, zrtp::error_code_t code, const std::string& what) {
  if (from == m_AudioZrtp.link.get()) OnZrtpError(false, false, code, what);
}

void SipCall::OnVideoLocalZrtpError(const ZrtpLink* from, zrtp::error_code_t code, const std::string& what) {
  if (from == m_VideoZrtp.link.get()) OnZrtpError(true, true, code, what);
}

void SipCall::OnVideoRemoteZrtpError(const ZrtpLink* from, zrtp::error_code_t code, const std::string& what) {
  if (from == m_VideoZrtp.link.get()) OnZrtpError(true, false, code, what);
}

}  // namespace qtx
