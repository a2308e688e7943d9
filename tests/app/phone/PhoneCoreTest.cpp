// The phone core in the test host on the recording function table: the option application
// and its restart decision, the lifecycle edges, the engine wake-up, the phone handler's
// level meters and admission rules, certificate errors, and shell messages.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <thread>

#include "../call/ListedCall.h"
#include "PhoneTestHost.h"
#include "app/account/Account.h"
#include "app/glue/GlueFunctions.h"
#include "app/glue/RecordingEngine.h"
#include "sip/stack/test_certs.h"
#include "xservice/common/Log.h"
#include "xservice/contact/LocalStore.h"

namespace phonetest {
namespace {

using gluetest::Recorder;
using gluetest::Script;

class PhoneCoreTest : public gluetest::RecordingEngineTest, public PhoneHostFixture {
 protected:
  void SetUp() override {
    RecordingEngineTest::SetUp();
    Script<348>() = [this](qtx_slot*, qtx_wake_fn wake, void* context) {
      wake_ = wake;
      wakeContext_ = context;
      return qtx_result{0};
    };
    // The exception store keys certificates by a digest: a stand-in that differs by text.
    Script<177>() = [](const char* data, int length, int, char* output, int* outputLength) {
      const size_t h = std::hash<std::string>()(std::string(data, static_cast<size_t>(length)));
      for (int i = 0; i < 20; ++i) output[i] = static_cast<char>(h >> ((i % 8) * 8));
      *outputLength = 20;
      return qtx_result{0};
    };
    ASSERT_NE(StartPhone(), nullptr);
    TakePhoneEvents();
  }
  void TearDown() override {
    StopPhone();
    RecordingEngineTest::TearDown();
  }
  static int Count(int slot) {
    const auto slots = Recorder::Slots();
    return static_cast<int>(std::count(slots.begin(), slots.end(), slot));
  }
  static std::string ArgsOf(int slot) {
    for (const auto& r : Recorder::Log())
      if (r.slot == slot) return r.args;
    return "-";
  }
  void Clear() {
    Recorder::Clear();
    TakePhoneEvents();
  }
  // The "protocol_initialization" events since the last take (the SIP group's own
  // "tls_status" left out).
  std::vector<std::string> ProtocolEvents() { return TakePhoneEvents(u"protocol_initialization"); }


 public:
  // Callback slot 74 as the engine raises it for a certificate it cannot verify.
  void RaiseCertificate(int32_t mask, const char* pem) {
    Raise<74>(mask, "CN=server", "CN=issuer", "2026-01-01", "2027-01-01", "", "server",
              reinterpret_cast<const uint8_t*>(pem), static_cast<int32_t>(std::strlen(pem)));
  }

