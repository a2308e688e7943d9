// MSRP calls end to end: the engine started in this process with one SIP account, the in-test
// peer (our SIP and MSRP stacks on 127.0.0.1) on the other side, and everything the host sees
// through the function table and the callback-table slots: chat requests accepted and
// refused, messages both ways with their sent and received events, is-composing notices,
// files received byte for byte, the hang-up, and MSRP over TLS with the engine offering (the
// peer's certificate checked against the address dialled) or answering (its listener
// presenting the TLS domain's certificate).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "engine/api/host_table_fixture.h"
#include "engine/core/proto_type.h"
#include "engine/msrp/msrp_component.h"
#include "engine/msrp/msrp_manager.h"
#include "engine/msrp/msrp_test_support.h"
#include "engine/msrp/peer/msrp_peer.h"
#include "engine/msrp/peer/test_bytes.h"
#include "engine/sip/host_pump.h"
#include "engine/peer_engine_process.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_call_manager_component.h"
#include "engine/sip/sip_user.h"
#include "sip/message/NameAddr.h"
#include "sip/message/Uri.h"
#include "sip/stack/test_certs.h"
#include "utils/base/timer_queue.h"

#include <openssl/crypto.h>
#include <openssl/pem.h>

#include "peer/temp_folder.h"

namespace {

using msrptest::MsrpPeer;
using msrptest::PeerState;
using msrptest::RandomBytes;
using msrptest::ReadFile;
using sipenginetest::PumpUntil;

constexpr const char* kComposingType = "application/im-iscomposing+xml";

// One callback the host received, with the values the tests look at.
struct HostEvent {
  int slot = 0;
  qtx_id id1 = 0, id2 = 0, id3 = 0;
  uint64_t message = 0;
  std::string text1{}, text2{}, text3{};
  std::string body{};
  int64_t number = 0;
  int code = 0;
};

// The callbacks run on the thread that polls the event queue; the lock covers reads from the
// test while the progress and data slots could come from an engine thread.
struct Recorder {
  std::mutex mutex;
  std::vector<HostEvent> events;
  void Add(HostEvent e) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(std::move(e));
  }
  std::vector<HostEvent> Of(int slot) {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<HostEvent> out;
    for (const auto& e : events) {
      if (e.slot == slot) out.push_back(e);
    }
    return out;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex);
    events.clear();
  }
};
Recorder recorder;

std::string Text(const char* text) { return text ? text : "(null)"; }
std::string Bytes(const void* data, int32_t size) {
  return data && size > 0 ? std::string(static_cast<const char*>(data), static_cast<size_t>(size)) : std::string();
}

// The slots the host has heard of so far, for failure messages.
std::string Slots() {
  std::lock_guard<std::mutex> lock(recorder.mutex);
  std::string text = " host slots:";
  for (const auto& e : recorder.events) text += " " + std::to_string(e.slot) + "(" + std::to_string(e.code) + ")";
  return text;
}

// What the peer saw, for failure messages.
std::string Seen(const MsrpPeer& peer) {
  return peer.With([](const PeerState& s) {
    std::string text = "peer saw:";
    for (const auto& e : s.events) text += " [" + e + "]";
    return text;
  });
}

void OnChatRequest(qtx_id user, qtx_id chat, qtx_id contact, const char* userPart, const char* display,
                   const char* uri, int32_t conference) {
  recorder.Add({.slot = 117, .id1 = user, .id2 = chat, .id3 = contact, .text1 = Text(userPart), .text2 = Text(display),
                .text3 = Text(uri), .code = conference});
}
void OnChatAccepted(qtx_id chat) { recorder.Add({.slot = 118, .id1 = chat}); }
void OnChatRejected(qtx_id chat, int32_t code) { recorder.Add({.slot = 119, .id1 = chat, .code = code}); }
void OnChatError(qtx_id chat, int32_t code) { recorder.Add({.slot = 120, .id1 = chat, .code = code}); }
void OnChatMessageReceived(qtx_id userData, qtx_id id1, qtx_id id2, const char* userPart, const char* display,
                           const char* uri, const char* contentType, int32_t size, const char* body,
                           const char* text3, int32_t) {
  recorder.Add({.slot = 122, .id1 = userData, .id2 = id1, .id3 = id2, .text1 = Text(contentType), .text2 = Text(uri),
                .text3 = Text(text3), .body = body ? std::string(body, static_cast<size_t>(size)) : std::string(),
                .number = size});
  (void)userPart;
  (void)display;
}
void OnChatMessageSent(qtx_id user, qtx_id contact, qtx_id chat, uint64_t message, const char* contentType,
                       int32_t size, const void* body) {
  recorder.Add({.slot = 123, .id1 = user, .id2 = contact, .id3 = chat, .message = message, .text1 = Text(contentType),
                .body = Bytes(body, size), .number = size});
}
void OnChatMessageFailed(qtx_id user, qtx_id contact, qtx_id chat, uint64_t message, const char* contentType,
                         int32_t size, const void* body, int32_t code) {
  recorder.Add({.slot = 124, .id1 = user, .id2 = contact, .id3 = chat, .message = message, .text1 = Text(contentType),
                .body = Bytes(body, size), .number = size, .code = code});
}
void OnChatComposing(qtx_id userData, qtx_id id1, qtx_id id2, const char*, const char*, const char* uri,
                     int32_t state) {
  recorder.Add({.slot = 125, .id1 = userData, .id2 = id1, .id3 = id2, .text1 = Text(uri), .code = state});
}
void OnChatEnded(qtx_id chat) { recorder.Add({.slot = 126, .id1 = chat}); }
void OnFileRequest(qtx_id transfer, qtx_id user, qtx_id contact, const char* userPart, const char*, const char* uri,
                   int32_t direction, const char* name, int64_t size, const char* type, const char*, const char*,
                   int32_t, const char*, int32_t, int64_t, int64_t) {
  recorder.Add({.slot = 110, .id1 = transfer, .id2 = user, .id3 = contact, .text1 = Text(name), .text2 = Text(type),
                .text3 = Text(uri), .body = Text(userPart), .number = size, .code = direction});
}
void OnFileAccepted(qtx_id userData, qtx_id transfer) { recorder.Add({.slot = 108, .id1 = userData, .id2 = transfer}); }
void OnFileRejected(qtx_id userData, qtx_id transfer) { recorder.Add({.slot = 109, .id1 = userData, .id2 = transfer}); }
void OnFileError(qtx_id userData, qtx_id transfer, int32_t code) {
  recorder.Add({.slot = 113, .id1 = userData, .id2 = transfer, .code = code});
}
void OnFileCompleted(qtx_id userData, qtx_id transfer) { recorder.Add({.slot = 114, .id1 = userData, .id2 = transfer}); }

