// HTTP phone control against a device stand-in of the test's own on 127.0.0.1: the request
// lines of dial, answer and hang-up, the percent-encoding of the number and of the user
// information, the outcome in the account's error record with "http_control_request", the
// refused hosts, and a request whose account is removed while the device delays its answer.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "AccountHTTPFixture.h"
#include "peer/peer_port.h"

namespace accounttest {
namespace {

std::string Basic(const std::string& credentials) {
  std::vector<unsigned char> out(4 * ((credentials.size() + 2) / 3) + 1);
  const int n = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(credentials.data()),
                                static_cast<int>(credentials.size()));
  return "Basic " + std::string(reinterpret_cast<char*>(out.data()), static_cast<size_t>(n));
}

class AccountHTTPControlTest : public AccountHTTPTest {
 protected:
  // The device's account: "desk", the device at host, path cgi-bin/ctl, the default parameters.
  CAccount* Device(const std::string& hostText, const std::u16string& user = u"", const std::u16string& pass = u"") {
    TRefCountPtr<CAccount> held = MakeCounted<CAccount>(phone);
    CAccount* account = held.Get();
    account->name = CPropertyString(u"desk");
    account->protocolType = EACCOUNT_PROTOCOL_HTTP_PHONE_CONTROL;
    account->host = CPropertyString(UTF8ToU16(hostText));
    account->context = CPropertyString(u"cgi-bin/ctl");
    account->username = CPropertyString(user);
    account->password = CPropertyPassword(pass);
    phone->AddAccount(account);
    Clear();
    return account;
  }
  // Runs the completions until the account event arrives; its events since the last take.
  std::vector<std::string> WaitForEvent() {
    EXPECT_TRUE(RunCompletionsUntil([&] { return !events_.events.empty(); }));
    return TakeAccountEvents();
  }
  bool WorkerStarted() { return log_.Contains("Starting thread with description \"HTTP control request\""); }