 protected:
  qtx_wake_fn wake_ = nullptr;
  void* wakeContext_ = nullptr;
  LogCapture log_;
};

const char kRunning0[] = "(STRING)protocol_initialization|(STRING)|(LONG)0";
const char kRunning1[] = "(STRING)protocol_initialization|(STRING)|(LONG)1";

// The stores log through the living phone's context: it goes with its phone, and the next
// phone in the same process installs its own.
TEST_F(PhoneCoreTest, EachPhoneInstallsItsOwnStoreContext) {
  auto storeLines = [this](const std::string& text) {
    int n = 0;
    for (const auto& l : log_.Lines()) n += l.category == "XSVC" && l.text == text && l.level == 4;
    return n;
  };
  ASSERT_NE(XCommon::Installed(), nullptr);
  XLOG_INFO("store line %d", 1);
  EXPECT_EQ(storeLines("store line 1"), 1);
  StopPhone();
  EXPECT_EQ(XCommon::Installed(), nullptr);
  XLOG_INFO("without a phone");
  EXPECT_EQ(storeLines("without a phone"), 0);
  ASSERT_NE(StartPhone(), nullptr);
  ASSERT_NE(XCommon::Installed(), nullptr);
  XLOG_INFO("store line %d", 2);
  EXPECT_EQ(storeLines("store line 2"), 1);
}

struct IgnoringHandler : XCommonImp::TRefCount<XCommonImp::CRefCount, XContact::Handler> {
  void OnSearchComplete(XContact::Service*) override {}
  void OnContactInserted(XContact::Contact*, XContact::Service*) override {}
  void OnContactUpdated(XContact::Contact*, XContact::Service*) override {}
  void OnContactRemoved(XContact::Contact*, XContact::Service*) override {}
  void OnContactDeleted(XContact::Contact*, XContact::Service*) override {}
  void OnStatusChanged(XContact::Service*, int32_t) override {}
  void OnError(XContact::Service*, int32_t) override {}
};

// With a phone, the local store can be created in the phone's data folder, and its worker's
// lines reach the application log.
TEST_F(PhoneCoreTest, LocalContactStoreLogsThroughThePhone) {
  std::u16string path = phone->GetApplicationPaths().ContactServicePath();
  XContact::Service* store = nullptr;
  ASSERT_EQ(XContact::CreateLocal(path.data(), path.size(), 0, &store), 0);
  auto* handler = new IgnoringHandler;
  XCommon::Control* control = nullptr;
  ASSERT_EQ(store->Lookup(u"1", 1, handler, &control), 0);
  auto seen = [this] {
    for (const auto& l : log_.Lines()) {
      if (l.category == "XSVC" && l.text == "Query complete") return true;
    }
    return false;
  };
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!seen() && std::chrono::steady_clock::now() < end) std::this_thread::yield();
  EXPECT_TRUE(seen());
  control->Release();
  store->Release();
  handler->Release();
}

TEST_F(PhoneCoreTest, FirstApplyRestartsAndOnlyAChangedTriggerRestartsAgain) {
  Clear();
  phone->ApplyOptions();
  EXPECT_TRUE(log_.Contains("Apply options."));
  EXPECT_TRUE(log_.Contains("Wrapper cleanup : CPhone::ApplyOptions"));
  EXPECT_EQ(ArgsOf(188), "1");
  EXPECT_EQ(ArgsOf(133), "\"V 5.6.13\"");
  EXPECT_EQ(ArgsOf(297), "0");
  EXPECT_EQ(ArgsOf(5), "ptr,0,0");  // both ports are random by default
  EXPECT_EQ(ArgsOf(216), "1,0");
  EXPECT_EQ(Count(287), 1);
  EXPECT_EQ(ProtocolEvents(), (std::vector<std::string>{kRunning0, kRunning1}));
  ASSERT_TRUE(XWrapperImp::IsEngineRunning());

  // A user made on this call manager survives an application that changes no trigger.
  XWrapperImp::IUserControl* user = nullptr;
  ASSERT_EQ(XWrapperImp::CreateSIPUser("alice", "pw", "127.0.0.1", "", "", "", nullptr, &user), 0);
  Clear();
  phone->ApplyOptions();
  EXPECT_EQ(Count(5), 0);
  EXPECT_EQ(Count(6), 0);
  EXPECT_TRUE(ProtocolEvents().empty());
  EXPECT_TRUE(XWrapperImp::IsEngineRunning());
  user->Release();

  phone->GetOptions().sip.useRandomPort = CPropertyBoolean(false);
  phone->GetOptions().sip.port = CPropertyIntegerBase<int>(5070);
  Clear();
  phone->ApplyOptions();
  EXPECT_EQ(Count(6), 1);
  EXPECT_EQ(ArgsOf(5), "ptr,5070,0");
  EXPECT_EQ(ProtocolEvents().size(), 2u);
}

// Once the phone is gone its stores have closed their files (SQLite removes a database's
// log and shared-memory files with its last connection): a job still queued with the
// contact service, or a store's worker, kept them open and wrote the folder afterwards.
TEST_F(PhoneCoreTest, AStoppedPhoneHasClosedEveryStore) {
  phone->ApplyOptions();
  // The contact store opens its file on its worker.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!std::filesystem::exists(DataFolder() + "/ContactsV2.db-wal") && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(std::filesystem::exists(DataFolder() + "/ContactsV2.db-wal"));
  StopPhone();
  for (const auto& entry : std::filesystem::directory_iterator(DataFolder())) {
    const std::string name = entry.path().filename().string();
    for (const char* open : {"-wal", "-shm", "-journal"})
      EXPECT_FALSE(name.size() > strlen(open) && name.compare(name.size() - strlen(open), std::string::npos, open) == 0)
          << name << " is still open";
  }
}

TEST_F(PhoneCoreTest, RestartTriggersAndPorts) {
  phone->ApplyOptions();
  struct Row {
    const char* what;
    std::function<void(CPhone&)> change;
    bool restarts;
    const char* initArgs;  // slot 5's arguments when restarting
  };
  const Row rows[] = {
      {"fixed SIP port", [](CPhone& p) { p.GetOptions().sip.useRandomPort = CPropertyBoolean(false); }, true,
       "ptr,5060,0"},
      {"signal DSCP", [](CPhone& p) { p.GetOptions().network.signal_dscp.SetModified(true); }, true, "ptr,5060,0"},
      {"IAX port", [](CPhone& p) { p.GetOptions().iax.port = CPropertyIntegerBase<int>(4570); }, true,
       "ptr,5060,0"},
      {"IAX port, feature off",
       [](CPhone& p) {
         p.GetPermissionsManager().FindByName(u"iax")->enabled = CPropertyBoolean(false);
         p.GetOptions().iax.port = CPropertyIntegerBase<int>(4571);
       },
       false, nullptr},
      {"RTP port (no trigger)", [](CPhone& p) { p.GetOptions().rtp.port = CPropertyIntegerBase<int>(9000); }, false,
       nullptr},
      {"alternate timer", [](CPhone& p) { p.GetOptions().audio.use_alternate_timer = CPropertyBoolean(true); }, true,
       "ptr,5060,0"},
      {"alternate timer, unchanged", [](CPhone&) {}, false, nullptr},
  };
  for (const Row& row : rows) {
    row.change(*phone);
    Recorder::Clear();
    phone->ApplyOptions();
    EXPECT_EQ(Count(6) == 1, row.restarts) << row.what;
    if (row.restarts) { EXPECT_EQ(ArgsOf(5), row.initArgs) << row.what; }
    // A restart makes the three tones' engine sounds again (AddSound, slot 74).
    EXPECT_EQ(Count(74) >= 3, row.restarts) << row.what;
    // The engine's timer entry takes the negated setting.
    if (row.restarts) { EXPECT_EQ(ArgsOf(188), phone->GetOptions().audio.use_alternate_timer ? "0" : "1") << row.what; }
  }
  // With "iax" off the IAX2 manager is still asked to start, on port 0.
  phone->GetOptions().iax.use_random_port = CPropertyBoolean(false);
  phone->GetOptions().sip.port = CPropertyIntegerBase<int>(5080);
  Recorder::Clear();
  phone->ApplyOptions();
  EXPECT_EQ(ArgsOf(216), "1,0");
  EXPECT_EQ(ArgsOf(5), "ptr,5080,0");
}

TEST_F(PhoneCoreTest, ReliableProvisionalOffIsNotSent) {
  phone->GetPermissionsManager().FindByName(u"reliable_provisional")->enabled = CPropertyBoolean(false);
  Recorder::Clear();
  phone->ApplyOptions();
  EXPECT_EQ(Count(297), 0);
  EXPECT_EQ(Count(5), 1);
}

TEST_F(PhoneCoreTest, IaxNotRunningCarriesTheDetailedError) {
  Script<217>() = [](int protocol, int*) { return qtx_result{protocol == 1 ? -6 : 0}; };
  Clear();
  phone->ApplyOptions();
  std::vector<std::vector<CVariant>> protocolEvents;
  for (const auto& [kind, arguments] : provider.fired)
    if (kind == eAPICallbackPhone && arguments[0].GetText() == u"protocol_initialization")
      protocolEvents.push_back(arguments);
  ASSERT_EQ(protocolEvents.size(), 2u);
  EXPECT_EQ(protocolEvents[0].size(), 3u);
  const auto& args = protocolEvents[1];
  ASSERT_EQ(args.size(), 6u);
  EXPECT_EQ(args[2].GetLong(), 1);
  EXPECT_EQ(args[3].GetType(), CVariant::BOOLEAN);
  EXPECT_FALSE(args[3].GetBool());
  auto* error = dynamic_cast<CDetailedError*>(args[5].GetObject().Get());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->cause.GetValue(), 127);
  EXPECT_EQ(error->layer.GetValue(), EERROR_LAYER_WRAPPER);
  EXPECT_EQ(error->layerCode.GetValue(), -6);
}

