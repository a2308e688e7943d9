// The general options: defaults, Config.xml keys, the apply steps to the shell and the
// session, call rejection by presence, and the API class.
#include "app/options/GeneralOptions.h"

#include <memory>

#include "app/base/CommonPaths.h"
#include "app/base/DesktopHelpers.h"
#include "app/features/PhoneServices.h"
#include "app/framework/AppLog.h"
#include "app/framework/TextEnumAccessor.h"
#include "app/options/OptionApply.h"
#include "app/options/RecordingFolder.h"

namespace {

constexpr const char* kSource = "GeneralOptions.cpp";
constexpr char16_t kDefaultRecordFilename[] =
    u"recorded_conversation_{YYYY}-{MM}-{DD}-{HH}_{NN}_{SS}_part{recording_part}";

}  // namespace

CGeneralOptions::CGeneralOptions(CPhone* phone)
    : CPhoneAwareClass(phone), CAPIObject(GetGeneralOptionsClass(APITypeKey<CGeneralOptions>())), autoAway(0) {
  CGeneralOptions::Reset();
  AttachModifiedListeners();
}

void CGeneralOptions::Reset() {
  defaultAccount = CPropertyString();
  autoAway = CPropertyIntegerBase<int>(180);
  minimizeToTray = CPropertyBoolean(false);
  minimizeOnClose = CPropertyBoolean(false);
  recordCalls = CPropertyBoolean(false);
  recordPath = CPropertyString(GetUserDataPath(u"Vorlan5"));
  recordFilename = CPropertyString(kDefaultRecordFilename);
  recordFormat = eCallRecordingFormatWav;
  recordMode = eCallRecordingMixed;
  recordNewFileAfterUnhold = CPropertyBoolean(false);
  recordSingleFile = CPropertyBoolean(false);
  recordPathBookmark = CPropertyString();
  alwaysOnTop = CPropertyBoolean(false);
  rejectAnonymousCalls = CPropertyBoolean(false);
  autoRejectCalls = CPropertyBoolean(false);
  for (CPropertyBoolean* reject : {&rejectCallOnInvisible, &rejectCallOnAway, &rejectCallOnBusy, &rejectCallOnPhone,
                                   &rejectCallOnLunch, &rejectCallOnBRB})
    *reject = CPropertyBoolean(false);
  newCallAutoPopup = CPropertyBoolean(false);
  newCallBlink = CPropertyBoolean(true);
  commandLineCallAutoPopup = CPropertyBoolean(false);
  commandLineCallBlink = CPropertyBoolean(false);
  checkForUpdates = CPropertyBoolean(true);
  catchProtocolRequest = CPropertyBoolean(true);
  startWithOS = CPropertyBoolean(true);
  startMinimize = CPropertyBoolean(false);
  useCustomBrowser = CPropertyBoolean(false);
  customBrowser = CPropertyString();
  onTransferRequestMode = eOnTransferRequestReject;
  openURLFromNetwork = CPropertyBoolean(false);
  autoOpenURLFromNetwork = CPropertyBoolean(false);
  errorMessageOptions.Reset();
}

void CGeneralOptions::Persist(PropertyBag& bag, bool save) {
  defaultAccount.Persist(bag, u"account", save, false);
  autoAway.Persist(bag, u"auto_away", save, false);
  minimizeToTray.Persist(bag, u"minimize_to_tray", save, false);
  minimizeOnClose.Persist(bag, u"minimize_on_close", save, false);
  recordCalls.Persist(bag, u"record_calls", save, false);
  recordPath.Persist(bag, u"record_path", save, false);
  recordFilename.Persist(bag, u"record_filename", save, false);
  recordFormat.Persist(bag, u"record_format", save, false);
  recordMode.Persist(bag, u"record_mode", save, false);
  recordNewFileAfterUnhold.Persist(bag, u"record_new_file_after_unhold", save, false);
  recordSingleFile.Persist(bag, u"record_single_file", save, false);
  recordPathBookmark.Persist(bag, u"record_path_bookmark", save, false);
  alwaysOnTop.Persist(bag, u"always_on_top", save, false);
  rejectAnonymousCalls.Persist(bag, u"reject_anonymous_calls", save, false);
  autoRejectCalls.Persist(bag, u"auto_reject_calls", save, false);
  rejectCallOnInvisible.Persist(bag, u"reject_call_on_invisible", save, false);
  rejectCallOnAway.Persist(bag, u"reject_call_on_away", save, false);
  rejectCallOnBusy.Persist(bag, u"reject_call_on_busy", save, false);
  rejectCallOnPhone.Persist(bag, u"reject_call_on_phone", save, false);
  rejectCallOnLunch.Persist(bag, u"reject_call_on_lunch", save, false);
  rejectCallOnBRB.Persist(bag, u"reject_call_on_brb", save, false);
  newCallAutoPopup.Persist(bag, u"new_call_auto_popup", save, false);
  newCallBlink.Persist(bag, u"new_call_blink", save, false);
  commandLineCallAutoPopup.Persist(bag, u"command_line_call_auto_popup", save, false);
  commandLineCallBlink.Persist(bag, u"command_line_call_blink", save, false);
  checkForUpdates.Persist(bag, u"check_for_updates", save, false);
  catchProtocolRequest.Persist(bag, u"catch_protocol_requests", save, false);
  startWithOS.Persist(bag, u"start_with_os", save, false);
  startMinimize.Persist(bag, u"start_minimized", save, false);
  useCustomBrowser.Persist(bag, u"use_custom_browser", save, false);
  customBrowser.Persist(bag, u"custom_browser", save, false);
  onTransferRequestMode.Persist(bag, u"on_transfer_request_style", save, false);
  openURLFromNetwork.Persist(bag, u"open_url_from_network", save, false);
  autoOpenURLFromNetwork.Persist(bag, u"automatic_open_url_from_network", save, false);
  errorMessageOptions.Persist(bag, u"error_message_options", save, false);
  CPersistent::Persist(bag, save);
}