  RecordingHttpServer device_;
};

TEST_F(AccountHTTPControlTest, BaseURL) {
  struct Row {
    const char16_t* host;
    const char16_t* context;
    const char16_t* user;
    const char16_t* pass;
    const char16_t* url;
  };
  const Row rows[] = {
      {u"10.0.0.5:8080", u"cgi-bin/ctl", u"", u"", u"http://10.0.0.5:8080/cgi-bin/ctl?"},
      {u"10.0.0.5", u"", u"", u"", u"http://10.0.0.5/?"},
      // Either credential alone gives no user information.
      {u"dev", u"p", u"alice", u"", u"http://dev/p?"},
      {u"dev", u"p", u"", u"secret", u"http://dev/p?"},
      {u"dev", u"p", u"alice", u"secret", u"http://alice:secret@dev/p?"},
      {u"dev", u"p", u"a b:c", u"p@ss/x,y", u"http://a%20b%3Ac:p%40ss%2Fx%2Cy@dev/p?"},
      // An empty host is not refused: its transfer fails and is reported.
      {u"", u"p", u"", u"", u"http:///p?"},
      // Refused: each could move the request to another host or path.
      {u"dev/x", u"p", u"", u"", u""},
      {u"dev?x", u"p", u"", u"", u""},
      {u"dev#x", u"p", u"", u"", u""},
      {u"evil@dev", u"p", u"", u"", u""},
      {u"dev x", u"p", u"", u"", u""},
      {u"dev\tx", u"p", u"", u"", u""},
      {u"dev\r\nx", u"p", u"", u"", u""},
  };
  CAccount* account = Device("dev");
  for (const Row& row : rows) {
    SCOPED_TRACE(U16ToUTF8(row.host));
    account->host = CPropertyString(row.host);
    account->context = CPropertyString(row.context);
    account->username = CPropertyString(row.user);
    account->password = CPropertyPassword(row.pass);
    EXPECT_EQ(U16ToUTF8(account->GetHTTPControlURL()), U16ToUTF8(row.url));
  }
}

TEST_F(AccountHTTPControlTest, RequestLinesAsTheDeviceSeesThem) {
  struct Row {
    const char* what;
    std::function<void(CAccount&)> act;
    const char* line;
  };
  const Row rows[] = {
      {"dial", [](CAccount& a) { a.HTTPControlDial(u"+49 30 12"); },
       "GET /cgi-bin/ctl?number=%2B49%2030%2012&outgoing_uri= HTTP/1.1"},
      {"dial signs", [](CAccount& a) { a.HTTPControlDial(u"*21#a,b-c.d/e_f"); },
       "GET /cgi-bin/ctl?number=%2A21%23a,b-c.d/e_f&outgoing_uri= HTTP/1.1"},
      {"dial without outgoing uri",
       [](CAccount& a) {
         a.httpPhoneControlParamOutgoingURI = CPropertyString(u"");
         a.HTTPControlDial(u"100");
       },
       "GET /cgi-bin/ctl?number=100 HTTP/1.1"},
      {"dial with outgoing uri",
       [](CAccount& a) {
         a.httpPhoneControlParamOutgoingURI = CPropertyString(u"outgoing_uri=sip:1@x");
         a.HTTPControlDial(u"100");
       },
       "GET /cgi-bin/ctl?number=100&outgoing_uri=sip:1@x HTTP/1.1"},
      {"answer", [](CAccount& a) { a.HTTPControlAnswer(); }, "GET /cgi-bin/ctl?key=F4 HTTP/1.1"},
      {"hang up",
       [](CAccount& a) {
         a.httpPhoneControlParamHangup = CPropertyString(u"key=HANGUP");
         a.HTTPControlHangup();
       },
       "GET /cgi-bin/ctl?key=HANGUP HTTP/1.1"},
  };
  device_.Reply(204);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    CAccount* account = Device(device_.HostPort(), u"alice", u"secret");
    device_.Forget();
    row.act(*account);
    EXPECT_EQ(WaitForEvent(), std::vector<std::string>{"http_control_request:1"});
    const std::vector<HttpRequest> requests = device_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].line, row.line);
    EXPECT_EQ(requests[0].headers.at("authorization"), Basic("alice:secret"));
    EXPECT_FALSE(account->detailedError->IsError());
    phone->RemoveAccount(account);
  }
  // The transfers' log lines leave the user information out.
  EXPECT_FALSE(log_.Contains("secret"));
}

TEST_F(AccountHTTPControlTest, PhoneDialsThroughTheDevice) {
  device_.Reply(200);
  CAccount* account = Device(device_.HostPort());
  // The number as prepared for dialling: the dial characters stripped.
  TRefCountPtr<CFeaturePermission> strip = phone->GetPermissionsManager().FindByName(u"strip_dial_chars");
  ASSERT_TRUE(strip);
  strip->enabled = CPropertyBoolean(true);
  EXPECT_FALSE(phone->CreateCall(account, nullptr, u"+1 (650) 253-0000", CVariant(), false));
  EXPECT_EQ(WaitForEvent(), std::vector<std::string>{"http_control_request:1"});
  ASSERT_EQ(device_.Requests().size(), 1u);
  EXPECT_EQ(device_.Requests()[0].line, "GET /cgi-bin/ctl?number=%2B16502530000&outgoing_uri= HTTP/1.1");
  EXPECT_EQ(phone->GetCalls().GetCount(), 0u);
}

