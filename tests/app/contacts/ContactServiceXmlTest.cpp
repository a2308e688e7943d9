// The XML phonebook contact service: its defaults and API, the authentication kind and its
// table, the options keys, the cache file's place, and the source it makes for a local file,
// a URL with Basic credentials and a URL with the credentials written into it, against a
// stand-in HTTP server.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "ServiceFixture.h"
#include "ServiceOptionsFile.h"
#include "app/contacts/ContactServiceXml.h"
#include "app/contacts/ContactServices.h"
#include "app/contacts/Contacts.h"
#include "app/framework/TextConvert.h"
#include "utils/http/test_server.h"
#include "xservice/contact_remote/LdapFixture.h"

namespace contacttest {
namespace {

const char kBook[] = R"(<Book><Contact id="c1"><Name><First>Cara</First></Name>
<Phone><Type>Work</Type><Type>Phone</Type><Phone>01632 960111</Phone></Phone></Contact></Book>)";

class ContactServiceXmlTest : public ServiceFixture {
 protected:
  TRefCountPtr<CContactServiceXML> Add() {
    return MakeCounted<CContactServiceXML>(phone.Key(), CContactService::Callback(), CContactService::Callback());
  }
  std::string Save(CContactServiceXML& s) { return SaveService(s, folder.File8("Config.xml")); }
  void Load(CContactServiceXML& s, const std::string& element) { LoadService(s, folder.File8("Config.xml"), element); }
  // The source's contacts once its load ended (the error it reported in *error).
  std::set<std::string> Loaded(CContactService& s, int32_t* error = nullptr) {
    XContact::Service* source = s.GetXService();
    if (!source) return {};
    std::unique_ptr<ldaptest::Collector, void (*)(ldaptest::Collector*)> watch(
        new ldaptest::Collector, [](ldaptest::Collector* p) { p->Release(); });
    source->Subscribe(watch.get());
    EXPECT_TRUE(Pump([&] { return watch->status == XContact::kReady || watch->error != 0; }));
    source->Unsubscribe(watch.get());
    if (error) *error = watch->error;
    std::unique_ptr<ldaptest::Collector, void (*)(ldaptest::Collector*)> c(
        new ldaptest::Collector, [](ldaptest::Collector* p) { p->Release(); });
    XContact::Filter* all = nullptr;
    XContact::CreateAllFilter(false, false, &all);
    XCommon::Control* control = nullptr;
    EXPECT_EQ(source->Find(all, 0, c.get(), &control), 0);
    EXPECT_TRUE(Pump([&] { return c->Done(); }));
    if (control) control->Release();
    all->Release();
    return c->Ids();
  }
  bool LoggedPiece(const std::string& piece) {
    for (const std::string& l : log.lines)
      if (l.find(piece) != std::string::npos) return true;
    for (const TestContext::Line& l : installed.context.Lines())
      if (l.text.find(piece) != std::string::npos) return true;
    return false;
  }
};

TEST_F(ContactServiceXmlTest, ANewServiceAndItsApi) {
  TRefCountPtr<CContactServiceXML> s = Add();
  EXPECT_EQ(provider.Get(*s, u"type").second.GetNumber(), ECONTACT_SERVICE_XML);
  EXPECT_EQ(provider.Get(*s, u"uri").second.GetText(), u"");
  EXPECT_EQ(provider.Get(*s, u"authType").second.GetNumber(), 0);
  EXPECT_TRUE(provider.Set(*s, u"password", CVariant(u"pw")));
  EXPECT_FALSE(provider.Get(*s, u"password").first);  // write-only
  // Mend: a kind outside the table is refused, not kept with an empty text.
  // 2^32 + 1: its low 32 bits name a kind, the number none.
  struct Row {
    int64_t value;
    bool accepted;
    const char* saved;
  };
  const Row rows[] = {{2, true, "url"},
                      {3, false, "url"},
                      {-1, false, "url"},
                      {(int64_t{1} << 32) + 1, false, "url"},
                      {1, true, "basic"}};
  for (const Row& row : rows) {
    EXPECT_EQ(provider.Set(*s, u"authType", CVariant::FromLong(row.value)), row.accepted) << row.value;
    EXPECT_NE(Save(*s).find(std::string("<auth_type>") + row.saved + "</auth_type>"), std::string::npos);
  }
  EXPECT_FALSE(provider.Set(*s, u"authType", CVariant(u"2")));  // a text, though it reads as a number
  EXPECT_NE(Save(*s).find("<auth_type>basic</auth_type>"), std::string::npos);
  CContactServices list(phone.Key());
  EXPECT_FALSE(list.AddXmlService(CVariant::FromPointer(nullptr), {u"Book", u"/nonexistent", u"", u"", 5}));
}

TEST_F(ContactServiceXmlTest, OptionsKeysAndTheCacheFile) {
  TRefCountPtr<CContactServiceXML> s = Add();
  const std::u16string folderPath = UTF8ToU16(folder.path);
  EXPECT_EQ(s->GetCachePath(), folderPath + u"/" + s->GetIdent() + u".xml");
  Load(*s,
       "<ident>book7</ident><uri>http://book.example/x.xml</uri><username>u</username>"
       "<auth_type>BASIC</auth_type>");
  EXPECT_EQ(s->authType.GetValue(), EHTTP_AUTH_TYPE_BASIC);
  EXPECT_EQ(s->GetCachePath(), folderPath + u"/book7.xml");
  const std::string saved = Save(*s);
  for (const char* piece : {"<uri>http://book.example/x.xml</uri>", "<username>u</username>",
                            "<auth_type>BASIC</auth_type>", "<type>xml</type>"})
    EXPECT_NE(saved.find(piece), std::string::npos) << piece;
  Load(*s, "<auth_type>digest</auth_type>");  // names no entry: nothing changes
  EXPECT_EQ(s->authType.GetValue(), EHTTP_AUTH_TYPE_BASIC);
  // Mend: an ident that is no plain file name gets no cache file.
  for (const char* ident : {"../x", ".hidden", "a/b", ""}) {
    Load(*s, std::string("<ident>") + ident + "</ident>");
    EXPECT_TRUE(s->GetCachePath().empty()) << ident;
  }
  EXPECT_TRUE(LoggedPiece("keeps no copy"));
  s->Reset();
  EXPECT_EQ(s->authType.GetValue(), EHTTP_AUTH_TYPE_NONE);
  EXPECT_TRUE(s->uri.GetValue().empty());
  EXPECT_FALSE(s->GetCachePath().empty());
}

TEST_F(ContactServiceXmlTest, ALocalFileIsReadAsItIs) {
  const std::string book = folder.File8("mine.xml");
  std::ofstream(book) << kBook;
  TRefCountPtr<CContactServiceXML> s = Add();
  s->Configure(u"Book", UTF8ToU16(book), u"", u"", EHTTP_AUTH_TYPE_URL);
  s->Apply(true);
  EXPECT_EQ(Loaded(*s), std::set<std::string>{"c1"});
  EXPECT_FALSE(std::filesystem::exists(U16ToUTF8(s->GetCachePath())));
}

TEST_F(ContactServiceXmlTest, CredentialsByKind) {
  // "/secure" asks for Basic credentials ("a b" and "p/w&x"); other paths answer anyone.
  vorlan_test::TestHttpServer server([](const vorlan_test::HttpRequestSeen& r) {
    if (r.target.rfind("/secure", 0) == 0 && r.Header("Authorization") != "Basic YSBiOnAvdyZ4")
      return vorlan_test::HttpReply::Make(401, "Unauthorized", "", {{"WWW-Authenticate", "Basic realm=\"b\""}});
    return vorlan_test::HttpReply::Make(200, "OK", kBook);
  });
  ASSERT_TRUE(server.Listening());
  struct Row {
    const char* what;
    int kind;
    std::u16string user;
    std::u16string path;
    std::string target;  // the last request's target
    bool authorization;  // the last request carried credentials
    std::set<std::string> contacts;
  };
  const std::u16string query = u"?u=[user]&p=[pass]&u2=[user]";
  const Row rows[] = {
      // The placeholders filled in, each value escaped as one component; no HTTP credentials.
      {"url", EHTTP_AUTH_TYPE_URL, u"a b", u"/book", "/book?u=a%20b&p=p%2Fw%26x&u2=a%20b", false, {"c1"}},
      {"basic", EHTTP_AUTH_TYPE_BASIC, u"a b", u"/secure", "/secure?u=[user]&p=[pass]&u2=[user]", true, {"c1"}},
      {"basic without a user",
       EHTTP_AUTH_TYPE_BASIC,
       u"",
       u"/secure",
       "/secure?u=[user]&p=[pass]&u2=[user]",
       false,
       {}},
      {"none", EHTTP_AUTH_TYPE_NONE, u"a b", u"/book", "/book?u=[user]&p=[pass]&u2=[user]", false, {"c1"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TRefCountPtr<CContactServiceXML> s = Add();
    s->Configure(u"Book", UTF8ToU16(server.BaseUrl()) + row.path + query, row.user, u"p/w&x", row.kind);
    const size_t before = server.Requests().size();
    s->Apply(true);
    EXPECT_EQ(Loaded(*s), row.contacts);
    ASSERT_GT(server.Requests().size(), before);
    const vorlan_test::HttpRequestSeen r = server.Requests().back();
    EXPECT_EQ(r.target, row.target);
    EXPECT_EQ(!r.Header("Authorization").empty(), row.authorization);
    EXPECT_EQ(std::filesystem::exists(U16ToUTF8(s->GetCachePath())), !row.contacts.empty());  // the copy
  }
  EXPECT_FALSE(LoggedPiece("p%2Fw"));
  EXPECT_FALSE(LoggedPiece("u=a"));
}

TEST_F(ContactServiceXmlTest, ApplyReplacesTheSourceAfterAnyChange) {
  const std::string book = folder.File8("mine.xml");
  std::ofstream(book) << kBook;
  TRefCountPtr<CContactServiceXML> s = Add();
  s->Configure(u"Book", UTF8ToU16(book), u"", u"", EHTTP_AUTH_TYPE_NONE);
  s->Apply(true);
  XContact::Service* first = s->GetXService();
  ASSERT_NE(first, nullptr);
  // Held, so that a replacement cannot be given the replaced source's freed address.
  first->AddRef();
  s->Apply(false);
  EXPECT_EQ(s->GetXService(), first);
  s->password = CPropertyPassword(u"changed");
  s->Apply(false);
  EXPECT_NE(s->GetXService(), first);
  first->Release();
  phone.features.off.insert(u"contacts_xml");
  TRefCountPtr<CContactServiceXML> forbidden = Add();
  forbidden->Apply(true);
  EXPECT_EQ(forbidden->GetXService(), nullptr);
}

}  // namespace
}  // namespace contacttest