void CGeneralOptions::Apply(bool force) {
  IPhoneServices* phone = GetPhoneServices(GetPhone());
  if (!phone) return;
  auto send = [phone](const char16_t* message, const CVariant& value) {
    phone->SendMessageToApplication(message, {value});
  };
  if (TakeForApply(alwaysOnTop, force)) send(u"setalwaysontop", CVariant::FromBool(alwaysOnTop.GetValue()));
  if (TakeForApply(minimizeOnClose, force)) send(u"minonclose", CVariant::FromBool(minimizeOnClose.GetValue()));
  if (TakeForApply(minimizeToTray, force)) send(u"mintotray", CVariant::FromBool(minimizeToTray.GetValue()));
  // While the feature is off a pending change keeps its flag for a later apply.
  if (phone->GetPermissionsManager().IsFeatureEnabled(u"start_with_os") && TakeForApply(startWithOS, force)) {
    LogApp(kSource, __LINE__, eLogLevelDebug, u"General options. Intergate start with OS.");
    if (startWithOS.GetValue()) {
      AddLoginItem();
    } else {
      RemoveLoginItem();
    }
  }
  if (TakeForApply(autoAway, force)) send(u"setautoawaytime", CVariant(autoAway.GetValue()));
  if (phone->GetPermissionsManager().IsFeatureEnabled(u"protocol_handlers"))
    send(u"registerProtocolHandler", CVariant::FromBool(catchProtocolRequest.GetValue()));
}

bool CGeneralOptions::IsRejectCallOnStatus(ePresenceState_tag state) const {
  if (!autoRejectCalls.GetValue()) return false;
  switch (state) {
    case PRESENCE_INVISIBLE: return rejectCallOnInvisible.GetValue();
    case PRESENCE_AWAY: return rejectCallOnAway.GetValue();
    case PRESENCE_BUSY: return rejectCallOnBusy.GetValue();
    case PRESENCE_ON_THE_PHONE: return rejectCallOnPhone.GetValue();
    case PRESENCE_OUT_TO_LUNCH: return rejectCallOnLunch.GetValue();
    case PRESENCE_BE_RIGHT_BACK: return rejectCallOnBRB.GetValue();
    default: return false;
  }
}

bool CGeneralOptions::IsErrorMessageListed(const std::u16string& id) const {
  return errorMessageOptions.Find(id) != nullptr || errorMessageOptions.Find(u"ALL_MESSAGES") != nullptr;
}

void CGeneralOptions::AddErrorMessage(const std::u16string& id) {
  if (IsErrorMessageListed(id)) return;
  auto* entry = new CErrorMessageOption();
  entry->id = CPropertyString(id);
  errorMessageOptions.Append(entry);
}

void CGeneralOptions::MethodApply(TAPIMethodContext&) { Apply(false); }

