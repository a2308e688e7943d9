// The LDAP contact service: its defaults and API, the authentication setting and its table,
// the attribute mappings (API, options file), what it hands the directory source, and the
// service against a real slapd: mapped attributes, a failure, the restart and the recovery.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "ServiceFixture.h"
#include "ServiceOptionsFile.h"
#include "app/contacts/ContactServiceLdap.h"
#include "app/contacts/ContactServices.h"
#include "app/contacts/Contacts.h"
#include "app/framework/TextConvert.h"
#include "xservice/contact/Manager.h"
#include "xservice/contact/Query.h"
#include "xservice/contact_remote/LdapFixture.h"

namespace contacttest {
namespace {

const std::string kTrustAtStart = ldaptest::TrustFile();  // before the first LDAP call

class ContactServiceLdapTest : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    view = std::make_unique<CContacts>(&phone);
    list = std::make_unique<CContactServices>(phone.Key());
    list->SetManager(view->GetManager(), view.get());
  }
  void TearDown() override {
    list->UnregisterAll();
    list.reset();
    view.reset();
    ServiceFixture::TearDown();
  }
  TRefCountPtr<CContactServiceLDAP> Add() {
    TRefCountPtr<CContactServiceLDAP> s = MakeCounted<CContactServiceLDAP>(
        phone.Key(), [this](CContactService* x) { return list->RegisterService(x); },
        [this](CContactService* x) { return list->UnregisterService(x); });
    list->Append(TRefCountPtr<CContactService>(s.Get()));
    return s;
  }
  std::string Save(CContactServiceLDAP& s) { return SaveService(s, folder.File8("Config.xml")); }
  void Load(CContactServiceLDAP& s, const std::string& element) { LoadService(s, folder.File8("Config.xml"), element); }
  std::vector<std::string> Mappings(CContactServiceLDAP& s) {
    std::vector<std::string> out;
    for (const TRefCountPtr<CContactPropertyNameMapping>& m : *s.attributeMappings)
      out.push_back(U16ToUTF8(m->GetAttributeName()) + ">" + std::to_string(m->propertyType.GetValue()) +
                    (m->enabled ? "" : " off"));
    return out;
  }
  std::unique_ptr<CContacts> view;
  std::unique_ptr<CContactServices> list;
};

const std::vector<std::string> kDefaults = {"sn>1",      "givenName>2",  "initials>3",   "displayName>4",
                                            "company>5", "department>6", "title>7",      "facsimileTelephoneNumber>9",
                                            "mail>11",   "mobile>13",    "homePhone>14", "telephoneNumber>15",
                                            "pager>17",  "ipPhone>21"};

