// CZRTPOptions: one account's ZRTP preferences, the account's child "zrtp" of Config.xml and
// its API property "optionsZRTP": whether ZRTP is on for the account, and the five ordered
// algorithm lists (ZRTPAlgorithms.h). Apply pushes them to the account's engine user, with
// the engine-wide ZID cache, when the phone's feature "zrtp" is enabled. Application thread.
#pragma once

#include "app/framework/APIObject.h"
#include "app/framework/Persistent.h"
#include "app/framework/RefCount.h"
#include "app/options/ZRTPAlgorithms.h"

class CZRTPOptions : public CPersistent, public CAPIObject, public CPhoneAwareClass, public IResettable {
 public:
  explicit CZRTPOptions(CPhone* phone);
  ~CZRTPOptions() override = default;
  CZRTPOptions(const CZRTPOptions&) = delete;
  CZRTPOptions& operator=(const CZRTPOptions&) = delete;

  using CPersistent::Persist;
  // "enabled", then "hash_algorithms", "cipher_algorithms", "auth_tags",
  // "key_agreement_methods" and "sas_encodings".
  void Persist(PropertyBag& bag, bool save) override;
  // ZRTP off (marked modified) and every list back to its defaults.
  void Reset() override;
  // With the feature "zrtp" enabled and a control: the enable flag, the global ZID cache and
  // the five lists (also while ZRTP is off). Otherwise nothing reaches the engine.
  void Apply(XWrapperImp::IUserControl* control);
  // The engine-wide cache: no expiry, reloaded from the data folder's ZID cache file.
  void ApplyGlobalCache();
  // "apply": the global cache only.
  void APIApply(TAPIMethodContext& context);

  CPropertyBoolean enable;
  CZRTPHashAlgorithms hashAlgorithms;
  CZRTPCipherAlgorithms cipherAlgorithms;
  CZRTPAuthTags authTags;
  CZRTPKeyAgreementMethods keyAgreementMethods;
  CZRTPSASEncodings sasEncodings;
};

CAPIClass* GetZRTPOptionsClass(uint64_t typeKey);
