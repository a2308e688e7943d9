// The phone's lifecycle: construction, initialisation by the host, the options and
// provisioning files, the start the user interface asks for, the shutdown request and the
// destruction (Phone.h). Application thread.
#include "app/phone/Phone.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "app/account/Account.h"
#include "app/contacts/TextMessage.h"
#include "app/framework/APIProviderManager.h"
#include "app/framework/AppLog.h"
#include "app/framework/RefusedLoadTexts.h"
#include "app/framework/TextConvert.h"
#include "app/framework/Tools.h"
#include "app/phone/PhoneClass.h"
#include "platform/session/LocaleRegion.h"
#include "xservice/history/XHistory.h"

namespace {

const char kSource[] = "Phone";

// Process-wide: a process starts its phone once, also across phone objects.
bool g_started = false;

std::u16string GetLocaleCountryCode() { return UTF8ToU16(platform::GetLocaleRegion()); }

// The size of the file, 0 when it cannot be read.
uintmax_t FileSize(const std::u16string& path) {
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(U16ToUTF8(path), error);
  return error ? 0 : size;
}

// The option groups below this library reach their phone through this lookup; it is in
// place before any phone's options are built.
const bool kServicesLookupInstalled =
    (SetPhoneServicesLookup([](CPhone* phone) -> IPhoneServices* { return phone; }),
     SetNarvioPhoneLookup([](CPhone* phone) -> INarvioPhone* { return phone; }), true);

}  // namespace

CPhone::CPhone(IApplicationMessageSender* host)
    : IPhoneBase(GetPhoneClass(APITypeKey<CPhone>())),
      branding_{u"Vorlan5",
                u"Vorlan Communications",
                u"https://www.vorlan.example",
                u"support@vorlan.example",
                u"Copyright (c) Vorlan Communications",
                u"https://www.vorlan.example",
                u"https://www.vorlan.example/support",
                u"default"},
      paths_(u"Vorlan5", u"Config.xml", u"HistoryV2.db", u"ContactsV2.db", u"zidcache.txt", u"NewMessage.wav",
             u"Provision.xml"),
      libraryWrapper_(*this, this),
      host_(host),
      options_(this),
      provision_(this),
      storeContext_(this, GetLocaleCountryCode()),
      contacts_(this),
      certExceptionStore_(this) {
  countryCode_ = GetLocaleCountryCode();
  options_.contactServices.SetManager(contacts_.GetManager(), &contacts_);
}

CPhone::~CPhone() {
  closing_ = true;
  // Reports still delivered during the teardown reach nothing; the view counts no
  // references, so every source lets go of it before it goes.
  contacts_.SetClosing();
  EndCallsAtStop();
  // The watched contacts' subscriptions end first, while the accounts are still bound (the
  // server's final NOTIFY still reaches us); then the un-REGISTERs go out, before anything
  // below syncs a store to disk. Their answers come in meanwhile, and the engine's shutdown at
  // the end waits for what is still missing.
  options_.contactServices.UnregisterAll();
  options_.accounts.StartExitUnregistrations();
  FailTextsAtStop();
  // Each store's last copy of its log into its file, with the syncs, goes on beside the
  // engine's shutdown, rather than before it.
  storeCloses_.Begin();
  accountCache_.Reset();
  activeCall_.Reset();
  calls_.Clear();
  // Texts still awaiting an answer that will not be told now: let go while the engine runs.
  textsAwaitingAnswers_.clear();
  for (auto& [call, event] : endedCalls_) event->Release();
  endedCalls_.clear();
  for (auto& [call, event] : talkRecords_) event->Release();
  talkRecords_.clear();
  // The members go in reverse order: the options before the library wrapper, whose end
  // shuts the engine's call manager down and frees the callback table.
}

// The calls still up, in conferences too, end as hang-ups do, while the history store is
// open: a stop listed each as lasting nothing, without its end, and left a recording open.
void CPhone::EndCallsAtStop() {
  std::vector<TRefCountPtr<CCall>> up(calls_.begin(), calls_.end());
  for (const TRefCountPtr<CConference>& conference : conferences_)
    for (const TRefCountPtr<CCall>& call : conference->GetMembers()) up.push_back(call);
  const CHistoryService::Step step(historyService_);
  for (const TRefCountPtr<CCall>& call : up) call->EndAtStop();
}

