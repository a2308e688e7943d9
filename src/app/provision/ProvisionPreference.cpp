// The provisioning preference: its keys in Provision.xml and its defaults.
#include "app/provision/ProvisionPreference.h"

#include "app/account/OptionEnums.h"
#include "app/framework/AppLog.h"

CProvisionPreference::CProvisionPreference() { Reset(); }
CProvisionPreference::~CProvisionPreference() = default;

void CProvisionPreference::Persist(PropertyBag& bag, bool save) {
  LogApp("Provision", __LINE__, eLogLevelDebug, u"Persisting provisioning preferences.");
  useAuthentication.Persist(bag, u"use_authentication", save, false);
  userInputAuthentication.Persist(bag, u"user_input_authentication", save, false);
  authenticationType.Persist(bag, u"authentication_type", save, false);
  user.Persist(bag, u"user", save, false);
  password.Persist(bag, u"password", save, false);
  passwordFormat.Persist(bag, u"password_format", save, false);
  deleteAccountsBeforehand.Persist(bag, u"delete_accounts_beforehand", save, false);
  deleteContactServicesBeforehand.Persist(bag, u"delete_contact_services_beforehand", save, false);
  CPersistent::Persist(bag, save);
}

void CProvisionPreference::Reset() {
  LogApp("Provision", __LINE__, eLogLevelDebug, u"Restoring default provisioning preferences.");
  useAuthentication = CPropertyBoolean(true);
  userInputAuthentication = CPropertyBoolean(true);
  authenticationType = EHTTP_AUTH_TYPE_URL;
  user = CPropertyString(u"");
  password = CPropertyString(u"");
  passwordFormat.Reset();
  deleteAccountsBeforehand = CPropertyBoolean(true);
  deleteContactServicesBeforehand = CPropertyBoolean(false);
}

void CProvisionPreference::SetAuthenticationType(eHTTPAuthType_tag type) { authenticationType = type; }