// The host's slots of every row here, its recorder emptied.
void InstallSlots(qtx_slot* callbacks) {
  recorder.Clear();
  const std::pair<int, qtx_slot> slots[] = {
      {117, reinterpret_cast<qtx_slot>(&OnChatRequest)},
      {118, reinterpret_cast<qtx_slot>(&OnChatAccepted)},
      {119, reinterpret_cast<qtx_slot>(&OnChatRejected)},
      {120, reinterpret_cast<qtx_slot>(&OnChatError)},
      {122, reinterpret_cast<qtx_slot>(&OnChatMessageReceived)},
      {123, reinterpret_cast<qtx_slot>(&OnChatMessageSent)},
      {124, reinterpret_cast<qtx_slot>(&OnChatMessageFailed)},
      {125, reinterpret_cast<qtx_slot>(&OnChatComposing)},
      {126, reinterpret_cast<qtx_slot>(&OnChatEnded)},
      {108, reinterpret_cast<qtx_slot>(&OnFileAccepted)},
      {109, reinterpret_cast<qtx_slot>(&OnFileRejected)},
      {110, reinterpret_cast<qtx_slot>(&OnFileRequest)},
      {113, reinterpret_cast<qtx_slot>(&OnFileError)},
      {114, reinterpret_cast<qtx_slot>(&OnFileCompleted)},
  };
  for (const auto& [slot, fn] : slots) callbacks[slot] = fn;
}

// The engine with one SIP account "alice" whose server is the peer, and the peer "bob".
class MsrpCallEndToEnd : public enginetest::HostTableTest {
 protected:
  void SetUp() override {
    HostTableTest::SetUp();
    InstallSlots(callbacks_);
    ASSERT_EQ(qtxInitCallManager(callbacks_, 0, 0), 0);
    peer_ = std::make_unique<MsrpPeer>("bob", peerTlsName_);
    const std::string proxy = "127.0.0.1:" + std::to_string(peer_->SipPort());
    user_ = static_cast<qtx_id>(qtxAddUser(qtx::PROTO_SIP, "alice", "secret", proxy.c_str(), "127.0.0.1", "Alice", "100"));
    ASSERT_NE(user_, static_cast<qtx_id>(-1));
    ASSERT_EQ(qtxSetUserMsrp(user_, 1), 0);
    // Every chat request goes to the host, whoever sends it.
    ASSERT_EQ(qtxSetUserChatSessionBehavior(user_, 3), 0);
    engineAor_ = "sip:alice@127.0.0.1:" + std::to_string(qtxGetSipPort());
  }
  void TearDown() override {
    peer_.reset();
    HostTableTest::TearDown();
    // The timer worker lives until the process exits; message and session ids drawn there
    // leave OpenSSL's per-thread state, which the leak check would count. Then every task
    // the calls posted has run.
    qtx::utils::TimerQueue::GetInstance().Schedule([] { OPENSSL_thread_stop(); }, qtx::utils::kNoId, 0);
    EXPECT_TRUE(qtx::msrptest::DrainTimerQueue());
  }

