// The watched-contact entries through the engine's function table, against a presence server
// scripted on loopback: the SUBSCRIBE a contact brings (target, expiry raised to 20 s, event,
// accepted type), the NOTIFYs that reach the host as slot 53, the un-SUBSCRIBE of a removal
// and its slot 54, contacts without presence, and the entries' refusals.
#include "engine/sip/contact_entries.h"

#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "engine/api/entries.h"
#include "engine/call/call_manager_component.h"
#include "engine/core/engine_components.h"
#include "engine/core/proto_type.h"
#include "engine/msrp/file_transfer_entries.h"
#include "engine/msrp/msrp_chat_entries.h"
#include "engine/msrp/msrp_component.h"
#include "engine/sip/host_pump.h"
#include "engine/sip/scripted_peer.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_call_manager_component.h"
#include "engine/sip/sip_user_entries.h"
#include "peer/temp_folder.h"

namespace {

// OpenSSL's exit handler must run after the timer queue's thread has ended, or the random
// state that thread's MSRP session ids made is never freed; initialising OpenSSL first orders
// the exit handlers.
const int kOpenSslFirst = OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);

using sipenginetest::PumpUntil;
using sipenginetest::ScriptedPeer;

std::vector<std::string> g_events;  // host thread only

void OnStatus(qtx_id user, qtx_id contact, int32_t status, const char* note) {
  g_events.push_back("53 " + std::to_string(user) + " " + std::to_string(contact) + " " + std::to_string(status) + " " +
                     note);
}
void OnTerminated(qtx_id user, qtx_id contact, int32_t code, const char* text) {
  g_events.push_back("54 " + std::to_string(user) + " " + std::to_string(contact) + " " + std::to_string(code) + " " +
                     text);
}
void OnRetrying(qtx_id user, qtx_id contact) {
  g_events.push_back("55 " + std::to_string(user) + " " + std::to_string(contact));
}
void OnReceived(qtx_id user, qtx_id contact, const char* sender, const char* name, const char* type, int32_t length,
                const uint8_t* body) {
  g_events.push_back("59 " + std::to_string(user) + " " + std::to_string(static_cast<int64_t>(contact)) + " " + sender +
                     " " + type + " " + std::string(reinterpret_cast<const char*>(body), length));
}
void OnPublication(qtx_id user) { g_events.push_back("56 " + std::to_string(user)); }
void OnSent(qtx_id user, qtx_id contact, qtx_id message, int32_t length, const uint8_t* body) {
  g_events.push_back("60 " + std::to_string(user) + " " + std::to_string(contact) + " " + std::to_string(message) +
                     " " + std::string(reinterpret_cast<const char*>(body), length));
}