TEST_F(PhoneCoreTest, FreshPhoneAndOptionFiles) {
  EXPECT_FALSE(phone->IsStarted());
  EXPECT_FALSE(phone->IsSafeMode());
  EXPECT_FALSE(phone->IsTesting());
  EXPECT_FALSE(phone->GetActiveCall());
  EXPECT_FALSE(phone->GetDefaultAccount());
  EXPECT_EQ(phone->GetBranding().phoneName, u"Vorlan5");
  EXPECT_EQ(phone->GetBranding().accountWizardMode, u"default");
  EXPECT_EQ(U16ToUTF8(phone->GetApplicationPaths().OptionsFilePath()), DataFolder() + "/Config.xml");

  // No Config.xml yet is no failure: the options keep their defaults.
  phone->PersistOptions(false);
  EXPECT_EQ(TakePhoneEvents(), (std::vector<std::string>{"(STRING)options_load|(STRING)|(LONG)0"}));
  phone->PersistOptions(true);
  EXPECT_EQ(TakePhoneEvents(), (std::vector<std::string>{"(STRING)options_save|(STRING)|(LONG)0"}));
  struct stat st {};
  ASSERT_EQ(::stat((DataFolder() + "/Config.xml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(DataFolder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A file that cannot be read is announced with its error.
  WriteBytes(DataFolder() + "/Config.xml", "<options><general>");
  phone->PersistOptions(false);
  auto events = TakePhoneEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].rfind("(STRING)options_load|", 0), 0u) << events[0];
  EXPECT_EQ(events[0].find("|(LONG)0"), std::string::npos) << events[0];
}

TEST_F(PhoneCoreTest, ProvisioningFileNeedsTwoBytes) {
  const std::string path = DataFolder() + "/Provision.xml";
  WriteBytes(path, "<");
  phone->LoadProvisionFile();
  EXPECT_FALSE(phone->GetProvision().GetPreference().enabled);
  WriteBytes(path, "<provision/>");
  phone->LoadProvisionFile();
  EXPECT_TRUE(phone->GetProvision().GetPreference().enabled);
}

TEST_F(PhoneCoreTest, ShutdownAsksTheHost) {
  phone->Shutdown();
  EXPECT_TRUE(phone->IsStopping());
  EXPECT_EQ(host.shutdowns, 1);
}

TEST_F(PhoneCoreTest, OneWakeUpGivesOneJobAndOnePoll) {
  ASSERT_NE(wake_, nullptr);
  Recorder::Clear();
  // The engine wakes the phone once when its queue goes from empty to one event; the
  // second event of the batch waits in the same queue.
  std::thread engineThread([this] { wake_(wakeContext_); });
  engineThread.join();
  ASSERT_TRUE(RunUntil([] { return !Recorder::Slots().empty(); }));
  EXPECT_EQ(Recorder::Slots(), std::vector<int>{56});
}

TEST_F(PhoneCoreTest, LevelsAndVolumesFromTheEngine) {
  phone->ApplyOptions();
  Raise<64>(qtx_id{static_cast<qtx_id>(-1)}, -40.0, -20.0);
  Raise<64>(qtx_id{static_cast<qtx_id>(-1)}, -30.0, -100.0);
  EXPECT_EQ(phone->GetInputLevel().GetLevel(), 10);
  EXPECT_EQ(phone->GetOutputLevel().GetLevel(), 0);  // -100 is ignored: the last level stays
  // The truncated levels reach the audio options.
  EXPECT_EQ(phone->GetAudioOptions().inputLevel, 10);
  EXPECT_EQ(phone->GetAudioOptions().outputLevel, 0);
  Raise<65>(int32_t{0}, 0.5);
  EXPECT_EQ(phone->GetAudioOptions().input_volume.GetValue(), 50);
}

TEST_F(PhoneCoreTest, DeviceStatesAndNetworkChanges) {
  phone->ApplyOptions();
  TakePhoneEvents();
  const std::pair<int32_t, const char*> rows[] = {
      {4, "(STRING)audio_default_changed|(STRING)|(LONG)0|(BOOLEAN)0"},
      {3, "(STRING)audio_detected|(STRING)USB Mic|(LONG)0|(BOOLEAN)0"},
      {0, "(STRING)audio_detected|(STRING)USB Mic|(LONG)0|(BOOLEAN)1"},
      {1, nullptr},
      {2, nullptr},
      {5, nullptr},
  };
  for (const auto& [state, event] : rows) {
    Raise<134>("", "USB Mic", state);
    const auto events = TakePhoneEvents();
    if (event) {
      EXPECT_EQ(events, std::vector<std::string>{event}) << state;
    } else {
      EXPECT_TRUE(events.empty()) << state;
    }
  }
  // A configured device that comes back is selected again before the phone announces it;
  // one going away selects nothing.
  phone->GetAudioOptions().selectedRingingDevice.name = CPropertyString(u"USB Mic");
  Recorder::Clear();
  Raise<134>("", "USB Mic", 3);
  EXPECT_EQ(Count(399), 0);
  TakePhoneEvents();
  Raise<134>("", "USB Mic", 0);
  EXPECT_EQ(Count(399), 1) << "the ringing device's state is sent";
  const auto returned = TakePhoneEvents();
  ASSERT_EQ(returned.size(), 2u);
  EXPECT_EQ(returned[0].rfind("(STRING)audio_ringing_selected", 0), 0u) << returned[0];
  EXPECT_EQ(returned[1].rfind("(STRING)audio_detected", 0), 0u) << returned[1];
  Raise<145>();
  EXPECT_EQ(TakePhoneEvents(), std::vector<std::string>{"(STRING)restart_network"});
  EXPECT_TRUE(log_.Contains("Network change apply."));
  // A power resume tells the engine that the network changed (slot 351).
  Recorder::Clear();
  phone->OnApplicationMessage(u"onpowerresume", {});
  EXPECT_EQ(Count(351), 1);
}

// A ringing incoming call of the list for the admission and hang-up rows, over an engine
// call of the recording table.
TRefCountPtr<CCall> MakeCall(CPhone* phone, uint64_t engineCall) {
  calltest::ListedCallRow row;
  row.engineCall = engineCall;
  return calltest::MakeListedCall(phone, row);
}

TEST_F(PhoneCoreTest, IncomingCallAdmission) {
  phone->ApplyOptions();
  // "limit_call_count" is no feature of the catalogue, so the call-limit rule stays off
  // and two calls in the list do not refuse a third.
  EXPECT_FALSE(phone->GetPermissionsManager().FindByName(u"limit_call_count"));
  struct Row {
    bool rejectAnonymous;  // the option; its feature is on by default
    size_t calls;
    const char* line;  // the log line written, or null
  };
  const Row rows[] = {
      {false, 2, nullptr},
      {true, 2, "Rejecting Anonymous Call from: host.example"},
  };
  for (const Row& row : rows) {
    phone->GetOptions().general.rejectAnonymousCalls = CPropertyBoolean(row.rejectAnonymous);
    phone->GetCalls().Clear();
    for (size_t i = 0; i < row.calls; ++i) phone->GetCalls().Append(MakeCall(phone, 90 + i));
    LogCapture log;
    Recorder::Clear();
    Raise<23>(qtx_id{77}, "Bob", "bob", "host.example", "alice");
    // A rejected call is hung up and named by the rule that refused it; an admitted one
    // joins the list as a new call object and is announced.
    const bool incoming = std::any_of(provider.fired.begin(), provider.fired.end(), [](const auto& fired) {
      return fired.first == eAPICallbackCall && fired.second.size() > 1 && fired.second[1].GetText() == u"incoming";
    });
    if (row.line) {
      EXPECT_EQ(Count(22) + Count(27), 1) << Recorder::Text();
      EXPECT_TRUE(log.Contains(row.line)) << row.line;
      EXPECT_EQ(phone->GetCalls().GetCount(), row.calls);
      EXPECT_FALSE(incoming);
    } else {
      EXPECT_EQ(Count(22) + Count(27), 0) << Recorder::Text();
      EXPECT_EQ(phone->GetCalls().GetCount(), row.calls + 1);
      EXPECT_TRUE(incoming);
    }
    provider.fired.clear();
    EXPECT_FALSE(log.Contains("Call limit reached"));
  }
  phone->GetCalls().Clear();
}

// A certificate error handler beside the store, counting what reaches it.
struct CountingHandler : ICertificateErrorHandler {
  void OnCertificateError(const CSecureCertificateErrorData& error) override { masks.push_back(error.ErrorMask); }
  std::vector<int32_t> masks;
};

TEST_F(PhoneCoreTest, CertificateReportsDropOnlyExactRepeats) {
  phone->ApplyOptions();  // restart step 19: the phone prompts for the store
  CountingHandler counting;
  EXPECT_EQ(phone->AddCertificateErrorHandler(&counting), 0);
  EXPECT_EQ(phone->AddCertificateErrorHandler(&counting), 1);
  LogCapture log;
  for (int32_t mask : {4, 4, 0, 4}) RaiseCertificate(mask, "PEM-A");
  EXPECT_EQ(counting.masks, (std::vector<int32_t>{4, 4}));
  // A second server failing the same way is still asked about.
  RaiseCertificate(4, "PEM-B");
  EXPECT_EQ(counting.masks.size(), 3u);
  EXPECT_TRUE(log.Contains("TLS error: 4"));
  EXPECT_TRUE(log.Contains("Certificate expected name: "));
  // The store prompted once per certificate: two pending errors, the newest last.
  ASSERT_EQ(phone->GetTLSErrors().Count(), 2u);
  EXPECT_EQ(phone->GetTLSErrors().Back()->Record().DataPEM, u"PEM-B");
  size_t certificateEvents = 0;
  for (const auto& [kind, args] : provider.fired) certificateEvents += kind == eAPICallbackCertificate;
  EXPECT_EQ(certificateEvents, 2u);

  // "addCertificate" reaches the store, which hands the PEM to the engine with what the
  // question named (slot 433).
  Recorder::Clear();
  EXPECT_TRUE(provider.Call(*phone->GetTLSErrors().Back(), u"addCertificate").GetBool());
  EXPECT_EQ(ArgsOf(433), "\"PEM-B\",5,4,null");
  // An account that starts registering clears the last mask: the same failure is reported again.
  phone->ResetLastCertificateErrorMask();
  RaiseCertificate(4, "PEM-B");
  EXPECT_EQ(counting.masks.size(), 4u);
  EXPECT_EQ(phone->RemoveCertificateErrorHandler(&counting), 0);
  EXPECT_EQ(phone->RemoveCertificateErrorHandler(&counting), 1);
}

TEST_F(PhoneCoreTest, RestartLoadsSavedExceptionsBeforePrompting) {
  const std::string pem = sip::test::makeCert("server", nullptr, nullptr, 0, 3600)->pem();
  phone->ApplyOptions();
  RaiseCertificate(8, pem.c_str());
  ASSERT_EQ(phone->GetTLSErrors().Count(), 1u);
  EXPECT_TRUE(provider.Call(*phone->GetTLSErrors().Back(), u"addCertificate").GetBool());
  // A new phone of the same data folder loads the saved exception at its first start.
  StopPhone();
  ASSERT_NE(StartPhone(), nullptr);
  Recorder::Clear();
  phone->ApplyOptions();
  EXPECT_EQ(ArgsOf(433), "\"" + pem + "\"," + std::to_string(pem.size()) + ",8,null");
  RaiseCertificate(8, pem.c_str());
  EXPECT_EQ(phone->GetTLSErrors().Count(), 0u);  // known: not asked again
}

TEST_F(PhoneCoreTest, ShellMessages) {
  struct Row {
    const char* name;
    std::vector<CVariant> arguments;
    uint32_t callback;  // fired, or eAPICallbackCount for none
    const char* first;  // text of the first argument fired
  };
  const Row rows[] = {
      {"onmenuclick", {CVariant(7), CVariant::FromBool(true)}, eAPICallbackTrayMenuItem, "(STRING)click"},
      {"onmenuclick", {CVariant(7)}, eAPICallbackCount, nullptr},
      {"ontrayballoonclick", {CVariant(3), CVariant(2)}, eAPICallbackPopupNotification, "(STRING)click"},
      {"ontrayballoonclick", {CVariant(3), CVariant(7)}, eAPICallbackPopupNotification, "(STRING)"},
      {"onwindowstatechanged", {CVariant(u"max")}, eAPICallbackPhone, "(STRING)max"},
      {"onshutdown", {CVariant::FromBool(false)}, eAPICallbackPhone, "(STRING)shutdown"},
      {"shortcutaction", {CVariant(u"answer")}, eAPICallbackShortcutAction, "(STRING)answer"},
      {"openfiledialog", {CVariant(u"")}, eAPICallbackCount, nullptr},  // no dialog pending
      {"onaudiodevicedetected", {CVariant::FromBool(true), CVariant(u"x")}, eAPICallbackCount, nullptr},
      {"OnMenuClick", {CVariant(7), CVariant::FromBool(true)}, eAPICallbackCount, nullptr},
  };
  for (const Row& row : rows) {
    provider.fired.clear();
    phone->OnApplicationMessage(UTF8ToU16(row.name), row.arguments);
    if (row.callback == eAPICallbackCount) {
      EXPECT_TRUE(provider.fired.empty()) << row.name;
      continue;
    }
    ASSERT_EQ(provider.fired.size(), 1u) << row.name;
    EXPECT_EQ(provider.fired[0].first, row.callback) << row.name;
    EXPECT_EQ(U16ToUTF8(provider.fired[0].second[0].ToString()), row.first) << row.name;
  }

  // A quit by the closed window says so to the page (its fifth argument); any other does not.
  for (const auto& [arguments, closedWindow] :
       std::vector<std::pair<std::vector<CVariant>, bool>>{{{CVariant::FromBool(false)}, false},
                                                           {{CVariant::FromBool(false), CVariant::FromBool(true)}, true}}) {
    provider.fired.clear();
    phone->OnApplicationMessage(u"onshutdown", arguments);
    ASSERT_EQ(provider.fired.size(), 1u);
    ASSERT_EQ(provider.fired[0].second.size(), 5u);
    EXPECT_EQ(provider.fired[0].second[4].GetBool(), closedWindow);
  }

  LogCapture log;
  phone->SetFileDialogPending();
  provider.fired.clear();
  phone->OnApplicationMessage(u"openfiledialog", {CVariant(u"")});
  ASSERT_EQ(provider.fired.size(), 1u);
  EXPECT_EQ(U16ToUTF8(provider.fired[0].second[0].ToString()), "(STRING)canceled");
  phone->OnApplicationMessage(u"openfiledialog", {CVariant(u"/tmp/a")});
  EXPECT_TRUE(log.Contains("Open file dialog result received without dialog being open at all."));

  phone->OnApplicationMessage(u"onlogmessage", {CVariant(u"Shell.cpp"), CVariant(3), CVariant(4), CVariant(u"four")});
  EXPECT_FALSE(log.Contains("four"));
  phone->OnApplicationMessage(u"onlogmessage",
                              {CVariant(u"Shell.cpp"), CVariant(3), CVariant(4), CVariant(u"five"), CVariant(u"V:GUI")});
  EXPECT_TRUE(log.Contains("five"));

  phone->OnApplicationMessage(u"onisminimized", {CVariant::FromBool(true)});
  phone->OnApplicationMessage(u"onismaximized", {});
  EXPECT_TRUE(phone->IsMinimized());
  EXPECT_FALSE(phone->IsMaximized());

  // The exit to the shell answers the host's reply.
  host.answer = false;
  EXPECT_FALSE(phone->SendMessageToApplication(u"show", {}));
  EXPECT_EQ(host.sent.back(), "show()");
}

// The last rows: a link's password is dropped before its scheme, which names it as one.
TEST(DialNumber, Cleaning) {
  const std::pair<const char16_t*, const char16_t*> rows[] = {
      {u"sip://1001/", u"1001"}, {u"tel:%2B123", u"+123"}, {u"callto://123", u"123"}, {u"//123", u"123"},
      {u"vorlan:123//", u"123/"}, {u"555%20/", u"555 "},   {u"sip:alice@host", u"alice@host"},
      {u"sip:zed:secret@host", u"zed@host"}, {u"sip:zed%3Asecret@host", u"zed@host"},
  };
  for (const auto& [value, number] : rows) EXPECT_EQ(CPhone::CleanDialNumber(value), number) << U16ToUTF8(value);
}

// A listed call that tells when it goes.
class WitnessCall : public CCall {
 public:
  WitnessCall(CPhone* phone, std::function<void()> onDestroyed)
      : CCall(phone, nullptr, nullptr, nullptr, u"100", u"", u"", u""), onDestroyed_(std::move(onDestroyed)) {}
  ~WitnessCall() override { onDestroyed_(); }

 private:
  std::function<void()> onDestroyed_;
};

TEST_F(PhoneCoreTest, DestructionReleasesCallsAndOptionsBeforeTheEngine) {
  phone->ApplyOptions();
  std::vector<std::string> order;
  auto note = [&order](const char* what) {
    return [&order, what] { order.push_back(std::string(what) + (XWrapperImp::IsEngineRunning() ? " up" : " down")); };
  };
  {
    auto* call = new WitnessCall(phone, note("call"));
    call->AddRef();
    const TRefCountPtr<CCall> held = TRefCountPtr<CCall>::Adopt(call);
    phone->GetCalls().Append(call);
    phone->SetActiveCall(call);
    auto* account = new TestAccount;
    account->onDestroyed = note("account");
    account->AddRef();
    phone->GetOptions().accounts.Append(TRefCountPtr<CAccount>::Adopt(account));
  }
  StopPhone();
  EXPECT_EQ(order, (std::vector<std::string>{"call up", "account up"}));
  EXPECT_FALSE(XWrapperImp::IsEngineRunning());
}

TEST_F(PhoneCoreTest, CommandLineActions) {
  host.sent.clear();  // the shortcut options ask for the key detector when the phone is made
  phone->GetCalls().Append(MakeCall(phone, 91));
  phone->GetCalls().Append(MakeCall(phone, 92));
  phone->SetActiveCall(phone->GetCalls().GetAt(0));
  LogCapture log;
  struct Row {
    std::vector<CVariant> line;
    int hangups;  // the engine's hang-up entries reached
  };
  const Row rows[] = {
      {{CVariant(u"vorlan5"), CVariant(u"--hang=All")}, 0},
      {{CVariant(u"vorlan5"), CVariant(u"--hang=current")}, 1},
      {{CVariant(u"vorlan5"), CVariant(u"--hang=all")}, 2},
  };
  for (const Row& row : rows) {
    Recorder::Clear();
    phone->OnApplicationMessage(u"oncommandline", row.line);
    phone->RunCommandLineActions();  // the phone has not started: the message only parsed
    EXPECT_EQ(Count(22) + Count(27), row.hangups);
  }
  EXPECT_TRUE(log.Contains("Command-line hang of \"All\": neither"));
  // Without the account of the general option "account" a dial does nothing at all.
  phone->OnApplicationMessage(u"oncommandline", {CVariant(u"vorlan5"), CVariant(u"--dial=sip://1001/")});
  phone->RunCommandLineActions();
  EXPECT_TRUE(log.Contains("no account to dial from"));
  EXPECT_TRUE(host.sent.empty());
  // With it the shell is asked to show the phone, and the account's dial runs.
  auto* account = new TestAccount(phone);
  account->AddRef();
  const TRefCountPtr<CAccount> held = TRefCountPtr<CAccount>::Adopt(account);
  account->ident = CPropertyIdent(u"acc1");
  phone->GetOptions().accounts.Append(held);
  phone->GetOptions().general.defaultAccount = CPropertyString(u"ACC1");
  // A dial that cleans down to nothing is refused before the shell is asked for anything.
  phone->OnApplicationMessage(u"oncommandline", {CVariant(u"vorlan5"), CVariant(u"--dial=sip:///")});
  phone->RunCommandLineActions();
  EXPECT_TRUE(log.Contains("Command-line dial of \"sip:///\": no number to dial."));
  phone->OnApplicationMessage(u"oncommandline", {CVariant(u"vorlan5"), CVariant(u"--dial=tel:%2B123")});
  phone->RunCommandLineActions();
  EXPECT_EQ(host.sent, (std::vector<std::string>{"attractuser((BOOLEAN)0(BOOLEAN)0)"}));
  // The account has no engine user: the phone refuses it before preparing the number.
  EXPECT_TRUE(log.Contains("Call create failed because the account is invalid. Account - "));
  EXPECT_FALSE(log.Contains("Try to dial"));
  EXPECT_EQ(phone->GetCalls().GetCount(), 2u);
  phone->GetOptions().accounts.Clear();
  phone->SetActiveCall(nullptr);
  phone->GetCalls().Clear();
}

}  // namespace
}  // namespace phonetest
