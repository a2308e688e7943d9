// The account balance fetcher and its data object's API class.
#include "app/account/AccountBalance.h"

#include <memory>

#include "app/account/ProviderReply.h"

CAccountBalanceData::CAccountBalanceData()
    : CAPIObject(GetAccountBalanceDataClass(APITypeKey<CAccountBalanceData>())), error(MakeCounted<CDetailedError>()) {
  Reset();
}

CAccountBalanceData::CAccountBalanceData(const std::u16string& amountText, const std::u16string& currencyText,
                                         const std::u16string& minutesText)
    : CAPIObject(GetAccountBalanceDataClass(APITypeKey<CAccountBalanceData>())),
      amount(amountText),
      currency(currencyText),
      minutes(minutesText),
      error(MakeCounted<CDetailedError>()) {}

void CAccountBalanceData::Persist(PropertyBag& bag, bool save) {
  if (save) return;
  amount.Persist(bag, u"amount", false, false);
  currency.Persist(bag, u"currency", false, false);
  minutes.Persist(bag, u"minutes", false, false);
}

void CAccountBalanceData::Reset() {
  amount = CPropertyString();
  currency = CPropertyString();
  minutes = CPropertyString();
}

CAPIClass* GetAccountBalanceDataClass(uint64_t typeKey) {
  static std::unique_ptr<CAPIClass> owner;
  if (owner) return owner.get();
  owner = std::make_unique<CAPIClass>(typeKey);
  CAPIClass* c = owner.get();
  using D = CAccountBalanceData;
  c->AddProperty(u"amount", new CAccessorBasic<D, CPropertyString>(&D::amount, eAccessReadOnly));
  c->AddProperty(u"currency", new CAccessorBasic<D, CPropertyString>(&D::currency, eAccessReadOnly));
  c->AddProperty(u"minutes", new CAccessorBasic<D, CPropertyString>(&D::minutes, eAccessReadOnly));
  c->AddProperty(u"error", NewReadOnlyAccessor<D>([](D& d) { return CVariant(d.error.Get()); }));
  AddCommonMethods<D>(c);
  return c;
}

CAccountBalance::CAccountBalance(CPhone* phone, const std::u16string& urlTemplate, const std::u16string& user,
                                 const std::u16string& password, const std::u16string& currency)
    : CPhoneAwareClass(phone),
      CWorkerThread(u"Account balance"),
      url_(urlTemplate),
      user_(user),
      password_(password),
      currency_(currency),
      data_(MakeCounted<CAccountBalanceData>()) {
  ExpandProviderPlaceholder(url_, u"${USERNAME}", user_);
  ExpandProviderPlaceholder(url_, u"${PASSWORD}", password_);
  ExpandProviderPlaceholder(url_, u"${CURRENCY}", currency_);
}

// The thread is joined before the data object goes: Run may still be writing it.
CAccountBalance::~CAccountBalance() { Join(); }

void CAccountBalance::Run() {
  CAccountBalanceData& data = *data_;
  FetchProviderReply(u"Account balance", url_, data, *data.error, [&data] { return data.amount.GetValue(); });
}