class ContactEntries : public ::testing::Test {
 protected:
  void SetUp() override {
    g_events.clear();
    qtx::ClearEngineComponents();
    qtx::RegisterEngineComponent(qtx::kStageCallManager, "CallManager", &qtx::CreateCallManagerComponent);
    qtx::RegisterEngineComponent(qtx::kStageSipCallManager, "SipCallManager", &qtx::CreateSipCallManagerComponent);
    qtx::RegisterEngineComponent(qtx::kStageMsrp, "MsrpManager", &qtx::CreateMsrpComponent);
    ASSERT_EQ(qtxCreateCallbackTable(44, &callbacks_), 0);
    callbacks_[53] = reinterpret_cast<qtx_slot>(&OnStatus);
    callbacks_[54] = reinterpret_cast<qtx_slot>(&OnTerminated);
    callbacks_[55] = reinterpret_cast<qtx_slot>(&OnRetrying);
    callbacks_[56] = reinterpret_cast<qtx_slot>(&OnPublication);
    callbacks_[59] = reinterpret_cast<qtx_slot>(&OnReceived);
    callbacks_[60] = reinterpret_cast<qtx_slot>(&OnSent);
  }
  void TearDown() override {
    qtxDestroyCallManager();
    qtxDestroyCallbackTable(callbacks_);
    qtx::ClearEngineComponents();
  }
  void Start() { ASSERT_EQ(qtxInitCallManager(callbacks_, 0, 0), 0); }
  // An account whose domain is the scripted server.
  qtx_id AddAccount() {
    const std::string realm = "127.0.0.1:" + std::to_string(peer_.port());
    return static_cast<qtx_id>(qtxAddUser(qtx::PROTO_SIP, "alice", "secret", "", realm.c_str(), "Alice", "100"));
  }
  // The contact bob, without subscriptions, of an account that chats by MSRP.
  qtx_id MsrpContact() {
    const qtx_id user = AddAccount();
    EXPECT_EQ(qtxSetUserMsrp(user, 1), 0);
    qtx_id contact = 0;
    EXPECT_EQ(qtxAddContact2(user, "bob", &contact, 600, -1, 0), 0);
    return contact;
  }
  static std::string Pidf(const char* basic, const char* note) {
    return std::string(
               "<?xml version=\"1.0\"?><presence xmlns=\"urn:ietf:params:xml:ns:pidf\" "
               "entity=\"sip:bob@127.0.0.1\"><tuple id=\"t1\"><status><basic>") +
           basic + "</basic></status><note>" + note + "</note></tuple></presence>";
  }
  bool Saw(const std::string& event) {
    return PumpUntil([&] { return std::find(g_events.begin(), g_events.end(), event) != g_events.end(); });
  }

  qtx_slot* callbacks_ = nullptr;
  ScriptedPeer peer_;
};

TEST_F(ContactEntries, RefusalsBeforeAnyEffect) {
  qtx_id contact = 0;
  EXPECT_EQ(qtxAddContact(1, "bob", &contact, 600), -7);
  EXPECT_EQ(qtxRemoveContact(1), -7);
  EXPECT_EQ(qtxRefreshContact(1), -7);
  Start();
  const qtx_id user = AddAccount();
  EXPECT_EQ(qtxAddContact(user, nullptr, &contact, 600), -1);
  EXPECT_EQ(qtxAddContact2(user, "bob", nullptr, 600, -1, 3), -1);
  EXPECT_EQ(qtxAddContact(user + 1000, "bob", &contact, 600), -1);
  EXPECT_EQ(qtxAddContact(user, "", &contact, 600), -1);
  EXPECT_EQ(qtxRemoveContact(424242), -2);
  EXPECT_EQ(qtxRefreshContact(424242), -2);
  EXPECT_EQ(qtxPublishStatus(user + 1000, 1, "x", 600), -1);
  EXPECT_EQ(qtxCancelPublication(user + 1000), -1);
  EXPECT_EQ(qtxCancelPublication(user), -2);  // nothing published
}

