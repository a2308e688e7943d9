// The plug-in manager, provider and loading manager over API objects of the tests' own, with
// the test library as the built-in plug-ins' libraries and real plug-in processes.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "app/plugins/ExternalPluginAPIProvider.h"
#include "app/plugins/ExternalPluginManager.h"
#include "app/plugins/PluginTestApp.h"
#include "app/plugins/PluginTestObjects.h"
#include "../options/PluginPKI.h"
#include "app/framework/TextConvert.h"
#include "app/options/PluginConfig.h"

using namespace plugin_test;

namespace {

// The vendor test copies this library under other names, so an accepted vendor plug-in logs the
// same calls as a built-in one.
const std::string kLibrary = VORLAN_TEST_PLUGIN;

// Stands in for the phone's permission manager. It grants whatever is asked until a test puts a
// name into `refused`, so tests that don't touch the set run with full permissions.
class TestPermissions : public TestObject {
 public:
  TestPermissions() : TestObject("permissions") {}
  std::set<std::u16string> refused;
  bool CallMethod(const std::u16string& name, TAPIMethodContext& context) override {
    // Other methods, and a "check" without a name, get the base class's answer.
    if (name != u"check" || context.arguments.empty()) return TestObject::CallMethod(name, context);
    // The answer is a number, not a boolean: 0 for a name in `refused`, 1 for the others.
    context.result = CVariant(refused.count(context.arguments[0].GetText()) ? 0 : 1);
    return true;
  }
};

// SetUp registers the provider but gives it no root, so no manager exists until a test calls
// Start(). Tests set the options and permissions they need first, then start; later option changes
// take effect through OptionsChanged().
class PluginHost : public ::testing::Test {
 protected:
  void SetUp() override {
    box_.Export();
    ::unsetenv("VORLAN_TEST_HELPER_HOLD");
    phone_.phone.SetObject(u"permissionManager", &permissions_);
    // The provider manager gets a raw pointer while the fixture keeps ownership, so each removal
    // has to come before the provider is destroyed.
    CAPIProviderManager::GetInstance().AddProvider(provider_.get());
  }
  void TearDown() override {
    CAPIProviderManager::GetInstance().RemoveProvider(provider_.get());
    provider_.reset();
  }
  // Sets the phone as the provider's root and returns the manager that results. A second call
  // replaces the manager, so a reference kept from an earlier call no longer names the current
  // one.
  CExternalPluginManager& Start() {
    EXPECT_TRUE(provider_->SetRoot(&phone_.phone));
    return *provider_->GetManager();
  }
  // Looks the manager up anew on each use, so it follows a replaced root. It needs Start() first,
  // as the manager pointer is dereferenced unchecked.
  CExternalPluginLoadingManager& Loading() { return provider_->GetManager()->GetLoadingManager(); }
  // Fires the provider's callback as the call would.
  void CallEvent(TestCall* call, const std::u16string& event) {
    // The third argument is empty but has to be there: the "two arguments" row below shows that a
    // shorter call event is ignored.
    provider_->FireCallback(eAPICallbackCall, {Handle(call), CVariant(event), CVariant()});
  }
  // Runs the options' change callback as the options object would.
  void OptionsChanged() { ASSERT_TRUE(provider_->ExecuteCallback(phone_.hid.GetChangeCallback(), {})); }
  // The library calls after the first `from`, once a marker ("SetHold 0 0") has come after them.
  std::vector<std::string> CallsSince(size_t from, size_t count) {
    // The marker follows the same way to the library as the calls under test, so once it is
    // logged, what was sent before it is logged too. This lets a row prove that nothing was sent
    // without waiting out a timeout.
    Loading().SetHold(false);
    // With `from` 1 and two expected calls this waits for 4 lines: the earlier one, the two and
    // the marker. If the action sent too little, the wait runs out and the size check fails.
    std::vector<std::string> lines = box_.WaitForCalls(from + count + 1);
    EXPECT_EQ(lines.size(), from + count + 1);
    // Too few lines would put the iterators below past the end; the whole log is returned instead,
    // so the caller's comparison shows what did arrive.
    if (lines.size() < from + count + 1) return lines;
    // An unexpected extra call takes the marker's place as the last line waited for. A row that
    // itself expects "SetHold 0 0" needs the line twice, once from the action and once from the
    // marker.
    EXPECT_EQ(lines.back(), "SetHold 0 0") << "more was sent than the row expects";
    return std::vector<std::string>(lines.begin() + static_cast<long>(from),
                                    lines.begin() + static_cast<long>(from + count));
  }

