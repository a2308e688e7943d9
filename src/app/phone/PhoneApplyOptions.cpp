// Applying the options to the engine (CPhone::ApplyOptions): the logging, the JSON-RPC
// server, the crash handler and the general settings, the restart of the engine's call
// manager when a setting it is made with changed, then every other option group, forced
// after a restart. Application thread; the restart blocks it while the engine shuts its call
// manager down.
#include <initializer_list>

#include "app/account/Account.h"
#include "app/base/DetailedError.h"
#include "app/framework/APIProviderManager.h"
#include "app/framework/AppLog.h"
#include "app/framework/RefusedLoadTexts.h"
#include "app/glue/Binding.h"
#include "app/glue/EngineTable.h"
#include "app/phone/Phone.h"
#include "app/phone/SaveScraps.h"
#include "app/phone/UserFileModes.h"

namespace {

const char kSource[] = "Phone";
const char kUserAgent[] = "V 5.6.13";

void Debug(int line, const std::u16string& text) { LogApp(kSource, line, eLogLevelDebug, text); }

}  // namespace

void CPhone::ApplyOptions() {
  Debug(__LINE__, u"Apply options.");
  options_.diagnostics.Apply(false, paths_.GetDataFolder());
  LogRefusedLoadTexts();  // what the last load of the file could not take, now that the log is open
  // Once a process, with the log open (it says what went) and before anything of this run
  // saves (loads never write): a later phone of the same process could find a save of its
  // predecessor's still being written.
  static const bool kScrapsRemoved = (RemoveSaveScraps(paths_), true);
  (void)kScrapsRemoved;
  // Config.xml, its backup and old logs an older version left readable by others hold the
  // access tokens and the user's calls: narrowed now, not only at the next save.
  static const bool kNarrowed = (NarrowUserFiles(paths_), true);
  (void)kNarrowed;
  // The JSON-RPC server next, as soon as its log is open: a client's upgrade is accepted
  // while the crash handler, the login item, the engine, the stores and the devices still
  // start, and its requests wait on this thread until the start is done.
  options_.rpcApi.Apply(false);
  options_.crashHandler.Apply(false);
  options_.general.Apply(false);

  CFeaturePermissionsManager& features = permissionsManager_;
  const bool sip = features.IsFeatureEnabled(u"sip");
  const bool iax = features.IsFeatureEnabled(u"iax");
  CSIPOptions& sipOptions = options_.sip;
  CIAXOptions& iaxOptions = options_.iax;
  CNetworkOptions& network = options_.network;
  CAudioOptions& audio = options_.audio;
  const bool restart = audio.use_alternate_timer.IsModified() || network.signal_dscp.IsModified() || network.media_dscp.IsModified() ||
                       (sip && sipOptions.port.IsModified()) || (sip && sipOptions.useRandomPort.IsModified()) ||
                       (sip && sipOptions.protocolSuite.IsModified()) ||
                       (features.IsFeatureEnabled(u"reliable_provisional") &&
                        sipOptions.useReliableProvisional.IsModified()) ||
                       (iax && iaxOptions.port.IsModified());
  options_.rpcApi.Apply(restart);  // a forced apply starts no second server
  if (restart) {
    RestartEngine();
    // The settings the call manager was made with are now in the engine: cleared, a later
    // application restarts only when one of them changes again, and calls, registrations
    // and sounds survive every other "applyOptions".
    for (IModifiable* trigger :
         std::initializer_list<IModifiable*>{&audio.use_alternate_timer, &network.signal_dscp, &network.media_dscp, &sipOptions.port,
                                             &sipOptions.useRandomPort, &sipOptions.protocolSuite,
                                             &sipOptions.useReliableProvisional, &iaxOptions.port})
      trigger->ResetModified();
  }
  const bool force = restart;
  if (sip) sipOptions.Apply(force);
  if (iax) iaxOptions.Apply(force);
  options_.rtp.Apply(force);
  options_.stun.Apply(force);
  options_.codecs.Apply(nullptr);
  audio.Apply(force);
  options_.hid.Apply(force);
  // A restart removed every engine user: forced, each account creates its user again.
  options_.accounts.Apply(force);
  options_.video.Apply(force);
  options_.chat.Apply(force);
  options_.analytics.Apply(force);  // usage reports keep no engine state: nothing to hand over
  options_.contactServices.Apply(force);
  options_.narvio.Apply(force);
}