// The account's presence: a PUBLISH with the PIDF document (expiry raised to 20 s), 56 on
// its 200, the same status again sends nothing, and the cancellation expires it.
TEST_F(ContactEntries, PublishAndCancel) {
  EXPECT_EQ(qtxPublishStatus(1, 1, "x", 600), -7);
  EXPECT_EQ(qtxCancelPublication(1), -7);
  Start();
  const qtx_id user = AddAccount();
  ASSERT_EQ(qtxPublishStatus(user, 1, "I am here!", 5), 0);
  const std::string publish = peer_.AwaitRequest("PUBLISH");
  ASSERT_FALSE(publish.empty());
  EXPECT_EQ(ScriptedPeer::Header(publish, "Event"), "presence");
  EXPECT_EQ(ScriptedPeer::Header(publish, "Expires"), "20");
  EXPECT_EQ(ScriptedPeer::Header(publish, "Content-Type"), "application/pidf+xml");
  const std::string body = ScriptedPeer::Body(publish);
  EXPECT_NE(body.find("<basic>open</basic>"), std::string::npos) << body;
  EXPECT_NE(body.find("<note>I am here!</note>"), std::string::npos) << body;
  peer_.Reply(publish, 200, "SIP-ETag: tag-1\r\nExpires: 20\r\n");
  EXPECT_TRUE(Saw("56 " + std::to_string(user)));
  EXPECT_EQ(qtxPublishStatus(user, 1, "I am here!", 600), 0);
  EXPECT_EQ(qtxPublishStatus(user, 0, nullptr, 600), 0);
  const std::string update = peer_.Await([](const std::string& m) {
    return m.rfind("PUBLISH ", 0) == 0 && ScriptedPeer::Body(m).find("<basic>closed</basic>") != std::string::npos;
  });
  ASSERT_FALSE(update.empty());
  EXPECT_EQ(ScriptedPeer::Header(update, "SIP-If-Match"), "tag-1");
  peer_.Reply(update, 200, "SIP-ETag: tag-2\r\nExpires: 20\r\n");
  ASSERT_TRUE(PumpUntil([] { return std::count(g_events.begin(), g_events.end(), g_events.front()) == 2; }));
  ASSERT_EQ(qtxCancelPublication(user), 0);
  const std::string removal = peer_.Await(
      [](const std::string& m) { return m.rfind("PUBLISH ", 0) == 0 && ScriptedPeer::Header(m, "Expires") == "0"; });
  ASSERT_FALSE(removal.empty());
  EXPECT_EQ(ScriptedPeer::Header(removal, "SIP-If-Match"), "tag-2");
}

// A contact without presence (flags 0) sends nothing and ends at once (flag 2 alone watches
// its dialogs: dialog_entries_test.cpp).
TEST_F(ContactEntries, ContactWithoutPresence) {
  Start();
  const qtx_id user = AddAccount();
  qtx_id contact = 0;
  ASSERT_EQ(qtxAddContact2(user, "carol", &contact, 600, -1, 0), 0);
  EXPECT_NE(contact, 0u);
  EXPECT_EQ(qtxRemoveContact(contact), 0);
  EXPECT_TRUE(Saw("54 " + std::to_string(user) + " " + std::to_string(contact) + " 1 "));
  EXPECT_TRUE(peer_.AwaitRequest("SUBSCRIBE", 1).empty());
}

// A target that is itself a SIP address with a user and a host is watched there, its
// parameters kept, its headers left out; a password, in whatever form the target is written,
// is in no request (an empty requestUri: any address, without it).
TEST_F(ContactEntries, ATargetThatIsASipAddressIsWatchedAtThatAddress) {
  Start();
  const std::string at = "127.0.0.1:" + std::to_string(peer_.port());
  const struct {
    std::string target;
    std::string requestUri;
  } rows[] = {
      {"sip:dave@" + at, "sip:dave@" + at},
      {"SIP:erin@" + at + ";user=phone", "sip:erin@" + at + ";user=phone"},
      {"sip:fay@" + at + "?Subject=hi", "sip:fay@" + at},
      {"sip:gus:secret@" + at, "sip:gus@" + at},
      {"SIP:hal:secret@" + at + ";transport=udp", "sip:hal@" + at + ";transport=udp"},
      {"sip:ivy:@" + at, "sip:ivy@" + at},
      {"sip:jon:secret:x@" + at, "sip:jon@" + at},
      {"kim:secret@" + at, ""},
      {"Lou <sip:lou:secret@" + at + ">", ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.target);
    // An account of its own: an account's SUBSCRIBEs wait behind its first two in flight.
    const qtx_id user = AddAccount();
    qtx_id contact = 0;
    ASSERT_EQ(qtxAddContact2(user, r.target.c_str(), &contact, 600, -1, 1), 0);
    const std::string line = "SUBSCRIBE " + r.requestUri + " SIP/2.0\r\n";
    const std::string subscribe = peer_.Await([&](const std::string& m) { return m.rfind("SUBSCRIBE ", 0) == 0; });
    ASSERT_FALSE(subscribe.empty());
    if (!r.requestUri.empty()) {
      EXPECT_EQ(subscribe.substr(0, subscribe.find("\r\n") + 2), line);
    }
    EXPECT_EQ(subscribe.find("secret"), std::string::npos) << subscribe;
    peer_.Reply(subscribe, 200, "Expires: 20\r\n");
  }
}