  // The peer's chat INVITE offered to the host and accepted; answers the chat-session handle.
  qtx_id AcceptedChat() {
    peer_->InviteChat(engineAor_);
    EXPECT_TRUE(PumpUntil([] { return !recorder.Of(117).empty(); })) << Seen(*peer_);
    const auto requests = recorder.Of(117);
    if (requests.empty()) return 0;
    const qtx_id chat = requests[0].id2;
    const qtx_result accepted = qtxChatSessionAccept(chat, 0);
    if (accepted != 0) {
      ADD_FAILURE() << "ChatSessionAccept answered " << accepted;
      return 0;
    }
    EXPECT_TRUE(PumpUntil([&] { return peer_->With([](const PeerState& s) { return s.connected; }); }))
        << "the accepted chat was not answered";
    return chat;
  }

  // Outgoing chats start from a contact, which the host of this build cannot add yet: the test
  // reaches the MSRP manager as the chat entries do, under the SIP call manager's lock.
  int StartChat(int64_t contact, uint64_t* chat) {
    // The call takes its local address from the route to the account's server: once that is
    // resolved it is loopback, before it the system's default route.
    if (!PumpUntil([&] { return sipenginetest::LogContains(log_, "newResolvedServer= 127.0.0.1"); })) return -100;
    qtx::SipCallManager& manager = *qtx::GetSipCallManager();
    std::lock_guard lock(manager.Mutex());
    return qtx::GetMsrpManager()->ChatSessionCreate(manager.GetSipUser(user_), contact, sip::NameAddr(sip::Uri(peer_->Aor())),
                                            0, 0, chat);
  }
  qtx::hooktest::LogCapture log_;
  std::string peerTlsName_;  // not empty: the peer speaks MSRP over TLS with this name
  std::unique_ptr<MsrpPeer> peer_;
  qtx_id user_ = 0;
  std::string engineAor_;
};

TEST_F(MsrpCallEndToEnd, IncomingChatRequestCarriesTheCaller) {
  peer_->InviteChat(engineAor_);
  ASSERT_TRUE(PumpUntil([] { return !recorder.Of(117).empty(); })) << Seen(*peer_);
  const HostEvent request = recorder.Of(117)[0];
  EXPECT_EQ(request.id1, user_);
  EXPECT_NE(request.id2, 0u);
  EXPECT_EQ(request.id3, static_cast<qtx_id>(-1)) << "the peer is no contact of the account";
  EXPECT_EQ(request.text1, "bob");
  EXPECT_EQ(request.text2, "") << "a caller without a display name gives an empty text";
  EXPECT_NE(request.text3.find("sip:bob@127.0.0.1"), std::string::npos) << request.text3;
  EXPECT_EQ(request.code, 0);
  EXPECT_TRUE(peer_->With([](const PeerState& s) { return !s.connected && s.finalStatus == 0; }))
      << "the INVITE waits for the host's decision";
}

TEST_F(MsrpCallEndToEnd, RejectedChatRequestRefusesTheInvite) {
  peer_->InviteChat(engineAor_);
  ASSERT_TRUE(PumpUntil([] { return !recorder.Of(117).empty(); })) << Seen(*peer_);
  EXPECT_EQ(qtxChatSessionReject(recorder.Of(117)[0].id2), 0);
  EXPECT_TRUE(peer_->WaitFor([](const PeerState& s) { return s.finalStatus == 486; }))
      << peer_->With([](const PeerState& s) { return s.finalStatus; });
  EXPECT_FALSE(peer_->With([](const PeerState& s) { return s.connected; }));
}

TEST_F(MsrpCallEndToEnd, ChatRequestOfAnUnknownCallerAutoRejected) {
  // Behaviour 1 accepts only known contacts; the peer is none, so the offer is refused.
  ASSERT_EQ(qtxSetUserChatSessionBehavior(user_, 1), 0);
  peer_->InviteChat(engineAor_);
  EXPECT_TRUE(peer_->WaitFor([](const PeerState& s) { return s.finalStatus == 488; }))
      << peer_->With([](const PeerState& s) { return s.finalStatus; });
  qtxPollEvents();  // what the engine posted before its answer
  EXPECT_TRUE(recorder.Of(117).empty()) << "a refused offer reaches no host slot";
}

