// The fixture of the call tables: the recording function table, the recording stand-in of
// the phone, and calls over engine calls of that table. Test thread only.
#pragma once

#include <algorithm>
#include <string>

#include "../glue/RecordingEngine.h"
#include "CallTestPhone.h"
#include "app/glue/Controls.h"

namespace calltest {

using gluetest::Recorder;
using gluetest::Script;

class CallFixture : public gluetest::RecordingEngineTest {
 protected:
  void SetUp() override {
    RecordingEngineTest::SetUp();
    BindAndStart(&engineEvents_);
  }
  void TearDown() override { RecordingEngineTest::TearDown(); }

  // An incoming call over engine call id (0: no control) in state, the creator's reference.
  TRefCountPtr<CCall> Incoming(uint64_t id = 77, int state = ECALL_STATE_RINGING, CAccount* account = nullptr) {
    XWrapperImp::ICallControl* control = id != 0 ? new XWrapperImp::CCallControl(1, id, "", nullptr) : nullptr;
    auto* call = new CCall(phone.Key(), account, nullptr, control, u"100", u"Bob", u"host.example", u"200");
    call->AddRef();
    call->state = state;
    phone.Take();
    Recorder::Clear();
    return TRefCountPtr<CCall>::Adopt(call);
  }
  static int Count(int slot) {
    const auto slots = Recorder::Slots();
    return static_cast<int>(std::count(slots.begin(), slots.end(), slot));
  }

  CallTestPhone phone;

 private:
  XWrapperImp::IPhoneHandler engineEvents_;
};

}  // namespace calltest