TEST_F(ContactEntries, PresenceOfAContactFromSubscribeToRemoval) {
  Start();
  const qtx_id user = AddAccount();
  qtx_id contact = 0;
  ASSERT_EQ(qtxAddContact(user, "bob", &contact, 5), 0);
  // qtxAddContact watches the contact's dialogs too; only presence is answered here.
  const auto presence = [](const std::string& m) {
    return m.rfind("SUBSCRIBE ", 0) == 0 && ScriptedPeer::Header(m, "Event") == "presence";
  };
  const std::string subscribe = peer_.Await(presence);
  ASSERT_FALSE(subscribe.empty());
  const std::string port = std::to_string(peer_.port());
  // The account's address of record with the target as its user part (its parameters kept).
  EXPECT_EQ(subscribe.rfind("SUBSCRIBE sip:bob@127.0.0.1:" + port + ";transport=UDP SIP/2.0\r\n", 0), 0u) << subscribe;
  EXPECT_EQ(ScriptedPeer::Header(subscribe, "Event"), "presence");
  EXPECT_EQ(ScriptedPeer::Header(subscribe, "Expires"), "20");
  EXPECT_NE(ScriptedPeer::Header(subscribe, "Accept").find("application/pidf+xml"), std::string::npos);
  peer_.Reply(subscribe, 200, "Expires: 20\r\n");

  const std::string prefix = "53 " + std::to_string(user) + " " + std::to_string(contact);
  peer_.Request("NOTIFY", "Event: presence\r\nSubscription-State: active;expires=20\r\n", "application/pidf+xml",
                Pidf("open", "at my desk"));
  EXPECT_TRUE(Saw(prefix + " 1 at my desk"));
  peer_.Request("NOTIFY", "Event: presence\r\nSubscription-State: active;expires=20\r\n", "application/pidf+xml",
                Pidf("closed", "gone home"));
  EXPECT_TRUE(Saw(prefix + " 0 gone home"));
  // Another sort of body reaches nobody.
  peer_.Request("NOTIFY", "Event: presence\r\nSubscription-State: active;expires=20\r\n", "text/plain", "open");
  ASSERT_FALSE(peer_.AwaitFinal(3, "NOTIFY").empty());

  ASSERT_EQ(qtxRemoveContact(contact), 0);
  const std::string unsubscribe =
      peer_.Await([&](const std::string& m) { return presence(m) && ScriptedPeer::Header(m, "Expires") == "0"; });
  ASSERT_FALSE(unsubscribe.empty());
  peer_.Reply(unsubscribe, 200, "Expires: 0\r\n");
  peer_.Request("NOTIFY", "Event: presence\r\nSubscription-State: terminated;reason=timeout\r\n");
  EXPECT_TRUE(Saw("54 " + std::to_string(user) + " " + std::to_string(contact) + " 1 "));
  EXPECT_EQ(std::count_if(g_events.begin(), g_events.end(), [](const std::string& e) { return e.rfind("53", 0) == 0; }),
            2);
  EXPECT_EQ(qtxRefreshContact(contact), -2);
}

