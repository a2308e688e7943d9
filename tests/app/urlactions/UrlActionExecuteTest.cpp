// One URL action's run for real calls over the recording function table: which call states,
// directions and accepted flags fire it, the number filter (a peer's endless number
// included), the placeholders and their encoding, and the three methods against what the
// test owns: a recording xdg-open first on PATH, a program that writes its argument vector,
// and a loopback REST endpoint. The scheduler's jobs run on the test thread.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/account/Account.h"
#include "app/account/OptionEnums.h"
#include "app/framework/APIProviderManager.h"
#include "app/framework/AppThread.h"
#include "app/framework/LoopbackHttpServer.h"
#include "app/framework/TestSupport.h"
#include "app/glue/Controls.h"
#include "app/glue/RecordingEngine.h"
#include "app/urlactions/OpenURLHTTPRequestAsync.h"
#include "app/urlactions/UrlActionsTestPhone.h"
#include "peer/peer_port.h"

namespace urlactionstest {
namespace {

// The program messages the phone was asked to send, as their texts.
class ProgramPhone : public UrlActionsTestPhone {
 public:
  bool SendMessageToApplication(const std::u16string& name, const std::vector<CVariant>& arguments) override {
    if (name != u"executeApp" || arguments.empty()) return false;
    programs.push_back(U16ToUTF8(arguments[0].GetText()));
    if (run) return UrlActionsTestPhone::SendMessageToApplication(name, arguments);
    return true;
  }
  std::vector<std::string> programs;
  bool run = false;  // hand the line to the command-line runner as the shell does
};

class UrlActionExecuteTest : public gluetest::RecordingEngineTest {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(Scheduler().Start([] {
      Poked().store(true);
      return true;
    }));
  }
  static void TearDownTestSuite() { Scheduler().Stop(); }
  static CTimerScheduler& Scheduler() { return CAPIProviderManager::GetInstance().GetScheduler(); }
  static std::atomic<bool>& Poked() {
    static std::atomic<bool> poked{false};
    return poked;
  }
  // Runs the scheduler's due jobs here, the test's application thread, until pred holds.
  bool PumpUntil(const std::function<bool()>& pred, std::chrono::seconds limit = std::chrono::seconds(60)) {
    return WaitFor(
        [&] {
          if (Poked().exchange(false)) {
            Scheduler().ExecuteEvents();
            ++pumps_;
          }
          return pred();
        },
        limit);
  }

  void SetUp() override {
    RecordingEngineTest::SetUp();
    BindAndStart(&engineEvents_);
  }
  void TearDown() override {
    phone.list.Clear();
    RecordingEngineTest::TearDown();
  }

  // The one action of the list: a program action (its line is what fired) of type call.
  COpenURLOnEventItem& Action(int callState, int callDir, const char16_t* text = u"fired", int method = EOA_PROGRAM) {
    phone.list.Clear();
    auto* item = new COpenURLOnEventItem(phone.Key());
    item->type.SetValue(EOU_GENERAL_CALL);
    item->callState.SetValue(static_cast<eOpenURLCallState_tag>(callState));
    item->callDir.SetValue(static_cast<eOpenURLCallDir_tag>(callDir));
    item->method.SetValue(static_cast<eOpenURLMethod_tag>(method));
    item->URL = CPropertyString(text);
    phone.list.Append(item);
    return *item;
  }
  // An incoming call without account (so it runs its actions at creation), its reference.
  TRefCountPtr<CCall> Incoming(const std::u16string& number = u"+49 30 1234", const std::u16string& name = u"Bob",
                               qtx_id id = 40) {
    auto* control = new XWrapperImp::CCallControl(1, id, "sip:100@x", nullptr);
    auto* call = new CCall(phone.Key(), nullptr, nullptr, control, number, name, u"x", u"555");
    call->AddRef();
    return TRefCountPtr<CCall>::Adopt(call);
  }
  std::vector<std::string> TakePrograms() {
    std::vector<std::string> out;
    out.swap(phone.programs);
    return out;
  }

