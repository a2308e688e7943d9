// The glue bound to the real engine in the test process (no recording table): SIP
// registration at kamailio and its failure, STUN discovery against coturn, a STUN server
// handed to the engine's account, a peer's file offer routed, a WAV sound, the
// application logger writing through the engine, an envelope opened through the engine. Peers on 127.0.0.1 only.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/framework/AppLog.h"
#include "app/framework/TextConvert.h"
#include "app/framework/WorkerThread.h"
#include "app/glue/Binding.h"
#include "app/glue/EngineTable.h"
#include "app/glue/EventPump.h"
#include "app/glue/GlueFunctions.h"
#include "app/glue/LibraryWrapper.h"
#include "app/glue/PcmWavFile.h"
#include "engine/core/appl_event_queue.h"
#include "engine/core/engine_events.h"
#include "engine/net/coturn_peer.h"
#include "engine/net/stun_server.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_call_manager_component.h"
#include "engine/sip/sip_user.h"
#include "peer/kamailio.h"
#include "peer/peer_port.h"
#include "peer/temp_folder.h"
#include "utils/security/test_pki.h"

namespace gluetest {
namespace {

using namespace XWrapperImp;

struct User : IUserHandler {
  std::vector<std::string> seen;
  void OnRegistered(const char*, int32_t, int32_t) override { seen.push_back("registered"); }
  void OnUnregistered() override { seen.push_back("unregistered"); }
  void OnRegistrationFailed(int32_t, int32_t code) override {
    seen.push_back("failed");
    this->code = code;
  }
  int32_t code = 0;
};

struct Stun : ISTUNHandler {
  int32_t type = -1;
  void OnNetworkDiscovered(int32_t networkType) override { type = networkType; }
};

struct Sound : ISoundHandler {
  bool loaded = false;
  int64_t result = 99;
  void OnLoadCompleted(int64_t r, int32_t) override {
    loaded = true;
    result = r;
  }
};

class RealEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wrapper_ = std::make_unique<CLibraryWrapper>(phone_, nullptr);
    ASSERT_EQ(CreateHandleRegistry(static_cast<uint16_t>(peertest::FreeLoopbackPort()), nullptr, 0), 0);
  }
  void TearDown() override { wrapper_.reset(); }


  // A SIP account at kamailio whose registration has been started; null when it could not be.
  IUserControl* StartRegistration(const peertest::Kamailio& kamailio, const char* password, User& handler) {
    IUserControl* user = nullptr;
    const std::string proxy = "127.0.0.1:" + std::to_string(kamailio.port());
    if (CreateSIPUser("alice", password, proxy.c_str(), "127.0.0.1", "Alice", "100", &handler, &user) != 0) {
      return nullptr;
    }
    // Register sets the expiry, then starts the registration.
    EXPECT_EQ(user->Register(3600), 0);
    return user;
  }

  IPhoneHandler phone_;
  std::unique_ptr<CLibraryWrapper> wrapper_;
};

TEST_F(RealEngineTest, SipUserRegistersAtKamailioAndUnregisters) {
  peertest::Kamailio kamailio;
  ASSERT_TRUE(kamailio.ok());
  User handler;
  IUserControl* user = StartRegistration(kamailio, "secret", handler);
  ASSERT_NE(user, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return !handler.seen.empty(); }));
  EXPECT_EQ(handler.seen.front(), "registered");
  ASSERT_EQ(user->Unregister(), 0);
  EXPECT_TRUE(PumpUntil([&] { return handler.seen.back() == "unregistered"; }));
  user->Release();
}

TEST_F(RealEngineTest, WrongPasswordReportsTheFailureWithItsCode) {
  peertest::Kamailio kamailio;
  ASSERT_TRUE(kamailio.ok());
  User handler;
  IUserControl* user = StartRegistration(kamailio, "wrong", handler);
  ASSERT_NE(user, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return !handler.seen.empty(); }));
  EXPECT_EQ(handler.seen.front(), "failed");
  // Error-code mode is on behind the library wrapper: the detailed code, its cause below.
  EXPECT_NE(handler.code, 0);
  EXPECT_NE(Engine().ErrorCodeToCause(static_cast<unsigned>(handler.code)), 0);
  user->Release();
}

