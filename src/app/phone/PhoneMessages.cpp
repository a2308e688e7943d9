// The phone's end of the shell channel: the one entry for the shell's named messages, the
// once-only command-line settings, the command-line actions (dial, hang up, crash test) and
// the one exit to the shell (in Phone.cpp). Application thread.
#include <map>

#include "app/account/Account.h"
#include "app/base/PeerAddress.h"
#include "app/call/Call.h"
#include "app/framework/APIProviderManager.h"
#include "app/framework/APITestClass.h"
#include "app/framework/AppLog.h"
#include "app/framework/TextConvert.h"
#include "app/framework/Tools.h"
#include "app/glue/GlueFunctions.h"
#include "app/phone/Phone.h"
#include "app/phone/SaveScraps.h"

namespace {

const char kSource[] = "Phone";

// Process-wide: the settings of the first command line only.
bool g_commandLineSettingsApplied = false;

void Debug(int line, const std::u16string& text) { LogApp(kSource, line, eLogLevelDebug, text); }

void Fire(uint32_t callback, const std::vector<CVariant>& arguments) {
  CAPIProviderManager::GetInstance().FireCallback(callback, arguments);
}

}  // namespace

void CPhone::OnApplicationMessage(const std::u16string& name, const std::vector<CVariant>& arguments) {
  const size_t count = arguments.size();
  if (name == u"onautoaway") {
    if (count >= 1) SetAutoAway(arguments[0].GetBool());
  } else if (name == u"onmenuclick") {
    if (count >= 2) Fire(eAPICallbackTrayMenuItem, {CVariant(u"click"), arguments[0], arguments[1]});
  } else if (name == u"ontrayballoonclick") {
    if (count < 2) return;
    static const std::map<int64_t, std::u16string> kReasons{{1, u"timeout"}, {2, u"click"}, {3, u"fail"}};
    auto reason = kReasons.find(arguments[1].GetLong());
    Fire(eAPICallbackPopupNotification,
         {CVariant(reason == kReasons.end() ? std::u16string() : reason->second), arguments[0]});
  } else if (name == u"oncommandline") {
    commandLine_ = arguments;
    commandLineParser_.Parse(arguments);
    ApplyCommandLineSettings();
    if (commandLineStarted_) RunCommandLineActions();
  } else if (name == u"onwindowstatechanged") {
    FirePhone(arguments);
  } else if (name == u"onpowersuspend") {
    OnPowerSuspend();
  } else if (name == u"onpowerresume") {
    OnPowerResume();
  } else if (name == u"openfiledialog") {
    OnFileDialogResult(arguments);
  } else if (name == u"onshutdown") {
    if (count >= 1) OnShutdownMessage(arguments);
  } else if (name == u"onlogmessage") {
    if (count >= 5) OnLogMessage(arguments);
  } else if (name == u"onisminimized") {
    if (count >= 1) minimized_ = arguments[0].GetBool();
  } else if (name == u"onismaximized") {
    if (count >= 1) maximized_ = arguments[0].GetBool();
  } else if (name == u"shortcutaction") {
    if (count >= 1) Fire(eAPICallbackShortcutAction, {arguments[0]});
  }
}

void CPhone::SetAutoAway(bool idle) {
  CProfile& profile = options_.profile;
  if (idle && !autoAway_) {
    // "phone" stays, and so do the states the user chose to be away from calls in.
    const ePresenceState_tag current = profile.GetState();
    if (current == PRESENCE_ON_THE_PHONE || !IsPresenceStateOnline(current, true)) return;
    autoAway_ = true;
    profile.SetState(PRESENCE_AWAY, true);
  } else if (!idle && autoAway_) {
    autoAway_ = false;
    profile.SetState(profile.GetLastManualOnlineState(), true);
  }
}

void CPhone::OnPowerSuspend() {
  Debug(__LINE__, u"The system is going to suspend. Unregistering accounts.");
  options_.accounts.UnregisterAll(false);
}

void CPhone::OnPowerResume() {
  XWrapperImp::NetworkChanged();  // -7 while the engine is not initialised; not looked at
  ReportUsage(u"Phone", u"Restart - power resume");
  options_.contactServices.RestartServices();
  // Accounts the profile took offline stay so.
  options_.accounts.RegisterAll(false);
}

void CPhone::OnShutdownMessage(const std::vector<CVariant>& arguments) {
  if (arguments[0].GetBool()) {
    Debug(__LINE__, u"The system is going to shutdown. Unregistering accounts.");
    options_.accounts.UnregisterAll(false);
  }
  Debug(__LINE__, u"Shutdown - closing the application.");
  // The closed window, when that is what quits, lets the page ask about unsaved changes first.
  const bool closedWindow = arguments.size() > 1 && arguments[1].GetBool();
  FirePhone({CVariant(u"shutdown"), CVariant(), CVariant(), arguments[0], CVariant::FromBool(closedWindow)});
}

