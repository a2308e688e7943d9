// The options root: construction of the groups, the sections of Config.xml in file order,
// the reset order and the account lookups.
#include "app/options/root/Options.h"

#include "app/account/AccountCallPhone.h"
#include "app/accounts/AccountsAPI.h"
#include "app/base/CommonPaths.h"
#include "app/features/PhoneServices.h"

bool COptions::CPhoneChannel::IsFeatureEnabled(const std::u16string& name) {
  return IsPhoneFeatureEnabled(phone_, name);
}

bool COptions::CPhoneChannel::SendApplicationMessage(const std::u16string& name,
                                                     const std::vector<CVariant>& arguments) {
  IPhoneServices* services = GetPhoneServices(phone_);
  return services && services->SendMessageToApplication(name, arguments);
}

COptions::COptions(CPhone* phone)
    : CPhoneAwareClass(phone),
      channel_(phone),
      general(phone),
      audio(phone),
      hid(GetPhoneServices(phone) ? &GetPhoneServices(phone)->GetPermissionsManager() : nullptr),
      codecs(phone),
      accounts(phone, &stun, GetAccountsClass(APITypeKey<CAccounts>())),
      sip(phone),
      rtp(phone),
      stun(&accounts, nullptr),
      chat(phone),
      forwarding(phone),
      openURLOnEvent(phone),
      gui(phone),
      crashHandler(phone, GetUserDataPath(u"Vorlan5") + u"/Crashpad/", &diagnostics),
      rpcApi(GetPhone()),
      profile(phone, &accounts),
      contactServices(phone),
      shortcuts(channel_, &channel_),
      analytics(&channel_),
      narvio(phone) {}

void COptions::Persist(PropertyBag& root, bool save) {
  // The file order.
  general.Persist(root, u"general", save, false);
  audio.Persist(root, u"audio", save, false);
  hid.Persist(root, u"hid", save, false);
  codecs.Persist(root, u"codecs", save, false);
  accounts.Persist(root, u"accounts", save, false);
  sip.Persist(root, u"sip_options", save, false);
  iax.Persist(root, u"iax_options", save, false);
  rtp.Persist(root, u"rtp_options", save, false);
  stun.Persist(root, u"stun", save, false);
  diagnostics.Persist(root, u"diagnostics", save, false);
  network.Persist(root, u"network", save, false);
  chat.Persist(root, u"chat", save, false);
  provision.Persist(root, u"provision", save, false);
  popup.Persist(root, u"popup", save, false);
  video.Persist(root, u"video", save, false);
  forwarding.Persist(root, u"forwarding_and_auto_answer", save, false);
  openURLOnEvent.Persist(root, u"open_url_on_event", save, false);
  gui.Persist(root, u"gui", save, false);
  crashHandler.Persist(root, u"crash_handler", save, false);
  proxy.Persist(root, u"proxy", save, false);
  history.Persist(root, u"history", save, false);
  profile.Persist(root, u"profile", save, false);
  contactServices.Persist(root, u"contact_services", save, false);
  shortcuts.Persist(root, u"shortcuts", save, false);
  narvio.Persist(root, u"narvio", save, false);
  rpcApi.Persist(root, u"rpc_api", save, false);
  CPersistent::Persist(root, save);
}

void COptions::Reset() {
  general.Reset();
  audio.Reset();
  codecs.Reset();
  accounts.Reset();
  sip.Reset();
  iax.Reset();
  msrp.Reset();
  rtp.Reset();
  stun.Reset();
  diagnostics.Reset();
  network.Reset();
  chat.Reset();
  provision.Reset();
  popup.Reset();
  video.Reset();
  forwarding.Reset();
  openURLOnEvent.Clear();
  gui.Reset();
  crashHandler.Reset();
  proxy.Reset();
  profile.Reset();
  analytics.Reset();
}

TRefCountPtr<CAccount> COptions::FindAccount(const std::u16string& ident) const {
  const std::u16string wanted = U16ToLower(ident);
  if (wanted.empty()) return {};
  for (const TRefCountPtr<CAccount>& account : accounts) {
    if (U16ToLower(account->ident.GetValue()) == wanted) return account;
  }
  return {};
}

TRefCountPtr<CAccount> COptions::FindAccountByName(const std::u16string& name, bool useDefault) const {
  const std::u16string wanted = U16ToLower(name);
  if (!wanted.empty()) {
    for (const TRefCountPtr<CAccount>& account : accounts) {
      if (U16ToLower(account->name.GetValue()) == wanted) return account;
    }
  }
  if (!useDefault) return {};
  // The general setting "account" holds the default account's ident, not its name: looked
  // up by name it would miss the default account and fall to the first one.
  if (TRefCountPtr<CAccount> fallback = FindAccount(general.defaultAccount.GetValue())) return fallback;
  if (accounts.IsEmpty()) return {};
  return TRefCountPtr<CAccount>(accounts.GetAt(0));
}

bool COptions::AddProvisionedAccount(PropertyBag& bag, const std::u16string& name, const std::u16string& username,
                                     const std::u16string& password) {
  const TRefCountPtr<CAccount> account = this->accounts.CreateAccountFromTemplate(name, username, password, bag);
  if (IAccountCallPhone* phone = GetAccountCallPhone(GetPhone())) phone->PersistOptions(true);
  if (!account) return false;
  account->UpdateOptions(true);
  return true;
}
