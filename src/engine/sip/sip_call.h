// qtx::SipCall: one SIP voice or video call, one INVITE dialog (incoming or outgoing) with
// its media. The SIP call manager creates it, feeds it the INVITE session's offers, answers
// and responses, and drops it through the call manager's deferred removal. It has no lock
// of its own: every operation runs on the SIP thread or in an engine entry, both holding the
// SIP call manager's recursive mutex; the streams guard themselves.
//
// The operations are spread over one file per concern: construction, state and accessors
// (sip_call.cpp), SDP generation (sip_call_sdp.cpp), addresses and streams
// (sip_call_media.cpp), hold (sip_call_hold.cpp), set-up and end (sip_call_setup.cpp),
// refresh and DTMF (sip_call_refresh.cpp), transfer (sip_call_transfer.cpp), media updates
// (sip_call_updates.cpp), video (sip_call_video.cpp), SDES (sip_call_srtp.cpp), ZRTP
// (sip_call_zrtp.cpp), RTCP feedback (sip_call_rtcp_fb.cpp), preconditions
// (sip_call_preconditions.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <vector>

#include "engine/call/call.h"
#include "engine/codec/cif_resolution.h"
#include "engine/codec/codec_profile.h"
#include "engine/core/api_types.h"
#include "engine/core/sip_events.h"
#include "engine/net/socket_address.h"
#include "engine/net/stun_server.h"
#include "engine/rtp/preconditions.h"
#include "engine/rtp/rtp_stream.h"
#include "engine/rtp/sdp_crypto_attr.h"
#include "engine/rtp/video_stream.h"
#include "engine/video/video_endpoint.h"
#include "sip/base/Data.h"
#include "sip/base/Tuple.h"
#include "sip/dum/DialogId.h"
#include "sip/dum/Handle.h"
#include "sip/message/NameAddr.h"
#include "sip/message/SdpContents.h"
#include "zrtp/zrtp.h"

namespace sip {
class DialogUsageManager;
class InviteSession;
class ServerInviteSession;
class SipMessage;
}  // namespace sip

namespace zrtp {
class ZIDCache;
}

namespace qtx {

class SipUser;
struct ZrtpLink;

class SipCall : public Call, public std::enable_shared_from_this<SipCall> {
 public:
  // Call states; logged by name (StateName). Scoped: three of them share their names with
  // the operations that enter them.
  enum class State : int32_t {
    Idle = 0,              // created, nothing sent or received yet
    IncomingStart = 1,     // incoming INVITE taken, media prepared (held, receive only)
    OutgoingStart = 2,     // outgoing INVITE about to be or being sent, media prepared
    IncomingRinging = 3,   // 180 sent for an incoming call
    OutgoingRinging = 4,   // 180 received for an outgoing call
    EarlyMedia = 5,        // an answer came in a provisional response of an outgoing call
    Connected = 6,
    Refresh = 7,           // a refresh offer (re-INVITE or UPDATE) is outstanding
    Hold = 8,              // held by the local side
    Transfer = 9,          // the local side sent a REFER
    IncomingHold = 10,     // held by the remote side
    IncomingTransfer = 11, // the remote side's REFER was accepted
    IncomingReplace = 12,  // incoming call that replaces an existing dialog
    IncomingNoOffer = 13,  // incoming INVITE without offer
    IncomingVideo = 14,    // the remote side offered to add video
    OutgoingVideo = 15,    // the local side offered to add video
    Hangup = 16,           // being or been ended; final
  };
  // The state's name; "" for a value outside the table.
  static const char* StateName(int32_t state);
  static const char* StateName(State state) { return StateName(static_cast<int32_t>(state)); }

  // A transfer waiting for the hold to complete.
  enum PendingTransferKind : int32_t { Unattended = 0, Attended = 1, None = 2 };

  // Changes UpdateStream must still apply to the streams.
  static constexpr uint32_t kUpdateAudioKeys = 0x01;
  static constexpr uint32_t kUpdateVideoKeys = 0x02;
  static constexpr uint32_t kUpdateAudioEncoder = 0x04;
  static constexpr uint32_t kUpdateVideoEncoder = 0x08;
  static constexpr uint32_t kUpdateAudioDecoders = 0x10;
  static constexpr uint32_t kUpdateVideoDecoders = 0x20;
  static constexpr uint32_t kUpdateAudioLocalAddr = 0x40;
  static constexpr uint32_t kUpdateVideoLocalAddr = 0x80;

  // Flags of CreateRtpStream.
  static constexpr int kStreamForce = 0x1;   // re-create the stream even when one exists
  static constexpr int kStreamOutput = 0x2;  // the stream sends: an encoder is required
  static constexpr int kStreamHold = 0x4;    // put on hold before it is started

