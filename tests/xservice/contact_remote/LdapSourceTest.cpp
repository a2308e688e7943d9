// The LDAP directory source against a real slapd on 127.0.0.1: the filters it builds and
// what the server returns for them, every kind of bind, StartTLS with and without the
// certificate check, lookups by DN, the size limit, failures and their error codes, a
// directory that stops answering (the bounded waits), and how entries become contacts
// through the attribute mapping.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "xservice/contact/Builder.h"
#include "xservice/contact/Query.h"
#include "xservice/contact_remote/Active.h"
#include "xservice/contact_remote/LdapFixture.h"
#include "xservice/contact_remote/SilentDirectory.h"

// Cyrus SASL's DIGEST-MD5 module fetches its security layer's cipher from OpenSSL and never
// frees it (256 bytes a bind). Its frames are found only by the slow unwinder.
extern "C" __attribute__((weak)) const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() { return "leak:libdigestmd5.so\n"; }

namespace {

using ldaptest::Collector;
using ldaptest::U16;
using ldaptest::U8;
using Ids = std::set<std::string>;

const std::string kTrustAtStart = ldaptest::TrustFile();  // before the first LDAP call

using MappingRows = std::vector<std::pair<std::u16string, int32_t>>;
struct Settings {
  Settings& Host(std::string v) {
    host = std::move(v);
    return *this;
  }
  Settings& User(std::string v) {
    user = std::move(v);
    return *this;
  }
  Settings& Password(std::string v) {
    password = std::move(v);
    return *this;
  }
  Settings& Flags(uint32_t v) {
    flags = v;
    return *this;
  }
  Settings& Mapping(MappingRows v) {
    mapping = std::move(v);
    return *this;
  }
  std::string host;
  std::string user;
  std::string password;
  uint32_t flags = 0;
  Settings& Wait(std::chrono::milliseconds v) {
    wait = v;
    return *this;
  }
  MappingRows mapping;  // empty: the defaults
  std::string base = "dc=test";
  std::chrono::milliseconds wait = XContactImp::Active::kDefaultWait;
};

// A small mapping that keeps the filters short enough to read in a table.
const std::vector<std::pair<std::u16string, int32_t>> kShortMapping = {{u"sn", XContact::kLastName},
                                                                       {u"givenName", XContact::kFirstName},
                                                                       {u"telephoneNumber", XContact::kWorkPhone},
                                                                       {u"mobile", XContact::kWorkCell}};

class LdapSourceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { slapd = new peertest::Slapd(ldaptest::FixtureLdif(), {{"alice", "wonder"}}); }
  static void TearDownTestSuite() {
    delete slapd;
    slapd = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(slapd->ok()) << slapd->log();
    ldaptest::Trust(slapd->caFile());
  }
  void TearDown() override {
    for (XContact::Service* s : sources_) s->Release();
  }

  XContactImp::Active* Make(const Settings& s) {
    std::vector<XContact::MappingEntry> entries;
    for (const auto& [name, property] : s.mapping)
      entries.push_back({XCommon::XString{name.data(), static_cast<uint32_t>(name.size())}, 0, property});
    const std::u16string host = U16(s.host.empty() ? slapd->hostPort() : s.host), user = U16(s.user),
                         password = U16(s.password), base = U16(s.base);
    XContact::Service* service = nullptr;
    if (s.wait != XContactImp::Active::kDefaultWait) {
      // Made as the factory makes it, with a wait of the row's own.
      auto* source =
          new XContactImp::Active(0, s.flags, s.host.empty() ? slapd->hostPort() : s.host, s.user, s.password, s.base,
                                  XContactImp::MappingImp<XContactImp::XStringImpA>::Default(), s.wait);
      source->SetStatus(XContact::kReady);
      source->Start("LDAP directory");
      sources_.push_back(source);
      return source;
    }
    EXPECT_EQ(
        XContact::CreateActive(host.data(), host.size(), user.data(), user.size(), password.data(), password.size(),
                               base.data(), base.size(), 0, s.flags, entries.data(), entries.size(), &service),
        0);
    sources_.push_back(service);
    return static_cast<XContactImp::Active*>(service);
  }

