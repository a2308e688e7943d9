// CProvisionPreference: how the client authenticates to the provisioning server, how the
// password goes into a request address, and what is deleted before a provision is applied
// (the "options" of Provision.xml), plus whether Provision.xml was loaded. Application thread.
#pragma once

#include "app/framework/Persistent.h"
#include "app/framework/Property.h"
#include "app/framework/PropertyEnum.h"

// From app/accounts/OptionEnums.h, which headers do not include (it declares a class of its
// own that others declare too).
enum eHTTPAuthType_tag : int;
struct CPropertyHTTPAuthTypeStrings;

// How "[pass]" is filled in a provisioning address; any other value leaves it in place.
enum ePassowrdFormat_tag : int { EPASSWORD_FORMAT_MD5 = 0, EPASSWORD_FORMAT_PLAIN = 1 };

class CProvisionPreference : public CPersistent, public IResettable {
 public:
  CProvisionPreference();
  ~CProvisionPreference() override;

  using CPersistent::Persist;
  void Persist(PropertyBag& bag, bool save) override;
  // The defaults; the enabled flag is kept.
  void Reset() override;
  // Sets the type with its text (for code that does not see the text table).
  void SetAuthenticationType(eHTTPAuthType_tag type);

  CPropertyBoolean enabled;  // Provision.xml was loaded; neither persisted nor reset
  CPropertyBoolean useAuthentication;
  CPropertyBoolean userInputAuthentication;  // the credentials typed into the login, not these
  TPropertyTextEnum<CPropertyHTTPAuthTypeStrings, eHTTPAuthType_tag, static_cast<eHTTPAuthType_tag>(0)>
      authenticationType;
  CPropertyString user;
  CPropertyString password;  // in clear: the deployer writes Provision.xml, the system never does
  TPropertyEnum<ePassowrdFormat_tag, static_cast<ePassowrdFormat_tag>(0)> passwordFormat;
  CPropertyBoolean deleteAccountsBeforehand;
  CPropertyBoolean deleteContactServicesBeforehand;
};