  // Media directions of the SDP direction attribute.
  static constexpr int32_t kDirInactive = 0;
  static constexpr int32_t kDirSendOnly = 1;
  static constexpr int32_t kDirRecvOnly = 2;
  static constexpr int32_t kDirSendRecv = 3;

  // RTP profile type bits (per media kind).
  static constexpr uint32_t kProfilePlain = 0x1;      // "RTP/AVP" (or "RTP/SAVP") line offered
  static constexpr uint32_t kProfileFeedback = 0x2;   // "RTP/AVPF" (or "RTP/SAVPF") line offered
  static constexpr uint32_t kProfilePlainOff = 0x4;   // the plain line with port 0
  static constexpr uint32_t kProfileFeedbackOff = 0x8;

  // RTCP feedback permission bits (per media kind).
  static constexpr uint32_t kFeedbackNackPli = 0x10;
  static constexpr uint32_t kFeedbackCcmFir = 0x20;

  static constexpr int32_t kNoPayloadType = 255;
  static constexpr int kSrtpKeyLength = 46;  // AES-256 master key and salt, the longest suite's
  static constexpr int32_t kMediaAudio = 0;
  static constexpr int32_t kMediaVideo = 1;

  // ---- construction and destruction (sip_call.cpp) ----
  // Outgoing calls and those a transfer request creates.
  SipCall(std::shared_ptr<User> user, int32_t direction);
  // Incoming calls: the server INVITE session is the DUM's usage with that id.
  SipCall(std::shared_ptr<User> user, int32_t direction, sip::DialogUsageManager& dum, sip::Handled::Id serverSession);
  ~SipCall() override;

  // ---- qtx::Call ----
  int Hold() override;                                    // sip_call_hold.cpp
  int Unhold() override;                                  // sip_call_hold.cpp
  int Ring() override;                                    // sip_call_setup.cpp
  int Accept() override;                                  // sip_call_setup.cpp
  // status: the final response of an unanswered incoming call (below 1: none);
  // removeStunPorts non-zero: the call's STUN port entries go too. Always 0.
  int Hangup(int32_t status, int32_t removeStunPorts) override;  // sip_call_setup.cpp
  int UnattendedTransfer(const char* target) override;             // sip_call_transfer.cpp
  int AttendedTransfer(const std::shared_ptr<Call>& target) override;
  int Refresh(int32_t refreshAddrPorts) override;                 // sip_call_refresh.cpp
  int MuteLocal(int32_t mute) override;
  int MuteRemote(int32_t mute) override;
  int SendDTMF(int32_t digit) override;                           // sip_call_refresh.cpp
  int SetMixType(audio::eStreamMixType_tag type) override;
  void OnMixerChanged() override;
  void onRecordingStarted() override;
  void onRecordingStopped() override;

  // ---- state and accessors (sip_call.cpp) ----
  // Logs the change by name; no check of the transition (callers check).
  void SetState(State state);
  State GetState() const { return m_State; }
  State GetPreviousState() const { return m_PreviousState; }
  // The owning account as a SIP account; empty when it is none.
  std::shared_ptr<SipUser> GetSipUser() const;
  // The client session when valid, else the server session when valid, else null.
  sip::InviteSession* GetInviteSession() const;
  sip::ServerInviteSession* GetServerInviteSession() const;
  sip::AppDialogSet* GetDialogSet() const;
  bool UsesPreconditions() const { return m_Preconditions; }
  void SetUsesPreconditions(bool on) { m_Preconditions = on; }
  // The spare socket, else the stream's, else -1.
  int GetAudioSocket() const;
  int GetVideoSocket() const;
  // The audio encoder profile's codec id; -1 without one.
  int GetAudioCodecId() const;
  void SetRtpProfileType(int32_t media, uint32_t value);
  uint32_t GetRtpProfileType(int32_t media) const;  // sip_call_rtcp_fb.cpp
  void SetRtcpFbPermissions(int32_t media, uint32_t value);
  uint32_t GetRtcpFbPermissions(int32_t media) const;
  // Takes ownership; another event held before is destroyed, the same one again is kept.
  void SetPendingReinviteEvent(CCallIntEvent* event);
  bool HasPendingReinviteEvent() const { return m_PendingReinviteEvent != nullptr; }
  // Copies of an offer that waits for STUN.
  void SetPendingOffer(const sip::SipMessage& message, const sip::SdpContents& sdp);
  std::shared_ptr<sip::SipMessage> GetPendingOfferMessage() const { return m_PendingOfferMessage; }
  std::shared_ptr<sip::SdpContents> GetPendingOfferSdp() const { return m_PendingOfferSdp; }
  void ClearPendingOffer();
  // The account's precondition setting applied to the streams' sets; 0 when the account
  // does not support preconditions, -2 without an audio stream.
  int SetPreconditions();
  // New random local SDES master keys and salts for both media.
  void RenewSdesKeys();