  // One search of the source through its Find; the handler holds what came back.
  std::unique_ptr<Collector, void (*)(Collector*)> Find(XContact::Service* source, XContact::Filter* filter,
                                                        int32_t limit = 0) {
    std::unique_ptr<Collector, void (*)(Collector*)> c(new Collector, [](Collector* p) { p->Release(); });
    source->Subscribe(c.get());
    XCommon::Control* control = nullptr;
    EXPECT_EQ(source->Find(filter, limit, c.get(), &control), 0);
    EXPECT_TRUE(ldaptest::Pump(installed.context, *c));
    if (control) control->Release();
    source->Unsubscribe(c.get());
    filter->Release();
    return c;
  }
  std::unique_ptr<Collector, void (*)(Collector*)> Lookup(XContact::Service* source, const std::string& dn) {
    std::unique_ptr<Collector, void (*)(Collector*)> c(new Collector, [](Collector* p) { p->Release(); });
    source->Subscribe(c.get());
    const std::u16string id = U16(dn);
    XCommon::Control* control = nullptr;
    EXPECT_EQ(source->Lookup(id.data(), id.size(), c.get(), &control), 0);
    EXPECT_TRUE(ldaptest::Pump(installed.context, *c));
    if (control) control->Release();
    source->Unsubscribe(c.get());
    return c;
  }

  static XContact::Filter* FilterOf(XContactImp::Query* q) { return new XContactImp::Filter(q); }
  static XContact::Filter* Text(const std::u16string& text) {
    XContact::Filter* f = nullptr;
    XContact::CreateTextFilter(text.data(), text.size(), 0, true, false, &f);
    return f;
  }
  static XContact::Filter* All() {
    XContact::Filter* f = nullptr;
    XContact::CreateAllFilter(false, false, &f);
    return f;
  }

  static peertest::Slapd* slapd;
  InstalledContext installed;
  std::vector<XContact::Service*> sources_;
};

peertest::Slapd* LdapSourceTest::slapd = nullptr;

TEST_F(LdapSourceTest, FiltersOfEachQueryKindFindWhatTheyDescribe) {
  struct Row {
    const char* what;
    int32_t kind;
    std::u16string text;
    std::vector<std::u16string> words;
    int32_t digits;
    std::string filter;
    Ids found;
  };
  const std::string smithWord =
      "(|(givenName=*smith*)(sn=*smith*)(mobile=*smith*)(telephoneNumber=*smith*)(mobile=*mith)"
      "(telephoneNumber=*mith))";
  const Row rows[] = {
      {"one word",
       1,
       u"smith",
       {u"smith"},
       4,
       "(&(objectclass=*)(|" + smithWord + "(|(mobile=*mith)(telephoneNumber=*mith))))",
       {ldaptest::kSmith}},
      {"two words",
       1,
       u"jones ann",
       {u"jones", u"ann"},
       3,
       "(&(objectclass=*)(|(&"
       "(|(givenName=*jones*)(sn=*jones*)(mobile=*jones*)(telephoneNumber=*jones*)(mobile=*nes)"
       "(telephoneNumber=*nes))"
       "(|(givenName=*ann*)(sn=*ann*)(mobile=*ann*)(telephoneNumber=*ann*)(mobile=*ann)(telephoneNumber=*ann)))"
       "(|(mobile=*ann)(telephoneNumber=*ann))))",
       {"cn=Jones,ou=Sales,dc=test"}},
      {"a parenthesis escaped",
       1,
       u"a(b",
       {u"a(b"},
       0,
       "(&(objectclass=*)(|(|(givenName=*a\\28b*)(sn=*a\\28b*)(mobile=*a\\28b*)(telephoneNumber=*a\\28b*)"
       "(mobile=*a\\28b)(telephoneNumber=*a\\28b))(|(mobile=*a\\28b)(telephoneNumber=*a\\28b))))",
       {"cn=a(b,ou=People,dc=test"}},
      {"star and backslash escaped",
       1,
       u"*\\",
       {u"*\\"},
       0,
       "(&(objectclass=*)(|(|(givenName=*\\2A\\5C*)(sn=*\\2A\\5C*)(mobile=*\\2A\\5C*)(telephoneNumber=*\\2A\\5C*)"
       "(mobile=*\\2A\\5C)(telephoneNumber=*\\2A\\5C))(|(mobile=*\\2A\\5C)(telephoneNumber=*\\2A\\5C))))",
       {}},
      {"an empty search text: any phone",
       1,
       u"",
       {u"fuller"},
       0,
       "(&(objectclass=*)(|(|(givenName=*fuller*)(sn=*fuller*)(mobile=*fuller*)(telephoneNumber=*fuller*)"
       "(mobile=*fuller)(telephoneNumber=*fuller))(|(mobile=*)(telephoneNumber=*))))",
       {"cn=Full,ou=People,dc=test"}},
      {"numbers by their last digits",
       3,
       u"",
       {u"+44405550000"},
       7,
       "(&(objectclass=*)(|(mobile=*5550000)(telephoneNumber=*5550000)))",
       {"cn=Jones,ou=Sales,dc=test", "cn=Jones,ou=People,dc=test"}},
      {"a digit count longer than the number",
       3,
       u"",
       {u"+44201234567"},
       40,
       "(&(objectclass=*)(|(mobile=*+44201234567)(telephoneNumber=*+44201234567)))",
       {}},
  };
  XContactImp::Active* source = Make(Settings().Mapping(kShortMapping));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto* query = new XContact::Query(row.kind, row.text, row.words, row.digits, 0, 0, 0);
    EXPECT_EQ(source->BuildFilter(*query), row.filter);
    auto c = Find(source, FilterOf(query));
    EXPECT_TRUE(c->complete);
    EXPECT_EQ(c->error, 0);
    EXPECT_EQ(c->Ids(), row.found);
  }
}

