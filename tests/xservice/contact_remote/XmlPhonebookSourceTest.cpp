// The XML phonebook source: the document's contacts and their records read from a file, and
// the download over HTTP and HTTPS from a stand-in server, with the local copy it writes and
// falls back to, Basic credentials, and URLs kept out of the log.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "xservice/TempFolder.h"
#include "xservice/contact_remote/LdapFixture.h"
#include "xservice/contact_remote/Vorlan5.h"
#include "xservice/web/WebStandIn.h"

namespace {

using ldaptest::Collector;
using ldaptest::U16;
using ldaptest::U8;
using Held = std::unique_ptr<Collector, void (*)(Collector*)>;

// Each contact here is one parsing case: ann has two Name elements, a phone with two types and a
// hidden text in the wrong case; then come a contact without an id, two that share one id, and a
// phone without a type. kBookContacts holds what must come out, so the two change together.
const char kBook[] = R"(<?xml version="1.0"?>
<Phonebook>
  <Contact id="ann">
    <Name><First>Old</First></Name>
    <Name><Title>Mrs</Title><First>Ann</First><Last>Lee</Last><Favorite>true</Favorite></Name>
    <Info><Gender>Female</Gender><Company>Acme</Company></Info>
    <Phone><Type>Home</Type><Type>Cell</Type><Phone>01632 960001</Phone><Hidden>yes</Hidden></Phone>
    <Phone><Type>Mobile</Type><Phone>01632 960002</Phone><Hidden>Yes</Hidden></Phone>
    <Group><Group>Friends</Group></Group>
    <Address><Type>Work</Type><City>Leeds</City><Zip>LS1</Zip></Address>
  </Contact>
  <Contact><Name><First>Nobody</First></Name></Contact>
  <Contact id="dup"><Name><First>First</First></Name></Contact>
  <Contact id="dup"><Name><Title>Dr</Title><First>Second</First></Name></Contact>
  <Contact id="bare"><Phone><Phone>01632 960003</Phone></Phone></Contact>
  <Other id="x"/>
</Phonebook>
)";