  // Members set by the SIP call manager.
  void SetAppDialogSetHandle(const sip::AppDialogSetHandle& h) { m_DialogSet = h; }
  const sip::AppDialogSetHandle& GetAppDialogSetHandle() const { return m_DialogSet; }
  void SetAppDialogHandle(const sip::AppDialogHandle& h) { m_AppDialog = h; }  // sip_call_updates.cpp
  const sip::AppDialogHandle& GetAppDialogHandle() const { return m_AppDialog; }
  sip::AppDialog* GetAppDialog() const;
  // The dialog whose answer the call took: answers from the other dialogs of a forked INVITE
  // are refused. Empty (no Call-ID) until the first answer.
  void SetAnsweringDialog(const sip::DialogId& dialog) { m_AnsweringDialog = dialog; }
  const sip::DialogId& GetAnsweringDialog() const { return m_AnsweringDialog; }
  // The 2xx whose answer was applied when it connected the call (its CSeq and To tag): the
  // stack reports that answer once more right after, which must not apply it twice.
  void MarkConnectAnswer(const sip::SipMessage& response);
  // True once for the response marked (the mark then goes).
  bool TakeConnectAnswer(const sip::SipMessage& response);
  void SetClientInviteSessionHandle(const sip::ClientInviteSessionHandle& h) { m_ClientSession = h; }
  const sip::ClientInviteSessionHandle& GetClientInviteSessionHandle() const { return m_ClientSession; }
  void SetServerInviteSessionHandle(const sip::ServerInviteSessionHandle& h) { m_ServerSession = h; }
  const sip::ServerInviteSessionHandle& GetServerInviteSessionHandle() const { return m_ServerSession; }
  void SetSipCallId(const sip::Data& callId) { m_SipCallId = callId; }
  const sip::Data& GetSipCallId() const { return m_SipCallId; }
  void SetInviteMessage(std::shared_ptr<const sip::SipMessage> invite) { m_InviteMessage = std::move(invite); }
  const std::shared_ptr<const sip::SipMessage>& GetInviteMessage() const { return m_InviteMessage; }
  void SetTargetAddress(const sip::NameAddr& target) { m_TargetAddress = target; }
  const sip::NameAddr& GetTargetAddress() const { return m_TargetAddress; }
  void SetOfferRequired(bool on) { m_OfferRequired = on; }
  bool IsOfferRequired() const { return m_OfferRequired; }
  void SetRemoteVideoOffered(bool on) { m_RemoteVideoOffered = on; }
  bool IsRemoteVideoOffered() const { return m_RemoteVideoOffered; }
  void SetVideoOfferPending(bool on) { m_VideoOfferPending = on; }
  bool IsVideoOfferPending() const { return m_VideoOfferPending; }
  void SetCreationData(std::shared_ptr<void> data) { m_CreationData = std::move(data); }
  const std::shared_ptr<void>& GetCreationData() const { return m_CreationData; }