TEST_F(RealEngineTest, StunControlResolvesAgainstCoturnAndReportsTheNetwork) {
  nettest::Coturn coturn;
  ASSERT_NE(coturn.Port(), 0);
  Stun handler;
  ISTUNControl* stun = nullptr;
  ASSERT_EQ(CreateSTUN("127.0.0.1", coturn.Port(), 60, false, &handler, &stun), 0);
  EXPECT_TRUE(PumpUntil([&] { return handler.type != -1; }));
  EXPECT_TRUE(stun->IsEnabled());
  stun->Release();
}

// The user control hands its STUN server to the engine's account (user first, as the entry
// takes them): the account then refers to that server, and to none once given null.
TEST_F(RealEngineTest, StunServerAssignedThroughTheUserControlReachesTheEngineAccount) {
  nettest::Coturn coturn;
  ASSERT_NE(coturn.Port(), 0);
  Stun stunHandler;
  ISTUNControl* stun = nullptr;
  ASSERT_EQ(CreateSTUN("127.0.0.1", coturn.Port(), 60000, false, &stunHandler, &stun), 0);
  User handler;
  IUserControl* user = nullptr;
  ASSERT_EQ(CreateSIPUser("alice", "secret", "", "127.0.0.1", "Alice", "100", &handler, &user), 0);
  auto accountServer = [&]() -> int64_t {
    std::shared_ptr<qtx::SipUser> account = qtx::GetSipCallManager()->GetSipUser(user->GetHandle());
    if (!account) return -2;
    std::shared_ptr<qtx::StunServer> server = account->GetStunServer();
    return server ? server->GetStunId() : -1;
  };
  ASSERT_EQ(accountServer(), -1);
  EXPECT_EQ(user->AssignStun(stun), 0);
  EXPECT_EQ(accountServer(), static_cast<int64_t>(stun->GetHandle()));
  EXPECT_EQ(user->AssignStun(nullptr), 0);
  EXPECT_EQ(accountServer(), -1);
  user->Release();
  stun->Release();
}

// A peer's file offer as the engine raises it (callback slot 110: the transfer's id first,
// then the account and the contact): the router gives it to the handler of the peer the
// glue knows under that contact, and to the account's handler for a contact it does not
// know, each time with the transfer's id and the file's name.
TEST_F(RealEngineTest, FileTransferRequestReachesThePeerOrTheAccountWithItsTransfer) {
  struct Offers {
    std::vector<std::string> seen;
    void Note(const char* who, qtx_id transfer, const char* name) {
      seen.push_back(std::string(who) + " " + std::to_string(transfer) + " " + (name != nullptr ? name : "null"));
    }
  } offers;
  struct Account : IUserHandler {
    Offers* offers = nullptr;
    void OnFileTransferRequest(qtx_id transfer, const char*, const char*, const char*, int32_t, const char* name,
                               int64_t, const char*, const char*, const char*, int32_t, const char*, int32_t, int64_t,
                               int64_t) override {
      offers->Note("account", transfer, name);
    }
  } account;
  account.offers = &offers;
  struct Peer : IPeerHandler {
    Offers* offers = nullptr;
    void OnFileTransferRequest(qtx_id transfer, const char*, const char*, const char*, int32_t, const char* name,
                               int64_t, const char*, const char*, const char*, int32_t, const char*, int32_t, int64_t,
                               int64_t) override {
      offers->Note("peer", transfer, name);
    }
  } peerHandler;
  peerHandler.offers = &offers;

  IUserControl* user = nullptr;
  ASSERT_EQ(CreateSIPUser("alice", "secret", "", "127.0.0.1", "Alice", "100", &account, &user), 0);
  IPeerControl* peer = nullptr;
  const std::string carol = "sip:carol@127.0.0.1:" + std::to_string(peertest::FreeLoopbackPort());
  ASSERT_EQ(user->CreatePeer(carol.c_str(), &peerHandler, &peer), 0);
  ASSERT_EQ(peer->AddContact(0, 600), 0);
  ASSERT_NE(peer->GetHandle(), 0u);

  const struct {
    qtx_id transfer;
    qtx_id contact;
    const char* name;
    const char* expected;
  } cases[] = {
      {0x7101, peer->GetHandle(), "to-the-peer.txt", "peer 28929 to-the-peer.txt"},
      {0x7102, 0x7fff0001, "to-the-account.txt", "account 28930 to-the-account.txt"},
  };
  for (const auto& c : cases) {
    offers.seen.clear();
    qtx::FileTransferOffer offer;
    offer.transfer = c.transfer;
    offer.user = user->GetHandle();
    offer.contact = c.contact;
    offer.text4 = c.name;
    qtx::ApplEventQueue::GetInstance().Notify(new qtx::CFileTransferRequest(std::move(offer)));
    EXPECT_TRUE(PumpUntil([&] { return !offers.seen.empty(); }, 5)) << c.expected;
    EXPECT_EQ(offers.seen, std::vector<std::string>{c.expected});
  }
  peer->Release();
  user->Release();
}