CAPIClass* GetGeneralOptionsClass(uint64_t typeKey) {
  static std::unique_ptr<CAPIClass> owner;
  if (owner) return owner.get();
  owner = std::make_unique<CAPIClass>(typeKey);
  CAPIClass* c = owner.get();
  using T = CGeneralOptions;
  auto boolean = [c](const char16_t* name, CPropertyBoolean T::*member) {
    c->AddProperty(name, new CAccessorBasic<T, CPropertyBoolean>(member));
  };
  auto text = [c](const char16_t* name, CPropertyString T::*member) {
    c->AddProperty(name, new CAccessorBasic<T, CPropertyString>(member));
  };
  c->AddProperty(u"autoAway", new CAccessorBasic<T, CPropertyIntegerBase<int>>(&T::autoAway));
  boolean(u"alwaysOnTop", &T::alwaysOnTop);
  boolean(u"minimizeToTray", &T::minimizeToTray);
  boolean(u"minimizeOnClose", &T::minimizeOnClose);
  boolean(u"newCallAutoPopup", &T::newCallAutoPopup);
  boolean(u"newCallBlink", &T::newCallBlink);
  boolean(u"commandLineCallAutoPopup", &T::commandLineCallAutoPopup);
  boolean(u"commandLineCallBlink", &T::commandLineCallBlink);
  boolean(u"checkForUpdates", &T::checkForUpdates);
  boolean(u"startMinimize", &T::startMinimize);
  c->AddProperty(u"onTransferRequestMode", NewTextEnumNumberAccessor(&T::onTransferRequestMode));
  boolean(u"openURLFromNetwork", &T::openURLFromNetwork);
  boolean(u"autoOpenURLFromNetwork", &T::autoOpenURLFromNetwork);
  boolean(u"useCustomBrowser", &T::useCustomBrowser);
  text(u"customBrowser", &T::customBrowser);
  boolean(u"catchProtocolRequest", &T::catchProtocolRequest);
  // Switched on only where the entry can be written: a folder it relies on that is a link, or
  // that others may write, would let another user choose what runs at the user's login.
  c->AddProperty(u"startWithOS", new CAccessorCustom<T>(
                                     [](T& o, TAPIGetterContext& context) {
                                       context.result = o.startWithOS.ToVariant();
                                       return true;
                                     },
                                     [](T& o, TAPISetterContext& context) {
                                       const bool on = context.value.GetNumber() != 0;
                                       if (on) {
                                         if (std::u16string why = LoginItemRefusal(); !why.empty()) {
                                           context.errorText = why;
                                           return false;
                                         }
                                       }
                                       o.startWithOS = CPropertyBoolean(on);
                                       context.value = o.startWithOS.ToVariant();
                                       return true;
                                     },
                                     CVariant::BOOLEAN));
  boolean(u"recordCalls", &T::recordCalls);
  // A folder the recordings cannot use is refused as it is set, with the reason.
  c->AddProperty(u"recordPath", new CAccessorCustom<T>(
                                    [](T& o, TAPIGetterContext& context) {
                                      context.result = o.recordPath.ToVariant();
                                      return true;
                                    },
                                    [](T& o, TAPISetterContext& context) {
                                      const std::u16string path = context.value.GetText();
                                      // The text decides, and the home folder for "~": the data
                                      // folder it is taken in does not.
                                      const TRecordingFolder folder =
                                          ResolveRecordingFolder(path, u"", GetKnownHomeFolder());
                                      if (!folder.refusal.empty()) {
                                        context.errorText = folder.refusal;
                                        return false;
                                      }
                                      o.recordPath = CPropertyString(path);
                                      context.value = o.recordPath.ToVariant();
                                      return true;
                                    },
                                    CVariant::STRING));
  text(u"recordFilename", &T::recordFilename);
  c->AddProperty(u"recordFormat", NewTextEnumNumberAccessor(&T::recordFormat));
  c->AddProperty(u"recordMode", NewTextEnumNumberAccessor(&T::recordMode));
  boolean(u"recordNewFileAfterUnhold", &T::recordNewFileAfterUnhold);
  boolean(u"recordSingleFile", &T::recordSingleFile);
  text(u"recordPathBookmark", &T::recordPathBookmark);
  boolean(u"autoRejectCalls", &T::autoRejectCalls);
  boolean(u"rejectCallOnInvisible", &T::rejectCallOnInvisible);
  boolean(u"rejectCallOnPhone", &T::rejectCallOnPhone);
  boolean(u"rejectCallOnAway", &T::rejectCallOnAway);
  boolean(u"rejectCallOnBusy", &T::rejectCallOnBusy);
  boolean(u"rejectCallOnLunch", &T::rejectCallOnLunch);
  boolean(u"rejectCallOnBRB", &T::rejectCallOnBRB);
  boolean(u"rejectAnonymousCalls", &T::rejectAnonymousCalls);
  c->AddMethod(u"apply", new CMethod<T>(&T::MethodApply));
  AddCommonMethods<T>(c);
  return c;
}