  // Read-only views for the manager and the tests.
  bool IsVideoWanted() const { return m_VideoWanted; }
  bool IsHoldPending() const { return m_HoldPending; }
  // Whether Refresh offers now in a re-INVITE: a call in talk, held by either side or with
  // its transfer's REFER out (sip_call_refresh.cpp).
  bool RefreshOffers() const;
  // Ringing out with its INVITE sent from an address the host no longer has: the callee's
  // answer cannot reach the call (sip_call_refresh.cpp).
  bool RingsOutUnheard() const;
  bool IsMusicOnHold() const { return m_MusicOnHold; }
  bool IsNat64InUse() const { return m_Nat64InUse; }
  void SetNat64InUse() { m_Nat64InUse = true; }
  bool IsAccepted() const { return m_AcceptedEventPosted; }
  bool IsLocalSdpGenerated() const { return m_LocalSdpGenerated; }
  bool IsAudioPublicAddressMissing() const { return m_AudioPublicAddressMissing; }
  bool IsVideoPublicAddressMissing() const { return m_VideoPublicAddressMissing; }
  bool IsKpmlEnabled() const { return m_KpmlEnabled; }
  bool IsHeaderDump() const { return m_HeaderDump; }
  bool IsZrtpEnabled() const { return m_ZrtpEnabled; }
  int32_t GetMediaDirection() const { return m_MediaDirection; }
  int32_t GetAudioSrtpMode() const { return m_AudioSrtp.mode; }
  int32_t GetVideoSrtpMode() const { return m_VideoSrtp.mode; }
  uint32_t GetUpdateFlags() const { return m_UpdateFlags; }
  const SocketAddress& GetLocalAudioAddr() const { return m_LocalAudioAddr; }
  const SocketAddress& GetRemoteAudioAddr() const { return m_RemoteAudioAddr; }
  const SocketAddress& GetPublicAudioAddr() const { return m_PublicAudioAddr; }
  const SocketAddress& GetLocalVideoAddr() const { return m_LocalVideoAddr; }
  const SocketAddress& GetRemoteVideoAddr() const { return m_RemoteVideoAddr; }
  const SocketAddress& GetPublicVideoAddr() const { return m_PublicVideoAddr; }
  void SetPublicAudioAddr(const SocketAddress& a) { m_PublicAudioAddr = a; }
  void SetPublicVideoAddr(const SocketAddress& a) { m_PublicVideoAddr = a; }
  RtpStream* GetAudioStream() const { return m_AudioStream.get(); }
  VideoStreamInt* GetVideoStream() const { return m_VideoStream.get(); }
  CodecProfile* GetAudioEncoderProfile() const { return m_AudioEncoder.get(); }
  CodecProfile* GetVideoEncoderProfile() const { return m_VideoEncoder.get(); }
  int32_t GetAudioSendPayloadType() const { return m_AudioSendPayloadType; }
  int32_t GetRemoteTelEventPayloadType() const { return m_RemoteTelEventPayloadType; }
  int32_t GetVideoSendPayloadType() const { return m_VideoSendPayloadType; }
  const CIFResolution& GetVideoResolution() const { return m_VideoResolution; }
  int GetVideoBitrate() const { return m_VideoBitrate; }
  const SdpCryptoAttr& GetRemoteCryptoAttr(bool video) const { return video ? m_VideoSrtp.remoteAttr : m_AudioSrtp.remoteAttr; }
  int32_t GetSrtpTagLength(bool video) const { return video ? m_VideoSrtp.tagLength : m_AudioSrtp.tagLength; }
  const uint8_t* GetLocalSrtpKey(bool video) const { return video ? m_VideoSrtp.localKey : m_AudioSrtp.localKey; }
  const uint8_t* GetRemoteSrtpKey(bool video) const { return video ? m_VideoSrtp.remoteKey : m_AudioSrtp.remoteKey; }
  const std::shared_ptr<zrtp::ZRTPResult>& GetZrtpResult(bool video) const { return video ? m_VideoZrtp.result : m_AudioZrtp.result; }
  const std::shared_ptr<zrtp::ZRTP>& GetZrtpEndpoint(bool video) const { return video ? m_VideoZrtp.endpoint : m_AudioZrtp.endpoint; }

  // ---- SDP generation (sip_call_sdp.cpp) ----
  // Replaces the local SDP by a new one; empty names keep those of the one replaced.
  void SDPGen(const sip::Data& sessionName, const sip::Data& originUsername);
  // Rewrites the direction attribute of every media line; nothing without a local SDP.
  void SetDirection(int32_t direction);
  // The current local SDP made a hold ("inactive") or unhold ("sendrecv") offer. 0; -2
  // without a local SDP.
  int PrepareHoldOffer();
  int PrepareUnholdOffer();
  const sip::SdpContents* GetLocalSdp() const { return m_LocalSdp.get(); }
  sip::SdpContents* GetLocalSdp() { return m_LocalSdp.get(); }
  // The local SDP as it is handed to the stack (provideOffer, provideAnswer): its origin
  // version becomes the last one sent. Null without a local SDP.
  const sip::SdpContents* LocalSdpForSending();
  // Makes the local SDP's origin version the one after the last sent (again the same when
  // repeated): the step of an offer made by rewriting the held description (RFC 3264 §8).
  void RaiseSdpVersion();

  // ---- RTP addresses and streams (sip_call_media.cpp) ----
  // 0 nothing to wait for, 1 the caller waits for the STUN port, -2 STUN unusable.
  // event (may be empty) is posted when the audio port is resolved: on 1 the STUN entry
  // holds it, otherwise it is left with the caller.
  int ResolveCallRTPAddrPorts(StunPortAction action, std::unique_ptr<IEvent>& event);
  // A call made before the account's server was known took the wildcard address and, for
  // video, no socket: once it waited, each medium without a mapping takes the address
  // towards the server now known (a new socket; nothing was sent from the old one).
  void TakeAddressesTowardsServer();
  int CreateRtpStream(int flags);
  int DestroyRtpStream();
  // Hang-up's end of the audio stream, on the teardown thread (sip_call_setup.cpp): the
  // stream posts nothing more into this call, which may go first.
  void HandOverRtpStream();
  int CreateVideoStream(bool force, bool hasOutput);
  // The video stream's way to ask the peer for a key frame without RTCP feedback: a SIP INFO
  // with picture_fast_update (RFC 5168), sent on the SIP thread under the manager's mutex
  // while the session is up and no other INFO is out (sip_call_fast_update.cpp).
  std::function<void()> PictureFastUpdateRequest();
  void SendPictureFastUpdate();
  int DestroyVideoStream(bool releaseEncoder);
  void UpdateStream();
  void SetLocalAddr(const SocketAddress& address, bool addrOnly, bool releasePort);
  void SetVideoLocalAddr(const SocketAddress& address, bool addrOnly, bool releasePort);