TEST_F(ContactServiceLdapTest, ANewServiceAndItsApi) {
  TRefCountPtr<CContactServiceLDAP> s = Add();
  struct Row {
    const char16_t* property;
    CVariant value;
  };
  const Row rows[] = {{u"authenticationFlags", CVariant(1)},
                      {u"useStartTLS", CVariant::FromBool(false)},
                      {u"ignoreCertificateTLS", CVariant::FromBool(false)},
                      {u"limit", CVariant(0)},
                      {u"host", CVariant(u"")},
                      {u"username", CVariant(u"")},
                      {u"root", CVariant(u"")},
                      {u"type", CVariant(static_cast<int>(ECONTACT_SERVICE_LDAP))}};
  for (const Row& row : rows) {
    const auto [ok, value] = provider.Get(*s, row.property);
    EXPECT_TRUE(ok) << U16ToUTF8(row.property);
    EXPECT_EQ(value.ToString(), row.value.ToString()) << U16ToUTF8(row.property);
  }
  EXPECT_EQ(Mappings(*s), kDefaults);
  // The password is written, never read back.
  EXPECT_TRUE(provider.Set(*s, u"password", CVariant(u"s3cret")));
  EXPECT_FALSE(provider.Get(*s, u"password").first);
  EXPECT_EQ(s->password.GetValue(), u"s3cret");
  // The mapping list: count, items in order, an index outside answering 12.
  const auto [ok, listValue] = provider.Get(*s, u"attributeMapping");
  ASSERT_TRUE(ok);
  CContactPropertyNameMappings* mappings = s->attributeMappings.Get();
  EXPECT_EQ(listValue.GetNumber(), mappings->GetIdentity());
  EXPECT_EQ(provider.Get(*mappings, u"count").second.GetNumber(), 14);
  EXPECT_FALSE(provider.Set(*s, u"attributeMapping", CVariant(1)));
  struct Item {
    int64_t index;
    int code;
    int type;
    std::u16string name;
  };
  const Item items[] = {{0, 0, 1, u"sn"}, {13, 0, 21, u"ipPhone"}, {14, 12, 0, u""}, {-1, 12, 0, u""}};
  for (const Item& item : items) {
    provider.executed.clear();
    const CVariant code =
        provider.Call(*mappings, u"itemAt", {CVariant::FromLong(item.index), CVariant::ScriptHandle(7)});
    EXPECT_EQ(code.GetNumber(), item.code) << item.index;
    ASSERT_EQ(provider.executed.size(), 1u);
    const std::vector<CVariant>& args = provider.executed[0].second;
    EXPECT_EQ(args[0].GetNumber(), item.code);
    if (item.code != 0) continue;
    auto* m = dynamic_cast<CContactPropertyNameMapping*>(
        CAPIProviderManager::GetInstance().FindLiveObject(args[1].GetNumber()));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(provider.Get(*m, u"propertyType").second.GetNumber(), item.type);
    EXPECT_EQ(provider.Get(*m, u"attributeName").second.GetText(), item.name);
    EXPECT_EQ(provider.Get(*m, u"enabled").second.GetNumber(), 1);
  }
  // A property type without a row (one in the table's gap, past its end, a number whose low
  // 32 bits name a row, a text) is refused: it reads back and saves as it was, where it was
  // saved with an empty text that loads as no row.
  TRefCountPtr<CContactPropertyNameMapping> first(s->attributeMappings->GetAt(0));
  const int64_t kept = provider.Get(*first, u"propertyType").second.GetLong();
  for (const CVariant& value :
       {CVariant(23), CVariant(36), CVariant(-1), CVariant::FromLong((int64_t{1} << 32) + 2), CVariant(u"2")}) {
    EXPECT_FALSE(provider.Set(*first, u"propertyType", value)) << U16ToUTF8(value.GetText()) << value.GetLong();
    EXPECT_EQ(provider.Get(*first, u"propertyType").second.GetLong(), kept);
  }
  const std::string saved = Save(*s);
  EXPECT_NE(saved.find("<attribute_name>sn</attribute_name>\n        <property_type>last_name</property_type>"),
            std::string::npos)
      << saved;
  EXPECT_TRUE(provider.Set(*first, u"propertyType", CVariant(2)));
  EXPECT_EQ(provider.Get(*first, u"propertyType").second.GetLong(), 2);
}

