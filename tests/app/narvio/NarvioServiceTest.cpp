// CNarvioService on the recording function table: the switch and its feature, what each
// reported state asks of the engine client, the tokens (kept, handed over after a restart,
// erased on "invalid_grant" or by the page), and the profile.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>

#include "../call/CallTestPhone.h"
#include "app/framework/TextConvert.h"
#include "app/glue/Controls.h"
#include "app/glue/RecordingEngine.h"
#include "app/narvio/NarvioCallContact.h"
#include "app/narvio/NarvioPhone.h"
#include "app/narvio/NarvioService.h"

namespace {

using gluetest::Recorder;

// Stands in for the phone as the service sees it: it counts what the service asks for and looks up
// calls in a map the test fills. The feature is on by default and answers to the name "narvio"
// alone.
struct FakePhone : INarvioPhone {
  bool feature = true;
  int saves = 0, enabled = 0, disabled = 0;
  bool IsFeatureEnabled(const std::u16string& f) override { return f == u"narvio" && feature; }
  bool PersistOptions(bool save) override {
    // Requests with save false are answered but not counted, so saves tells how often the options
    // were really to be stored.
    saves += save ? 1 : 0;
    return true;
  }
  // An id that is not in the map gives an empty pointer, which is how a test plays a call the
  // phone has already let go.
  TRefCountPtr<CCall> FindCallByEngineId(uint64_t id) override {
    auto it = calls.find(id);
    return it != calls.end() ? it->second : TRefCountPtr<CCall>();
  }
  void EnableNarvioContactService() override { ++enabled; }
  std::map<uint64_t, TRefCountPtr<CCall>> calls;  // the phone's call list by engine call id
  void DisableNarvioContactService() override { ++disabled; }
};

// The lookup set in SetUp captures nothing and finds the current test's phone here.
FakePhone* gPhone = nullptr;

// Runs a real service between the fake phone and the recording engine. What the service asks of
// the engine is read from the recorder's log by slot number, and what the engine reports is played
// in with Raise, through the bound handler. In these tests slot 410 makes the client, 411 removes
// it, 412 starts the device authorization and 414 hands over the tokens.
class NarvioServiceObject : public gluetest::RecordingEngineTest {
 public:
  void SetUp() override {
    RecordingEngineTest::SetUp();
    BindAndStart(&handler_);
    gPhone = &phone_;
    SetNarvioPhoneLookup([](CPhone*) -> INarvioPhone* { return gPhone; });
    ASSERT_TRUE(CNarvioService::SetBaseAddressOverride("https://narvio.test/"));
    // The fake is not a CPhone: the pointer serves as a key, which the lookup ignores, and must
    // not be dereferenced as a phone. The lookup and the address are set before the service is
    // made.
    service_ = std::make_unique<CNarvioService>(reinterpret_cast<CPhone*>(&phone_));
  }
  void TearDown() override {
    // The service goes first, while the lookup and the engine it may still use are in place.
    service_.reset();
    SetNarvioPhoneLookup(nullptr);
    RecordingEngineTest::TearDown();
  }
  // Counts since the last Recorder::Clear, so a test that wants the calls of one step alone clears
  // the log before it.
  int Calls(int slot) {
    int n = 0;
    for (const auto& r : Recorder::Log()) n += r.slot == slot ? 1 : 0;
    return n;
  }
  // The arguments of the first recorded call in the slot; an empty text also when there was none,
  // so the tests check the count as well.
  std::string ArgsOf(int slot) {
    for (const auto& r : Recorder::Log())
      if (r.slot == slot) return r.args;
    return "";
  }
  // Plays one state report. The code fills both code fields, and the user code and address go
  // along with every state, not just the one that asks the user to enter them.
  void Report(int32_t state, int32_t code = 0, const char* reason = "", const char* access = "",
              const char* refresh = "") {
    Raise<qtx::kSlotNarvioServiceStateUpdated>(
        NarvioServiceStateInfo{state, code, code, reason, access, refresh, "UC-1", "https://v/UC-1"});
  }
  void SwitchOn() {
    service_->enabled = true;
    service_->Apply(false);
  }