TEST_F(MsrpCallEndToEnd, MessagesBothWaysWithTheirEvents) {
  const qtx_id chat = AcceptedChat();
  ASSERT_NE(chat, 0u);
  EXPECT_EQ(peer_->With([](const PeerState& s) { return s.remoteProtocol; }), "TCP/MSRP");

  // From the peer: short, longer than one chunk, and wrapped in CPIM (RFC 3862), whose inner
  // part and From reach the host instead of the envelope.
  struct Case {
    std::string type, body;
    std::string wantType, wantBody, wantSender, wantDate;
  };
  const std::string longText = std::string(5000, 'z') + "end";
  const Case cases[] = {
      {"text/plain", "hello alice", "text/plain", "hello alice", "sip:bob@127.0.0.1", ""},
      {"text/plain", longText, "text/plain", longText, "sip:bob@127.0.0.1", ""},
      {"message/CPIM",
       "From: Carol <sip:carol@example.com>\r\nDateTime: 2026-12-19T10:00:00Z\r\n\r\n"
       "Content-Type: text/plain\r\n\r\nwrapped hi",
       "text/plain", "wrapped hi", "sip:carol@example.com", "2026-12-19T10:00:00Z"},
  };
  for (const Case& c : cases) ASSERT_TRUE(peer_->Send(c.type, c.body));
  ASSERT_TRUE(PumpUntil([&] { return recorder.Of(122).size() == std::size(cases); })) << Seen(*peer_);
  // The peer's stack sends short messages before a long one, so they are matched by body.
  const auto received = recorder.Of(122);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const auto got = std::find_if(received.begin(), received.end(),
                                  [&](const HostEvent& e) { return e.body == cases[i].wantBody; });
    ASSERT_NE(got, received.end()) << "message " << i << " missing or changed";
    EXPECT_EQ(got->text1, cases[i].wantType);
    EXPECT_EQ(got->number, static_cast<int64_t>(cases[i].wantBody.size()));
    EXPECT_NE(got->text2.find(cases[i].wantSender), std::string::npos) << got->text2;
    EXPECT_EQ(got->text3, cases[i].wantDate);
  }
  EXPECT_TRUE(peer_->WaitFor([](const PeerState& s) {
    return s.sent.size() == 3 && std::all_of(s.sent.begin(), s.sent.end(), [](const auto& m) { return m.outcome == 200; });
  }));

  // From the host.
  const std::string reply = "hi bob";
  uint64_t message = 0;
  ASSERT_EQ(qtxChatSessionSendMessage(chat, "text/plain", static_cast<int>(reply.size()), reply.data(), &message), 0);
  ASSERT_TRUE(PumpUntil([] { return !recorder.Of(123).empty(); })) << Seen(*peer_);
  const HostEvent sent = recorder.Of(123)[0];
  EXPECT_EQ(sent.id1, user_);
  EXPECT_EQ(sent.id3, chat);
  EXPECT_EQ(sent.message, message);
  EXPECT_EQ(sent.text1, "text/plain");
  EXPECT_EQ(sent.body, reply);
  ASSERT_TRUE(peer_->WaitFor([](const PeerState& s) {
    for (const auto& m : s.received) {
      if (m.contentType != kComposingType) return true;
    }
    return false;
  }));
  const msrptest::ReceivedMessage got = peer_->With([](const PeerState& s) {
    for (const auto& m : s.received) {
      if (m.contentType != kComposingType) return m;
    }
    return msrptest::ReceivedMessage{};
  });
  EXPECT_EQ(got.body, reply);
  EXPECT_TRUE(recorder.Of(124).empty());
}

TEST_F(MsrpCallEndToEnd, ComposingNoticesBothWays) {
  const qtx_id chat = AcceptedChat();
  ASSERT_NE(chat, 0u);
  ASSERT_EQ(qtxChatSessionSetComposing(chat, 1), 0);
  ASSERT_TRUE(peer_->WaitFor([](const PeerState& s) {
    return !s.received.empty() && s.received.back().contentType == kComposingType;
  }));
  const std::string notice = peer_->With([](const PeerState& s) { return s.received.back().body; });
  EXPECT_NE(notice.find("<state>active</state>"), std::string::npos) << notice;

  const std::string document =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<isComposing xmlns=\"urn:ietf:params:xml:ns:im-iscomposing\">\n"
      "  <state>active</state>\n  <contenttype>text/plain</contenttype>\n  <refresh>60</refresh>\n"
      "</isComposing>\n";
  ASSERT_TRUE(peer_->Send(kComposingType, document));
  ASSERT_TRUE(PumpUntil([] { return !recorder.Of(125).empty(); })) << Seen(*peer_);
  EXPECT_EQ(recorder.Of(125)[0].code, 1);
  EXPECT_TRUE(recorder.Of(122).empty()) << "a composing notice is no message";
}

TEST_F(MsrpCallEndToEnd, PeerHangUpEndsTheChat) {
  const qtx_id chat = AcceptedChat();
  ASSERT_NE(chat, 0u);
  peer_->HangUp();
  ASSERT_TRUE(PumpUntil([] { return !recorder.Of(126).empty(); })) << Seen(*peer_);
  EXPECT_EQ(recorder.Of(126)[0].id1, chat);
  EXPECT_TRUE(recorder.Of(120).empty()) << "a hang-up is no failure";
  uint64_t message = 0;
  EXPECT_NE(qtxChatSessionSendMessage(chat, "text/plain", 1, "x", &message), 0) << "the ended chat takes no message";
}

TEST_F(MsrpCallEndToEnd, HostEndsTheChat) {
  const qtx_id chat = AcceptedChat();
  ASSERT_NE(chat, 0u);
  ASSERT_EQ(qtxChatSessionEnd(chat), 0);
  EXPECT_TRUE(peer_->WaitFor([](const PeerState& s) { return s.terminated; })) << Seen(*peer_);
  EXPECT_TRUE(PumpUntil([] { return !recorder.Of(126).empty(); })) << Seen(*peer_);
}