// An answer the engine gives at its shutdown reaches no one, and without one the history read
// the texts delivered after the next start. The subscriptions that ended handed theirs to the
// phone; those of an account that is not registered still hold them.
void CPhone::FailTextsAtStop() {
  const CHistoryService::Step step(historyService_);
  options_.accounts.FailTextsAtStop();
  const std::vector<TRefCountPtr<CTextMessage>> waiting = textsAwaitingAnswers_;
  for (const TRefCountPtr<CTextMessage>& text : waiting) text->FailAtStop();
}

bool CPhone::Initialize(IPhoneBaseEvents* events) {
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  PersistOptions(false);
  LoadProvisionFile();
  options_.proxy.Apply(false);  // the engine's HTTP requests use the proxy before the start
  events_ = events;
  return true;
}

void CPhone::FirePhone(const std::vector<CVariant>& arguments) {
  CAPIProviderManager::GetInstance().FireCallback(eAPICallbackPhone, arguments);
}

void CPhone::FirePersistResult() {
  FirePhone({CVariant(options_.LastFileSaved() ? u"options_save" : u"options_load"), CVariant(options_.LastErrorText()),
             CVariant::FromLong(options_.LastErrorCode())});
}

bool CPhone::PersistOptions(bool save) {
  if (!save) {
    // The file makes them again; a custom property the file no longer holds goes too.
    options_.accounts.Reset();
    options_.gui.Reset();
    options_.contactServices.Release();
  }
  // A text of the file that a setting cannot take is said once the log is open (ApplyOptions).
  std::optional<CollectRefusedLoadTexts> refused;
  if (!save) refused.emplace();
  const bool done = options_.PersistXMLFile(paths_.OptionsFilePath(), u"options", save, false);
  FirePersistResult();
  return done;
}

void CPhone::SaveOptionsInBackground() {
  options_.SaveXMLFileInBackground(paths_.OptionsFilePath(), u"options", [this] { FirePersistResult(); });
}

void CPhone::LoadProvisionFile() {
  const std::u16string path = paths_.ProvisionFilePath();
  // One byte cannot be a document: such a file (and a missing one) changes nothing.
  if (FileSize(path) < 2) return;
  provision_.PersistXMLFile(path, u"provision", false, false);
  provision_.GetPreference().enabled = CPropertyBoolean(true);
}

bool CPhone::Start() {
  LogApp(kSource, __LINE__, eLogLevelDebug,
         safeMode_ ? u"Vorlan is starting in safe mode." : u"Vorlan is starting in normal mode.");
  if (g_started) return false;
  FirePersistResult();
  // The sound devices come up on their first use (a call, a ring, the device list, a volume),
  // not before the server listens: the saved selections reach the engine then.
  options_.audio.WaitForFirstSoundUse();
  ApplyOptions();
  if (options_.general.startMinimize.GetValue() && host_) host_->SendApplicationMessage(u"minimize", {});
  g_started = true;
  ReportUsage(u"Phone", u"Startup");
  if (options_.general.checkForUpdates.GetValue()) update_.CheckForUpdates();
  notStarted_ = false;
  commandLineStarted_ = true;
  RunCommandLineActions();
  return true;
}

void CPhone::Shutdown() {
  stopping_ = true;
  if (events_) events_->OnPhoneShutdown();
}

bool CPhone::SendMessageToApplication(const std::u16string& name, const std::vector<CVariant>& arguments) {
  return host_ ? host_->SendApplicationMessage(name, arguments) : false;
}

void InstallPhoneFactory() {
  SetPhoneFactory([](IApplicationMessageSender* sender) -> IPhoneBase* { return new CPhone(sender); });
}

void CPhone::EnableNarvioContactService() { options_.contactServices.EnableNarvioService(); }

void CPhone::DisableNarvioContactService() { options_.contactServices.DisableNarvioService(); }