// Make builds and loads a source, Contacts searches it, and TearDown releases it. A test must
// therefore not release a source itself. Results reach the test only while it runs the installed
// context's deferred calls, which Make and Contacts both do.
class XmlPhonebookSourceTest : public ::testing::Test {
 protected:
  // Counted before any source exists, so TearDown can tell whether the threads the sources started
  // have ended.
  void SetUp() override { threads_ = ldaptest::ThreadCount(); }
  void TearDown() override {
    // The releases come first: the thread count is compared only once no test holds a source any
    // more. The context is a member and so still exists at this point.
    for (XContact::Service* s : sources_) s->Release();
    EXPECT_TRUE(ldaptest::WaitForThreads(threads_));
  }
  // A source of url and file that finished its load (ready, or the error it reported).
  XContact::Service* Make(const std::string& url, const std::string& file, const std::string& user = "",
                          const std::string& password = "", Collector** watch = nullptr) {
    // The factory takes pointers and lengths, so the converted strings need names that last for
    // the whole call.
    const std::u16string u = U16(url), f = U16(file), n = U16(user), p = U16(password), agent = u"V 5.6.13";
    XContact::Service* s = nullptr;
    EXPECT_EQ(XContact::CreateVorlan5(u.data(), u.size(), f.data(), f.size(), n.data(), n.size(), p.data(), p.size(),
                                      agent.data(), agent.size(), 0, &s),
              0);
    // Kept for TearDown even when the load fails, because a failed source is searched and released
    // like any other.
    sources_.push_back(s);
    auto* c = new Collector;
    s->Subscribe(c);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Ends on ready, on a reported error, or after 60 seconds, so a load that reports neither
    // cannot hang the test.
    while (c->status != XContact::kReady && c->error == 0 && std::chrono::steady_clock::now() < end) {
      installed.context.RunDeferred();
      std::this_thread::yield();
    }
    // Read before the collector is released. Each Make overwrites it, so a test checks lastError
    // before it makes the next source.
    lastError = c->error;
    s->Unsubscribe(c);
    c->Release();
    return s;
  }
  // Searches with a filter for all contacts and gives their descriptions by id. The descriptions
  // are made while the collector is still held, since they read the contacts it collected.
  std::map<std::string, std::string> Contacts(XContact::Service* s) {
    // The collector is reference counted, so the holder's deleter calls Release where the default
    // one would delete it.
    Held c(new Collector, [](Collector* p) { p->Release(); });
    XContact::Filter* all = nullptr;
    XContact::CreateAllFilter(false, false, &all);
    XCommon::Control* control = nullptr;
    EXPECT_EQ(s->Find(all, 0, c.get(), &control), 0);
    EXPECT_TRUE(ldaptest::Pump(installed.context, *c));
    control->Release();
    all->Release();
    std::map<std::string, std::string> out;
    for (const auto& [id, contact] : c->contacts) out[id] = Describe(contact);
    return out;
  }
  // "first last title flag | type:number:hidden ... | company gender | groups | addresses".
  static std::string Describe(XContact::Contact* c) {
    // A part whose getter returns nonzero leaves out its text, while the bar before the phones is
    // written regardless. A contact named Second without phones, whose empty Info is still handed
    // out, reads "Second  0 0 | |  0": empty last name, title 0, flag 0, no phone, empty company,
    // gender 0.
    std::ostringstream o;
    XCommon::XString t;
    XContact::Name* name = nullptr;
    if (c->GetName(&name) == 0) {
      int32_t title = 0;
      bool flag = false;
      name->GetFirst(&t);
      o << U8(t);
      name->GetLast(&t);
      name->GetTitle(&title);
      name->GetFlag(&flag);
      o << " " << U8(t) << " " << title << " " << flag;
      name->Release();
    }
    o << " |";
    XContact::Phone* phone = nullptr;
    if (c->GetPhone(&phone) == 0) {
      // GetPhone already stands on the first phone and Next moves to the following one, so the
      // body runs before the first Next. Testing Next first would lose a phone.
      do {
        int32_t type = 0;
        bool hidden = false;
        phone->GetType(&type);
        phone->GetPhone(&t);
        phone->GetHidden(&hidden);
        o << " " << type << ":" << U8(t) << ":" << hidden;
      } while (phone->Next() == 0);
      phone->Release();
    }
    XContact::Info* info = nullptr;
    if (c->GetInfo(&info) == 0) {
      int32_t gender = 0;
      info->GetCompany(&t);
      info->GetGender(&gender);
      o << " | " << U8(t) << " " << gender;
      info->Release();
    }
    XContact::Group* group = nullptr;
    // Unlike the phones, the group and the address are not walked: the first of each is described
    // and further ones would go unseen.
    if (c->GetGroup(&group) == 0) {
      group->GetGroup(&t);
      o << " | " << U8(t);
      group->Release();
    }
    XContact::Address* address = nullptr;
    if (c->GetAddress(&address) == 0) {
      int32_t type = 0;
      address->GetType(&type);
      address->GetCity(&t);
      o << " | " << type << " " << U8(t);
      address->GetZIP(&t);
      o << " " << U8(t);
      address->Release();
    }
    return o.str();
  }
  // A file that cannot be opened reads as an empty string, so a check for a piece of text in it
  // fails without a separate test for the file.
  static std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Looks for the piece inside the lines of every level, since a secret must not show up in any of
  // them.
  bool LoggedPiece(const std::string& piece) {
    for (const TestContext::Line& l : installed.context.Lines())
      if (l.text.find(piece) != std::string::npos) return true;
    return false;
  }

  InstalledContext installed;
  Folder folder;
  int32_t lastError = 0;
  std::vector<XContact::Service*> sources_;
  int threads_ = 0;
};

// The second Name of ann replaces the first, and her phones come out in the reverse of the
// document's order. Home with Cell gives type 17, Mrs gives title 2 and Female gives gender 2. Of
// the two contacts with id "dup" the later one stays, and its "Dr" gives title 0.
const std::map<std::string, std::string> kBookContacts = {
    // "Mobile" is no type text: that phone has type 0; "Yes" is no hidden text.
    {"ann", "Ann Lee 2 1 | 0:01632 960002:0 17:01632 960001:1 | Acme 2 | Friends | 2 Leeds LS1"},
    {"dup", "Second  0 0 | |  0"},
    {"bare", "  0 0 | 0:01632 960003:0 |  0"},
};

TEST_F(XmlPhonebookSourceTest, AFilesContactsAndTheirRecords) {
  const std::string file = folder.File8("book.xml");
  // The stream is a temporary, destroyed at the end of this statement, so the text is flushed and
  // the file closed before the source opens it.
  std::ofstream(file) << kBook;
  XContact::Service* s = Make("", file);
  EXPECT_EQ(lastError, 0);
  EXPECT_EQ(Contacts(s), kBookContacts);
  EXPECT_TRUE(installed.context.Logged('E', "Invalid contact ID"));  // the contact without "id"
}

