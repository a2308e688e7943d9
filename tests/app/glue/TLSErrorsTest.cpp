// The TLS error objects: their read-only properties, the decisions handed to the store, and
// the list's "itemAt" and "remove" — a removed error is destroyed and unreachable afterwards.
#include <gtest/gtest.h>

#include "app/framework/APIProviderManager.h"
#include "app/glue/TLSErrors.h"

namespace {

struct Store : ICertificateExceptionStore {
  std::vector<std::u16string> calls;
  bool AddCertificate(const CSecureCertificateErrorData& e) override {
    calls.push_back(u"add " + e.Subject);
    return true;
  }
  bool RejectCertificate(const CSecureCertificateErrorData& e) override {
    calls.push_back(u"reject " + e.Subject);
    return true;
  }
};

CSecureCertificateErrorData Record(const char16_t* subject) {
  CSecureCertificateErrorData r;
  r.ErrorMask = -8;
  r.Subject = subject;
  r.DataPEM = u"-----BEGIN CERTIFICATE-----";
  return r;
}

CVariant Call(CAPIObject& object, const char16_t* method, std::vector<CVariant> args) {
  TAPIMethodContext context(nullptr, std::move(args));
  EXPECT_TRUE(object.CallMethod(method, context)) << std::string(method, method + 3);
  return context.result;
}

CVariant Get(CAPIObject& object, const char16_t* name) {
  TAPIGetterContext context(nullptr);
  EXPECT_TRUE(object.GetProperty(name, context));
  return context.result;
}

TEST(TLSErrors, PropertiesAreReadOnlyAndDecisionsReachTheStore) {
  Store store;
  CTLSErrors list;
  list.Add(&store, Record(u"CN=a"));
  CTLSError& error = *list.Back();
  EXPECT_EQ(static_cast<int64_t>(Get(error, u"errorMask").GetNumber()), -8);
  EXPECT_EQ(Get(error, u"certificate").GetText(), u"-----BEGIN CERTIFICATE-----");
  TAPISetterContext set(nullptr, CVariant(u"CN=b"));
  EXPECT_FALSE(error.SetProperty(u"subject", set));
  EXPECT_EQ(Get(error, u"subject").GetText(), u"CN=a");
  EXPECT_EQ(Call(error, u"addCertificate", {}).GetNumber(), 1u);
  EXPECT_EQ(Call(error, u"rejectCertificate", {}).GetNumber(), 1u);
  EXPECT_EQ(store.calls, (std::vector<std::u16string>{u"add CN=a", u"reject CN=a"}));
  EXPECT_EQ(Get(list, u"count").GetNumber(), 1u);  // decided errors stay listed
}

TEST(TLSErrors, ItemAtChecksItsArgumentsAndTheIndexUnsigned) {
  Store store;
  CTLSErrors list;
  const CVariant callback = CVariant::ScriptHandle(77);
  EXPECT_EQ(Call(list, u"itemAt", {CVariant::FromLong(0), callback}).GetNumber(), 12u);
  list.Add(&store, Record(u"CN=a"));
  EXPECT_EQ(Call(list, u"itemAt", {CVariant::FromLong(0), callback}).GetNumber(), 0u);
  EXPECT_EQ(Call(list, u"itemAt", {CVariant::FromLong(-1), callback}).GetNumber(), 12u);
  EXPECT_EQ(Call(list, u"itemAt", {CVariant::FromLong(0)}).GetNumber(), 2u);
  EXPECT_EQ(Call(list, u"itemAt", {CVariant::FromLong(0), CVariant(u"f")}).GetNumber(), 3u);
}

TEST(TLSErrors, ARemovedErrorIsDestroyedAndUnreachableForAClientStillHoldingIt) {
  Store store;
  CTLSErrors list;
  list.Add(&store, Record(u"CN=a"));
  list.Add(&store, Record(u"CN=b"));
  const CVariant held = TLSErrorVariant(list.Back());
  const uint64_t identity = held.GetNumber();
  ASSERT_NE(CAPIProviderManager::GetInstance().FindLiveObject(identity), nullptr);
  EXPECT_EQ(Call(list, u"remove", {held}).GetNumber(), 0u);
  EXPECT_EQ(Get(list, u"count").GetNumber(), 1u);
  EXPECT_EQ(CAPIProviderManager::GetInstance().FindLiveObject(identity), nullptr);
  // The client's stale handle names no error any more: refused, the list unchanged.
  EXPECT_EQ(Call(list, u"remove", {held}).GetNumber(), 3u);
  // Another API object is no error either.
  EXPECT_EQ(Call(list, u"remove", {TLSErrorVariant(list.Back())}).GetNumber(), 0u);
  EXPECT_EQ(Call(list, u"remove", {CVariant::ScriptHandle(list.GetIdentity())}).GetNumber(), 3u);
  EXPECT_EQ(Call(list, u"remove", {}).GetNumber(), 2u);
  EXPECT_EQ(Get(list, u"count").GetNumber(), 0u);
}

}  // namespace