TEST_F(LdapSourceTest, QueryKindsWithoutTermsAndTheDefaultMapping) {
  XContactImp::Active* source = Make(Settings());
  const auto everything = std::make_unique<XContact::Query>(0, u"", std::vector<std::u16string>{}, 0, 0, 0, 0);
  // Only entries with a name or a number attribute of the mapping are contacts: the units
  // and roles of the tree are not listed and use up no size limit.
  const std::string contacts =
      "(|(displayName=*)(givenName=*)(initials=*)(sn=*)(facsimileTelephoneNumber=*)(homePhone=*)(ipPhone=*)"
      "(mobile=*)(pager=*)(telephoneNumber=*))";
  EXPECT_EQ(source->BuildFilter(*everything), contacts);
  const auto presence = std::make_unique<XContact::Query>(5, u"", std::vector<std::u16string>{u"a"}, 0, 0, 0, 0);
  EXPECT_EQ(source->BuildFilter(*presence), contacts);
  // The default mapping's attributes in byte order.
  const auto number = std::make_unique<XContact::Query>(2, u"", std::vector<std::u16string>{u"12"}, 0, 0, 0, 0);
  EXPECT_EQ(source->BuildFilter(*number),
            "(&(objectclass=*)(|(facsimileTelephoneNumber=*12)(homePhone=*12)(ipPhone=*12)(mobile=*12)(pager=*12)"
            "(telephoneNumber=*12)))");
  auto all = Find(source, All());
  EXPECT_EQ(all->error, 0);
  EXPECT_FALSE(all->Ids().count("cn=Empty,ou=People,dc=test"));
  EXPECT_FALSE(all->Ids().count("ou=People,dc=test"));
  EXPECT_TRUE(all->Ids().count(ldaptest::kSmith));
}

TEST_F(LdapSourceTest, AnAccountQueryMakesNoConnection) {
  // Nobody listens there: a connection attempt would end in error 3.
  XContactImp::Active* source = Make(Settings().Host("127.0.0.1:" + std::to_string(peertest::FreeLoopbackPort())));
  XContact::Filter* filter = nullptr;
  XContact::CreateAccountFilter(u"sip:a@b", 7, &filter);
  auto c = Find(source, filter);
  EXPECT_TRUE(c->complete);
  EXPECT_EQ(c->error, 0);
  EXPECT_TRUE(c->Ids().empty());
  EXPECT_TRUE(installed.context.Logged('I', "No filter string means search nothing"));
}