  // ---- hold (sip_call_hold.cpp) ----
  // localSide: the local side held the call (else the peer did). A stream that cannot resume
  // leaves the call as it was.
  int DoUnhold(bool localSide);
  // The peer took our hold (its answer came): the media stop now.
  void HoldTaken();
  // Our hold's or resume's re-INVITE ended refused (a final failure, a challenge it could not
  // answer, a 491 after its retries): the peer kept the call as it was, and so does this side,
  // its media flowing still after a hold or held again after a resume; the completion reports
  // the failure.
  void KeepStateAfterRefusedHold();
  void KeepStateAfterRefusedUnhold();
  // The re-INVITE now out is a resume of ours.
  bool ReinviteIsUnhold() const { return dynamic_cast<const CCallUnholdCompleted*>(m_PendingReinviteEvent.get()) != nullptr; }
  int MusicHold();
  int MusicUnhold();
  int RemoteHold();
  int RemoteUnhold();
  // flag 1: Hold, other values: IncomingHold; sends nothing.
  int LocalHold(int32_t flag);

  // ---- set-up (sip_call_setup.cpp) ----
  int StartIncoming();
  int StartOutgoing(const char* remoteName);
  int StartEarlyMedia();

  // ---- transfer (sip_call_transfer.cpp) ----
  void SetPendingUnattendedTransfer(const sip::Data& target, const sip::NameAddr& referTo);
  void SetPendingAttendedTransfer(const std::shared_ptr<Call>& target);
  void ClearPendingTransfer();
  // Carries out the transfer that waited for the hold's answer, then clears it.
  void ContinuePendingTransfer();
  PendingTransferKind GetPendingTransferKind() const { return m_PendingTransferKind; }
  // The REFER of the transfer under way once more, as it was sent: 0, or -2 when the call is
  // no longer transferring or its session (or the replaced call's, for an attended
  // transfer) is gone. False from TakeReferRetry once the one retry was taken.
  int ResendRefer();
  bool TakeReferRetry();
  // Keeps the REFER just sent (replaced: the call of an attended transfer, else none).
  void KeepRefer(const sip::NameAddr& referTo, const std::shared_ptr<SipCall>& replaced);
  // The subscription that reports the REFER's outcome (RFC 3515 §2.4.4), once the peer took
  // the REFER; its end without a final outcome ends the transfer.
  void KeepReferSubscription(const sip::ClientSubscriptionHandle& sub) { m_ReferSubscription = sub; }
  bool IsReferSubscription(const sip::ClientSubscriptionHandle& sub) const {
    return m_ReferSubscription.getId() != 0 && m_ReferSubscription == sub;
  }
  const sip::NameAddr& GetPendingTransferAddress() const { return m_PendingTransferAddress; }
  // The client session's handle when valid, else the server session's, else a not-valid one.
  sip::InviteSessionHandle GetInviteSessionHandle() const;
  // The peer's REFER was accepted: 0 from IncomingHold or Connected, else -2.
  int SetIncomingTransfer();
  void SetReplacedCall(const std::shared_ptr<Call>& replaced);
  std::shared_ptr<Call> GetReplacedCall() const { return m_ReplacedCall.lock(); }

  // ---- media updates (sip_call_updates.cpp) ----
  void SetRemoteAddr(const SocketAddress& address);
  void SetVideoRemoteAddr(const SocketAddress& address);
  void ResetLocalAddr(bool releasePort);
  void ResetVideoLocalAddr(bool releasePort);
  void SelectAudioCodec(CodecProfile* codec, int32_t payloadType, int32_t telEventPayloadType);
  void SelectVideoCodec(CodecProfile* codec, int32_t payloadType);
  int changeRtpPayloadType(CodecProfile* codec, int32_t payloadType);
  int ResetDecoders();
  // Posts the pending completion event of a hold, unhold or refresh with that status.
  void PostReinviteEvent(int32_t status);
  void PostCallAccepted();
  // A call that replaced another is announced by CCallReplace: no CCallAccepted follows.
  void SuppressAcceptedEvent() { m_AcceptedEventPosted = true; }
  // The peer's identity from P-Asserted-Identity or Remote-Party-ID of a message from the
  // account's own server; out (optional) receives the event instead of it being posted.
  void UpdatePeerInfo(const sip::SipMessage& message, IEvent** out, bool force);
  // The public audio address when known, else the local one, into origin and connection.
  void SetSdpConnectionAddress(sip::SdpContents& sdp) const;