  Sandbox box_;
  TestPhone phone_;
  TestPermissions permissions_;
  std::unique_ptr<CExternalPluginAPIProvider> provider_ = std::make_unique<CExternalPluginAPIProvider>();
};

// Runs every row against one manager and one plug-in process. A row puts the calls into a state,
// presses a key or fires an event, then compares two results: the methods called on the phone's
// objects and the calls that reached the headset library.
TEST_F(PluginHost, HeadsetKeysAndCallEventsDriveCallsAndHeadsets) {
  phone_.hid.Set(u"useGenericHID", true);
  CExternalPluginManager& manager = Start();
  // Waiting for the device to open keeps this line out of the first row's count, where it would
  // look like a call the row caused.
  ASSERT_EQ(box_.WaitForCalls(1), std::vector<std::string>{"OpenDevice"});
  // The calls are added after the start, so the rows also show that the manager finds calls when
  // an event comes, not from a list taken at its start.
  TestCall* c1 = phone_.AddCall("c1");
  TestCall* c2 = phone_.AddCall("c2");
  TestObject conference("conference");
  IExternalPluginEventHandler& keys = manager.AsEventHandler();

  // kNone leaves both calls in the phone's list, which makes the manager search the list instead
  // of using an active call.
  enum Active { kNone, kC1, kConference };
  // The five flags of State() read, by the rows' use of them: incoming, ringing, established, on
  // hold, ignored. An outgoing call that still rings is thus false, true, false, false, false.
  struct Row {
    const char* what;
    Active active;
    std::function<void()> state;   // the calls' state
    std::function<void()> action;  // a key or an event
    // Expected journal of the phone's objects, in order; empty means that no method may be called.
    std::vector<std::string> methods;
    // Expected library calls in order, without the marker that CallsSince adds.
    std::vector<std::string> headset;
  };
  const Row rows[] = {
      {"off hook answers the ringing active call",
       kC1,
       [&] { c1->State(true, true, false, false, false); },
       [&] { keys.OnOffHook(); },
       {"accept c1 (BOOLEAN)0"},
       {}},
      {"off hook resumes the held active call",
       kC1,
       [&] { c1->State(true, false, true, true, false); },
       [&] { keys.OnOffHook(); },
       {"unhold c1"},
       {}},
      {"off hook on a talking active call does nothing",
       kC1,
       [&] { c1->State(true, false, true, false, false); },
       [&] { keys.OnOffHook(); },
       {},
       {}},
      {"off hook answers the first ringing call not ignored",
       kNone,
       [&] {
         // c1 is first in the list and rings too; only its ignored flag makes the key pass on to
         // c2.
         c1->State(true, true, false, false, true);
         c2->State(true, true, false, false, false);
       },
       [&] { keys.OnOffHook(); },
       {"accept c2 (BOOLEAN)0"},
       {}},
      {"off hook resumes the first held established call",
       kNone,
       [&] {
         // c1 is on hold but not established, so it doesn't qualify and the search goes on to c2.
         c1->State(true, false, false, true, false);
         c2->State(true, false, true, true, false);
       },
       [&] { keys.OnOffHook(); },
       {"unhold c2"},
       {}},
      {"on hook hangs up the active call",
       kC1,
       [&] { c1->State(false, false, true, false, false); },
       [&] { keys.OnOnHook(); },
       {"hangup c1"},
       {}},
      {"on hook rejects the first of two ringing calls",
       kNone,
       [&] {
         // Both calls qualify, and one key press ends just the first of them.
         c1->State(true, true, false, false, false);
         c2->State(true, true, false, false, false);
       },
       [&] { keys.OnOnHook(); },
       {"hangup c1"},
       {}},
      {"on hook hangs up the first held call",
       kNone,
       [&] {
         // c1 is established but not on hold, so without an active call it is passed over, and the
         // held c2 is ended.
         c1->State(false, false, true, false, false);
         c2->State(false, false, true, true, false);
       },
       [&] { keys.OnOnHook(); },
       {"hangup c2"},
       {}},
      {"hold key holds the active call",
       kC1,
       [&] { c1->State(false, false, true, false, false); },
       [&] { keys.OnHold(true); },
       {"hold c1"},
       {}},
      {"hold key released resumes the active call",
       kC1,
       [&] { c1->State(false, false, true, true, false); },
       [&] { keys.OnHold(false); },
       {"unhold c1"},
       {}},
      {"hold key without an active call does nothing",
       kNone,
       [&] { c2->State(false, false, true, false, false); },
       [&] { keys.OnHold(true); },
       {},
       {}},
      {"hold key released resumes the first held call",
       kNone,
       [&] { c2->State(false, false, true, true, false); },
       [&] { keys.OnHold(false); },
       {"unhold c2"},
       {}},
      {"mute does nothing",
       kC1,
       [&] { c1->State(false, false, true, false, false); },
       [&] { keys.OnMute(true); },
       {},
       {}},
      {"incoming is ignored",
       kC1,
       [&] { c1->State(true, true, false, false, false); },
       [&] { CallEvent(c1, u"incoming"); },
       {},
       {}},
      {"unhold only clears the hold indication",
       kNone,
       [&] { c2->State(false, false, true, true, false); },
       [&] { CallEvent(c1, u"unhold"); },
       {},
       {"SetHold 0 0"}},
      {"an active incoming call still ringing",
       kC1,
       [&] { c1->State(true, true, false, false, false); },
       [&] { CallEvent(c1, u"ringing"); },
       {},
       {"SetRing 1", "SetOnHook 1"}},
      {"an active incoming call established",
       kC1,
       [&] { c1->State(true, false, true, false, false); },
       [&] { CallEvent(c1, u"established"); },
       {},
       {"SetRing 0", "SetOnHook 0"}},
      {"an active outgoing call",
       kC1,
       [&] { c1->State(false, true, false, false, false); },
       [&] { CallEvent(c1, u"ringing"); },
       {},
       {"SetRing 0", "SetOnHook 0"}},
      {"an active call on hold",
       kC1,
       [&] { c1->State(false, false, true, true, false); },
       [&] { CallEvent(c1, u"established"); },
       {},
       {"SetRing 0", "SetHold 1 0"}},
      {"the active call hangs up while another rings",
       kC1,
       [&] {
         // The ended call is still the active one, yet the ringing of c2 has to reach the headset:
         // on hook first, then ring.
         c1->State(false, false, false, false, false);
         c2->State(true, true, false, false, false);
       },
       [&] { CallEvent(c1, u"hangup"); },
       {},
       {"SetOnHook 1", "SetRing 1"}},
      {"a hold event recomputes from the held calls",
       kC1,
       [&] { c1->State(false, false, true, true, false); },
       [&] { CallEvent(c1, u"hold"); },
       {},
       {"SetOnHook 1", "SetRing 0", "SetHold 1 0"}},
      {"the last call ends",
       kNone,
       [&] { c1->State(false, false, false, false, false); },
       [&] { CallEvent(c1, u"hangup"); },
       {},
       {"SetOnHook 1", "SetHold 0 0", "SetRing 0"}},
      {"active_call without an active call",
       kNone,
       [&] { c1->State(true, true, false, false, false); },
       [&] { CallEvent(c1, u"active_call"); },
       {},
       {}},
      {"a call event of no live object",
       kNone,
       [] {},
       [&] {
         // No object is registered under this number, so the event has to be dropped without a
         // call or an error.
         provider_->FireCallback(eAPICallbackCall, {CVariant::ScriptHandle(12345), CVariant(u"hangup"), CVariant()});
       },
       {},
       {}},
      {"a call event with two arguments",
       kC1,
       [&] { c1->State(true, true, false, false, false); },
       [&] {
         // The same state and event with three arguments give "SetRing 1" and "SetOnHook 1" in a
         // row above; the missing argument alone makes the difference.
         provider_->FireCallback(eAPICallbackCall, {Handle(c1), CVariant(u"ringing")});
       },
       {},
       {}},
      {"call events while a conference is active",
       kConference,
       [&] { c1->State(true, true, false, false, false); },
       [&] { CallEvent(c1, u"ringing"); },
       {},
       {}},
      {"the conference holds",
       kConference,
       [] {},
       [&] {
         // A conference event is complete with two arguments, unlike a call event.
         provider_->FireCallback(eAPICallbackConference, {Handle(&conference), CVariant(u"hold")});
       },
       {},
       {"SetRing 0", "SetHold 1 0"}},
      {"the conference resumes",
       kConference,
       [] {},
       [&] {
         // Resuming also takes the headset off hook, which holding leaves alone.
         provider_->FireCallback(eAPICallbackConference, {Handle(&conference), CVariant(u"unhold")});
       },
       {},
       {"SetHold 0 0", "SetOnHook 0"}},
      {"conference events while a call is active",
       kC1,
       [&] { c1->State(false, false, true, false, false); },
       [&] {
         // The event that put the headset on hold two rows above does nothing here, since the
         // active conference is unset.
         provider_->FireCallback(eAPICallbackConference, {Handle(&conference), CVariant(u"hold")});
       },
       {},
       {}},
  };
  for (const Row& row : rows) {
    // The rows share both calls, so each starts from idle ones; a call left ringing by an earlier
    // row would otherwise be found by the next search.
    c1->State(false, false, false, false, false);
    c2->State(false, false, false, false, false);
    // Both properties are written for each row, so the previous row's active call or conference is
    // cleared as well.
    phone_.phone.Set(u"activeCall", row.active == kC1 ? Handle(c1) : CVariant());
    phone_.phone.Set(u"activeConference", row.active == kConference ? Handle(&conference) : CVariant());
    row.state();
    // The journal grows over the whole test; clearing it leaves just what this row's action
    // causes.
    phone_.journal.clear();
    // The previous row waited for its marker, so no late line of it can slip in after this count.
    // The first row starts at 1, for "OpenDevice".
    const size_t from = box_.Calls().size();
    row.action();
    // The methods run on this thread inside the action, so the journal is complete at once; the
    // library's log is written by another process and has to be waited for.
    EXPECT_EQ(phone_.journal, row.methods) << row.what;
    EXPECT_EQ(CallsSince(from, row.headset.size()), row.headset) << row.what;
  }
}

// An exception from a call's method must not leave the key handler, and the next key press must
// work as usual.
TEST_F(PluginHost, AFailedCallActionEndsOnlyItsHandling) {
  Start();
  TestObject broken("broken");  // knows no "accept": the action throws inside the manager
  broken.Set(u"isRinging", true);
  phone_.phone.SetObject(u"activeCall", &broken);
  // The test would fail right here if the exception came through.
  provider_->GetManager()->AsEventHandler().OnOffHook();
  TestCall* c1 = phone_.AddCall("c1");
  phone_.phone.SetObject(u"activeCall", c1);
  c1->State(true, true, false, false, false);
  provider_->GetManager()->AsEventHandler().OnOffHook();
  EXPECT_EQ(phone_.journal, std::vector<std::string>{"accept c1 (BOOLEAN)0"});
}

// Covers the whole way of a key press: the library's event, the plug-in process, the connection to
// the host, the application thread and at last the call's method.
TEST_F(PluginHost, AHeadsetKeyTravelsFromTheDeviceToTheCall) {
  phone_.hid.Set(u"useGenericHID", true);
  TestCall* c1 = phone_.AddCall("c1");
  c1->State(true, true, false, false, false);
  // The manager is created and later destroyed on the application thread, the one that handles the
  // plug-in's notifications, so neither overlaps with a notification being handled.
  OnAppThread([&] { Start(); });
  ASSERT_EQ(box_.WaitForCalls(1), std::vector<std::string>{"OpenDevice"});
  // Event 2 is the off-hook key; the process control tests see the same event arrive as "offhook".
  box_.RaiseEvent(2, 0);
  std::vector<std::string> journal;
  ASSERT_TRUE(WaitFor(
      [&] {
        // The application thread writes the journal, so it is copied there; reading it from this
        // thread would be a data race.
        OnAppThread([&] { journal = phone_.journal; });
        return !journal.empty();
      },
      kWait));
  EXPECT_EQ(journal, std::vector<std::string>{"accept c1 (BOOLEAN)0"});
  OnAppThread([&] {
    CAPIProviderManager::GetInstance().RemoveProvider(provider_.get());
    provider_.reset();
  });
  // TearDown removes and destroys a provider, so the test leaves a registered one behind.
  provider_ = std::make_unique<CExternalPluginAPIProvider>();
  CAPIProviderManager::GetInstance().AddProvider(provider_.get());
}

TEST_F(PluginHost, ProviderEdges) {
  Start();
  CExternalPluginAPIBinding* root = provider_->GetRoot();
  ASSERT_NE(root, nullptr);
  CExternalPluginCalls calls(root->GetObjectProperty(u"calls"));
  // With one call in the list, index 1 is the first one past the end and index 0 the only valid
  // one.
  phone_.AddCall("c1");
  // Past "count": the list's own code.
  try {
    calls.ItemAt(1);
    ADD_FAILURE() << "no error past the end";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "12");
  }
  // The failed lookup leaves the list usable, and the binding leads to the very object the phone
  // holds, not to a copy.
  EXPECT_EQ(calls.ItemAt(0).GetBinding()->GetObject(), phone_.calls.items[0]);
  // A method the class does not have.
  try {
    root->CallMethod(u"noSuchMethod", {});
    ADD_FAILURE() << "no error for an unknown method";
  } catch (const CExternalPluginAPIMethodCallFailedException& e) {
    EXPECT_STREQ(e.what(), "");
  }
  // Callback 2 ("contact") runs the stub.
  EXPECT_TRUE(provider_->FireCallback(eAPICallbackContact, {CVariant(1)}));
  // A handle nobody registered, and a value that is no script object.
  EXPECT_FALSE(provider_->ExecuteCallback(CVariant::ScriptHandle(42), {}));
  EXPECT_FALSE(provider_->ExecuteCallback(CVariant(u"function() {}"), {}));
  // An "itemAt" that never calls back fails when it returns.
  phone_.calls.silent = true;
  // Index 0 is valid here, so the error can come only from the missing callback.
  EXPECT_THROW(calls.ItemAt(0), std::out_of_range);
  phone_.calls.silent = false;
  // An unreadable "count" gives an empty configured list.
  phone_.AddConfigured(phone_.whitelist, u"x", u"/nonexistent/x.so");
  // The entry was added first, so an empty result comes from the unreadable count and not from an
  // empty list.
  phone_.whitelist.countUnreadable = true;
  EXPECT_TRUE(CExternalPluginHIDOptions::CThirdPartyPlugins(root->GetObjectByPath({u"optionsHID", u"thirdPartyHID"}))
                  .GetWhitelist()
                  .empty());
  // An empty path names the starting object itself; an unknown step gives null instead of an
  // exception.
  EXPECT_EQ(root->GetObjectByPath({}), root);
  EXPECT_EQ(root->GetObjectByPath({u"optionsHID", u"nothing"}), nullptr);
  // The root needs a binding of this provider.
  TestObject* stray = nullptr;
  EXPECT_FALSE(provider_->SetRoot(stray));
}

