// CPopupOptions: which events may raise a popup notification, whether the system's own
// notifications are used, whether the program's focus is checked first and after what time
// a popup closes by itself. Only the user interface reads them, through the API; the
// section "popup" of Config.xml. Application thread only.
#pragma once

#include "app/framework/APIObject.h"
#include "app/framework/Persistent.h"
#include "app/framework/Property.h"

class CPopupOptions : public CPersistent, public CAPIObject, public IResettable {
 public:
  CPopupOptions();
  ~CPopupOptions() override = default;

  using CPersistent::Persist;
  void Persist(PropertyBag& bag, bool save) override;
  void Reset() override;

  CPropertyBoolean checkForFocus;
  CPropertyBoolean enablePeerStatusPopups;
  CPropertyBoolean enableIMPopups;
  CPropertyBoolean enableCallPopups;
  CPropertyBoolean enableVoiceMailPopups;
  CPropertyBoolean enableAudioDevicePopups;
  CPropertyBoolean enableNetworkPopups;
  CPropertyBoolean enableRemoteCallPopups;
  CPropertyBoolean enableNativePopups;  // "use_native_popups" in the file
  CPropertyIntegerBase<int> autoCloseTime;
};

CAPIClass* GetPopupOptionsClass(uint64_t typeKey);