  // ---- video (sip_call_video.cpp) ----
  void AddVideo(const CIFResolution& resolution, int bitrate, qtx_slot callback, bool localOffer);
  void RemoveVideo();
  int SetVideoFrameIYUVCallback(void* callback, void* context);
  int SetVideoFrameRawCallback(void* callback, void* context);
  void* GetVideoFrameIYUVCallback() const { return m_VideoFrameIYUVCallback; }
  void* GetVideoFrameIYUVContext() const { return m_VideoFrameIYUVContext; }
  void* GetVideoFrameRawCallback() const { return m_VideoFrameRawCallback; }
  void* GetVideoFrameRawContext() const { return m_VideoFrameRawContext; }
  int OnCreateVideoStreamFailed(int result, const char* reason);

  // ---- SDES-SRTP (sip_call_srtp.cpp) ----
  void SetRemoteCryptoAttr(const SdpCryptoAttr& attr, bool video);

  // ---- ZRTP (sip_call_zrtp.cpp) ----
  void SetupZrtp(const zrtp::Config& config, std::shared_ptr<zrtp::ZIDCache> cache);
  // ZRTP cannot be switched off for a call: 0 enabling (again), -2 disabling once set up.
  int EnableZrtp(bool enable, const zrtp::Config& config, std::shared_ptr<zrtp::ZIDCache> cache);
  int ConfirmZrtpSas(bool confirm);
  void ApplyVideoZRTP();
  // The endpoints' reports, run by a timer-queue task under the manager's mutex once the
  // endpoint's callback (media thread, endpoint locked) copied what it had: from is the
  // endpoint's link (a report of an endpoint the call no longer uses is dropped), result
  // null when the endpoint had none.
  void OnZrtpFinished(const ZrtpLink* from, std::shared_ptr<zrtp::ZRTPResult> result);
  void OnLocalZrtpError(const ZrtpLink* from, zrtp::error_code_t code, const std::string& what);
  void OnRemoteZrtpError(const ZrtpLink* from, zrtp::error_code_t code, const std::string& what);
  void OnVideoZrtpFinished(const ZrtpLink* from, std::shared_ptr<zrtp::ZRTPResult> result);
  void OnVideoLocalZrtpError(const ZrtpLink* from, zrtp::error_code_t code, const std::string& what);
  void OnVideoRemoteZrtpError(const ZrtpLink* from, zrtp::error_code_t code, const std::string& what);

  // ---- RTCP feedback and profiles (sip_call_rtcp_fb.cpp) ----
  // Narrows the feedback permissions and the profile type of one media kind to the peer's.
  int ParseRTCPFbSdp(const sip::SdpContents& sdp, const sip::Data& mediaName);
  // "audio" 0, "video" 1, anything else 2.
  static int32_t MediaKind(const sip::Data& mediaName);
  static void AddRtcpFeedbackAttributes(sip::SdpContents::Session::Medium& medium, uint32_t permissions);

  // ---- the peer's RTCP port (sip_call_rtcp_mux.cpp) ----
  // Takes where the peer of one media kind wants RTCP from its description, for the stream.
  void ParseRtcpMux(const sip::SdpContents& sdp, const sip::Data& mediaName);
  // 0 (SmartRtpSession::kRtcpMuxed) when the line agrees to multiplex, else its RTCP port.
  static int RemoteRtcpPortIn(const sip::SdpContents::Session::Medium& medium);
  // -1 until the peer's description told it.
  int RemoteRtcpPort(int32_t media) const {
    return media == kMediaAudio || media == kMediaVideo ? m_RemoteRtcpPort[media] : -1;
  }

  // ---- preconditions (sip_call_preconditions.cpp) ----
  void DetectRemotePreconditions(const sip::SdpContents& sdp);
  int ApplyRemotePreconditions(const sip::SdpContents& sdp);
  // One stream's set.
  int SetPreconditions(CPreconditions& set);
  bool HasPreconditionChanges();
  bool HasUnknownMandatoryPrecondition();
  bool ArePreconditionsMet();

  // ---- data of the SIP call manager's parts, kept on the call ----
  bool m_183Sent = false;          // a reliable 183 with the answer went out; its Require gets "precondition"
  bool m_FastUpdateOut = false;    // the INFO in flight asks for a key frame: its answer is no DTMF result
  bool m_RemoteSendRecv = false;   // the peer's last SDP carried "sendrecv"
  // The watched peer's dialog a take-over call replaces (a SipDialogHandler::Dialog); empty
  // for an ordinary call.
  std::shared_ptr<void> m_TakeOverDialog;
  sip::ServerSubscriptionHandle m_PendingTransferRequest;  // the peer's REFER subscription
  std::shared_ptr<sip::SipMessage> m_StoredRefer;           // copy of that REFER
  // Host requests that need a re-INVITE, asked while one was in flight: each runs, in order,
  // once the session takes an offer again (SipCallManager::WaitsForReinvite).
  std::vector<std::function<void()>> m_RequestsAfterReinvite;
  // The session's connection closed while its account registered again: the registration's
  // outcome asks the peer (SipCallManager::RefreshCallsAfterRegistration).
  bool m_RefreshAfterRegistration = false;
  // The phone moved while the call rang out, and the early dialog carried no offer of its
  // address (no UPDATE): the call moves with a re-INVITE once answered
  // (SipCallManager::CallConnectedUac).
  bool m_RefreshWhenAnswered = false;
  // The sent-by host of our INVITE's Via as its first response echoed it: where the callee's
  // answer goes (RFC 3261 §18.2.2); empty before a response came.
  sip::Data m_InviteSentBy;
  // The stream connection (TCP, TLS) the dialog's first message came over: a move closes it
  // (SipCallManager::HandleNetworkChange); no flow key over UDP.
  sip::Tuple m_Flow;