TEST_F(MsrpCallEndToEnd, OfferedFileReceivedByteForByte) {
  ASSERT_EQ(qtxSetUserFileTransfer(user_, 1), 0);
  // Of this process: the same binary may run more than once at a time.
  const std::string dir = testing::TempDir() + "/msrp_e2e_receive_" + std::to_string(::getpid());
  ::mkdir(dir.c_str(), 0700);
  const std::string path = dir + "/got.bin";
  const std::string bytes = RandomBytes(300000, 3);
  msrptest::FileOffer offer;
  offer.name = "holiday.bin";
  offer.size = bytes.size();
  offer.transferId = "e2e1";
  peer_->InviteFile(engineAor_, offer, bytes);

  ASSERT_TRUE(PumpUntil([] { return !recorder.Of(110).empty(); })) << Seen(*peer_);
  const HostEvent request = recorder.Of(110)[0];
  EXPECT_EQ(request.id2, user_);
  EXPECT_EQ(request.text1, "holiday.bin");
  EXPECT_EQ(request.text2, "application/octet-stream");
  EXPECT_EQ(request.number, static_cast<int64_t>(bytes.size()));
  const qtx_id transfer = request.id1;
  constexpr qtx_id kUserData = 0x5151;
  ASSERT_EQ(qtxFileTransferAccept(transfer, 3, path.c_str(), kUserData), 0);

  ASSERT_TRUE(PumpUntil([] { return !recorder.Of(114).empty() || !recorder.Of(113).empty(); }, 60)) << Seen(*peer_);
  ASSERT_TRUE(recorder.Of(113).empty()) << "error " << recorder.Of(113)[0].code;
  EXPECT_EQ(recorder.Of(114)[0].id1, kUserData);
  EXPECT_EQ(recorder.Of(114)[0].id2, transfer);
  EXPECT_TRUE(ReadFile(path) == bytes) << "the stored file differs";
  EXPECT_TRUE(peer_->WaitFor([](const PeerState& s) { return !s.sent.empty() && s.sent[0].outcome == 200; }))
      << Seen(*peer_);
}

TEST_F(MsrpCallEndToEnd, FileOfferRefusedWhileTransfersAreOff) {
  // The account's file-transfer switch is off until set.
  msrptest::FileOffer offer;
  offer.name = "x.bin";
  offer.size = 10;
  offer.transferId = "e2e2";
  peer_->InviteFile(engineAor_, offer, std::string(10, 'x'));
  EXPECT_TRUE(peer_->WaitFor([](const PeerState& s) { return s.finalStatus == 488; }))
      << peer_->With([](const PeerState& s) { return s.finalStatus; });
  qtxPollEvents();  // what the engine posted before its answer
  EXPECT_TRUE(recorder.Of(110).empty());
}

TEST_F(MsrpCallEndToEnd, OutgoingChatAnsweredCarriesMessages) {
  uint64_t chat = 0;
  ASSERT_EQ(StartChat(77, &chat), 0);
  ASSERT_TRUE(PumpUntil([] { return !recorder.Of(118).empty(); })) << Seen(*peer_) << Slots();
  EXPECT_EQ(recorder.Of(118)[0].id1, chat);
  ASSERT_TRUE(peer_->WaitFor([](const PeerState& s) { return s.Saw("answered 200") && s.emptySends == 1; }))
      << "the offering engine opens the connection with an empty SEND; " << Seen(*peer_);
  EXPECT_EQ(peer_->With([](const PeerState& s) { return s.remoteProtocol; }), "TCP/MSRP");
  EXPECT_NE(peer_->With([](const PeerState& s) { return s.remoteAcceptTypes; }).find("text/plain"), std::string::npos);

  const std::string text = "to bob";
  uint64_t message = 0;
  ASSERT_EQ(qtxChatSessionSendMessage(chat, "text/plain", static_cast<int>(text.size()), text.data(), &message), 0);
  ASSERT_TRUE(PumpUntil([] { return !recorder.Of(123).empty(); })) << Seen(*peer_);
  EXPECT_EQ(recorder.Of(123)[0].message, message);
  EXPECT_TRUE(peer_->WaitFor([&](const PeerState& s) {
    return std::any_of(s.received.begin(), s.received.end(), [&](const auto& m) { return m.body == text; });
  })) << Seen(*peer_);
  ASSERT_TRUE(peer_->Send("text/plain", "to alice"));
  ASSERT_TRUE(PumpUntil([] { return !recorder.Of(122).empty(); })) << Seen(*peer_);
  EXPECT_EQ(recorder.Of(122)[0].body, "to alice");

  ASSERT_EQ(qtxChatSessionEnd(chat), 0);
  EXPECT_TRUE(peer_->WaitFor([](const PeerState& s) { return s.terminated; })) << Seen(*peer_);
  EXPECT_TRUE(PumpUntil([] { return !recorder.Of(126).empty(); })) << Slots();
}