TEST_F(AccountHTTPControlTest, OutcomeInTheErrorRecord) {
  struct Row {
    int status;     // the device's answer; 0: nothing listens
    int layerCode;  // 0: no error
  };
  const Row rows[] = {{404, 404}, {204, 0}, {500, 500}, {0, 7 /* could not connect */}, {200, 0}};
  CAccount* account = Device(device_.HostPort(), u"alice", u"secret");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.status);
    const std::string hostPort = row.status ? device_.HostPort() : "127.0.0.1:" + std::to_string(peertest::FreeLoopbackPort());
    account->host = CPropertyString(UTF8ToU16(hostPort));
    device_.Reply(row.status);
    account->HTTPControlAnswer();
    const std::vector<std::string> events = WaitForEvent();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], row.layerCode ? "http_control_request:1:127" : "http_control_request:1");
    const CDetailedError& error = *account->detailedError;
    if (!row.layerCode) {
      EXPECT_FALSE(error.IsError());
      continue;
    }
    EXPECT_EQ(error.layer.GetValue(), EERROR_LAYER_HTTP);
    EXPECT_EQ(error.layerCode.GetValue(), row.layerCode);
    // The URL with the user name, without the password.
    EXPECT_EQ(U16ToUTF8(error.text.GetValue()), "http://alice@" + hostPort + "/cgi-bin/ctl?key=F4");
  }
}

TEST_F(AccountHTTPControlTest, PasswordCannotMoveTheRequest) {
  // Written into the URL as it stands, this password would make the authority end at its "/"
  // and send the request, with the credentials, to the second server.
  RecordingHttpServer other;
  other.Reply(200);
  device_.Reply(200);
  const std::string password = "p@" + other.HostPort() + "/x";
  CAccount* account = Device(device_.HostPort(), u"alice", UTF8ToU16(password));
  account->HTTPControlAnswer();
  EXPECT_EQ(WaitForEvent(), std::vector<std::string>{"http_control_request:1"});
  ASSERT_EQ(device_.Requests().size(), 1u);
  EXPECT_EQ(device_.Requests()[0].line, "GET /cgi-bin/ctl?key=F4 HTTP/1.1");
  EXPECT_EQ(device_.Requests()[0].headers.at("authorization"), Basic("alice:" + password));
  EXPECT_TRUE(other.Requests().empty());
}

TEST_F(AccountHTTPControlTest, UnsafeHostSendsNothing) {
  struct Row {
    std::string host;
    std::string shown;  // in the error text
  };
  const Row rows[] = {{device_.HostPort() + "/x", device_.HostPort() + "/x"},
                      {"evil@" + device_.HostPort(), "evil@" + device_.HostPort()},
                      {device_.HostPort() + "?x", device_.HostPort() + "?x"},
                      {device_.HostPort() + "#x", device_.HostPort() + "#x"},
                      {device_.HostPort() + " x", device_.HostPort() + " x"},
                      {device_.HostPort() + "\r\nx", device_.HostPort() + "??x"}};
  device_.Reply(200);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.host);
    CAccount* account = Device(row.host, u"alice", u"secret");
    account->HTTPControlDial(u"100");
    // Refused at once: the event is already there, and no request thread was started.
    EXPECT_EQ(TakeAccountEvents(), std::vector<std::string>{"http_control_request:1:127"});
    EXPECT_FALSE(WorkerStarted());
    EXPECT_EQ(account->detailedError->layer.GetValue(), EERROR_LAYER_APPLICATION);
    EXPECT_EQ(account->detailedError->layerCode.GetValue(), 3);
    EXPECT_EQ(U16ToUTF8(account->detailedError->text.GetValue()), "Invalid HTTP phone control host: " + row.shown);
    phone->RemoveAccount(account);
  }
  EXPECT_TRUE(device_.Requests().empty());
}

TEST_F(AccountHTTPControlTest, AccountRemovedWhileTheDeviceDelays) {
  device_.Reply(404);
  device_.Hold();
  TWeakPtr<CAccount> weak;
  {
    CAccount* account = Device(device_.HostPort());
    weak = account;
    account->HTTPControlHangup();
    ASSERT_TRUE(device_.WaitForRequests(1));
    phone->RemoveAccount(account);
    Clear();  // the kept "removed" event held the account
  }
  ASSERT_FALSE(weak.IsAlive());
  device_.Release();
  // The completion finds its account gone and touches nothing (ASan would see the access).
  EXPECT_TRUE(RunCompletionsUntil([&] { return log_.Contains("HTTP control request finished after its account was removed."); }));
  EXPECT_TRUE(TakeAccountEvents().empty());
}

}  // namespace
}  // namespace accounttest
