// The transcription-service controls and routes against the recording function table: the
// call record, the recording upload's steps and the event-state dispatch.
#include <gtest/gtest.h>

#include "app/glue/Binding.h"
#include "app/glue/GlueFunctions.h"
#include "app/glue/NarvioControls.h"
#include "app/glue/RecordingHandlers.h"

namespace gluetest {
namespace {

using namespace XWrapperImp;

struct Service : INarvioServiceHandler {
  void OnEventState(int32_t kind, const NarvioEventStateInfo& s) override {
    Note("service", "OnEventState", kind, s.result, s.callId);
  }
};

struct Call : INarvioCallHandler {
  void OnCreated() override { Note("narvio", "OnCreated"); }
  void OnRecordingResult(int64_t error, const char*) override { Note("narvio", "OnRecordingResult", error); }
};

class NarvioTest : public RecordingEngineTest {
 public:
  void SetUp() override {
    RecordingEngineTest::SetUp();
    Trace().clear();
    BindAndStart(&phone_);
    ASSERT_EQ(InitNarvioService("https://n", "api/", "client", &service_, &control_), 0);
    Recorder::Clear();
  }
  void TearDown() override {
    if (control_ != nullptr) control_->Release();
    RecordingEngineTest::TearDown();
  }
  void Event(int32_t kind, int32_t value, uint64_t key, const char* text) {
    Raise<qtx::kSlotNarvioEventState>(kind, NarvioEventStateInfo{value, key, text});
  }
  IPhoneHandler phone_;
  Service service_;
  INarvioServiceControl* control_ = nullptr;
};

TEST_F(NarvioTest, CreateCallSendsAcceptedAtOrStartedAt) {
  std::vector<std::pair<bool, bool>> seen;  // (startedAt set, acceptedAt set)
  qtx_id next = 5;
  Script<427>() = [&](const NarvioCallInfo* r, qtx_id* id) {
    seen.emplace_back(r->startedAt != nullptr, r->acceptedAt != nullptr);
    EXPECT_STREQ(r->source, "desktop");
    *id = next++;
    return qtx_result{0};
  };
  Call handler;
  INarvioCallControl* accepted = nullptr;
  INarvioCallControl* outgoing = nullptr;
  ASSERT_EQ(control_->CreateCall(true, "100", "200", &handler, &accepted), 0);
  ASSERT_EQ(control_->CreateCall(false, "100", "200", &handler, &outgoing), 0);
  EXPECT_EQ(seen, (std::vector<std::pair<bool, bool>>{{false, true}, {true, false}}));
  outgoing->Release();
  Event(1, 0, 5, "svc-5");  // the record's service id
  EXPECT_EQ(Traced(), "narvio.OnCreated() service.OnEventState(1,0,5)");
  EXPECT_EQ(static_cast<CNarvioCallControl*>(accepted)->ServiceCallId(), "svc-5");
  accepted->Release();
}

TEST_F(NarvioTest, UploadRecordingNumbersStreamsAndUploadsTheLastFileFirstOnceAllTargetsArrived) {
  Call handler;
  CNarvioCallControl call(5, &handler);
  EXPECT_EQ(call.UploadRecording(nullptr, nullptr), -1);
  std::vector<std::string> streams;
  Script<428>() = [&](const NarvioRecordingInfo* r, qtx_id* id) {
    for (uint64_t i = 0; i < r->streamCount; ++i)
      streams.push_back(std::to_string(r->streams[i].origin) + ":" + r->streams[i].fileName);
    *id = 600;
    return qtx_result{0};
  };
  qtx_id nextUpload = 700;
  Script<425>() = [&](const char*, const char*, qtx_id* id) {
    *id = nextUpload++;
    return qtx_result{0};
  };
  ASSERT_EQ(call.UploadRecording("/rec/one.wav", "two.wav"), 0);
  EXPECT_EQ(streams, (std::vector<std::string>{"1:one.wav", "2:two.wav"}));
  Recorder::Clear();
  Event(4, 0, 600, "t1");
  EXPECT_EQ(Recorder::Text(), "");  // one target per file before the first upload
  Event(4, 0, 600, "t2");
  EXPECT_EQ(Recorder::Text(), "425(\"t2\",\"two.wav\",ptr)");
  Recorder::Clear();
  Raise<qtx::kSlotNarvioRequestStateUpdated>(qtx_id{700}, NarvioRequestResultInfo{0, 0, 0, nullptr, nullptr, 0, 0, 0});
  EXPECT_EQ(Recorder::Text(), "417(700) 425(\"t1\",\"/rec/one.wav\",ptr)");
  Trace().clear();
  Raise<qtx::kSlotNarvioRequestStateUpdated>(qtx_id{701}, NarvioRequestResultInfo{0, 0, 0, nullptr, nullptr, 0, 0, 0});
  EXPECT_EQ(Traced(), "narvio.OnRecordingResult(0)");
  EXPECT_EQ(Registry()->narvioRecordings.Size(), 0u);
}

TEST_F(NarvioTest, ARegistrationErrorEndsTheUploadAndKindThreeWithZeroReachesOnlyTheService) {
  Call handler;
  CNarvioCallControl call(5, &handler);
  Script<428>() = [](const NarvioRecordingInfo*, qtx_id* id) {
    *id = 600;
    return qtx_result{0};
  };
  ASSERT_EQ(call.UploadRecording(nullptr, "only.wav"), 0);
  Event(3, 0, 600, nullptr);
  EXPECT_EQ(Traced(), "service.OnEventState(3,0,600)");
  Trace().clear();
  Event(3, 9, 600, "refused");
  EXPECT_EQ(Traced(), "narvio.OnRecordingResult(9) service.OnEventState(3,9,600)");
  EXPECT_EQ(Registry()->narvioRecordings.Size(), 0u);
}

struct Contacts : INarvioContactHandler {
  void OnContactsList(qtx_id request, const NarvioContactSearchInfo& criteria,
                      const NarvioContactsListInfo& list) override {
    Note("contacts", "OnContactsList", request, criteria.provider, list.contactCount,
         list.contactCount ? list.contacts[0].firstName : "-");
  }
};

// A contacts list's answer reaches the handler of the control its entry gave out, with the
// criteria it was asked with; once the control is gone nothing does.
TEST_F(NarvioTest, ContactsListAnswersReachTheirControlsHandler) {
  Script<423>() = [](const NarvioContactSearchInfo* criteria, qtx_id* id) {
    *id = criteria->limit == 0 ? 810 : 811;
    return qtx_result{0};
  };
  Contacts handler;
  NarvioContactSearchInfo criteria{};
  criteria.provider = "crm";
  INarvioContactControl* list = nullptr;
  ASSERT_EQ(control_->ListContacts(criteria, &handler, &list), 0);
  ASSERT_NE(list, nullptr);
  NarvioContactInfo contact{};
  contact.firstName = "Ann";
  const NarvioContactsListInfo answer{{}, {}, 1, &contact};
  Raise<qtx::kSlotNarvioContactsList>(qtx_id{810}, criteria, answer);
  EXPECT_EQ(Traced(), R"(contacts.OnContactsList(810,"crm",1,"Ann"))");
  Trace().clear();
  list->Release();
  Raise<qtx::kSlotNarvioContactsList>(qtx_id{810}, criteria, answer);
  EXPECT_EQ(Traced(), "");
  EXPECT_EQ(control_->ListContacts(criteria, &handler, nullptr), -1);
}

}  // namespace
}  // namespace gluetest