// The peer refuses before any dialog forms: the failure must still reach the call that sent
// the INVITE (it used to stop in the SIP call manager, which found no dialog set for it).
TEST_F(MsrpCallEndToEnd, OutgoingChatRefusedByThePeerTellsTheHost) {
  peer_->SetAnswerStatus(486);
  uint64_t chat = 0;
  ASSERT_EQ(StartChat(78, &chat), 0);
  EXPECT_TRUE(PumpUntil([] { return !recorder.Of(119).empty() || !recorder.Of(120).empty(); }))
      << Seen(*peer_) << Slots();
  EXPECT_TRUE(sipenginetest::LogContains(log_, "onFailure "));
}

// MSRP over TLS: the account's chats use msrps, the engine connects as the offerer and checks
// the peer's certificate with the SIP call manager's store (the peer's CA trusted here).
class MsrpCallOverTls : public MsrpCallEndToEnd {
 protected:
  explicit MsrpCallOverTls(const char* peerName = "127.0.0.1") { peerTlsName_ = peerName; }
  void SetUp() override {
    MsrpCallEndToEnd::SetUp();
    ASSERT_EQ(qtxSetUserEnableMsrpTls(user_, 1), 0);
    const std::string ca = peer_->CaPem();
    ASSERT_EQ(qtxAddCertificatesDirect(ca.c_str(), static_cast<int>(ca.size())), 0);
  }
};

TEST_F(MsrpCallOverTls, ChatRunsOverTls) {
  uint64_t chat = 0;
  ASSERT_EQ(StartChat(79, &chat), 0);
  ASSERT_TRUE(PumpUntil([] { return !recorder.Of(118).empty(); })) << Seen(*peer_) << Slots();
  ASSERT_TRUE(peer_->WaitFor([](const PeerState& s) { return s.Saw("answered 200") && s.emptySends == 1; }))
      << Seen(*peer_);
  EXPECT_EQ(peer_->With([](const PeerState& s) { return s.remoteProtocol; }), "TCP/TLS/MSRP");
  const std::string text = "over tls";
  uint64_t message = 0;
  ASSERT_EQ(qtxChatSessionSendMessage(chat, "text/plain", static_cast<int>(text.size()), text.data(), &message), 0);
  EXPECT_TRUE(peer_->WaitFor([&](const PeerState& s) {
    return std::any_of(s.received.begin(), s.received.end(), [&](const auto& m) { return m.body == text; });
  })) << Seen(*peer_);
  ASSERT_TRUE(peer_->Send("text/plain", "back over tls"));
  ASSERT_TRUE(PumpUntil([] { return !recorder.Of(122).empty(); })) << Seen(*peer_);
  EXPECT_EQ(recorder.Of(122)[0].body, "back over tls");
  ASSERT_EQ(qtxChatSessionEnd(chat), 0);
}

// The peer offers, so the engine answers and its MSRP listener accepts the peer's TLS
// connection: the listener presents the certificate of InitTls's domain (loaded from a file
// or generated), and messages run both ways over it.
class MsrpCallToTheTlsListener : public MsrpCallOverTls {
 protected:
  void TearDown() override {
    if (!file_.empty()) std::remove(file_.c_str());
    if (!folder_.empty()) ::rmdir(folder_.c_str());
    MsrpCallOverTls::TearDown();
  }
  // A certificate naming only IP:127.0.0.1, with its key, in a file of a fresh folder.
  std::string AddressCertificateFile() {
    const auto identity = sip::test::makeCert("engine", "IP:127.0.0.1", nullptr, -60, sip::test::kDay);
    folder_ = peertest::MakeTempFolder("vorlan-msrptls");
    if (folder_.empty()) return std::string();
    file_ = std::string(folder_) + "/engine.pem";
    BIO* out = BIO_new_file(file_.c_str(), "w");
    if (out == nullptr) return std::string();
    PEM_write_bio_X509(out, identity->cert);
    PEM_write_bio_PrivateKey(out, identity->key, nullptr, nullptr, 0, nullptr, nullptr);
    BIO_free(out);
    return file_;
  }
  // The chat the peer offers, accepted; listenerNames: the names of the certificate the peer saw.
  void ChatsOverTheListener(const std::string& listenerNames) {
    const qtx_id chat = AcceptedChat();
    ASSERT_NE(chat, 0u);
    EXPECT_EQ(peer_->With([](const PeerState& s) { return s.remoteProtocol; }), "TCP/TLS/MSRP");
    ASSERT_TRUE(peer_->Send("text/plain", "to the listener"));
    ASSERT_TRUE(PumpUntil([] { return !recorder.Of(122).empty(); })) << Seen(*peer_);
    EXPECT_EQ(recorder.Of(122)[0].body, "to the listener");
    EXPECT_EQ(peer_->With([](const PeerState& s) { return s.listenerCertNames; }),
              std::vector<std::string>{listenerNames});
    const std::string reply = "from the listener";
    uint64_t message = 0;
    ASSERT_EQ(qtxChatSessionSendMessage(chat, "text/plain", static_cast<int>(reply.size()), reply.data(), &message), 0);
    ASSERT_TRUE(PumpUntil([] { return !recorder.Of(123).empty(); })) << Seen(*peer_) << Slots();
    EXPECT_TRUE(peer_->WaitFor([&](const PeerState& s) {
      return std::any_of(s.received.begin(), s.received.end(), [&](const auto& m) { return m.body == reply; });
    })) << Seen(*peer_);
    ASSERT_EQ(qtxChatSessionEnd(chat), 0);
  }

