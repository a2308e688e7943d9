// The headset plug-in host with the real phone, made as the web process makes it: the browser
// host's web-process half starts the phone and adds the plug-in provider, whose manager runs
// the real helper program with the test library as "Plugins/headlink-generic.so" of an
// application folder of the test's own. Alice is registered at kamailio on 127.0.0.1 and
// baresip ("bob") calls her: the call rings the headset, its keys answer, hold and hang up.
// The test thread is the web process's main thread.
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "app/base/CommonPaths.h"
#include "app/browser/CEF3RenderProcess.h"
#include "app/framework/APIProviderManager.h"
#include "app/framework/TestSupport.h"
#include "app/phone/KamailioAlice.h"
#include "app/phone/Phone.h"
#include "app/plugins/ExternalPluginAPIProvider.h"
#include "app/plugins/ExternalPluginManager.h"
#include "app/plugins/ExternalPluginObjectWrapper.h"
#include "app/plugins/process/TestPluginHost.h"
#include "baresip/baresip_process.h"
#include "peer/kamailio.h"
#include "platform/webkit/web/MainContext.h"

namespace {

using Lines = std::vector<std::string>;

enum : int { kOffHook = 2, kOnHook = 3, kHold = 10 };

// As the web-process extension starts the phone.
void StartPhone(IPhoneBase* root, AppLogger& logger) {
  auto* phone = dynamic_cast<CPhone*>(root);
  if (!phone) return;
  phone->GetOptions().diagnostics.SetLogger(&logger);
  phone->Start();
}

// Runs the main context until done() holds or a generous limit passes.
bool RunUntil(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

bool Contains(const Lines& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class PhonePluginEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"});
    if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
    ASSERT_TRUE(kamailio_.ok());

    // The program's folder as the UI process names it to the web process.
    namespace fs = std::filesystem;
    fs::create_directory(program_.path + "/Plugins");
    fs::create_symlink(VORLAN_TEST_PLUGIN, program_.path + "/Plugins/headlink-generic.so");
    fs::create_symlink(VORLAN_PLUGIN_HELPER, program_.path + "/Vorlan5Helper");
    SetApplicationFolder(UTF8ToU16(program_.path));
    ASSERT_EQ(U16ToUTF8(GetHelperProgramPath()), program_.path + "/Vorlan5Helper");

    // The phone's settings: no JSON-RPC server (its port is fixed), and of the built-in
    // headsets only the one the row switches on, so no other plug-in process runs.
    fs::create_directories(home_.path + "/data/Vorlan5");
    std::ofstream(home_.path + "/data/Vorlan5/Config.xml")
        << "<?xml version=\"1.0\"?>\n<options>\n<rpc_api>\n  <enabled>false</enabled>\n</rpc_api>\n<hid>\n"
           "  <use_generic_hid>false</use_generic_hid>\n  <use_jabra_hid>false</use_jabra_hid>\n"
           "  <use_plantronics_hid>false</use_plantronics_hid>\n"
           "  <use_sennheiser_hid>false</use_sennheiser_hid>\n</hid>\n</options>\n";
    box_.Export();

    std::vector<int16_t> tone(8000 * 60);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(6000 * ((i / 10) % 2 ? 1 : -1));
    baresiptest::WriteWav(bob_.Dir() + "/tone.wav", 8000, tone);
    bob_.SetAccountLine("<sip:bob@127.0.0.1:" + std::to_string(kamailio_.port()) +
                        ">;auth_pass=secret;regint=60;answermode=manual;audio_codecs=PCMU");
    ASSERT_TRUE(
        bob_.Start("sip_trans_def udp\nnet_interface 127.0.0.1\nmodule stdio.so\nmodule g711.so\n"
                   "module aufile.so\nmodule sndfile.so\nmodule_app account.so\nmodule_app menu.so\n"
                   "audio_source aufile," +
                       bob_.Dir() + "/tone.wav\nsnd_path " + bob_.Dir() + "\n",
                   ""))
        << bob_.Log();

    webkit_web::MarkMainContextThread();
    InstallPhoneFactory();
    host_ = std::make_unique<CCEF3RenderProcess>(&StartPhone);
    host_->OnPageCreated();
    phone_ = dynamic_cast<CPhone*>(CAPIProviderManager::GetInstance().GetRootObject());
    ASSERT_NE(phone_, nullptr);
    provider_ = host_->GetPluginProvider();
    ASSERT_NE(provider_, nullptr) << "the host made no plug-in provider";
    ASSERT_NE(provider_->GetManager(), nullptr) << "the provider was not rooted at the phone";
    ASSERT_TRUE(RunUntil([this] { return bob_.Log().find("200 OK") != std::string::npos; })) << bob_.Log();
  }
  void TearDown() override {
    // The phone's end, as the page's: the plug-in host goes first and stops its process.
    host_.reset();
    SetPhoneFactory(nullptr);
    SetApplicationFolder(u"");
  }

  // Alice at kamailio, registered; null when she did not get there.
  CAccount* RegisteredAlice() {
    CAccount* account = phonetest::NewKamailioAlice(phone_, kamailio_.port());
    account->AddRef();
    const TRefCountPtr<CAccount> held = TRefCountPtr<CAccount>::Adopt(account);
    phone_->AddAccount(account);
    account->UpdateOptions(false);
    if (!RunUntil([account] { return account->state.GetValue() == EACCOUNT_STATE_REGISTERED; })) return nullptr;
    return account;
  }
  // The phone's calls as the plug-in manager sees them.
  CExternalPluginCalls Calls() { return CExternalPluginCalls(provider_->GetRoot()->GetObjectProperty(u"calls")); }
  bool LogHas(const std::string& line) {
    return RunUntil([&] { return Contains(box_.Calls(), line); });
  }
  // True once bob's log holds one of the texts after from.
  bool BobSays(std::initializer_list<const char*> texts, size_t from = 0) {
    return RunUntil([&] {
      const std::string log = bob_.Log();
      for (const char* text : texts)
        if (log.find(text, from) != std::string::npos) return true;
      return false;
    });
  }

  peertest::Kamailio kamailio_;
  baresiptest::Process bob_;
  TempDir program_;
  TempDir home_;
  ScopedEnv data_{"XDG_DATA_HOME", (home_.path + "/data").c_str()};
  ScopedEnv config_{"XDG_CONFIG_HOME", (home_.path + "/config").c_str()};
  ScopedEnv cache_{"XDG_CACHE_HOME", (home_.path + "/cache").c_str()};
  plugin_test::Sandbox box_;
  std::unique_ptr<CCEF3RenderProcess> host_;
  CPhone* phone_ = nullptr;
  CExternalPluginAPIProvider* provider_ = nullptr;  // the host's
};

TEST_F(PhonePluginEndToEnd, TheHeadsetRingsAnswersHoldsAndHangsUpBobsCall) {
  ASSERT_NE(RegisteredAlice(), nullptr) << "alice did not register";
  EXPECT_TRUE(box_.Calls().empty()) << "a headset ran before it was switched on";

  // Switched on through "optionsHID" and applied, as a page would: the plug-in starts.
  CHIDOptions& hid = phone_->GetOptions().hid;
  TAPISetterContext on(provider_, CVariant::FromBool(true));
  ASSERT_TRUE(hid.SetProperty(u"useGenericHID", on));
  TAPIMethodContext apply(provider_, {});
  ASSERT_TRUE(hid.CallMethod(u"apply", apply));
  ASSERT_TRUE(LogHas("OpenDevice")) << ::testing::PrintToString(box_.Calls());

  ASSERT_TRUE(bob_.Command("/dial alice"));
  ASSERT_TRUE(LogHas("SetRing 1")) << ::testing::PrintToString(box_.Calls());
  ASSERT_EQ(Calls().GetRingingCalls().size(), 1u);

  // Off hook answers: bob's call is established and the headset stops ringing.
  box_.RaiseEvent(kOffHook, 0);
  ASSERT_TRUE(BobSays({"Call established"})) << bob_.Log();
  EXPECT_TRUE(LogHas("SetRing 0")) << ::testing::PrintToString(box_.Calls());
  ASSERT_TRUE(RunUntil([this] { return Calls().GetCount() == 1 && Calls().ItemAt(0).IsEstablished(); }));

  // The hold key holds it: bob gets the re-INVITE, the call is held.
  const size_t before = bob_.Log().size();
  box_.RaiseEvent(kHold, 1);
  EXPECT_TRUE(BobSays({"got re-INVITE"}, before)) << bob_.Log();
  EXPECT_TRUE(RunUntil([this] { return Calls().GetHeldCalls().size() == 1; }));

  // On hook hangs up: bob gets the BYE (the line that says so comes first, the summary after
  // it), the phone has no call left.
  box_.RaiseEvent(kOnHook, 0);
  EXPECT_TRUE(BobSays({"session closed", "terminated"})) << bob_.Log();
  EXPECT_TRUE(RunUntil([this] { return Calls().GetCount() == 0; }));
}

}  // namespace