TEST_F(RealEngineTest, SoundFromAWavFileReportsItsLoadAndPlays) {
  const std::string path = ::testing::TempDir() + "glue_tone.wav";
  WritePcmWav(path, 800);
  Sound handler;
  ISoundControl* sound = nullptr;
  int32_t error = 0;
  ASSERT_EQ(CreateSoundFromWav(path.c_str(), false, 0, true, &handler, &sound, &error), 0);
  EXPECT_TRUE(PumpUntil([&] { return handler.loaded; }));
  EXPECT_EQ(handler.result, 0);
  EXPECT_EQ(sound->Start(false), 0);
  EXPECT_EQ(sound->Stop(false), 0);
  Engine().RemoveSound(sound->GetHandle());
  sound->Release();
  std::remove(path.c_str());
}

// The framework's synchronous timer runs on the engine's timed custom events once the glue
// has filled the framework's table.
TEST_F(RealEngineTest, WrapperSyncTimerFiresThroughTheEnginesTimerQueue) {
  std::mutex mutex;
  std::condition_variable fired;
  bool done = false;
  CWrapperSyncTimer timer([&] {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    fired.notify_all();
  });
  ASSERT_TRUE(timer.Start(10));
  std::unique_lock<std::mutex> lock(mutex);
  EXPECT_TRUE(fired.wait_for(lock, std::chrono::seconds(5), [&] { return done; }));
  lock.unlock();
  // The timer clears its pending flag after the callback returns: it must outlive that.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (timer.IsPending() && std::chrono::steady_clock::now() < end) std::this_thread::yield();
  EXPECT_FALSE(timer.IsPending());
}

TEST_F(RealEngineTest, AppLoggerHasTheEngineWriteItsFile) {
  const std::string folder = ::testing::TempDir();
  AppLogger logger(eLogLevelInfo);
  ASSERT_TRUE(logger.Start(UTF8ToU16(folder)));
  LogMessage("GlueTest", 1, eLogLevelInfo, u"glue logger line", u"V:APP");
  LogMessage("GlueTest", 2, eLogLevelDebug, u"glue debug line above the level", u"V:APP");
  logger.Stop();
  EXPECT_FALSE(logger.IsStarted());
  const std::string file = U16ToUTF8(logger.GetFileName());  // kept after the stop
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("glue logger line"), std::string::npos) << file;
  EXPECT_EQ(text.str().find("glue debug line"), std::string::npos);
  std::remove(file.c_str());
}

// Past its bound the file starts anew and the full one is kept as the old file; the one
// before that goes. However much is logged, the two together never hold more than two bounds.
TEST_F(RealEngineTest, AppLoggerKeepsItsFileAndOneOldFileUnderTheBound) {
  const std::string folder = peertest::MakeTempFolder("glue-log-bound");
  AppLogger logger(eLogLevelInfo);
  ASSERT_TRUE(logger.Start(UTF8ToU16(folder)));
  const std::string file = U16ToUTF8(logger.GetFileName());
  const std::string old = file.substr(0, file.size() - 4) + ".old.txt";
  const std::u16string line(100 * 1024, u'l');
  for (int i = 0; i < 500; ++i) LogMessage("GlueTest", i, eLogLevelInfo, line, u"V:APP");  // 50 MB
  LogMessage("GlueTest", 1, eLogLevelInfo, u"the last line", u"V:APP");
  logger.Stop();
  std::error_code ignored;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
    names.push_back(entry.path().string());
    EXPECT_LE(std::filesystem::file_size(entry.path(), ignored), AppLogger::kLogFileBytes) << entry.path();
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{old, file}));
  EXPECT_GT(std::filesystem::file_size(old, ignored), AppLogger::kLogFileBytes - line.size() - 1024);
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("the last line"), std::string::npos);
  peertest::RemoveTempFolder(folder);
}

