// The call-rate fetcher and its data object's API class.
#include "app/account/AccountCallRate.h"

#include <memory>

#include "app/account/ProviderReply.h"

CAccountCallRateData::CAccountCallRateData(const std::u16string& destinationText)
    : CAPIObject(GetAccountCallRateDataClass(APITypeKey<CAccountCallRateData>())),
      destination(destinationText),
      error(MakeCounted<CDetailedError>()) {
  Reset();
}

CAccountCallRateData::CAccountCallRateData(const std::u16string& priceText, const std::u16string& currencyText,
                                           const std::u16string& destinationText)
    : CAPIObject(GetAccountCallRateDataClass(APITypeKey<CAccountCallRateData>())),
      price(priceText),
      currency(currencyText),
      destination(destinationText),
      error(MakeCounted<CDetailedError>()) {}

void CAccountCallRateData::Persist(PropertyBag& bag, bool save) {
  if (save) return;
  price.Persist(bag, u"price", false, false);
  currency.Persist(bag, u"currency", false, false);
}

void CAccountCallRateData::Reset() { price = CPropertyString(); }

CAPIClass* GetAccountCallRateDataClass(uint64_t typeKey) {
  static std::unique_ptr<CAPIClass> owner;
  if (owner) return owner.get();
  owner = std::make_unique<CAPIClass>(typeKey);
  CAPIClass* c = owner.get();
  using D = CAccountCallRateData;
  auto getter = [](auto read) { return NewReadOnlyAccessor<D>(read); };
  c->AddProperty(u"price", getter([](D& d) { return CVariant(d.price.GetValue()); }));
  c->AddProperty(u"currency", getter([](D& d) { return CVariant(d.currency.GetValue()); }));
  c->AddProperty(u"destination", getter([](D& d) { return CVariant(d.destination.GetValue()); }));
  c->AddProperty(u"error", getter([](D& d) { return CVariant(d.error.Get()); }));
  AddCommonMethods<D>(c);
  return c;
}

CAccountCallRate::CAccountCallRate(CPhone* phone, TRefCount* kept, const std::u16string& urlTemplate,
                                   const std::u16string& destination, const std::u16string& currency)
    : CPhoneAwareClass(phone), CWorkerThread(u"Account call rate"), url_(urlTemplate), currency_(currency), kept_(kept) {
  ExpandProviderPlaceholder(url_, u"${DESTINATION}", destination);
  ExpandProviderPlaceholder(url_, u"${CURRENCY}", currency_);
  data_ = MakeCounted<CAccountCallRateData>(destination);
}

// The thread is joined before the data object and the kept object go: Run may still be
// writing the data.
CAccountCallRate::~CAccountCallRate() {
  Join();
  data_.Reset();
  kept_.Reset();
}

void CAccountCallRate::Run() {
  CAccountCallRateData& data = *data_;
  FetchProviderReply(u"Account call rate", url_, data, *data.error, [&data] { return data.price.GetValue(); });
}