TEST_F(PluginHost, ASecondRootReplacesTheManagerAfterStartingItsPlugins) {
  phone_.hid.Set(u"useGenericHID", true);
  Start();
  // The first device has to be open before the root is set again, or the four calls expected at
  // the end might not all come.
  ASSERT_EQ(box_.WaitForCalls(1).size(), 1u);
  const pid_t first = Loading().GetProcess(u"FirstParty:Generic");
  // Kept for comparison only; it must not be dereferenced after the next Start().
  CExternalPluginManager* before = provider_->GetManager();
  Start();
  // An allocator may hand out a freed address again, so this comparison is reliable only as long
  // as the new manager is made before the old one goes.
  EXPECT_NE(provider_->GetManager(), before);
  const pid_t second = Loading().GetProcess(u"FirstParty:Generic");
  EXPECT_GT(second, 0);
  EXPECT_NE(second, first);
  // With WNOHANG, 0 would mean a child still running and its pid a child reaped only now; -1 means
  // it is no longer a child to wait for.
  EXPECT_EQ(::waitpid(first, nullptr, WNOHANG), -1);  // the first manager's process was reaped
  // Two devices opened, the first one put on hook and closed by its "stop".
  auto calls = box_.WaitForCalls(4);
  // Two processes write to the log and their order relative to each other isn't fixed, so the
  // lines are compared sorted.
  std::sort(calls.begin(), calls.end());
  EXPECT_EQ(calls, (std::vector<std::string>{"CloseDevice", "OpenDevice", "OpenDevice", "SetOnHook 1"}));
}