  XWrapperImp::IPhoneHandler handler_;
  FakePhone phone_;
  std::unique_ptr<CNarvioService> service_;
};

TEST_F(NarvioServiceObject, ApplyNeedsTheFeatureAndAChange) {
  phone_.feature = false;
  service_->enabled = true;
  // Passing true does not get round a feature that is off.
  service_->Apply(true);
  EXPECT_EQ(Calls(410), 0) << "feature off: nothing";
  phone_.feature = true;
  service_->Apply(false);
  EXPECT_EQ(Calls(410), 1) << "the change was kept for the first application with the feature";
  EXPECT_NE(ArgsOf(410).find("https://narvio.test/"), std::string::npos);
  EXPECT_NE(ArgsOf(410).find("api/"), std::string::npos);
  service_->Apply(false);
  // Neither argument makes a second client while one is running, so applying unchanged settings
  // again is harmless.
  service_->Apply(true);
  EXPECT_EQ(Calls(410), 1) << "a running client is not made twice";
  // An address without https is refused, while the one in SetUp is accepted.
  EXPECT_FALSE(CNarvioService::SetBaseAddressOverride("http://plain.test/"));
}

TEST_F(NarvioServiceObject, ReportedStatesDriveTheClient) {
  SwitchOn();
  Report(0);
  // State 1 is where the service chooses how to sign in: with no refresh token it starts the
  // device authorization, with one it hands the tokens over, as the end of this test shows.
  Report(1);
  EXPECT_EQ(Calls(412), 1) << "no refresh token: device authorization";
  Report(2);
  EXPECT_EQ(service_->userCode.GetValue(), u"UC-1");
  EXPECT_EQ(service_->verificationURI.GetValue(), u"https://v/UC-1");
  // State 3 brings the tokens and sets off everything that depends on being signed in: one save of
  // the options, the contact service, and the two queries.
  Report(3, 0, "", "acc-1", "ref-1");
  EXPECT_EQ(service_->GetState(), 3);
  EXPECT_EQ(service_->GetRefreshToken(), u"ref-1");
  EXPECT_EQ(phone_.saves, 1);
  EXPECT_EQ(phone_.enabled, 1);
  EXPECT_EQ(Calls(429), 1) << "profile";
  EXPECT_EQ(Calls(430), 1) << "transcript languages";
  // The status is null here and must arrive as an empty text.
  Raise<qtx::kSlotNarvioProfile>(qtx_id{1}, NarvioProfileInfo{"admin", nullptr, "Ann", "a@x"});
  EXPECT_EQ(service_->profileRole.GetValue(), u"admin");
  EXPECT_EQ(service_->profileStatus.GetValue(), u"");
  EXPECT_EQ(service_->profileName.GetValue(), u"Ann");

  // Switched off: the client goes, the tokens and the last state stay.
  service_->enabled = false;
  service_->Apply(false);
  EXPECT_EQ(Calls(411), 1);
  EXPECT_EQ(phone_.disabled, 1);
  // The state stays at 3 although the client is gone, so it does not tell whether a client is
  // running.
  EXPECT_EQ(service_->GetState(), 3);
  EXPECT_EQ(service_->GetRefreshToken(), u"ref-1");

  // On again, as after a restart with only the refresh token: handed over, no new code.
  Recorder::Clear();
  SwitchOn();
  Report(1);
  EXPECT_EQ(Calls(412), 0);
  ASSERT_EQ(Calls(414), 1);
  EXPECT_NE(ArgsOf(414).find("ref-1"), std::string::npos) << ArgsOf(414);
}

TEST_F(NarvioServiceObject, ErrorsAndErasingTheTokens) {
  struct Row {
    int32_t state, code;
    const char* reason;
    bool erased;
  };
  // The first row erases the tokens; each of the others differs from it in one value, the code,
  // the reason or the state, and keeps them. So all three have to match.
  for (const Row& row : std::vector<Row>{{5, 1, "invalid_grant", true},
                                         {5, 2, "invalid_grant", false},
                                         {5, 1, "expired", false},
                                         {4, 1, "invalid_grant", false}}) {
    // The new service is built before the assignment destroys the old one, so for a moment both
    // exist on the same phone.
    service_ = std::make_unique<CNarvioService>(reinterpret_cast<CPhone*>(&phone_));
    SwitchOn();
    // Gives the service tokens first; otherwise an empty refresh token afterwards would prove
    // nothing.
    Report(3, 0, "", "acc-2", "ref-2");
    Report(row.state, row.code, row.reason);
    EXPECT_EQ(service_->GetRefreshToken().empty(), row.erased) << row.code << " " << row.reason;
    EXPECT_EQ(service_->errorReason.GetValue(), ConvertUTF8ToU16(row.reason));
    // The same code field is read through a different getter depending on the state: 4 is the
    // network's error, 5 the service's own.
    if (row.state == 4) {
      EXPECT_EQ(service_->GetNetworkErrorCode(), row.code);
    }
    if (row.state == 5) {
      EXPECT_EQ(service_->GetNarvioErrorCode(), row.code);
    }
  }
  // Goes on with the service of the last row, which is still enabled and holds "ref-2"; a last row
  // that erased the tokens would break these checks.
  EXPECT_FALSE(service_->EraseTokens()) << "kept while enabled";
  EXPECT_EQ(service_->GetRefreshToken(), u"ref-2");
  // Clearing the switch is enough for erasing, without applying it first.
  service_->enabled = false;
  EXPECT_TRUE(service_->EraseTokens());
  EXPECT_TRUE(service_->GetRefreshToken().empty());
  EXPECT_TRUE(service_->EraseTokens()) << "also when already empty";
}

}  // namespace

