// The SIP call tests' common ground: one SIP account (PCMU, PCMA, telephone-event; its server
// on loopback) on a SIP call manager without its thread, calls on it whose INVITE sessions
// run over the dialog layer's recording seam (FakeDum: what the call asks the stack to send
// is kept, nothing leaves), and the host's callback table recording every call event the
// calls post, in order.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/codec/codec_list.h"
#include "engine/codec/codec_table.h"
#include "engine/core/appl_event_queue.h"
#include "engine/core/callback_slots.h"
#include "engine/core/failure_log.h"
#include "engine/core/hook_log_capture.h"
#include "engine/core/result_codes.h"
#include "engine/net/network_helper.h"
#include "engine/rtp/rtp_port_manager.h"
#include "engine/sip/sip_call.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_user.h"
#include "sip/dum/FakeDum.h"
#include "sip/dum/InviteSession.h"
#include "sip/dum/QuietInviteHandler.h"
#include "sip/message/SipMessage.h"

namespace qtx::sipcalltest {

// ---- events the host receives ----

inline std::vector<std::string>& Delivered() {
  static std::vector<std::string> got;
  return got;
}

inline void Append(std::ostringstream&) {}
template <typename T, typename... Rest>
void Append(std::ostringstream& out, T first, Rest... rest) {
  out << "|";
  if constexpr (std::is_same_v<T, const char*>) {
    out << (first == nullptr ? "(null)" : first);
  } else {
    out << first;
  }
  Append(out, rest...);
}

// "<slot>" then "|" and each argument after the call id.
template <int Slot, typename... A>
void Record(qtx_id, A... args) {
  std::ostringstream out;
  out << Slot;
  Append(out, args...);
  Delivered().push_back(out.str());
}

inline std::vector<qtx_slot>& RecordingTable() {
  static std::vector<qtx_slot> t = [] {
    std::vector<qtx_slot> table(kCallbackTableSlots, nullptr);
    auto put = [&](int slot, qtx_slot fn) { table[slot] = fn; };
    put(8, reinterpret_cast<qtx_slot>(&Record<8, int32_t, int32_t>));              // accepted
    put(9, reinterpret_cast<qtx_slot>(&Record<9, int32_t>));                       // early media
    put(10, reinterpret_cast<qtx_slot>(&Record<10, int32_t>));                     // codec negotiated
    put(17, reinterpret_cast<qtx_slot>(&Record<17>));                              // transfer succeeded
    put(20, reinterpret_cast<qtx_slot>(&Record<20, int64_t>));                     // DTMF result
    put(21, reinterpret_cast<qtx_slot>(&Record<21, int32_t>));                     // codec changed
    put(46, reinterpret_cast<qtx_slot>(&Record<46, uint64_t, int32_t>));          // video started
    put(68, reinterpret_cast<qtx_slot>(&Record<68, const char*, const char*, const char*>));  // peer info
    put(83, reinterpret_cast<qtx_slot>(&Record<83, int32_t>));                     // ZRTP failed
    put(84, reinterpret_cast<qtx_slot>(&Record<84, const char*, int32_t, int32_t, int32_t, int32_t, const char*,
                                               int32_t, int32_t, int32_t, int32_t>));  // ZRTP success
    put(85, reinterpret_cast<qtx_slot>(&Record<85, int32_t, int32_t>));            // security level
    put(86, reinterpret_cast<qtx_slot>(&Record<86, int32_t, int32_t>));            // ZRTP secondary error
    put(98, reinterpret_cast<qtx_slot>(&Record<98, int64_t>));                     // hold completed
    put(99, reinterpret_cast<qtx_slot>(&Record<99, int64_t>));                     // unhold completed
    put(100, reinterpret_cast<qtx_slot>(&Record<100, int64_t>));                   // refresh completed
    put(141, reinterpret_cast<qtx_slot>(&Record<141, int32_t, int32_t>));          // media failure
    for (auto& s : table) {
      if (s == nullptr) s = reinterpret_cast<qtx_slot>(+[] {});
    }
    return table;
  }();
  return t;
}

// Everything posted so far, delivered and handed over.
inline std::vector<std::string> TakeEvents() {
  ApplEventQueue::GetInstance().Poll();
  return std::move(Delivered());
}

// The host's form of an internal result (ToApiResult).
inline std::string ApiResult(int internal) { return std::to_string(static_cast<int64_t>(ToApiResult(internal))); }

// ---- what the stack was asked to send ----

inline std::string Names(const std::vector<std::unique_ptr<sip::SipMessage>>& sent, size_t from = 0) {
  std::string s;
  for (size_t i = from; i < sent.size(); ++i) {
    const sip::SipMessage& m = *sent[i];
    s += m.isRequest() ? m.methodStr().str() : std::to_string(m.getResponseCode());
    s += ",";
  }
  return s;
}

inline std::string Body(const sip::SipMessage& m) { return m.getBodyData().str(); }

inline uint64_t OriginVersion(const sip::SipMessage& m) {
  const std::string body = Body(m);
  const size_t o = body.find("o=");
  if (o == std::string::npos) return 0;
  std::istringstream in(body.substr(o + 2));
  std::string user, id;
  uint64_t version = 0;
  in >> user >> id >> version;
  return version;
}

inline std::string PeerSdp(int port, const char* direction = "sendrecv") {
  return "v=0\r\no=bob 7 7 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " +
         std::to_string(port) + " RTP/AVP 0 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\na=" +
         direction + "\r\n";
}

inline std::string WithBody(const std::string& sdp) {
  if (sdp.empty()) return "Content-Length: 0\r\n\r\n";
  return "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
}

// Bob calls alice.
inline std::unique_ptr<sip::SipMessage> BobInvites(const std::string& sdp, const std::string& extra = "") {
  return sip::test::parseMessage("INVITE sip:alice@127.0.0.1:5070 SIP/2.0\r\n"
                                 "Via: SIP/2.0/UDP 127.0.0.1:5080;branch=z9hG4bKbi\r\n"
                                 "From: \"Bob\" <sip:bob@127.0.0.1>;tag=btag\r\nTo: <sip:alice@127.0.0.1>\r\n"
                                 "Call-ID: call-in\r\nCSeq: 1 INVITE\r\nContact: <sip:bob@127.0.0.1:5080>\r\n" +
                                 extra + WithBody(sdp));
}

// Alice calls bob (the INVITE the manager would build).
inline std::unique_ptr<sip::SipMessage> AliceInvites(const std::string& sdp) {
  return sip::test::parseMessage("INVITE sip:bob@127.0.0.1:5080 SIP/2.0\r\n"
                                 "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bKinv\r\n"
                                 "To: <sip:bob@127.0.0.1>\r\nFrom: <sip:alice@127.0.0.1>;tag=atag\r\n"
                                 "Call-ID: call-out\r\nCSeq: 1 INVITE\r\nContact: <sip:alice@127.0.0.1:5070>\r\n" +
                                     WithBody(sdp),
                                 false);
}

// Bob's answer to a request of alice's.
inline std::unique_ptr<sip::SipMessage> BobAnswers(const sip::SipMessage& req, int code, const std::string& sdp = "",
                                                   const std::string& extra = "") {
  std::string t = "SIP/2.0 " + std::to_string(code) + " X\r\n";
  auto vias = req.getRawValues(sip::Headers::Via);
  t += "Via: " + (vias.empty() ? std::string("SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bKlocal") : vias.front().str()) +
       "\r\n";
  t += "To: " + req.header(sip::h_To).valueText().str();
  if (!req.header(sip::h_To).exists(sip::p_tag)) t += ";tag=btag";
  t += "\r\nFrom: " + req.header(sip::h_From).valueText().str() + "\r\nCall-ID: " +
       req.header(sip::h_CallId).valueText().str() + "\r\nCSeq: " + req.header(sip::h_CSeq).valueText().str() + "\r\n";
  if (code < 300 && code > 100) t += "Contact: <sip:bob@127.0.0.1:5080>\r\n";
  t += extra + WithBody(sdp);
  return sip::test::parseMessage(t);
}

// A request of bob's in the dialog of an outgoing call (bob is the callee).
inline std::unique_ptr<sip::SipMessage> BobInDialog(const char* method, uint32_t cseq, const std::string& sdp = "",
                                                    const std::string& extra = "") {
  return sip::test::parseMessage(std::string(method) + " sip:alice@127.0.0.1:5070 SIP/2.0\r\n"
                                 "Via: SIP/2.0/UDP 127.0.0.1:5080;branch=z9hG4bKb" + std::to_string(cseq) + method +
                                 "\r\nFrom: <sip:bob@127.0.0.1>;tag=btag\r\nTo: <sip:alice@127.0.0.1>;tag=atag\r\n"
                                 "Call-ID: call-out\r\nCSeq: " + std::to_string(cseq) + " " + method +
                                 "\r\nContact: <sip:bob@127.0.0.1:5080>\r\n" + extra + WithBody(sdp));
}

inline SocketAddress Loopback(uint16_t port) {
  SocketAddress a;
  in_addr ip{};
  inet_pton(AF_INET, "127.0.0.1", &ip);
  NetworkHelper::MakeIPv4Address(a, ip, port);
  return a;
}

// ---- the account and its calls ----

class ManagerServices : public SipInversionInterfaces {
 public:
  explicit ManagerServices(SipCallManager& manager) : manager_(manager) {}
  std::shared_ptr<SipUser> GetSipUser(uint64_t) override { return nullptr; }
  int SetNAT64MappedForceTarget(sip::SipMessage&) override { return 0; }
  void NetworkChanged(bool) override {}
  bool HaveIPv6Interface() override { return false; }
  int TerminateUserConnection(const std::shared_ptr<User>&) override { return 0; }
  qtx::SipManagerMutex& Mutex() override { return manager_.Mutex(); }