  XWrapperImp::IPhoneHandler engineEvents_;
  ProgramPhone phone;
  int pumps_ = 0;  // scheduler runs on this thread
};

// A call of a SIP account runs "ringing" when its first SIP headers arrive (with the
// Call-ID they carry), not at creation, and not again for later headers.
TEST_F(UrlActionExecuteTest, SipCallRingsAtItsFirstHeaders) {
  Action(EOU_CALL_RINGING, EOU_CALL_DIR_BOTH, u"{call_id} {account}");
  auto* account = new CAccount(phone.Key());
  account->AddRef();
  const TRefCountPtr<CAccount> held = TRefCountPtr<CAccount>::Adopt(account);
  account->protocolType.SetValue(EACCOUNT_PROTOCOL_SIP);
  account->name = CPropertyString(u"Work line");
  auto* control = new XWrapperImp::CCallControl(1, 40, "sip:100@x", nullptr);
  auto* raw = new CCall(phone.Key(), account, nullptr, control, u"100", u"Bob", u"x", u"555");
  raw->AddRef();
  const TRefCountPtr<CCall> call = TRefCountPtr<CCall>::Adopt(raw);
  EXPECT_TRUE(TakePrograms().empty());
  const char* id[] = {"ab", nullptr};
  const qtx_sip_header headers[] = {{"Call-ID", id}, {nullptr, nullptr}};
  call->OnSipHeaders(headers);
  const auto programs = TakePrograms();
  ASSERT_EQ(programs.size(), 1u);
  EXPECT_EQ(programs[0], U16ToUTF8(U16URLEncodeComponent(call->callId)) + " Work%20line");
  call->OnSipHeaders(headers);
  EXPECT_TRUE(TakePrograms().empty());
}

// (callState, call state, accepted, callDir, origin) -> fires.
TEST_F(UrlActionExecuteTest, CallMatchesStateAndDirection) {
  struct Row {
    int callState, state;
    bool accepted;
    int callDir, origin;
    bool fires;
  } rows[] = {
      {EOU_CALL_RINGING, ECALL_STATE_RINGING, false, EOU_CALL_DIR_BOTH, EORIGIN_LOCAL, true},
      {EOU_CALL_RINGING, ECALL_STATE_DIALING, false, EOU_CALL_DIR_BOTH, EORIGIN_LOCAL, false},
      {OU_CALL_EARLY_MEDIA, ECALL_STATE_EARLY_MEDIA, false, EOU_CALL_DIR_BOTH, EORIGIN_REMOTE, true},
      {EOU_CALL_ANSWER, ECALL_STATE_ESTABLISHED, true, EOU_CALL_DIR_IN, EORIGIN_REMOTE, true},
      {EOU_CALL_ANSWER, ECALL_STATE_ESTABLISHED, true, EOU_CALL_DIR_IN, EORIGIN_LOCAL, false},
      {EOU_CALL_ANSWER, ECALL_STATE_RINGING, false, EOU_CALL_DIR_IN, EORIGIN_REMOTE, false},
      {EOU_CALL_ANSWER, ECALL_STATE_ESTABLISHED, true, EOU_CALL_DIR_OUT, EORIGIN_LOCAL, true},
      {EOU_CALL_ANSWER, ECALL_STATE_ESTABLISHED, true, EOU_CALL_DIR_OUT, EORIGIN_REMOTE, false},
      {EOU_CALL_ANSWER, ECALL_STATE_ESTABLISHED, true, 7, EORIGIN_LOCAL, true},  // no row: every call
      {EOU_CALL_REJECTED, ECALL_STATE_DISCONNECTED, false, EOU_CALL_DIR_BOTH, EORIGIN_REMOTE, true},
      {EOU_CALL_REJECTED, ECALL_STATE_DISCONNECTED, true, EOU_CALL_DIR_BOTH, EORIGIN_REMOTE, false},
      {EOU_CALL_HANGUP, ECALL_STATE_DISCONNECTED, true, EOU_CALL_DIR_BOTH, EORIGIN_REMOTE, true},
      {EOU_CALL_HANGUP, ECALL_STATE_DISCONNECTED, false, EOU_CALL_DIR_BOTH, EORIGIN_REMOTE, false},
      {9, ECALL_STATE_RINGING, false, EOU_CALL_DIR_BOTH, EORIGIN_REMOTE, false},
  };
  const TRefCountPtr<CCall> call = Incoming();
  for (const Row& row : rows) {
    Action(row.callState, row.callDir);
    call->state = row.state;
    call->wasEstablished = row.accepted;
    call->origin = row.origin;
    TakePrograms();
    call->RunUrlActions();
    EXPECT_EQ(TakePrograms().size(), row.fires ? 1u : 0u)
        << "callState " << row.callState << " state " << row.state << " accepted " << row.accepted << " dir "
        << row.callDir << " origin " << row.origin;
  }
}

// A call of no SIP account runs "ringing" at creation; answering and ending it run "answer"
// and "hangup", never "rejected"; with the feature off nothing runs.
TEST_F(UrlActionExecuteTest, CallEventsRunTheirActions) {
  const struct {
    int callState;
    const char16_t* text;
  } actions[] = {{EOU_CALL_RINGING, u"ringing"},
                 {EOU_CALL_ANSWER, u"answer"},
                 {EOU_CALL_REJECTED, u"rejected"},
                 {EOU_CALL_HANGUP, u"hangup"}};
  phone.list.Clear();
  for (const auto& a : actions) {
    auto* item = new COpenURLOnEventItem(phone.Key());
    item->type.SetValue(EOU_GENERAL_CALL);
    item->callState.SetValue(static_cast<eOpenURLCallState_tag>(a.callState));
    item->method.SetValue(EOA_PROGRAM);
    item->URL = CPropertyString(a.text);
    phone.list.Append(item);
  }
  TRefCountPtr<CCall> call = Incoming();
  EXPECT_EQ(TakePrograms(), std::vector<std::string>{"ringing"});
  call->OnAccepted(0);
  EXPECT_EQ(TakePrograms(), std::vector<std::string>{"answer"});
  call->OnHangup(0);
  EXPECT_EQ(TakePrograms(), std::vector<std::string>{"hangup"});

  TRefCountPtr<CCall> declined = Incoming(u"200", u"Eve", 41);
  TakePrograms();
  declined->OnRejected(0);
  EXPECT_EQ(TakePrograms(), std::vector<std::string>{"rejected"});

  phone.Disable(u"open_url_on_event");
  TRefCountPtr<CCall> quiet = Incoming(u"300", u"Tom", 42);
  quiet->OnAccepted(0);
  EXPECT_TRUE(TakePrograms().empty());
}

// The filter is searched in the number; one that does not compile never fires. A number the
// matcher would recurse through until the stack ends does not pass any filter.
TEST_F(UrlActionExecuteTest, NumberFilter) {
  struct Row {
    const char16_t* filter;
    std::u16string number;
    bool fires;
  } rows[] = {
      {u"", u"+4930", true},
      {u"49", u"0049301234", true},
      {u"49", u"0030", false},
      {u"^\\+49", u"+49301234", true},
      {u"^\\+49", u"0049301234", false},
      {u"(49", u"+49301234", false},
      {u"(4|9)+x", std::u16string(20000, u'4'), false},
      {u"4", std::u16string(1024, u'4'), true},
      {u"4", std::u16string(1025, u'4'), false},
  };
  LogCapture log(eLogLevelError);
  for (const Row& row : rows) {
    COpenURLOnEventItem& item = Action(EOU_CALL_RINGING, EOU_CALL_DIR_BOTH);
    item.filter = CPropertyString(row.filter);
    TakePrograms();
    const TRefCountPtr<CCall> call = Incoming(row.number);
    EXPECT_EQ(TakePrograms().size(), row.fires ? 1u : 0u) << U16ToUTF8(row.filter) << " " << row.number.size();
  }
  size_t refused = 0;
  for (const auto& line : log.Lines()) refused += line.text.find("filter not applied") != std::string::npos;
  EXPECT_EQ(refused, 2u);  // one line for each number over the bound; none for the bad pattern
}

TEST_F(UrlActionExecuteTest, PlaceholdersAreEncodedValues) {
  struct Row {
    const char16_t* text;
    const char* filled;
    const char16_t* name = u"Bob \"; touch x; \"";
  } rows[] = {
      {u"{phone}|{number}|{PHONE}|{Phone}", "%2B49%2030%2F1|%2B49%2030%2F1|%2B49%2030%2F1|{Phone}"},
      {u"{name}", "Bob%20%22%3B%20touch%20x%3B%20%22"},
      {u"{call_id}", "a1%40host.example"},
      {u"{account}|{ACCOUNT}", "|"},
      {u"{dnid}", "555"},
      // A name that is no UTF-16 (a surrogate without its other half) goes in empty; a pair
      // is one character.
      {u"[{name}]|{number}", "[]|%2B49%2030%2F1", u"Bob \xD800"},
      {u"[{name}]", "[]", u"\xDC00 Bob"},
      {u"[{name}]", "[]", u"\xDE00\xD83D"},
      {u"[{name}]", "[%F0%9F%98%80]", u"\xD83D\xDE00"},
  };
  for (const Row& row : rows) {
    Action(EOU_CALL_RINGING, EOU_CALL_DIR_BOTH, row.text);
    TakePrograms();
    const TRefCountPtr<CCall> call = Incoming(u"+49 30/1", row.name);
    call->callId = u"a1@host.example";
    call->RunUrlActions();
    const auto programs = TakePrograms();
    ASSERT_EQ(programs.size(), 2u);  // at creation and again
    EXPECT_EQ(programs[1], row.filled) << U16ToUTF8(row.text);
  }
  phone.Disable(u"dnid");
  Action(EOU_CALL_RINGING, EOU_CALL_DIR_BOTH, u"{dnid}");
  TakePrograms();
  const TRefCountPtr<CCall> call = Incoming();
  EXPECT_EQ(TakePrograms(), std::vector<std::string>{"{dnid}"});
}

// Presence actions compare the profile's state; with a call active they fill its values and
// pass its filter, without one the text keeps its placeholders.
TEST_F(UrlActionExecuteTest, PresenceActions) {
  phone.list.Clear();
  auto* item = new COpenURLOnEventItem(phone.Key());
  item->type.SetValue(EOU_GENERAL_PRESENCE);
  item->presence.SetValue(static_cast<ePresenceState_tag>(5));
  item->method.SetValue(EOA_PROGRAM);
  item->URL = CPropertyString(u"busy {number}");
  phone.list.Append(item);
  const TRefCountPtr<CCall> call = Incoming(u"+4930");
  TakePrograms();
  phone.list.Execute(COpenURLOnEvent::kTriggerPresence, nullptr);
  EXPECT_TRUE(TakePrograms().empty());  // state 0
  phone.presenceState = 5;
  phone.list.Execute(COpenURLOnEvent::kTriggerPresence, nullptr);
  phone.list.Execute(COpenURLOnEvent::kTriggerPresence, call.Get());
  EXPECT_EQ(TakePrograms(), (std::vector<std::string>{"busy {number}", "busy %2B4930"}));
  item->filter = CPropertyString(u"^0");
  phone.list.Execute(COpenURLOnEvent::kTriggerPresence, call.Get());
  phone.Disable(u"presence");
  item->filter = CPropertyString(u"");
  phone.list.Execute(COpenURLOnEvent::kTriggerPresence, call.Get());
  EXPECT_TRUE(TakePrograms().empty());
}

// "url" hands the filled text to xdg-open as its one argument; "program" runs the line by
// argument vector, a caller's quotes and semicolons arriving encoded inside one word; a
// method without a row does nothing and logs nothing.
TEST_F(UrlActionExecuteTest, OpenerAndProgramGetTheTextAsData) {
  TempDir bin;
  const std::string record = bin.path + "/record";
  const std::string opener =
      "#!/bin/sh\nprintf '[%s]' \"$@\" > '" + record + ".part'\nmv '" + record + ".part' '" + record + "'\n";
  WriteBytes(bin.path + "/xdg-open", opener);
  ::chmod((bin.path + "/xdg-open").c_str(), 0700);
  const std::string words = bin.path + "/words";
  WriteBytes(bin.path + "/prog",
             "#!/bin/sh\nprintf '[%s]' \"$@\" > '" + words + ".part'\nmv '" + words + ".part' '" + words + "'\n");
  ::chmod((bin.path + "/prog").c_str(), 0700);
  ScopedEnv path("PATH", bin.path + ":/usr/bin:/bin");

  LogCapture log;
  Action(EOU_CALL_RINGING, EOU_CALL_DIR_BOTH, u"http://h.example/x?n={number}&k=secret", EOA_URL);
  const TRefCountPtr<CCall> first = Incoming(u"+49 1");
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(record); }, std::chrono::seconds(30)));
  EXPECT_EQ(ReadBytes(record), "[http://h.example/x?n=%2B49%201&k=secret]");
  EXPECT_TRUE(log.Contains("OpenURL requested URL : http://h.example/x"));
  EXPECT_FALSE(log.Contains("secret"));

  phone.run = true;
  const std::string marker = bin.path + "/x";
  Action(EOU_CALL_RINGING, EOU_CALL_DIR_BOTH, UTF8ToU16(bin.path + "/prog {name} second").c_str());
  const TRefCountPtr<CCall> second = Incoming(u"2", u"\"; touch " + UTF8ToU16(marker) + u"; \"", 41);
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(words); }, std::chrono::seconds(30)));
  const std::string encodedMarker = U16ToUTF8(U16URLEncodeComponent(UTF8ToU16(marker)));
  EXPECT_EQ(ReadBytes(words), "[%22%3B%20touch%20" + encodedMarker + "%3B%20%22][second]");
  EXPECT_FALSE(std::filesystem::exists(marker));

  const size_t lines = log.Lines().size();
  Action(EOU_CALL_RINGING, EOU_CALL_DIR_BOTH, u"anything", 7);
  TakePrograms();
  const TRefCountPtr<CCall> third = Incoming(u"3", u"C", 42);
  EXPECT_TRUE(TakePrograms().empty());
  for (size_t i = lines; i < log.Lines().size(); ++i)
    EXPECT_EQ(log.Lines()[i].text.find("OpenURL"), std::string::npos) << log.Lines()[i].text;
}