// The report events reach the phone's calls through the glue; a call stays referenced while
// its report is open, and a finished report lets it go also when the phone no longer lists it.
TEST_F(NarvioServiceObject, ReportEventsGiveTheCallsTheirIdsAndHoldThemWhileOpen) {
  calltest::CallTestPhone callPhone;
  auto makeCall = [&](qtx_id engineCall) {
    auto* control = new XWrapperImp::CCallControl(1, engineCall, "sip:100@x", nullptr);
    auto* call = new CCall(callPhone.Key(), nullptr, nullptr, control, u"100", u"Bob", u"x", u"alice");
    // The reference taken here is the one Adopt hands to the smart pointer.
    call->AddRef();
    return TRefCountPtr<CCall>::Adopt(call);
  };
  TRefCountPtr<CCall> a = makeCall(77), b = makeCall(78);
  // The key must equal the engine call id given to the control, since the events name their call
  // by it.
  phone_.calls[77] = a;
  phone_.calls[78] = b;
  SwitchOn();
  auto event = [this](int32_t kind, int32_t result, uint64_t call, const char* text) {
    Raise<qtx::kSlotNarvioEventState>(kind, NarvioEventStateInfo{result, call, text});
  };
  struct Row {
    int32_t kind, result;
    uint64_t call;
    const char* text;
    size_t reported, recording;  // listed afterwards
  };
  // The counts run on from row to row, so the order matters. Two starts for call 77 give 2, and a
  // single end takes both away and leaves 0. Kinds 0 and 1 open and close a report, 2 and 3 a
  // recording; the text of an end carries the service's id or the file id.
  const Row rows[] = {
      {0, 0, 77, "", 1, 0},
      {0, 0, 77, "", 2, 0},  // started twice: listed twice
      {1, 0, 77, "svc-A", 0, 0},
      {0, 0, 78, "", 1, 0},
      {2, 0, 77, "", 1, 1},
      {3, -2, 77, "refused", 1, 0},  // a failed end: no file id, unlisted all the same
      {4, 0, 77, "f1", 1, 0},        // not a report the application acts on
      {1, 0, 78, "svc-B", 0, 0},     // after the phone let the call go (below)
  };
  for (const Row& row : rows) {
    // Removed just before its report ends: the end then finds no call to give the id to, yet the
    // list still goes down to 0.
    if (row.kind == 1 && row.call == 78) phone_.calls.erase(78);
    event(row.kind, row.result, row.call, row.text);
    EXPECT_EQ(service_->ReportedCallCount(), row.reported) << row.kind << " " << row.call;
    EXPECT_EQ(service_->RecordingCallCount(), row.recording) << row.kind << " " << row.call;
  }
  EXPECT_EQ(a->GetNarvioCallId(), u"svc-A");
  EXPECT_EQ(a->narvioRecordingId, u"");
  EXPECT_EQ(b->GetNarvioCallId(), u"") << "the phone no longer had the call";
  // After the failed end the same call can start a recording again, and this time the end delivers
  // its file id.
  event(2, 0, 77, "");
  event(3, 0, 77, "file-7");
  EXPECT_EQ(a->narvioRecordingId, u"file-7");
  b = TRefCountPtr<CCall>();  // the service held no reference of its own any more

  Recorder::Clear();
  service_->UploadFile(u"file-7", u"/rec/a.wav");
  EXPECT_EQ(Calls(425), 1);
  EXPECT_NE(ArgsOf(425).find("file-7"), std::string::npos);
  service_->enabled = false;
  service_->Apply(false);
  // Cleared after the switch-off, so that just the upload attempt is counted.
  Recorder::Clear();
  service_->UploadFile(u"file-7", u"/rec/a.wav");
  EXPECT_EQ(Calls(425), 0) << "no engine client: nothing";
}