  std::string folder_;
  std::string file_;
};

TEST_F(MsrpCallToTheTlsListener, PresentsTheDomainCertificateLoadedFromAFile) {
  const std::string file = AddressCertificateFile();
  ASSERT_FALSE(file.empty());
  ASSERT_EQ(qtxSipInitTls(1, 0, nullptr, file.c_str(), nullptr), 0);
  ChatsOverTheListener("127.0.0.1");
}

TEST_F(MsrpCallToTheTlsListener, PresentsTheGeneratedDomainCertificate) {
  ASSERT_EQ(qtxSipInitTls(1, 0, "msrp.example", nullptr, nullptr), 0);
  ChatsOverTheListener("msrp.example,msrp.example");  // its URI sip: and DNS names
}

// A peer whose certificate names another host, or only a host name while it is dialled by
// its address: the connection fails (never falls back to TCP) and the host hears of the
// chat's error; nothing reaches the peer.
class MsrpCallOverTlsMisnamed : public MsrpCallOverTls, public ::testing::WithParamInterface<const char*> {
 protected:
  MsrpCallOverTlsMisnamed() : MsrpCallOverTls(GetParam()) {}
};

TEST_P(MsrpCallOverTlsMisnamed, ChatFails) {
  uint64_t chat = 0;
  ASSERT_EQ(StartChat(80, &chat), 0);
  EXPECT_TRUE(PumpUntil([] { return !recorder.Of(120).empty() || !recorder.Of(126).empty(); }))
      << Seen(*peer_) << Slots();
  EXPECT_TRUE(sipenginetest::LogContains(log_, std::string("Could not match domain 127.0.0.1 to list ") + GetParam()));
  EXPECT_TRUE(peer_->With([](const PeerState& s) { return s.received.empty(); }));
}

INSTANTIATE_TEST_SUITE_P(Names, MsrpCallOverTlsMisnamed, ::testing::Values("other.example", "localhost"));

#ifdef MSRP_CHAT_PEER
// Two engines on loopback, each the other's SIP server, both accounts with MSRP over TLS and
// each engine's domain certificate naming only IP:127.0.0.1, signed by one CA both trust:
// "alice" here, "bob" in msrp_chat_peer. Each offers a chat in turn, so each side's listener
// accepts the other's TLS connection once; messages run both ways.
class MsrpChatBetweenEngines : public enginetest::HostTableTest {
 protected:
  void SetUp() override {
    HostTableTest::SetUp();
    InstallSlots(callbacks_);
    ASSERT_TRUE(WriteCertificates());
    ASSERT_EQ(qtxInitCallManager(callbacks_, 0, 0), 0);
    ASSERT_EQ(qtxSipInitTls(1, 0, nullptr, Path("alice.pem").c_str(), nullptr), 0);
    ASSERT_EQ(qtxAddCertificatesDirect(caPem_.c_str(), static_cast<int>(caPem_.size())), 0);
    bob_ = std::make_unique<enginetest::PeerEngineProcess>(
        std::vector<std::string>{MSRP_CHAT_PEER, "bob", Path("bob.pem"), Path("ca.pem")});
    ASSERT_TRUE(bob_->started());
    ASSERT_TRUE(PumpUntil([&] { return !bob_->Lines("port ").empty(); })) << Said();
    bobPort_ = bob_->Lines("port ")[0].substr(5);
    const std::string proxy = "127.0.0.1:" + bobPort_;
    user_ =
        static_cast<qtx_id>(qtxAddUser(qtx::PROTO_SIP, "alice", "secret", proxy.c_str(), "127.0.0.1", "Alice", "100"));
    ASSERT_EQ(qtxSetUserMsrp(user_, 1), 0);
    ASSERT_EQ(qtxSetUserEnableMsrpTls(user_, 1), 0);
    ASSERT_EQ(qtxSetUserChatSessionBehavior(user_, 3), 0);
    bob_->Send("peer " + std::to_string(qtxGetSipPort()));
    // Each side's chats take their local address from the route to its account's server,
    // known once that is resolved (before, the system's default route, which the
    // certificates do not name).
    ASSERT_TRUE(PumpUntil([&] { return sipenginetest::LogContains(log_, "newResolvedServer= 127.0.0.1"); }));
    ASSERT_TRUE(PumpUntil([&] { return !bob_->Lines("ready").empty(); })) << Said();
  }
  void TearDown() override {
    bob_.reset();
    HostTableTest::TearDown();
    qtx::utils::TimerQueue::GetInstance().Schedule([] { OPENSSL_thread_stop(); }, qtx::utils::kNoId, 0);
    EXPECT_TRUE(qtx::msrptest::DrainTimerQueue());
    for (const char* name : {"ca.pem", "alice.pem", "bob.pem"}) std::remove(Path(name).c_str());
    if (!folder_.empty()) ::rmdir(folder_.c_str());
  }

