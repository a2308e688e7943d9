// COptions: the root of the persisted settings tree, the element "options" of Config.xml.
// It owns every option group built so far and gives each persisted group one section.
// Sections of groups this build does not hold, like any other top-level element, are read
// and written back untouched. A member of the phone; the phone reaches the groups directly.
// Application thread only.
#pragma once

#include <string>

#include "app/accounts/Accounts.h"
#include "app/accounts/Profile.h"
#include "app/analytics/GoogleAnalytics.h"
#include "app/audio/AudioOptions.h"
#include "app/contacts/ContactServices.h"
#include "app/framework/Persistent.h"
#include "app/framework/RefCount.h"
#include "app/media/VideoOptions.h"
#include "app/narvio/NarvioService.h"
#include "app/options/ChatOptions.h"
#include "app/options/Codecs.h"
#include "app/options/CrashHandlerOptions.h"
#include "app/options/DiagnosticOptions.h"
#include "app/options/ForwardingAndAutoAnswerOptions.h"
#include "app/options/GUIOptions.h"
#include "app/options/GeneralOptions.h"
#include "app/options/HIDOptions.h"
#include "app/options/HistoryOptions.h"
#include "app/options/IAXOptions.h"
#include "app/options/MSRPOptions.h"
#include "app/options/NetworkOptions.h"
#include "app/options/PopupOptions.h"
#include "app/options/ProvisionOptions.h"
#include "app/options/ProxyOptions.h"
#include "app/options/RTPOptions.h"
#include "app/options/SIPOptions.h"
#include "app/options/STUNOptions.h"
#include "app/options/ShortcutOptions.h"
#include "app/rpc/RPCAPIOptions.h"
#include "app/urlactions/OpenURLOnEvent.h"

class COptions : public CPhoneAwareClass, public CPersistent, public IResettable {
 public:
  explicit COptions(CPhone* phone);
  ~COptions() override = default;
  COptions(const COptions&) = delete;
  COptions& operator=(const COptions&) = delete;

  using CPersistent::Persist;
  // Every persisted group as the child of root named after its section, in file order.
  void Persist(PropertyBag& root, bool save) override;
  // Every group but those whose settings outlive a reset, in the order the groups depend on.
  void Reset() override;

  // The first account whose ident equals ident regardless of letter case, with a reference;
  // empty for an empty ident or when none matches.
  TRefCountPtr<CAccount> FindAccount(const std::u16string& ident) const;
  // The first account whose name equals name regardless of letter case. With useDefault,
  // when none matches (or name is empty), the default account, else the first account.
  TRefCountPtr<CAccount> FindAccountByName(const std::u16string& name, bool useDefault) const;
  // The account of a provider's template (the first "account" under accounts), with the
  // given name and credentials; the options are saved either way and the new account's
  // options are applied. False when the template made no account.
  bool AddProvisionedAccount(PropertyBag& accounts, const std::u16string& name, const std::u16string& username,
                             const std::u16string& password);

  // The phone's feature permissions and its channel to the shell, as the shortcut list asks
  // for them (none enabled, nothing sent, without a phone).
  class CPhoneChannel : public IFeaturePermissionChecker, public IApplicationMessageSender {
   public:
    explicit CPhoneChannel(CPhone* phone) : phone_(phone) {}
    bool IsFeatureEnabled(const std::u16string& name) override;
    bool SendApplicationMessage(const std::u16string& name, const std::vector<CVariant>& arguments) override;

   private:
    CPhone* phone_;
  };

 private:
  CPhoneChannel channel_;

 public:
  // Members in the order of construction; destroyed in reverse.
  CGeneralOptions general;
  CAudioOptions audio;  // the section "audio", right after "general"
  CHIDOptions hid;  // not reset: the headset choices outlive a reset of the options
  CCodecs codecs;
  CAccounts accounts;
  CSIPOptions sip;
  CIAXOptions iax;
  CMSRPOptions msrp;  // not persisted
  CRTPOptions rtp;
  CSTUNOptions stun;  // the global STUN options, over the account list
  CChatOptions chat;
  CNetworkOptions network;
  CProvisionOptions provision;  // the provisioning login; the section "provision"
  CDiagnosticOptions diagnostics;
  CPopupOptions popup;
  CVideoOptions video;  // the camera, its capture format and the local video server
  CForwardingAndAutoAnswerOptions forwarding;
  COpenURLOnEvent openURLOnEvent;  // the URL actions; the section "open_url_on_event"
  CGUIOptions gui;
  CCrashHandlerOptions crashHandler;  // its database is the data folder's "Crashpad"
  CProxyOptions proxy;
  CHistoryOptions history;     // not reset: only the file changes it
  CRPCAPIOptions rpcApi;       // not reset: the access tokens outlive a reset of the options
  CProfile profile;            // the presence profile over the account list; the section "profile"
  CContactServices contactServices;  // the contact services; the section "contact_services"
  CShortcutOptions shortcuts;  // not reset: the reset of all options leaves the user's shortcuts
  CGoogleAnalytics analytics;  // not persisted: off at every start
  CNarvioService narvio;       // the transcription service; the section "narvio"
};