// An account without MSRP: a contact message goes as a SIP MESSAGE and its 200 reaches the
// host as slot 60; a MESSAGE from the contact reaches it as slot 59 under the contact, one
// from the same user part at another host under no contact.
TEST_F(ContactEntries, MessagesBothWaysOverSip) {
  Start();
  const qtx_id user = AddAccount();
  qtx_id contact = 0;
  ASSERT_EQ(qtxAddContact2(user, "bob", &contact, 600, -1, 0), 0);
  qtx_id message = 0;
  ASSERT_EQ(qtxSendPlainMessage(contact, 5, "hello", &message), 0);
  EXPECT_NE(message, 0u);
  const std::string sent = peer_.AwaitRequest("MESSAGE");
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(ScriptedPeer::Header(sent, "Content-Type"), "text/plain");
  EXPECT_EQ(ScriptedPeer::Body(sent), "hello");
  peer_.Reply(sent, 200);
  EXPECT_TRUE(
      Saw("60 " + std::to_string(user) + " " + std::to_string(contact) + " " + std::to_string(message) + " hello"));

  const std::string port = std::to_string(peer_.port());
  for (const std::string& host : std::vector<std::string>{"127.0.0.1:" + port, "other.example"}) {
    const std::string request =
        "MESSAGE sip:alice@127.0.0.1:" + port + " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + port + ";branch=z9hG4bK-m" +
        host + "\r\nMax-Forwards: 70\r\nFrom: <sip:bob@" + host + ">;tag=m1\r\nTo: <sip:alice@127.0.0.1:" + port +
        ">\r\nCall-ID: m-" + host + "\r\nCSeq: 1 MESSAGE\r\n";
    peer_.SendRequest(request, "text/plain", "hi from " + host);
    const std::string answer =
        peer_.Await([&](const std::string& m) { return ScriptedPeer::Header(m, "Call-ID") == "m-" + host; });
    EXPECT_EQ(ScriptedPeer::Status(answer), 200) << host;
  }
  EXPECT_TRUE(
      Saw("59 " + std::to_string(user) + " " + std::to_string(contact) + " bob text/plain hi from 127.0.0.1:" + port));
  EXPECT_TRUE(Saw("59 " + std::to_string(user) + " -1 sip:bob@other.example text/plain hi from other.example"));
}

// An account with MSRP: a chat to a contact starts (an INVITE offering an MSRP session to the
// contact's address), where before contacts existed it answered -1.
TEST_F(ContactEntries, ChatToAContactStarts) {
  Start();
  const qtx_id contact = MsrpContact();
  qtx_id session = 0;
  ASSERT_EQ(qtxChatSessionCreate(contact, 0, 0, &session), 0);
  const std::string chat = peer_.AwaitRequest("INVITE");
  ASSERT_FALSE(chat.empty());
  EXPECT_EQ(chat.rfind("INVITE sip:bob@127.0.0.1:" + std::to_string(peer_.port()), 0), 0u) << chat;
  EXPECT_NE(ScriptedPeer::Body(chat).find("m=message "), std::string::npos) << chat;
}

// A file transfer to a contact starts the same way: an INVITE offering the file over MSRP.
TEST_F(ContactEntries, FileTransferToAContactStarts) {
  std::string path = peertest::TempPattern("vorlan-transfer-");
  const int fd = ::mkstemp(path.data());
  ASSERT_GE(fd, 0);
  ::close(fd);
  std::ofstream(path) << "a note for bob\n";
  Start();
  const qtx_id contact = MsrpContact();
  qtx_id transfer = 0;
  EXPECT_EQ(qtxFileTransferCreateFromFile(contact, path.c_str(), "note.txt", "text/plain", 0, 0, &transfer), 0);
  const std::string offer = peer_.AwaitRequest("INVITE");
  ::unlink(path.c_str());
  ASSERT_FALSE(offer.empty());
  EXPECT_EQ(offer.rfind("INVITE sip:bob@127.0.0.1:" + std::to_string(peer_.port()), 0), 0u) << offer;
  EXPECT_NE(ScriptedPeer::Body(offer).find("m=message "), std::string::npos) << offer;
  EXPECT_NE(ScriptedPeer::Body(offer).find("note.txt"), std::string::npos) << offer;
}

}  // namespace