TEST_F(XmlPhonebookSourceTest, WithoutADocumentTheSourceFails) {
  struct Row {
    const char* what;
    std::string file;
    const char* logged;
  };
  // Cut off inside a tag, so the file exists and can be read but does not parse.
  std::ofstream(folder.File8("broken.xml")) << "<Phonebook><Contact";
  const Row rows[] = {{"no URL, no file", "", nullptr},
                      {"a missing file", folder.File8("none.xml"), "Missing contacts file"},
                      {"a file that is not XML", folder.File8("broken.xml"), "Missing contacts file"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The row without URL and file expects silence, which has no text to look for, so the number
    // of lines is compared. The search by Contacts runs before that check and must log nothing
    // either.
    const size_t before = installed.context.Lines().size();
    XContact::Service* s = Make("", row.file);
    EXPECT_EQ(lastError, 7);
    // A source that reported an error still answers a search, and the answer is empty.
    EXPECT_TRUE(Contacts(s).empty());
    if (row.logged) {
      EXPECT_TRUE(installed.context.Logged('E', row.logged));
    }
    if (!row.logged) {
      EXPECT_EQ(installed.context.Lines().size(), before);
    }
  }
}

// Each row starts with the local copy holding kBook, then fetches one reply.
TEST_F(XmlPhonebookSourceTest, DownloadsAndTheLocalCopy) {
  struct Row {
    const char* what;
    vorlan_test::HttpReply reply;
    std::map<std::string, std::string> contacts;
    bool copyReplaced;
  };
  // The root is Book here and Phonebook in kBook: contacts are found under either name.
  const std::string fresh = R"(<Book><Contact id="new"><Name><First>New</First></Name></Contact></Book>)";
  const Row rows[] = {
      {"200 with a document", vorlan_test::HttpReply::Make(200, "OK", fresh), {{"new", "New  0 0 | |  0"}}, true},
      {"404", vorlan_test::HttpReply::Make(404, "Not Found", "gone"), kBookContacts, false},
      {"not XML", vorlan_test::HttpReply::Make(200, "OK", "just text"), kBookContacts, false},
      // Mend: an HTML login page parses as a document without contacts; the copy stays.
      {"a page without contacts", vorlan_test::HttpReply::Make(200, "OK", "<html><body>Sign in</body></html>"),
       kBookContacts, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string file = folder.File8("copy.xml");
    // Opening the stream truncates the file, so each row starts from kBook again. Without this the
    // first row's replacement would be the copy the later rows fall back to.
    std::ofstream(file) << kBook;
    vorlan_test::TestHttpServer server([&](const vorlan_test::HttpRequestSeen&) { return row.reply; });
    ASSERT_TRUE(server.Listening());
    XContact::Service* s = Make(server.BaseUrl() + "/book.xml", file);
    // With a usable copy a failed download is no error for the subscriber: the 404 row also ends
    // with 0.
    EXPECT_EQ(lastError, 0);
    EXPECT_EQ(Contacts(s), row.contacts);
    // The two checks go together: either the new document is there and the old one gone, or the
    // reverse. A file holding both, or neither, fails.
    EXPECT_EQ(Read(file).find("id=\"new\"") != std::string::npos, row.copyReplaced);
    EXPECT_EQ(Read(file).find("id=\"ann\"") != std::string::npos, !row.copyReplaced);
    // One request per load, also when the reply is refused: the source turns to the copy without
    // asking again.
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].Header("User-Agent"), "V 5.6.13");
  }
  // With no copy to keep, a document without contacts is the phonebook, and is kept.
  const std::string empty = folder.File8("empty.xml");
  vorlan_test::TestHttpServer server(
      [](const vorlan_test::HttpRequestSeen&) { return vorlan_test::HttpReply::Make(200, "OK", "<Book/>"); });
  XContact::Service* s = Make(server.BaseUrl() + "/book.xml", empty);
  EXPECT_EQ(lastError, 0);
  EXPECT_TRUE(Contacts(s).empty());
  EXPECT_NE(Read(empty).find("<Book/>"), std::string::npos);
}