void CPhone::RestartEngine() {
  Debug(__LINE__, u"Wrapper cleanup : CPhone::ApplyOptions");
  // The accounts' engine users go with the call manager. Released first: kept, a control
  // would later remove the user of the new manager that took its number.
  for (const TRefCountPtr<CAccount>& account : options_.accounts) account->userControl.reset();
  // So do a probe's test registration and temporary user: its run cannot end any more.
  options_.accounts.CancelProbes();
  XWrapperImp::DeleteHandleRegistry();

  CSIPOptions& sipOptions = options_.sip;
  CIAXOptions& iaxOptions = options_.iax;
  int sipPort = 0;
  if (permissionsManager_.IsFeatureEnabled(u"sip") && !sipOptions.useRandomPort.GetValue())
    sipPort = sipOptions.port.GetValue();
  int iaxPort = 0;
  if (permissionsManager_.IsFeatureEnabled(u"iax") && !iaxOptions.use_random_port.GetValue())
    iaxPort = iaxOptions.port.GetValue();

  const XWrapperImp::CEngineTable& engine = XWrapperImp::Engine();
  // The engine's timer entry takes the value and has no effect.
  engine.CallAt<qtx_result(int)>(188, options_.audio.use_alternate_timer.GetValue() ? 0 : 1);
  options_.network.Apply(false);
  engine.SetUserAgentProduct(kUserAgent);
  const qtx_result suite = engine.SetSecureSuite(static_cast<int>(sipOptions.protocolSuite.GetValue()));
  if (suite != 0) Debug(__LINE__, Concat(u"The engine did not take the TLS protocol suite: ", static_cast<int64_t>(suite)));
  if (permissionsManager_.IsFeatureEnabled(u"reliable_provisional"))
    engine.SetUseReliableProvisional(sipOptions.useReliableProvisional.GetValue() ? 1 : 0);

  XWrapperImp::CreateHandleRegistry(static_cast<uint16_t>(sipPort), nullptr, 0);
  FireProtocolState(0);
  engine.StartCallManager(1, iaxPort);
  FireProtocolState(1);
  engine.InitIPv6();
  options_.proxy.Apply(false);
  historyService_.Start(paths_.HistoryServicePath(), &options_.history, [this] { return !calls_.IsEmpty(); });
  options_.shortcuts.Apply();
  // The tones' engine sounds went with the old call manager.
  options_.audio.CreateSoundControls();

  // Exceptions saved in earlier runs reach the engine before the first TLS connection;
  // only then may the store ask the user about new ones.
  certExceptionStore_.Load();
  certExceptionStore_.AddPromptHandler(this);
}

void CPhone::FireProtocolState(int protocol) {
  const qtx_result running = XWrapperImp::Engine().IsCallManagerRunning(protocol, nullptr);
  if (running == 0) {
    FirePhone({CVariant(u"protocol_initialization"), CVariant(u""), CVariant(protocol)});
    return;
  }
  Debug(__LINE__, Concat(u"Protocol ", protocol, u" is not running: ", static_cast<int64_t>(running)));
  auto* error = new CDetailedError(127, u"", EERROR_LAYER_WRAPPER, static_cast<int>(running), 0);
  error->AddRef();
  const TRefCountPtr<CDetailedError> hold = TRefCountPtr<CDetailedError>::Adopt(error);  // the first reference
  FirePhone({CVariant(u"protocol_initialization"), CVariant(u""), CVariant(protocol), CVariant::FromBool(false),
             CVariant(0), CVariant(error)});
}