  // The message came from the account's registration flow, its resolved server or one of
  // its selected outbound proxies.
  bool IsFromAccountServer(const sip::SipMessage& message) const;

  // One line for the log: "SipCall <address>, callId= <id>, state= <name>".
  friend std::ostream& operator<<(std::ostream& out, const SipCall& call);

 private:
  // SDES-SRTP parameters of one medium.
  struct SrtpParams {
    int32_t mode = 0;        // 1: SDES-SRTP
    int32_t tagLength = 10;  // authentication tag bytes
    uint8_t localKey[kSrtpKeyLength] = {};
    uint8_t remoteKey[kSrtpKeyLength] = {};
    SdpCryptoAttr remoteAttr;  // the peer's chosen or offered attribute; invalid when none
    // The crypto values last written for this medium, reused while the local key and the
    // peer's attribute stay the same (every description of a call repeats them).
    std::vector<sip::Data> cryptoValues;
    uint8_t cryptoKey[kSrtpKeyLength] = {};
    SdpCryptoAttr cryptoRemote;
    bool cryptoFilled = false;
  };
  // The crypto values of one medium's lines (the answer's one, or the offer's ten), from the
  // cache.
  static const std::vector<sip::Data>& CryptoValues(SrtpParams& srtp);
  // ZRTP of one medium.
  struct ZrtpMedia {
    zrtp::Config config;
    std::shared_ptr<zrtp::ZRTP> endpoint;
    std::shared_ptr<ZrtpLink> link;  // what the endpoint's callbacks report through
    std::shared_ptr<zrtp::ZRTPResult> result;
  };

  void Construct();
  // The local address the host sends from towards the account's server: where a medium's
  // socket is bound.
  SocketAddress SourceTowardsServer() const;
  // A new endpoint of one medium from its configuration, with callbacks that report to this
  // call through a fresh link.
  void MakeZrtpEndpoint(bool video);
  void OnZrtpError(bool video, bool local, zrtp::error_code_t code, const std::string& what);
  // The origin version a new description gets: one above the last sent.
  uint64_t NextSdpVersion() const;
  // Shared steps of MuteLocal and MuteRemote.
  int Mute(bool mute, int streamDirection, uint32_t inForce, uint32_t requested, const char* logName,
           const char* failText);
  int OnCreateRtpStreamFailed(int result, const char* reason);
  // Whether the answer can send on the receive-only stream an incoming call rang with
  // rather than on a new one: the answer keeps the local address and brings no keys.
  bool CanSendOnRingingStream() const;
  // CreateRtpStream's sending stream made from that one in place.
  int SendOnRingingStream();
  // The error log, engine error 29 and CMediaFailure of a stream that could not be made.
  void ReportStreamFailure(int32_t media, const char* function, const char* reason);
  // SDES-SRTP (level 3) for the audio stream and, with video, the video stream.
  void PostSdesLevels();
  // Music on hold's switch of the audio stream's mixer.
  void SwitchMusic(bool on);
  // Stream-address steps shared by the two media.
  void SetLocalAddrOf(bool video, const SocketAddress& address, bool addrOnly, bool releasePort);
  // Holds both streams and empties the DTMF queue.
  void HoldMedia();
  // Whether the call's media are held now: our hold, the peer's, or a transfer begun from one.
  bool MediaHeld() const;
  // Hold of a call in IncomingTransfer: its media only, nothing sent; 0, or -2 when held so.
  int HoldInTransfer();