// A call's steps reach the phone once the service's ids are known; the phone's service
// object sends the contact as an update of the known call, and nothing while it is off.
TEST_F(NarvioServiceObject, CallStepsReachThePhoneAndTheContactTheEngine) {
  calltest::CallTestPhone callPhone;
  auto* control = new XWrapperImp::CCallControl(1, 91, "sip:100@x", nullptr);
  auto* raw = new CCall(callPhone.Key(), nullptr, nullptr, control, u"100", u"Bob", u"x", u"alice");
  raw->AddRef();
  TRefCountPtr<CCall> call = TRefCountPtr<CCall>::Adopt(raw);
  // Discards what making the call left behind, so the first row starts from an empty list.
  callPhone.Take();
  struct Row {
    const char16_t *callId, *fileId, *file;
    std::vector<std::string> events;
  };
  // Both ids are needed before anything is sent. The rows share one call, so each sets all three
  // values and inherits none from the row before.
  const Row rows[] = {
      {u"", u"f1", u"/rec/a.wav", {}},  // no call id: logged, nothing sent
      {u"c1", u"", u"/rec/a.wav", {}},
      {u"c1", u"f1", u"/rec/a.wav", {"narvio_upload f1 /rec/a.wav"}},
  };
  for (const Row& row : rows) {
    call->SetNarvioCallId(row.callId);  // without a contact there is none to send
    call->SetNarvioRecordingId(row.fileId);
    call->recordingFilename = row.file;
    // The result is true exactly when the row expects an upload event.
    EXPECT_EQ(call->CreateNarvioRequest(), !row.events.empty());
    EXPECT_EQ(callPhone.Take(), row.events);
  }

  SwitchOn();
  // The contact holds a pointer to this array and a separate count, so the array has to outlive
  // the calls below and the count must match it.
  const NarvioContactPhoneInfo phones[] = {{3, "+4930"}};
  NarvioContactInfo contact{};
  contact.firstName = "Ann";
  contact.phoneCount = 1;
  contact.phones = phones;
  Recorder::Clear();
  service_->SetCallContact(u"svc-9", contact);
  EXPECT_EQ(Calls(422), 1);
  EXPECT_NE(ArgsOf(422).find("svc-9"), std::string::npos);
  service_->enabled = false;
  service_->Apply(false);
  Recorder::Clear();
  service_->SetCallContact(u"svc-9", contact);
  EXPECT_EQ(Calls(422), 0) << "no engine client: nothing";
}

TEST(NarvioCallContactRecord, PhonesEmailsAndNames) {
  CNarvioCallContact record;
  record.firstName = u"Ann";
  record.company = u"Acme";
  // Of the four entries one becomes an e-mail, one is dropped for its empty number and two stay
  // phones. Both "ann@x" and "sip:ann@x" contain an at sign, but the second, with bits 0x100,
  // remains a phone number of type 6.
  record.AddPhone(0x9, u"+4930");
  record.AddPhone(4, u"ann@x");  // an e-mail address
  record.AddPhone(0x10, u"");    // nothing to send
  record.AddPhone(0x100, u"sip:ann@x");
  const NarvioContactInfo& info = record.ToInfo();
  EXPECT_STREQ(info.firstName, "Ann");
  // Unset names are passed as null and not as an empty text, so a reader of the structure has to
  // expect null.
  EXPECT_EQ(info.lastName, nullptr) << "an empty name is not given";
  EXPECT_STREQ(info.company, "Acme");
  EXPECT_EQ(info.type, 0);
  ASSERT_EQ(info.emailCount, 1u);
  EXPECT_STREQ(info.emails[0], "ann@x");
  ASSERT_EQ(info.phoneCount, 2u);
  EXPECT_EQ(info.phones[0].type, 4);
  EXPECT_STREQ(info.phones[0].number, "+4930");
  EXPECT_EQ(info.phones[1].type, 6);
}