void CPhone::OnFileDialogResult(const std::vector<CVariant>& arguments) {
  if (!fileDialogPending_) {
    LogApp(kSource, __LINE__, eLogLevelError, u"Open file dialog result received without dialog being open at all.");
    return;
  }
  fileDialogPending_ = false;
  // A result without its path counts as cancelled.
  const CVariant path = arguments.empty() ? CVariant(u"") : arguments[0];
  Fire(eAPICallbackFileDialogItem, {CVariant(path.GetText().empty() ? u"canceled" : u"selected"), path});
}

void CPhone::OnLogMessage(const std::vector<CVariant>& arguments) {
  LogMessage(U16ToUTF8(arguments[0].GetText()).c_str(), static_cast<int>(arguments[1].GetLong()),
             static_cast<int>(arguments[2].GetLong()), arguments[3].GetText(), arguments[4].GetText());
}

void CPhone::ApplyCommandLineSettings() {
  if (g_commandLineSettingsApplied) return;
  if (commandLineParser_.HasOption("config-path")) {
    paths_.SetDataFolder(commandLineParser_.GetOptionValue("config-path"));
    RemoveSaveScraps(paths_, true);
    PersistOptions(false);
    options_.proxy.Apply(false);
  }
  testing_ = commandLineParser_.HasOption("testing");
  // The framework makes test objects for local providers only in testing mode.
  if (testing_) CAPITestClass::SetTestingMode(true);
  if (commandLineParser_.HasOption("test-update")) update_.SetTestFlag();
  g_commandLineSettingsApplied = true;
}

std::u16string CPhone::CleanDialNumber(const std::u16string& value) {
  // A link's password goes before its scheme: "zed:secret@host" is no SIP address any more
  // and would be dialled, password and all, as a user at the account's domain.
  std::u16string number = PeerAddressWithoutPassword(U16URLDecode(value));
  for (const char16_t* prefix : {u"callto:", u"tel:", u"sip:", u"vorlan:"}) {
    if (U16StartsWith(number, prefix)) {
      number.erase(0, std::char_traits<char16_t>::length(prefix));
      break;
    }
  }
  if (U16StartsWith(number, u"//")) number.erase(0, 2);
  if (!number.empty() && number.back() == u'/') number.pop_back();
  return number;
}

void CPhone::DialFromCommandLine() {
  const std::u16string value = commandLineParser_.GetOptionValue("dial");
  const std::u16string number = CleanDialNumber(value);
  if (number.empty()) {
    LogApp(kSource, __LINE__, eLogLevelWarning, Concat(u"Command-line dial of \"", value, u"\": no number to dial."));
    return;
  }
  const TRefCountPtr<CAccount> account = options_.FindAccount(options_.general.defaultAccount.GetValue());
  if (!account) {
    LogApp(kSource, __LINE__, eLogLevelWarning, Concat(u"Command-line dial of ", value, u": no account to dial from."));
    return;
  }
  if (host_) {
    host_->SendApplicationMessage(u"attractuser", {CVariant(options_.general.commandLineCallAutoPopup),
                                                   CVariant(options_.general.commandLineCallBlink)});
  }
  account->CreateCall(number, CVariant::FromPointer(nullptr), false);
}

void CPhone::Hang() {
  const std::u16string which = commandLineParser_.GetOptionValue("hang");
  if (which == u"all") {
    const TRefCountPtr<CCalls> calls = CCalls::Create(calls_, 0, 0);  // a hang-up may change the list
    for (const TRefCountPtr<CCall>& call : *calls) call->Hangup();
  } else if (which == u"current") {
    if (activeCall_) activeCall_->Hangup();
  } else {
    LogApp(kSource, __LINE__, eLogLevelWarning,
           Concat(u"Command-line hang of \"", which, u"\": neither \"all\" nor \"current\", nothing hung up."));
  }
}

void CPhone::RunCommandLineActions() {
  if (permissionsManager_.IsFeatureEnabled(u"command_line_dial") && commandLineParser_.HasOption("dial")) DialFromCommandLine();
  if (permissionsManager_.IsFeatureEnabled(u"command_line_hang") && commandLineParser_.HasOption("hang")) Hang();
  // Only the same local user can hand a command line over, so the crash test stays.
  if (commandLineParser_.HasOption("crash")) CrashNow();
  commandLineParser_.Clear();
}