// Mend: a number outside the table is refused, not kept with an empty text that would load
// back as "simple".
TEST_F(ContactServiceLdapTest, TheAuthenticationSettingAndTheFlagsWord) {
  TRefCountPtr<CContactServiceLDAP> s = Add();
  struct Row {
    int64_t value;
    bool startTLS, ignoreCertificate;
    bool accepted;
    uint32_t flags;
    const char* saved;
  };
  // 2^32 + 8: its low 32 bits name an entry, the number none.
  const Row rows[] = {{8, false, false, true, 8, "sasl_digest_md5"},
                      {0, true, true, true, 48, "none"},
                      {1, true, true, true, 49, "simple"},
                      {3, false, false, false, 1, "simple"},
                      {16, false, false, false, 1, "simple"},
                      {-1, false, false, false, 1, "simple"},
                      {(int64_t{1} << 32) + 8, false, false, false, 1, "simple"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    s->SetAuthentication(ECONTACT_SERVICE_AUTHENTICATION_SIMPLE);
    s->useStartTLS = CPropertyBoolean(row.startTLS);
    s->ignoreCertificateTLS = CPropertyBoolean(row.ignoreCertificate);
    EXPECT_EQ(provider.Set(*s, u"authenticationFlags", CVariant::FromLong(row.value)), row.accepted);
    EXPECT_EQ(s->SourceFlags(), row.flags);
    EXPECT_NE(Save(*s).find(std::string("<authentication_flags>") + row.saved + "</authentication_flags>"),
              std::string::npos);
  }
  // A stored text in capitals names the same entry and keeps its spelling; one naming no
  // entry changes nothing.
  Load(*s, "<authentication_flags>SASL_DIGEST_MD5</authentication_flags>");
  EXPECT_EQ(s->authentication.GetValue(), 8);
  EXPECT_NE(Save(*s).find("<authentication_flags>SASL_DIGEST_MD5</authentication_flags>"), std::string::npos);
  Load(*s, "<authentication_flags>kerberos</authentication_flags>");
  EXPECT_EQ(s->authentication.GetValue(), 8);
  // The list's add method refuses such a number as well.
  CContactServices::LdapSettings settings{u"Dir", u"127.0.0.1:1", u"", u"", u"dc=test", 0, 3};
  EXPECT_FALSE(list->AddLdapService(CVariant::FromPointer(nullptr), settings));
}

TEST_F(ContactServiceLdapTest, StoredMappingsUpdateTheDefaultsInPlace) {
  TRefCountPtr<CContactServiceLDAP> s = Add();
  Load(*s,
       "<name>Dir</name><host>dir.example</host><password>plain</password><root>dc=test</root><limit>5</limit>"
       "<attribute_mappings>"
       "<attribute_mapping><attribute_name>officePhone</attribute_name><property_type>Work_Phone</property_type>"
       "<enabled>true</enabled></attribute_mapping>"
       "<attribute_mapping><attribute_name>fax</attribute_name><property_type>home_fax</property_type>"
       "<enabled>true</enabled></attribute_mapping>"
       "<attribute_mapping><attribute_name>mail</attribute_name><property_type>work_mail</property_type>"
       "<enabled>false</enabled></attribute_mapping>"
       "<attribute_mapping><attribute_name>x</attribute_name><property_type>unknown</property_type>"
       "</attribute_mapping>"
       "<attribute_mapping><attribute_name>y</attribute_name></attribute_mapping>"
       "</attribute_mappings>");
  std::vector<std::string> expected = kDefaults;
  expected[8] = "mail>11 off";
  expected[11] = "officePhone>15";
  EXPECT_EQ(Mappings(*s), expected);
  EXPECT_EQ(s->limit.GetValue(), 5);
  EXPECT_EQ(s->password.GetValue(), u"plain");  // a text stored unscrambled loads as it is
  const std::string saved = Save(*s);
  for (const char* piece : {"<host>dir.example</host>", "<root>dc=test</root>", "<limit>5</limit>",
                            "<property_type>Work_Phone</property_type>", "<use_start_tls>false</use_start_tls>",
                            "<ignore_certificate_tls>false</ignore_certificate_tls>"})
    EXPECT_NE(saved.find(piece), std::string::npos) << piece;
  // Written only scrambled (this test has no scrambler, so not at all; the headless row
  // reads the scrambled form).
  EXPECT_EQ(saved.find("<password>plain</password>"), std::string::npos);
  int elements = 0;
  for (size_t at = saved.find("<attribute_mapping>"); at != std::string::npos;
       at = saved.find("<attribute_mapping>", at + 1))
    ++elements;
  EXPECT_EQ(elements, 14);
  // A reset brings the defaults back, simple authentication included.
  s->SetAuthentication(0);
  s->Reset();
  EXPECT_EQ(Mappings(*s), kDefaults);
  EXPECT_EQ(s->authentication.GetValue(), ECONTACT_SERVICE_AUTHENTICATION_SIMPLE);
}

TEST_F(ContactServiceLdapTest, ApplyReplacesTheSourceOnlyAfterAChange) {
  TRefCountPtr<CContactServiceLDAP> s = Add();
  s->host = CPropertyString(u"127.0.0.1:1");
  s->Apply(true);
  XContact::Service* first = s->GetXService();
  ASSERT_NE(first, nullptr);
  // Held, so that a replacement cannot be given a replaced source's freed address.
  first->AddRef();
  s->Apply(false);
  EXPECT_EQ(s->GetXService(), first);
  s->host = CPropertyString(u"127.0.0.1:1");  // the same text: still a change
  s->Apply(false);
  XContact::Service* second = s->GetXService();
  EXPECT_NE(second, first);
  second->AddRef();
  s->attributeMappings->GetAt(3)->enabled = CPropertyBoolean(false);
  s->Apply(false);
  EXPECT_NE(s->GetXService(), second);
  first->Release();
  second->Release();
  const XContact::Service* third = s->GetXService();
  s->Apply(false);  // every mapping's mark was taken at once
  EXPECT_EQ(s->GetXService(), third);
  EXPECT_TRUE(s->canSearchContacts);
  EXPECT_TRUE(s->canSaveMiddleName);
  EXPECT_FALSE(s->canAddContacts || s->canUpdateContacts || s->canRemoveContacts || s->canSaveCustomFlags);
  // A kind the feature tree forbids creates nothing.
  phone.features.off.insert(u"contacts_ldap");
  TRefCountPtr<CContactServiceLDAP> forbidden = Add();
  forbidden->Apply(true);
  EXPECT_EQ(forbidden->GetXService(), nullptr);
  EXPECT_FALSE(list->AddLdapService(CVariant::FromPointer(nullptr), {u"Dir", u"127.0.0.1:1", u"", u"", u""}));
}

class ContactServiceLdapSlapdTest : public ContactServiceLdapTest {
 protected:
  static void SetUpTestSuite() {
    slapd = new peertest::Slapd(ldaptest::FixtureLdif());
    // The restart timer is a timed job: the scheduler's thread makes it due.
    CAPIProviderManager::GetInstance().GetScheduler().Start([] { return false; });
  }
  static void TearDownTestSuite() {
    CAPIProviderManager::GetInstance().GetScheduler().Stop();
    delete slapd;
    slapd = nullptr;
  }
  void SetUp() override {
    ContactServiceLdapTest::SetUp();
    ASSERT_TRUE(slapd->ok()) << slapd->log();
  }
  // A lookup straight on the service's source.
  std::unique_ptr<ldaptest::Collector, void (*)(ldaptest::Collector*)> Lookup(CContactService& s,
                                                                              const std::string& dn) {
    std::unique_ptr<ldaptest::Collector, void (*)(ldaptest::Collector*)> c(
        new ldaptest::Collector, [](ldaptest::Collector* p) { p->Release(); });
    const std::u16string id = ldaptest::U16(dn);
    XCommon::Control* control = nullptr;
    XContact::Service* source = s.GetXService();
    // Errors reach only subscribers; a subscriber also gets the source's current contacts.
    std::unique_ptr<ldaptest::Collector, void (*)(ldaptest::Collector*)> watch(
        new ldaptest::Collector, [](ldaptest::Collector* p) { p->Release(); });
    source->Subscribe(watch.get());
    EXPECT_EQ(source->Lookup(id.data(), id.size(), c.get(), &control), 0);
    EXPECT_TRUE(Pump([&c, &watch] { return c->Done() || watch->error != 0; }));
    c->error = watch->error;
    if (control) control->Release();
    source->Unsubscribe(watch.get());
    return c;
  }
  static peertest::Slapd* slapd;
};

peertest::Slapd* ContactServiceLdapSlapdTest::slapd = nullptr;

TEST_F(ContactServiceLdapSlapdTest, ADisabledMappingMapsNothing) {
  TRefCountPtr<CContactServiceLDAP> s = Add();
  s->SetSettings(u"Dir", ldaptest::U16(slapd->hostPort()), u"", u"", u"dc=test", 0, 1, false, false);
  for (const TRefCountPtr<CContactPropertyNameMapping>& m : *s->attributeMappings)
    if (m->GetAttributeName() == u"mail") m->enabled = CPropertyBoolean(false);
  s->Apply(true);
  auto c = Lookup(*s, "cn=Full,ou=People,dc=test");
  ASSERT_EQ(c->contacts.size(), 1u);
  std::vector<std::string> numbers;
  XContact::Phone* phone = nullptr;
  ASSERT_EQ(c->contacts.begin()->second->GetPhone(&phone), 0);
  do {
    XCommon::XString text;
    phone->GetPhone(&text);
    numbers.push_back(ldaptest::U8(text));
  } while (phone->Next() == 0);
  phone->Release();
  std::sort(numbers.begin(), numbers.end());
  EXPECT_EQ(numbers, (std::vector<std::string>{"0601", "0602", "0603", "0604", "0605", "0606"}));  // no mail
}

TEST_F(ContactServiceLdapSlapdTest, ALostServerRestartsTheServiceUntilItIsBack) {
  TRefCountPtr<CContactServiceLDAP> s = Add();
  s->SetSettings(u"Dir", ldaptest::U16(slapd->hostPort()), u"", u"", u"dc=test", 0, 1, false, false);
  s->restartInterval = CPropertyIntegerBase<int>(1);
  s->Apply(true);
  ASSERT_TRUE(Pump([&s] { return s->GetState() == ECONTACT_SERVICE_STATE_READY; }));
  EXPECT_EQ(Lookup(*s, ldaptest::kSmith)->Ids(), std::set<std::string>{ldaptest::kSmith});

  slapd->Stop();
  EXPECT_EQ(Lookup(*s, ldaptest::kSmith)->error, ECONTACT_SERVICE_ERROR_CONNECT);
  ASSERT_TRUE(Pump([&s] { return s->GetState() == ECONTACT_SERVICE_STATE_RECONNECT; }));
  EXPECT_EQ(s->GetError(), ECONTACT_SERVICE_ERROR_CONNECT);
  EXPECT_TRUE(s->IsRestartTimerArmed());

  ASSERT_TRUE(slapd->Restart()) << slapd->log();
  ASSERT_TRUE(Pump([&s] { return s->GetState() == ECONTACT_SERVICE_STATE_READY; }));
  EXPECT_EQ(Lookup(*s, ldaptest::kSmith)->Ids(), std::set<std::string>{ldaptest::kSmith});
}

// Mend: a search while the directory is down lists none of its contacts, neither those of
// the search before nor any of its own; kept, "Jürgen" stood in the list under "Ann" and
// "Zzzq". The restart is an hour away: only the searches' own end may clear the list.
TEST_F(ContactServiceLdapSlapdTest, ASearchWhileTheDirectoryIsDownListsNothingOfTheSearchBefore) {
  TRefCountPtr<CContactServiceLDAP> s = Add();
  s->SetSettings(u"Dir", ldaptest::U16(slapd->hostPort()), u"", u"", u"dc=test", 0, 1, false, false);
  s->restartInterval = CPropertyIntegerBase<int>(3600);
  s->Apply(true);
  ASSERT_TRUE(Pump([&s] { return s->GetState() == ECONTACT_SERVICE_STATE_READY; }));
  // The listed contacts' identifiers once the list has count of them.
  const auto listed = [this](size_t count) {
    std::set<std::string> ids;
    int32_t n = -1;
    if (!Pump([&] { return view->GetManager()->GetCount(&n) == 0 && n == static_cast<int32_t>(count); })) return ids;
    for (int32_t i = 0; i < n; ++i) {
      XContact::Contact* contact = nullptr;
      XContact::Service* service = nullptr;
      if (view->GetManager()->GetContact(static_cast<uint32_t>(i), &contact, &service) != 0) continue;
      XContact::XString id;
      contact->GetId(&id);
      ids.insert(ldaptest::U8(id));
      contact->Release();
      if (service) service->Release();
    }
    return ids;
  };
  ASSERT_TRUE(view->Filter(u"J\u00fcr", 0, false, true));
  ASSERT_EQ(listed(1), std::set<std::string>{ldaptest::kMuller});

  std::unique_ptr<ldaptest::Collector, void (*)(ldaptest::Collector*)> watch(
      new ldaptest::Collector, [](ldaptest::Collector* p) { p->Release(); });
  XContact::Service* source = s->GetXService();
  source->Subscribe(watch.get());
  slapd->Stop();
  ASSERT_TRUE(view->Filter(u"Ann", 0, false, true));
  EXPECT_TRUE(Pump([&watch] { return watch->error == ECONTACT_SERVICE_ERROR_CONNECT; }));
  int32_t count = -1;
  EXPECT_EQ(view->GetManager()->GetCount(&count), 0);
  EXPECT_EQ(count, 0);
  ASSERT_TRUE(view->Filter(u"Zzzq", 0, false, true));
  Pump([] { return true; });
  EXPECT_EQ(view->GetManager()->GetCount(&count), 0);
  EXPECT_EQ(count, 0);
  source->Unsubscribe(watch.get());
  ASSERT_TRUE(slapd->Restart()) << slapd->log();
}

}  // namespace
}  // namespace contacttest