// Changes options one at a time and runs the change callback, which has to start and stop just the
// plug-ins whose state differs.
TEST_F(PluginHost, LoadingFollowsTheOptions) {
  phone_.hid.Set(u"useGenericHID", true);
  Start();
  const pid_t generic = Loading().GetProcess(u"FirstParty:Generic");
  EXPECT_GT(generic, 0);
  OptionsChanged();  // generic still on: the same process
  // An equal pid shows that the plug-in was kept, not stopped and started again.
  EXPECT_EQ(Loading().GetProcess(u"FirstParty:Generic"), generic);

  phone_.hid.Set(u"usePlantronicsHID", true);
  OptionsChanged();
  EXPECT_EQ(Loading().GetPluginIds(), (std::vector<std::u16string>{u"FirstParty:Generic", u"FirstParty:Plantronics"}));
  phone_.hid.Set(u"usePlantronicsHID", false);
  OptionsChanged();
  OptionsChanged();  // off again: nothing more
  EXPECT_EQ(Loading().GetPluginIds(), std::vector<std::u16string>{u"FirstParty:Generic"});

  // The option is on but its permission is refused, and the refusal wins.
  permissions_.refused.insert(u"handset_jabra");
  phone_.hid.Set(u"useJabraHID", true);
  OptionsChanged();
  EXPECT_EQ(Loading().GetPluginIds(), std::vector<std::u16string>{u"FirstParty:Generic"});

  // The plug-in list reports its changes through the same callback.
  EXPECT_EQ(phone_.thirdParty.GetChangeCallback(), phone_.hid.GetChangeCallback());
}