 private:
  SipCallManager& manager_;
};

class SipCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ApplEventQueue::GetInstance().SetCallbackTable(RecordingTable().data());
    Delivered().clear();
    account_ = std::make_shared<SipUser>("alice", "secret", "", "example.test", "Alice", "100", &services_, nullptr,
                                         true, &manager_.Dum(), manager_.MasterProfile(), true);
    account_->SetResolvedServer(Loopback(5060));
    for (int codec : {kCodecPcmu, kCodecPcma, kCodecTelEvent8}) EXPECT_EQ(account_->AddCodec(codec), 0);
  }
  void TearDown() override {
    ApplEventQueue::GetInstance().Poll();
    ApplEventQueue::GetInstance().SetCallbackTable(nullptr);
    Delivered().clear();
  }

  // A call whose events reach the host at once (its announcement counts as sent).
  std::shared_ptr<SipCall> NewCall(int direction) {
    auto call = std::make_shared<SipCall>(account_, direction);
    call->SetEventCallCreatedStatus(EventCallCreated::Sent);
    return call;
  }
  CodecProfile* Codec(SipCall& call, int codecId) {
    for (const auto& p : call.GetCodecList()->Profiles())
      if (p->CodecId() == codecId) return p.get();
    return nullptr;
  }

  // An incoming call from bob with its server session: the INVITE taken, media prepared.
  std::shared_ptr<SipCall> Incoming(const std::string& offer = PeerSdp(40000), const std::string& extra = "") {
    invite_ = BobInvites(offer, extra);
    server_ = std::make_unique<sip::ServerInviteSession>(dum_, handler_, profile_,
                                                         std::make_shared<sip::SipMessage>(*invite_),
                                                         sip::NameAddr(sip::Uri("sip:alice@127.0.0.1:5070")));
    server_->start();
    auto call = NewCall(0);
    call->SetServerInviteSessionHandle(server_->getHandle());
    call->SetRemoteName("Bob");
    call->SetOfferRequired(offer.empty());
    EXPECT_EQ(call->StartIncoming(), 0);
    if (!offer.empty()) {
      call->SetRemoteAddr(Loopback(40000));
      call->SelectAudioCodec(Codec(*call, kCodecPcmu), 0, 101);
    }
    call->SDPGen("session", "alice");
    return call;
  }

  // An outgoing call to bob, its INVITE with the call's offer sent; answered when asked.
  std::shared_ptr<SipCall> Outgoing() {
    auto call = NewCall(1);
    EXPECT_EQ(call->StartOutgoing("bob"), 0);
    call->SDPGen("session", "alice");
    const std::string offer = call->LocalSdpForSending() ? OfferText(*call) : "";
    client_ = std::make_unique<sip::ClientInviteSession>(dum_, handler_, profile_, AliceInvites(offer));
    client_->start();
    call->SetClientInviteSessionHandle(client_->getHandle());
    return call;
  }
  void Answer(SipCall& call, int code = 200) {
    client_->dispatch(*BobAnswers(client_->invite(), code, PeerSdp(40002)));
    if (code >= 200 && code < 300) {
      call.SetRemoteAddr(Loopback(40002));
      call.SelectAudioCodec(Codec(call, kCodecPcmu), 0, 101);
      EXPECT_EQ(call.Accept(), 0);
    }
  }
  std::shared_ptr<SipCall> Connected() {
    auto call = Outgoing();
    Answer(*call);
    EXPECT_EQ(call->GetState(), SipCall::State::Connected);
    TakeEvents();
    return call;
  }
  static std::string OfferText(const SipCall& call) {
    std::ostringstream out;
    call.GetLocalSdp()->encode(out);
    return out.str();
  }
  // Bob answers alice's newest offer (re-INVITE or UPDATE) with 200 and his SDP.
  void BobAnswersOffer(const std::string& sdp = PeerSdp(40002)) {
    sip::InviteSession& s = client_ ? static_cast<sip::InviteSession&>(*client_) : *server_;
    s.dispatch(*BobAnswers(dum_.last(), 200, sdp));
  }

  // One offer of a call life: `operation` sends exactly one re-INVITE whose origin version
  // is one above `version` (which it becomes); bob answers it with `answer`. Its body.
  std::string OfferStep(SipCall& call, uint64_t& version, const std::function<void()>& operation,
                        const std::string& answer = PeerSdp(40002)) {
    const size_t from = dum_.sent.size();
    operation();
    EXPECT_EQ(Names(dum_.sent, from), "INVITE,");
    if (dum_.sent.size() == from) return "";
    EXPECT_EQ(OriginVersion(dum_.last()), ++version);
    std::string body = Body(dum_.last());
    BobAnswersOffer(answer);
    if (call.GetState() == SipCall::State::Refresh) call.SetState(SipCall::State::Connected);
    return body;
  }

  SipCallManager manager_{nullptr, nullptr, 0, -1, -1, false};
  ManagerServices services_{manager_};
  std::shared_ptr<SipUser> account_;
  sip::test::FakeDum dum_;
  sip::test::QuietInviteHandler handler_;
  std::shared_ptr<sip::UserProfile> profile_ = std::make_shared<sip::UserProfile>();
  std::unique_ptr<sip::SipMessage> invite_;
  std::unique_ptr<sip::ServerInviteSession> server_;
  std::unique_ptr<sip::ClientInviteSession> client_;
  hooktest::LogCapture log_;
  hooktest::FailureLog failureLog_;
};

}  // namespace qtx::sipcalltest