  State m_State = State::Idle;
  State m_PreviousState = State::Idle;
  bool m_RemoteVideoOffered = false;
  sip::AppDialogSetHandle m_DialogSet;
  sip::AppDialogHandle m_AppDialog;  // the answering dialog
  sip::DialogId m_AnsweringDialog;
  sip::Data m_ConnectAnswer;  // CSeq number and To tag of the marked 2xx; empty: none
  sip::ClientInviteSessionHandle m_ClientSession;
  sip::ServerInviteSessionHandle m_ServerSession;
  bool m_AcceptedEventPosted = false;  // CCallAccepted or CCallEarlyMedia was posted
  SocketAddress m_LocalAudioAddr;
  int m_SpareAudioSocket = -1;         // bound on m_LocalAudioAddr until a stream takes it
  SocketAddress m_RemoteAudioAddr;
  std::unique_ptr<RtpStream> m_AudioStream;
  AutoPtr<CodecProfile> m_AudioEncoder;
  int32_t m_AudioSendPayloadType = kNoPayloadType;
  int32_t m_RemoteTelEventPayloadType = kNoPayloadType;
  bool m_VideoWanted = false;
  SocketAddress m_LocalVideoAddr;
  int m_SpareVideoSocket = -1;
  SocketAddress m_RemoteVideoAddr;
  AutoPtr<VideoStreamInt> m_VideoStream;
  AutoPtr<CodecProfile> m_VideoEncoder;
  int32_t m_VideoSendPayloadType = kNoPayloadType;
  CIFResolution m_VideoResolution;  // type UNKNOWN until video is added
  int m_VideoBitrate = 0;           // bit/s
  qtx_slot m_VideoCallback = nullptr;
  void* m_VideoFrameIYUVCallback = nullptr;
  void* m_VideoFrameIYUVContext = nullptr;
  void* m_VideoFrameRawCallback = nullptr;
  void* m_VideoFrameRawContext = nullptr;
  std::unique_ptr<sip::SdpContents> m_LocalSdp;  // last made by SDPGen
  uint64_t m_LastSentSdpVersion = 0;             // origin version of the last description sent
  bool m_SdpSent = false;                        // a description has gone to the stack
  sip::Data m_SipCallId;
  bool m_ForceRFC3264 = false;
  int32_t m_MediaDirection = kDirSendRecv;
  bool m_ShortCodecNegotiation = false;
  bool m_OfferRequired = false;         // the INVITE had no offer: the 200 carries ours
  bool m_AudioPublicAddressMissing = true;
  bool m_VideoPublicAddressMissing = false;
  SocketAddress m_PublicAudioAddr;      // STUN-mapped or rport address the SDP advertises
  SocketAddress m_PublicVideoAddr;
  bool m_LocalSdpGenerated = false;
  std::shared_ptr<const sip::SipMessage> m_InviteMessage;
  // Transfer state.
  PendingTransferKind m_PendingTransferKind = None;
  sip::Data m_PendingTransferTarget;       // as the application gave it
  sip::NameAddr m_PendingTransferAddress;  // the Refer-To built from it
  std::weak_ptr<Call> m_PendingAttendedTarget;
  // The REFER last sent, for its one retry after a 491 (RFC 3261 §14.1).
  sip::NameAddr m_ReferTo;
  bool m_ReferReplaces = false;         // attended: it replaces m_ReferReplaced's dialog
  std::weak_ptr<Call> m_ReferReplaced;
  bool m_ReferRetried = false;
  sip::ClientSubscriptionHandle m_ReferSubscription;
  std::weak_ptr<Call> m_ReplacedCall;
  SrtpParams m_AudioSrtp;
  SrtpParams m_VideoSrtp;
  bool m_KpmlEnabled = false;
  bool m_SipInfoSymbolic = false;
  bool m_HeaderDump = false;
  bool m_ZrtpEnabled = false;
  std::shared_ptr<zrtp::ZIDCache> m_ZrtpCache;
  ZrtpMedia m_AudioZrtp;
  ZrtpMedia m_VideoZrtp;
  bool m_MusicOnHold = false;
  std::unique_ptr<CCallIntEvent> m_PendingReinviteEvent;  // completion of the outstanding re-INVITE
  AutoPtr<VideoEndpointInt> m_VideoEndpoint;
  bool m_Preconditions = false;
  bool m_VideoOfferPending = false;  // video re-creation suppressed until the answer
  std::shared_ptr<sip::SdpContents> m_PendingOfferSdp;
  std::shared_ptr<sip::SipMessage> m_PendingOfferMessage;
  bool m_HoldPending = false;        // Hold asked for before the call was connected
  bool m_HeldInTransfer = false;     // held here while the peer transfers the call (HoldInTransfer)
  bool m_HoldTaken = false;          // the peer took the hold the Hold state stands for (HoldTaken)
  bool m_Nat64InUse = false;
  uint32_t m_RtcpFbPermissions[2] = {0, 0};  // audio, video
  int m_RemoteRtcpPort[2] = {-1, -1};        // audio, video: SmartRtpSession::SetRemoteRtcpPort
  uint32_t m_RtpProfileType[2] = {1, 1};     // audio, video
  uint32_t m_UpdateFlags = 0;
  std::shared_ptr<void> m_CreationData;      // the manager's, never read here
  sip::NameAddr m_TargetAddress;             // where an outgoing call was placed
};

}  // namespace qtx