TEST_F(XmlPhonebookSourceTest, BasicCredentialsOnlyWithAUserName) {
  // Answers with a contact only for the exact header, and otherwise challenges the client, so an
  // error of 0 proves that the credentials arrived in the right form.
  const auto answer = [](const vorlan_test::HttpRequestSeen& seen) {
    // "alice:wonder"
    if (seen.Header("Authorization") == "Basic YWxpY2U6d29uZGVy")
      return vorlan_test::HttpReply::Make(200, "OK", R"(<B><Contact id="in"/></B>)");
    return vorlan_test::HttpReply::Make(401, "Unauthorized", "", {{"WWW-Authenticate", "Basic realm=\"book\""}});
  };
  struct Row {
    const char* what;
    std::string user;
    int32_t error;
    size_t contacts;
  };
  // Both rows pass the password "wonder", so the second shows that a password without a user name
  // is not sent.
  const Row rows[] = {{"with a user", "alice", 0, 1}, {"without a user", "", 7, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    vorlan_test::TestHttpServer server(answer);
    Make(server.BaseUrl() + "/book.xml", "", row.user, "wonder");
    EXPECT_EQ(lastError, row.error);
    bool sentCredentials = false;
    // Looks through all requests, because a client may ask first without credentials and repeat
    // after the challenge. The number of requests is left open.
    for (const auto& r : server.Requests()) sentCredentials = sentCredentials || !r.Header("Authorization").empty();
    EXPECT_EQ(sentCredentials, !row.user.empty());
  }
}

// Mend: a URL carrying credentials (user information, or a query as the "url" kind writes
// it) never reaches the log whole.
TEST_F(XmlPhonebookSourceTest, TheLogNeverHoldsTheUrlsCredentials) {
  vorlan_test::TestHttpServer server(
      [](const vorlan_test::HttpRequestSeen&) { return vorlan_test::HttpReply::Make(404, "Not Found", ""); });
  const std::string base = server.BaseUrl();
  const std::string url = "http://bob:hunter2@" + base.substr(7) + "/book.xml?user=bob&pass=hunter2";
  Make(url, "");
  EXPECT_EQ(lastError, 7);
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_NE(server.Requests()[0].target.find("pass=hunter2"), std::string::npos);  // sent as written
  // The path has to be in the log. Otherwise the two checks below would also pass with a log that
  // says nothing about the URL.
  EXPECT_TRUE(LoggedPiece("/book.xml"));
  EXPECT_FALSE(LoggedPiece("hunter2"));
  EXPECT_FALSE(LoggedPiece("bob"));
}

TEST_F(XmlPhonebookSourceTest, OverHttpsTheServerIsVerified) {
  WebStandIn standIn;  // its CA through $SSL_CERT_FILE
  ASSERT_TRUE(standIn.Ok());
  standIn.Script("/book.xml", {vorlan_test::HttpReply::Make(200, "OK", R"(<B><Contact id="tls"/></B>)")});
  XContact::Service* s = Make(standIn.Url("/book.xml"), "");
  EXPECT_EQ(lastError, 0);
  EXPECT_EQ(Contacts(s).count("tls"), 1u);
  // A server whose certificate (from the trusted CA) names another host.
  const vorlan_test::TestPki& pki = standIn.Pki();
  ASSERT_EQ(
      std::system(("cd '" + pki.dir +
                   "' && openssl req -newkey rsa:2048 -nodes -keyout other.key -out other.csr "
                   "-subj /CN=elsewhere.example >/dev/null 2>&1 && printf 'subjectAltName=DNS:elsewhere.example\\n' "
                   "> other.cnf && openssl x509 -req -in other.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
                   "-out other.pem -days 2 -extfile other.cnf >/dev/null 2>&1")
                      .c_str()),
      0);
  vorlan_test::TestHttpServer wrongName(
      [](const vorlan_test::HttpRequestSeen&) {
        // A valid phonebook, so that a client which accepted the certificate would show it as a
        // contact.
        return vorlan_test::HttpReply::Make(200, "OK", R"(<B><Contact id="tls"/></B>)");
      },
      pki.dir + "/other.pem", pki.dir + "/other.key");
  ASSERT_TRUE(wrongName.Listening());
  XContact::Service* refused = Make(wrongName.BaseUrl() + "/book.xml", "");
  EXPECT_EQ(lastError, 7);
  EXPECT_TRUE(Contacts(refused).empty());
  // The refusal has to come during the handshake: no request, and so no path or credentials, may
  // reach a server under the wrong name.
  EXPECT_TRUE(wrongName.Requests().empty());
}

}  // namespace
