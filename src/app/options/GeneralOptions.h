// CGeneralOptions: window behaviour, start with the session, URL-scheme handling, auto-away,
// call alerts, recording settings, automatic rejection, the default account and the
// error-message list; the section "general" of Config.xml. Apply pushes six values to the
// shell or the session. Application thread only.
#pragma once

#include "app/base/PresenceState.h"
#include "app/framework/APIObject.h"
#include "app/framework/Persistent.h"
#include "app/framework/RefCount.h"
#include "app/options/ErrorMessageOptions.h"
#include "app/options/GeneralOptionsEnums.h"

class CGeneralOptions : public CPhoneAwareClass, public CPersistent, public CAPIObject, public IResettable {
 public:
  explicit CGeneralOptions(CPhone* phone);
  ~CGeneralOptions() override = default;

  using CPersistent::Persist;
  void Persist(PropertyBag& bag, bool save) override;
  void Reset() override;
  void Apply(bool force);
  // Whether an incoming call is rejected while the user's own presence is `state`.
  bool IsRejectCallOnStatus(ePresenceState_tag state) const;
  // Listed: the identifier itself or "ALL_MESSAGES" is in the list.
  bool IsErrorMessageListed(const std::u16string& id) const;
  void AddErrorMessage(const std::u16string& id);

  void MethodApply(TAPIMethodContext& context);

  CPropertyBoolean recordCalls;
  CPropertyString recordPath;
  CPropertyString recordFilename;
  CPropertyCallRecordingFormat recordFormat;
  CPropertyCallRecordingMode recordMode;
  CPropertyBoolean recordNewFileAfterUnhold;
  CPropertyBoolean recordSingleFile;
  CPropertyString recordPathBookmark;
  CPropertyString defaultAccount;  // ident of the default account; no API property of its own
  CPropertyIntegerBase<int> autoAway;  // seconds
  CPropertyBoolean alwaysOnTop;
  CPropertyBoolean minimizeToTray;
  CPropertyBoolean minimizeOnClose;
  CPropertyBoolean autoRejectCalls;
  CPropertyBoolean rejectCallOnInvisible;
  CPropertyBoolean rejectCallOnPhone;
  CPropertyBoolean rejectCallOnAway;
  CPropertyBoolean rejectCallOnBusy;
  CPropertyBoolean rejectCallOnLunch;
  CPropertyBoolean rejectCallOnBRB;
  CPropertyBoolean rejectAnonymousCalls;
  CPropertyBoolean newCallAutoPopup;
  CPropertyBoolean newCallBlink;
  CPropertyBoolean commandLineCallAutoPopup;
  CPropertyBoolean commandLineCallBlink;
  CPropertyBoolean checkForUpdates;
  CPropertyBoolean catchProtocolRequest;
  CPropertyBoolean startWithOS;
  CPropertyBoolean startMinimize;
  CPropertyTransferRequestStyle onTransferRequestMode;
  CPropertyBoolean openURLFromNetwork;
  CPropertyBoolean autoOpenURLFromNetwork;
  CPropertyBoolean useCustomBrowser;
  CPropertyString customBrowser;
  CErrorMessageOptions errorMessageOptions;
};

CAPIClass* GetGeneralOptionsClass(uint64_t typeKey);