TEST_F(LdapSourceTest, BindsAndTheirErrors) {
  struct Row {
    const char* what;
    std::string user;
    std::string password;
    uint32_t flags;
    int32_t error;
  };
  const std::string binder = "cn=binder,ou=People,dc=test";
  using A = XContactImp::Active;
  const Row rows[] = {
      {"anonymous", "", "", 0, 0},
      {"anonymous, a password without a user is not sent", "", "nothing", A::kSimpleBind, 0},
      {"simple", binder, "bindpw", A::kSimpleBind, 0},
      {"simple, no bits", binder, "bindpw", 0, 0},
      {"simple, wrong password", binder, "wrong", A::kSimpleBind, 1},
      // A StartTLS bit alone still binds with the user's credentials (mend): the wrong
      // password must fail instead of searching anonymously.
      {"StartTLS only, right password", binder, "bindpw", A::kStartTLS, 0},
      {"StartTLS only, wrong password", binder, "wrong", A::kStartTLS, 1},
      {"SASL PLAIN", "alice", "wonder", A::kSaslPlain, 0},
      {"SASL PLAIN, wrong password", "alice", "nope", A::kSaslPlain, 1},
      {"SASL LOGIN", "alice", "wonder", A::kSaslLogin, 0},
      {"SASL DIGEST-MD5", "alice", "wonder", A::kSaslDigestMd5, 0},
      {"SASL DIGEST-MD5, wrong password", "alice", "nope", A::kSaslDigestMd5, 1},
      {"SASL DIGEST-MD5 wins over PLAIN", "alice", "wonder", A::kSaslDigestMd5 | A::kSaslPlain, 0},
      {"SASL, unknown user", "mallory", "wonder", A::kSaslPlain, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    XContactImp::Active* source =
        Make(Settings().User(row.user).Password(row.password).Flags(row.flags).Mapping(kShortMapping));
    auto c = Find(source, Text(u"smith"));
    EXPECT_EQ(c->error, row.error);
    EXPECT_EQ(c->complete, row.error == 0);
    EXPECT_EQ(c->Ids(), row.error == 0 ? Ids{ldaptest::kSmith} : Ids{});
  }
}

TEST_F(LdapSourceTest, StartTLSChecksTheCertificateUnlessTold) {
  using A = XContactImp::Active;
  struct Row {
    const char* what;
    bool trustServerCa;
    uint32_t flags;
    int32_t error;
  };
  const Row rows[] = {
      {"untrusted, demanded", false, A::kStartTLS, 3},
      {"untrusted, not checked", false, A::kStartTLS | A::kNoCertificateCheck, 0},
      {"trusted through LDAPTLS_CACERT", true, A::kStartTLS, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ldaptest::Trust(row.trustServerCa ? slapd->caFile() : slapd->otherCaFile());
    XContactImp::Active* source = Make(Settings().Flags(row.flags).Mapping(kShortMapping));
    auto c = Find(source, Text(u"smith"));
    EXPECT_EQ(c->error, row.error);
    EXPECT_EQ(c->Ids(), row.error == 0 ? Ids{ldaptest::kSmith} : Ids{});
  }
}

// Mend: the certificate rule is the connection's own. A source that does not check and a
// strict one querying at the same moment: the strict one fails every time.
TEST_F(LdapSourceTest, OneSourcesCertificateRuleNeverReachesAnother) {
  using A = XContactImp::Active;
  ldaptest::Trust(slapd->otherCaFile());
  XContactImp::Active* strict = Make(Settings().Flags(A::kStartTLS).Mapping(kShortMapping));
  XContactImp::Active* lax = Make(Settings().Flags(A::kStartTLS | A::kNoCertificateCheck).Mapping(kShortMapping));
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    std::unique_ptr<Collector, void (*)(Collector*)> a(new Collector, [](Collector* p) { p->Release(); });
    std::unique_ptr<Collector, void (*)(Collector*)> b(new Collector, [](Collector* p) { p->Release(); });
    strict->Subscribe(a.get());
    lax->Subscribe(b.get());
    XCommon::Control* ca = nullptr;
    XCommon::Control* cb = nullptr;
    XContact::Filter* fa = Text(u"smith");
    XContact::Filter* fb = Text(u"smith");
    // Started together so that both workers connect at once; in turn, one after the other.
    if (round % 2 == 0) {
      ASSERT_EQ(strict->Find(fa, 0, a.get(), &ca), 0);
      ASSERT_EQ(lax->Find(fb, 0, b.get(), &cb), 0);
    } else {
      ASSERT_EQ(lax->Find(fb, 0, b.get(), &cb), 0);
      ASSERT_TRUE(ldaptest::Pump(installed.context, *b));
      ASSERT_EQ(strict->Find(fa, 0, a.get(), &ca), 0);
    }
    ASSERT_TRUE(ldaptest::Pump(installed.context, *a));
    ASSERT_TRUE(ldaptest::Pump(installed.context, *b));
    EXPECT_EQ(a->error, 3);
    EXPECT_EQ(b->error, 0);
    EXPECT_EQ(b->Ids(), Ids{ldaptest::kSmith});
    strict->Unsubscribe(a.get());
    lax->Unsubscribe(b.get());
    ca->Release();
    cb->Release();
    fa->Release();
    fb->Release();
  }
}

TEST_F(LdapSourceTest, UnreachableServerAndHostForms) {
  XContactImp::Active* source = Make(Settings().Host("127.0.0.1:" + std::to_string(peertest::FreeLoopbackPort())));
  auto c = Find(source, Text(u"smith"));
  EXPECT_EQ(c->error, 3);
  EXPECT_FALSE(c->complete);
  EXPECT_EQ(c->status, XContact::kError);

  struct Row {
    std::string host;
    std::string url;
  };
  const Row rows[] = {{"dir.example:389", "ldap://dir.example:389"},
                      {"ldap://dir.example", "ldap://dir.example"},
                      {"ldaps://dir.example:636", "ldaps://dir.example:636"},
                      {"LDAP://dir.example", "ldap://LDAP://dir.example"}};
  for (const Row& row : rows) EXPECT_EQ(XContactImp::Active::ServerURL(row.host), row.url) << row.host;
  // The URL form reaches the same server.
  XContactImp::Active* byUrl = Make(Settings().Host(slapd->url()).Mapping(kShortMapping));
  EXPECT_EQ(Find(byUrl, Text(u"smith"))->Ids(), Ids{ldaptest::kSmith});
}

TEST_F(LdapSourceTest, TheSizeLimitCutsTheSearchButDelivers) {
  XContactImp::Active* source = Make(Settings());
  auto c = Find(source, All(), 2);
  EXPECT_EQ(c->error, 0);
  EXPECT_TRUE(c->complete);
  EXPECT_EQ(c->Ids().size(), 2u);
}

// Mend: a lookup finds the entry of exactly that DN, an escaped comma and a shared RDN
// included.
TEST_F(LdapSourceTest, LookupsFindExactlyTheirEntry) {
  const std::string rows[][2] = {
      {ldaptest::kSmith, ldaptest::kSmith},
      {"cn=Jones,ou=Sales,dc=test", "cn=Jones,ou=Sales,dc=test"},
      {"cn=Jones,ou=People,dc=test", "cn=Jones,ou=People,dc=test"},
      {"cn=Empty,ou=People,dc=test", "cn=Empty,ou=People,dc=test"},  // no mapped attribute: still found
      {"cn=Nobody,ou=People,dc=test", ""},
  };
  XContactImp::Active* source = Make(Settings());
  for (const auto& [dn, found] : rows) {
    SCOPED_TRACE(dn);
    auto c = Lookup(source, dn);
    EXPECT_TRUE(c->complete);
    EXPECT_EQ(c->error, 0);
    EXPECT_EQ(c->Ids(), found.empty() ? Ids{} : Ids{found});
  }
}

// Mend: a NUL in a search word is written \00; left as it is it cut the filter, which the
// library then refused (error 7).
TEST_F(LdapSourceTest, ANulInAWordKeepsTheFilterWhole) {
  EXPECT_EQ(XContactImp::Active::EscapeFilterValue(std::u16string(u"Smi\0th", 6)), "Smi\\00th");
  XContactImp::Active* source = Make(Settings().Mapping(kShortMapping));
  const std::u16string word(u"Smi\0th", 6);
  auto* query = new XContact::Query(1, word, {word}, 0, 0, 0, 0);
  EXPECT_NE(source->BuildFilter(*query).find("(sn=*Smi\\00th*)"), std::string::npos);
  auto c = Find(source, FilterOf(query));
  EXPECT_EQ(c->error, 0);
  EXPECT_TRUE(c->complete);
  EXPECT_TRUE(c->Ids().empty());
}

TEST_F(LdapSourceTest, EntriesBecomeContactsThroughTheMapping) {
  XContactImp::Active* source = Make(Settings());
  auto c = Lookup(source, "cn=Full,ou=People,dc=test");
  ASSERT_EQ(c->contacts.size(), 1u);
  XContact::Contact* full = c->contacts.begin()->second;
  XContact::Name* name = nullptr;
  ASSERT_EQ(full->GetName(&name), 0);
  XCommon::XString s;
  std::vector<std::string> names;
  for (auto get :
       {&XContact::Name::GetLast, &XContact::Name::GetFirst, &XContact::Name::GetMiddle, &XContact::Name::GetDisplay}) {
    (name->*get)(&s);
    names.push_back(U8(s));
  }
  name->Release();
  EXPECT_EQ(names, (std::vector<std::string>{"Fuller", "Fay", "F", "Fay Fuller"}));
  XContact::Info* info = nullptr;
  ASSERT_EQ(full->GetInfo(&info), 0);
  std::vector<std::string> infos;
  for (auto get : {&XContact::Info::GetCompany, &XContact::Info::GetPosition, &XContact::Info::GetProfession}) {
    (info->*get)(&s);
    infos.push_back(U8(s));
  }
  info->Release();
  EXPECT_EQ(infos, (std::vector<std::string>{"Acme", "Sales", "Engineer"}));
  std::set<std::pair<int32_t, std::string>> phones;
  XContact::Phone* phone = nullptr;
  ASSERT_EQ(full->GetPhone(&phone), 0);
  do {
    int32_t type = 0;
    phone->GetType(&type);
    phone->GetPhone(&s);
    phones.emplace(type, U8(s));
  } while (phone->Next() == 0);
  phone->Release();
  using namespace XContact;
  EXPECT_EQ(phones, (std::set<std::pair<int32_t, std::string>>{{kWork | kFax, "0601"},
                                                               {kWork | kMail, "fay@acme.test"},
                                                               {kWork | kCell, "0602"},
                                                               {kHome | kVoice, "0603"},
                                                               {kWork | kVoice, "0604"},
                                                               {kWork | kPager, "0605"},
                                                               {kWork | kIPPhone, "0606"}}));
  XContact::Address* address = nullptr;
  ASSERT_EQ(full->GetAddress(&address), 0);
  std::vector<std::string> fields;
  for (auto get : {&XContact::Address::GetZIP, &XContact::Address::GetCity, &XContact::Address::GetState,
                   &XContact::Address::GetCountry}) {
    (address->*get)(&s);
    fields.push_back(U8(s));
  }
  int32_t type = 0;
  address->GetType(&type);
  address->Release();
  EXPECT_EQ(type, XContact::kWorkAddress);
  EXPECT_EQ(fields, (std::vector<std::string>{"12345", "Springfield", "IL", "Freedonia"}));

  // A non-ASCII entry keeps its letters; the DN is its identifier.
  auto m = Lookup(source, ldaptest::kMuller);
  ASSERT_EQ(m->Ids(), Ids{ldaptest::kMuller});
  name = nullptr;
  ASSERT_EQ(m->contacts.begin()->second->GetName(&name), 0);
  name->GetLast(&s);
  EXPECT_EQ(U8(s), "M\xC3\xBCller");
  name->GetFirst(&s);
  EXPECT_EQ(U8(s), "J\xC3\xBCrgen");
  name->Release();
}

TEST_F(LdapSourceTest, AttributeNamesMatchOnlyInTheirOwnLetterCase) {
  // The server answers "telephoneNumber" (the fixture wrote it in capitals; slapd gives the
  // schema's form), which a mapping spelt otherwise does not take.
  XContactImp::Active* source = Make(Settings().Mapping(MappingRows{
      {u"sn", XContact::kLastName}, {u"TelephoneNumber", XContact::kWorkPhone}, {u"mobile", XContact::kWorkCell}}));
  auto c = Lookup(source, ldaptest::kSmith);
  ASSERT_EQ(c->contacts.size(), 1u);
  std::vector<std::string> numbers;
  XContact::Phone* phone = nullptr;
  ASSERT_EQ(c->contacts.begin()->second->GetPhone(&phone), 0);
  do {
    XCommon::XString s;
    phone->GetPhone(&s);
    numbers.push_back(U8(s));
  } while (phone->Next() == 0);
  phone->Release();
  EXPECT_EQ(numbers, std::vector<std::string>{"07700900123"});
}

// Mend: a directory that stops answering ends the search with a time-out (4) once the wait
// has passed, at whichever step it stopped, logged with its host, while a working directory
// searched at the same moment delivers first; the search request still asks the server for
// no time limit. Then slapd itself frozen (SIGSTOP) with the connection open.
TEST_F(LdapSourceTest, ADirectoryThatStopsAnsweringEndsTheSearchWithATimeOut) {
  constexpr std::chrono::milliseconds kWait{500};
  using Silent = ldaptest::SilentDirectory;
  struct Row {
    const char* name;
    Silent::Step step;
    const char* what;  // the step in the log line
  };
  const Row rows[] = {{"the connect never completes", Silent::kConnect, "bind"},
                      {"the bind is never answered", Silent::kBind, "bind"},
                      {"the search is never answered", Silent::kSearch, "search"}};
  using Held = std::unique_ptr<Collector, void (*)(Collector*)>;
  const auto search = [this](XContact::Service* source) {
    Held c(new Collector, [](Collector* p) { p->Release(); });
    source->Subscribe(c.get());
    XCommon::Control* control = nullptr;
    XContact::Filter* filter = Text(u"smith");
    EXPECT_EQ(source->Find(filter, 0, c.get(), &control), 0);
    filter->Release();
    return std::make_pair(std::move(c), control);
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Silent silent(row.step);
    ASSERT_TRUE(silent.ok());
    XContactImp::Active* still = Make(Settings().Host(silent.hostPort()).Wait(kWait).Mapping(kShortMapping));
    XContactImp::Active* fine = Make(Settings().Mapping(kShortMapping));
    const auto started = std::chrono::steady_clock::now();
    auto [stillFound, stillControl] = search(still);
    auto [fineFound, fineControl] = search(fine);
    std::vector<std::string> ends;
    const auto end = started + std::chrono::seconds(30);
    while ((!stillFound->Done() || !fineFound->Done()) && std::chrono::steady_clock::now() < end) {
      installed.context.RunDeferred();
      if (fineFound->Done() && std::find(ends.begin(), ends.end(), "fine") == ends.end()) ends.push_back("fine");
      if (stillFound->Done() && std::find(ends.begin(), ends.end(), "still") == ends.end()) ends.push_back("still");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto took = std::chrono::steady_clock::now() - started;
    installed.context.RunDeferred();
    EXPECT_EQ(ends, (std::vector<std::string>{"fine", "still"}));
    EXPECT_EQ(fineFound->Ids(), Ids{ldaptest::kSmith});
    EXPECT_EQ(stillFound->error, 4);
    EXPECT_FALSE(stillFound->complete);
    EXPECT_LT(took, kWait + std::chrono::seconds(5));
    EXPECT_TRUE(installed.context.Logged(
        'E', "LDAP directory " + silent.hostPort() + " did not answer the " + row.what + " within 500 ms"));
    if (row.step == Silent::kSearch) {
      EXPECT_EQ(Silent::TimeLimitOf(silent.Unanswered()), 0);
    }
    for (auto* control : {stillControl, fineControl})
      if (control) control->Release();
    still->Unsubscribe(stillFound.get());
    fine->Unsubscribe(fineFound.get());
  }

  XContactImp::Active* frozen = Make(Settings().Wait(kWait).Mapping(kShortMapping));
  slapd->Freeze();
  const auto started = std::chrono::steady_clock::now();
  auto c = Find(frozen, Text(u"smith"));
  const auto took = std::chrono::steady_clock::now() - started;
  slapd->Thaw();
  EXPECT_EQ(c->error, 4);
  EXPECT_LT(took, kWait + std::chrono::seconds(5));
  EXPECT_EQ(Find(Make(Settings().Mapping(kShortMapping)), Text(u"smith"))->Ids(), Ids{ldaptest::kSmith});
}

TEST_F(LdapSourceTest, FactoryRefusals) {
  const std::u16string host = U16(slapd->hostPort());
  XContact::Service* service = nullptr;
  XContact::Service* filled = reinterpret_cast<XContact::Service*>(&service);
  EXPECT_EQ(
      XContact::CreateActive(host.data(), host.size(), nullptr, 0, nullptr, 0, nullptr, 0, 0, 0, nullptr, 0, &filled),
      -1);
  EXPECT_TRUE(installed.context.Logged('E', "rpService should point to an empty pointer"));
  XCommon::Uninitialize(&installed.context);
  EXPECT_EQ(
      XContact::CreateActive(host.data(), host.size(), nullptr, 0, nullptr, 0, nullptr, 0, 0, 0, nullptr, 0, &service),
      -7);
  EXPECT_EQ(service, nullptr);
  XCommon::Initialize(&installed.context);
}

}  // namespace