// Where bits are combined, the order of the tests matters: 0x8 alone gives 3, with 0x1 added (0x9)
// it gives 4, and with 0x10 added (0x18) it stays 3 although 0x10 alone gives 1. With no bits at
// all the result is 2.
TEST(NarvioPhoneType, TypeBitsToTheServicesPhoneTypes) {
  const std::pair<int32_t, int32_t> rows[] = {{0x9, 4},  {0x8, 3},  {0x18, 3}, {0x10, 1},
                                              {0x20, 5}, {0x100, 6}, {0x2, 2},  {0x0, 2}};
  for (const auto& [bits, type] : rows) EXPECT_EQ(ToNarvioPhoneType(bits), type) << bits;
}

// Free-form requests: every state report becomes one completion; the last handle going
// cancels a running request, which then reports nothing.
TEST_F(NarvioServiceObject, ServiceRequestsReportEachStateAndCancelWhenDropped) {
  using Request = CNarvioServiceRequest;
  EXPECT_THROW(service_->CreateRequest(1, u"v1/x", nullptr), Request::FailedToCreateRequest) << "no engine client";
  SwitchOn();
  qtx_id next = 900;
  // Plays the engine's answer to a new request: the route "refused" fails without using up an id,
  // the others get 900, 901 and so on.
  gluetest::Script<415>() = [&](int, const char* route, qtx_id* id) {
    if (std::string(route) == "refused") return qtx_result{-1};
    *id = next++;
    return qtx_result{0};
  };
  // A refusal by the engine reaches the caller as the same exception as a missing client.
  EXPECT_THROW(service_->CreateRequest(1, u"refused", nullptr), Request::FailedToCreateRequest);
  std::vector<std::string> seen;
  // Writes into seen by reference, so seen must live as long as a request can still report.
  auto completion = [&](TRefCountPtr<Request>, bool finished, int32_t status, const std::string& body) {
    seen.push_back(std::string(finished ? "finished " : "open ") + std::to_string(status) + " " + body);
  };
  TRefCountPtr<Request> found = service_->CreateRequest(1, u"v1/calls/404", completion);
  TRefCountPtr<Request> ok = service_->CreateRequest(1, u"v1/calls/ok", completion);
  EXPECT_EQ(service_->RequestCount(), 2u);
  struct Row {
    qtx_id request;
    int32_t state, status;
    const char* body;
  };
  // States 0 and 3 count as finished, 1 and 2 as open. A 404 is handed on with its status and body
  // like any other answer, and request 901 still reports after it has once finished.
  const Row rows[] = {{900, 3, 404, "{\"error\":\"nope\"}"}, {901, 2, 200, ""}, {901, 0, 200, "{}"}, {901, 1, 0, ""}};
  for (const Row& r : rows) {
    Raise<qtx::kSlotNarvioRequestStateUpdated>(r.request,
                                               NarvioRequestResultInfo{r.state, r.status, 0, nullptr, r.body, 0, 0, 0});
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"finished 404 {\"error\":\"nope\"}", "open 200 ", "finished 200 {}",
                                            "open 0 "}));
  Recorder::Clear();
  // Takes the request off the service's list and drops the service's handle; the engine is not
  // asked to cancel while the test keeps its own.
  service_->RemoveRequest(ok.Get());
  EXPECT_EQ(service_->RequestCount(), 1u);
  EXPECT_EQ(Calls(417), 0) << "the caller still holds it";
  // The last handle goes here, which sends the cancel for id 901.
  ok = TRefCountPtr<Request>();
  EXPECT_EQ(Calls(417), 1);
  EXPECT_EQ(ArgsOf(417), "901");
  // A late report for the cancelled id, as can happen when the engine's answer was already on its
  // way, must find no request and call nothing.
  Raise<qtx::kSlotNarvioRequestStateUpdated>(qtx_id{901}, NarvioRequestResultInfo{0, 200, 0, nullptr, "{}", 0, 0, 0});
  EXPECT_EQ(seen.size(), 4u) << "a dropped request reports nothing";
}