// A vendor library in a folder of its own, owned and moded as the row asks.
std::string VendorLibrary(const Sandbox& box, const std::string& name, uid_t owner, mode_t folderMode) {
  // Each library gets its own folder beside the log, because the folder's mode is part of what is
  // tested.
  const std::string folder = std::filesystem::path(box.Log()).parent_path().string() + "/" + name;
  std::filesystem::create_directory(folder);
  const std::string path = folder + "/" + name + ".so";
  std::filesystem::copy_file(kLibrary, path, std::filesystem::copy_options::overwrite_existing);
  ::chmod(path.c_str(), 0755);
  ::chmod(folder.c_str(), folderMode);
  // A group of -1 leaves the group as it is. Giving a file to another user needs root, and a
  // failure yields an empty path.
  if (::chown(path.c_str(), owner, static_cast<gid_t>(-1)) != 0) return {};
  return path;
}

// A whitelist entry as the HID options hold it: a description whose library the test's
// leaf certificate signed.
TRefCountPtr<hid::thirdParty::CPluginConfig> SignedDescription(const plugintest::PluginPKI& pki,
                                                               const std::u16string& name, const std::string& path) {
  auto c = MakeCounted<hid::thirdParty::CPluginConfig>();
  c->name = CPropertyString(name);
  c->version = CPropertyIntegerBase<int>(1);
  c->vendorName = CPropertyString(u"Vendor");
  c->description = CPropertyString(u"A vendor headset");
  c->pluginPath = CPropertyString(UTF8ToU16(path));
  c->certificatePEM = CPropertyString(UTF8ToU16(pki.Pem("leaf")));
  // The signature covers the file's bytes at this moment, so the library must already exist, and a
  // later change to it makes the signature stop matching.
  c->signature = CPropertyString(UTF8ToU16(pki.Sign(path, "leaf")));
  return c;
}