// One GET per run; the result line gives 200 for 204, 404 as it is and libcurl's code for a
// closed port; schemes other than http and https are not requested; no line shows a query.
TEST_F(UrlActionExecuteTest, RestRequests) {
  RecordingHttpServer server;
  const int closed = peertest::FreeLoopbackPort();
  struct Row {
    std::string url;
    int status;
    std::string code;      // in the result line; empty: no request at all
    std::string received;  // the request target the endpoint saw, if any
  } rows[] = {
      {server.Url("/hook?n={number}&key=secret"), 204, "200", "/hook?n=%2B49%201&key=secret"},
      {server.Url("/missing?key=secret"), 404, "404", "/missing?key=secret"},
      {"http://127.0.0.1:" + std::to_string(closed) + "/x?key=secret", 0, "7", ""},
      {"file:///etc/passwd?key=secret", 0, "", ""},
      {"ftp://127.0.0.1:" + std::to_string(server.Port()) + "/x?key=secret", 0, "", ""},
  };
  for (const Row& row : rows) {
    LogCapture log;
    server.Forget();
    server.Reply(row.status);
    COpenURLOnEventItem& item = Action(EOU_CALL_RINGING, EOU_CALL_DIR_BOTH, UTF8ToU16(row.url).c_str(), EOA_REST_API);
    const TRefCountPtr<CCall> call = Incoming(u"+49 1");
    if (row.code.empty()) {
      EXPECT_EQ(item.GetRequestCount(), 0u) << row.url;
      EXPECT_TRUE(log.Contains("not an http or https URL")) << row.url;
    } else {
      EXPECT_TRUE(PumpUntil([&] { return item.GetRequestCount() == 0; })) << row.url;
      EXPECT_TRUE(log.Contains(", Code : " + row.code)) << row.url;
      EXPECT_TRUE(log.Contains("OpenURL REST API requested URL : ")) << row.url;
    }
    for (const auto& line : log.Lines()) EXPECT_EQ(line.text.find("secret"), std::string::npos) << line.text;
    const auto requests = server.Requests();
    if (row.received.empty()) {
      EXPECT_TRUE(requests.empty()) << row.url;
      continue;
    }
    ASSERT_EQ(requests.size(), 1u) << row.url;
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, row.received);
    EXPECT_TRUE(requests[0].body.empty());
  }
}

// Removing an action whose endpoint holds its answer ends the transfer instead of waiting
// for it; a completion queued for the removed action touches nothing.
TEST_F(UrlActionExecuteTest, RemovingAnActionStopsItsRequests) {
  RecordingHttpServer server;
  server.Hold();
  COpenURLOnEventItem& item =
      Action(EOU_CALL_RINGING, EOU_CALL_DIR_BOTH, UTF8ToU16(server.Url("/slow")).c_str(), EOA_REST_API);
  const TRefCountPtr<CCall> call = Incoming();
  call->RunUrlActions();
  ASSERT_TRUE(server.WaitForRequests(1));  // the endpoint serves one connection at a time
  EXPECT_EQ(item.GetRequestCount(), 2u);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(phone.list.Remove(&item));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));  // the server holds for 60
  // The stopped requests' completions were queued before they were joined; they run now.
  const int before = pumps_;
  EXPECT_TRUE(PumpUntil([&] { return pumps_ > before; }));
  server.Release();
}

}  // namespace
}  // namespace urlactionstest