// PemDecode reaches the engine's envelope entry: the sealed text comes back with its length,
// the wrong key, a passphrase on a plain key, a short buffer and null arguments are refused.
TEST_F(RealEngineTest, PemDecodeOpensAnEnvelopeWithThePrivateKey) {
  const vorlan_test::Key key = vorlan_test::MakeRsaKey(2048);
  const vorlan_test::Key other = vorlan_test::MakeRsaKey(2048);
  const std::string message = "user=alice; password=wonderland";
  const std::string envelope = vorlan_test::EnvelopeText(key.get(), message);
  const std::string keyPem = vorlan_test::KeyPem(key.get());
  const std::string lockedPem = vorlan_test::KeyPem(key.get(), "pass");
  char out[128] = {};
  int32_t length = -1;
  ASSERT_EQ(PemDecode(envelope.c_str(), out, sizeof(out), keyPem.c_str(), nullptr, &length), 0);
  EXPECT_EQ(std::string(out, static_cast<size_t>(length)), message);
  length = -1;
  ASSERT_EQ(PemDecode(envelope.c_str(), out, sizeof(out), lockedPem.c_str(), "pass", &length), 0);
  EXPECT_EQ(std::string(out, static_cast<size_t>(length)), message);

  const std::string otherPem = vorlan_test::KeyPem(other.get());
  struct Refused {
    const char* what;
    const char* text;
    int32_t capacity;
    const char* label;
    const char* passphrase;
  } cases[] = {
      {"key of another recipient", envelope.c_str(), sizeof(out), otherPem.c_str(), nullptr},
      {"wrong passphrase", envelope.c_str(), sizeof(out), lockedPem.c_str(), "guess"},
      {"buffer exactly the text's length", envelope.c_str(), static_cast<int32_t>(message.size()), keyPem.c_str(),
       nullptr},
      {"not an envelope", "-----BEGIN X-----\nAAAA\n-----END X-----\n", sizeof(out), keyPem.c_str(), nullptr},
      {"null text", nullptr, sizeof(out), keyPem.c_str(), nullptr},
      {"null label", envelope.c_str(), sizeof(out), nullptr, nullptr},
  };
  for (const Refused& c : cases) {
    char buffer[128] = "untouched";
    length = -1;
    EXPECT_EQ(PemDecode(c.text, buffer, c.capacity, c.label, c.passphrase, &length), -2) << c.what;
    EXPECT_STREQ(buffer, "untouched") << c.what;
    EXPECT_EQ(length, -1) << c.what;
  }
  EXPECT_EQ(PemDecode(envelope.c_str(), nullptr, sizeof(out), keyPem.c_str(), nullptr, &length), -2);
}

// A text sent through the glue's user control to kamailio as the SMS centre (its smsops
// route checks what it decoded, then sends its RP-ACK back): the message control's handler
// hears the acceptance and then the delivery.
TEST_F(RealEngineTest, SmsThroughTheUserControlIsAcceptedAndDelivered) {
  peertest::Kamailio smsc("tests/engine/sip/kamailio/sms_centre.cfg.in",
                          {{"SMSC", "49170123"}, {"NUMBER", "49170123"}, {"TEXT", "Hello world"}});
  ASSERT_TRUE(smsc.ok()) << smsc.log();
  User handler;
  IUserControl* user = StartRegistration(smsc, "secret", handler);
  ASSERT_NE(user, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return !handler.seen.empty(); }));
  ASSERT_EQ(handler.seen.front(), "registered");
  struct Message : IMessageHandler {
    std::vector<std::string> seen;
    void OnSmsAccepted() override { seen.push_back("accepted"); }
    void OnSmsDelivered(int32_t reference, const char* number) override {
      seen.push_back("delivered " + std::to_string(reference) + " " + number);
    }
    void OnSmsFailed(int32_t reference, int32_t code) override {
      seen.push_back("failed " + std::to_string(reference) + " " + std::to_string(code));
    }
  } sms;
  IMessageControl* message = nullptr;
  ASSERT_EQ(user->SendSMS("+49170123", 33, "Hello world", 0, &message, &sms), 0);
  ASSERT_NE(message, nullptr);
  EXPECT_TRUE(PumpUntil([&] { return sms.seen.size() >= 2; })) << smsc.log();
  EXPECT_EQ(sms.seen, (std::vector<std::string>{"accepted", "delivered 33 +49170123"})) << smsc.log();
  message->Release();
  user->Release();
}

}  // namespace
}  // namespace gluetest