  std::string Path(const char* name) const { return std::string(folder_) + "/" + name; }
  // A CA and a certificate with its key for each engine, naming only IP:127.0.0.1.
  bool WriteCertificates() {
    folder_ = peertest::MakeTempFolder("vorlan-engines");
    if (folder_.empty()) return false;
    const auto ca = sip::test::makeCert("Engines CA", nullptr, nullptr, -60, sip::test::kDay, true);
    caPem_ = ca->pem();
    bool written = static_cast<bool>(std::ofstream(Path("ca.pem")) << caPem_);
    for (const char* name : {"alice", "bob"}) {
      const auto leaf = sip::test::makeCert(name, "IP:127.0.0.1", ca.get(), -60, sip::test::kDay);
      BIO* out = BIO_new_file(Path((std::string(name) + ".pem").c_str()).c_str(), "w");
      if (out == nullptr) return false;
      written = written && PEM_write_bio_X509(out, leaf->cert) == 1 &&
                PEM_write_bio_PrivateKey(out, leaf->key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
      BIO_free(out);
    }
    return written;
  }
  // Whether bob has said line (exactly).
  bool BobSaid(const std::string& line) {
    for (const auto& l : bob_->Lines(line)) {
      if (l == line) return true;
    }
    return false;
  }
  std::string Said() {
    std::string text = " bob said:";
    if (bob_) {
      for (const auto& l : bob_->AllLines()) text += " [" + l + "]";
    }
    return text + Slots();
  }
  // Messages both ways over an established chat: alice's first, then bob's.
  void MessagesBothWays(qtx_id chat, const std::string& tag) {
    const std::string toBob = "to bob " + tag;
    uint64_t message = 0;
    ASSERT_EQ(qtxChatSessionSendMessage(chat, "text/plain", static_cast<int>(toBob.size()), toBob.data(), &message), 0);
    ASSERT_TRUE(PumpUntil([&] { return BobSaid("received " + toBob); })) << Said();
    ASSERT_TRUE(PumpUntil([] { return !recorder.Of(123).empty(); })) << Said();
    bob_->Send("send to alice " + tag);
    ASSERT_TRUE(PumpUntil([&] {
      const auto got = recorder.Of(122);
      return std::any_of(got.begin(), got.end(), [&](const HostEvent& e) { return e.body == "to alice " + tag; });
    })) << Said();
    EXPECT_TRUE(PumpUntil([&] { return !bob_->Lines("sent").empty(); })) << Said();
    EXPECT_TRUE(recorder.Of(120).empty()) << Said();
    EXPECT_TRUE(bob_->Lines("error ").empty()) << Said();
  }

  std::string folder_;
  std::string caPem_;
  std::unique_ptr<enginetest::PeerEngineProcess> bob_;
  std::string bobPort_;
  qtx_id user_ = 0;
  qtx::hooktest::LogCapture log_;
};

TEST_F(MsrpChatBetweenEngines, AliceOffersAndBobsListenerAcceptsOverTls) {
  uint64_t chat = 0;
  {
    qtx::SipCallManager& manager = *qtx::GetSipCallManager();
    std::lock_guard lock(manager.Mutex());
    const sip::NameAddr bob(sip::Uri(("sip:bob@127.0.0.1:" + bobPort_).c_str()));
    ASSERT_EQ(qtx::GetMsrpManager()->ChatSessionCreate(manager.GetSipUser(user_), 91, bob, 0, 0, &chat), 0);
  }
  ASSERT_TRUE(PumpUntil([] { return !recorder.Of(118).empty(); })) << Said();
  // Bob says so once its accept returned, which may be after its answer reached alice.
  EXPECT_TRUE(PumpUntil([&] { return !bob_->Lines("request ").empty(); })) << Said();
  MessagesBothWays(chat, "1");
  ASSERT_EQ(qtxChatSessionEnd(chat), 0);
}

TEST_F(MsrpChatBetweenEngines, BobOffersAndAlicesListenerAcceptsOverTls) {
  bob_->Send("offer sip:alice@127.0.0.1:" + std::to_string(qtxGetSipPort()));
  ASSERT_TRUE(PumpUntil([] { return !recorder.Of(117).empty(); })) << Said();
  const qtx_id chat = recorder.Of(117)[0].id2;
  ASSERT_EQ(qtxChatSessionAccept(chat, 0), 0);
  ASSERT_TRUE(PumpUntil([&] { return !bob_->Lines("accepted ").empty(); })) << Said();
  MessagesBothWays(chat, "2");
  ASSERT_EQ(qtxChatSessionEnd(chat), 0);
}
#endif

}  // namespace