// Of six whitelist entries only the one named "good" at its own path may run. The others each
// break one condition: owner, folder mode, unchanged content, a name not yet taken, or being a
// checked description.
TEST_F(PluginHost, VendorPluginsRunOnlyFromPlacesOnlyRootChangesAndOnlyWhileSigned) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own the libraries";
  passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  plugintest::PluginPKI pki;
  // The test's own roots have to be known before the start, when the descriptions' certificates
  // are judged.
  hid::thirdParty::FillBuiltInCAList(UTF8ToU16(pki.Pem("root") + pki.Pem("ca2")));
  const std::string good = VendorLibrary(box_, "good", 0, 0755);
  const std::string foreign = VendorLibrary(box_, "foreign", nobody->pw_uid, 0755);
  // Mode 0775 lets the folder's group replace the file, although the library itself belongs to
  // root.
  const std::string open = VendorLibrary(box_, "open", 0, 0775);
  // Same owner and modes as "good"; it differs only once its bytes are changed below, after
  // signing.
  const std::string replaced = VendorLibrary(box_, "replaced", 0, 0755);
  std::vector<TRefCountPtr<hid::thirdParty::CPluginConfig>> entries = {
      SignedDescription(pki, u"foreign", foreign), SignedDescription(pki, u"open", open),
      SignedDescription(pki, u"replaced", replaced), SignedDescription(pki, u"good", good),
      SignedDescription(pki, u"good", foreign)};  // a second item of one name
  // Replaced after it was accepted: same owner and mode, other bytes.
  plugintest::WriteText(replaced, plugintest::ReadText(replaced) + "tail");
  // The whitelist gets plain pointers and `entries` keeps the objects alive, which is why the
  // whitelist is emptied before the test ends.
  for (const auto& entry : entries) phone_.whitelist.items.push_back(entry.Get());
  // An entry that is no description (edited in by something other than the options) never runs.
  phone_.AddConfigured(phone_.whitelist, u"unchecked", UTF8ToU16(good));
  Start();
  // Vendor plug-ins are listed as "TPP:" and their name, built-in ones as "FirstParty:" and
  // theirs.
  EXPECT_EQ(Loading().GetPluginIds(), std::vector<std::u16string>{u"TPP:good"});
  EXPECT_EQ(box_.WaitForCalls(1), std::vector<std::string>{"OpenDevice"});

  // A blacklisted item stops the running plug-in of its name, whatever its path.
  phone_.AddConfigured(phone_.blacklist, u"good", u"/elsewhere/good.so");
  OptionsChanged();
  EXPECT_TRUE(Loading().GetPluginIds().empty());

  // The permission is refused before the blacklist is emptied, so at the next change the refusal
  // is the one thing left that keeps "good" from running.
  permissions_.refused.insert(u"handset_third_party");
  phone_.blacklist.items.clear();
  OptionsChanged();
  EXPECT_TRUE(Loading().GetPluginIds().empty());
  phone_.whitelist.items.clear();
  for (const std::string& p : {good, foreign, open, replaced}) {
    // The file goes first, because std::filesystem::remove deletes a folder only when it is empty.
    std::filesystem::remove(p);
    std::filesystem::remove(std::filesystem::path(p).parent_path());
  }
}

TEST_F(PluginHost, DestructionStopsAndReapsEveryPlugin) {
  phone_.hid.Set(u"useGenericHID", true);
  phone_.hid.Set(u"useSennheiserHID", true);
  Start();
  const pid_t a = Loading().GetProcess(u"FirstParty:Generic");
  const pid_t b = Loading().GetProcess(u"FirstParty:Sennheiser");
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  // Both devices must be open before the provider is destroyed, so that two closing calls can be
  // expected.
  EXPECT_EQ(box_.WaitForCalls(2).size(), 2u);
  CAPIProviderManager::GetInstance().RemoveProvider(provider_.get());
  provider_.reset();
  EXPECT_EQ(::waitpid(a, nullptr, WNOHANG), -1);
  EXPECT_EQ(::waitpid(b, nullptr, WNOHANG), -1);
  // The log can be read without waiting: both processes have been reaped, so nothing more will be
  // written.
  const auto calls = box_.Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "CloseDevice"), 2);
  provider_ = std::make_unique<CExternalPluginAPIProvider>();
  CAPIProviderManager::GetInstance().AddProvider(provider_.get());
}

}  // namespace
