// NarvioFixture (narvio_test_support.h).
#include "engine/narvio/narvio_test_support.h"

#include <algorithm>

namespace narvio_test {

namespace {

std::mutex gMutex;
std::vector<ServiceState> gStates;
std::vector<RequestState> gRequests;

std::string Text(const char* s) { return s != nullptr ? s : ""; }

void OnServiceState(NarvioServiceStateInfo s) {
  std::lock_guard<std::mutex> l(gMutex);
  gStates.push_back({s.state, s.networkErrorCode, s.narvioErrorCode, Text(s.errorReason), Text(s.accessToken),
                     Text(s.refreshToken), Text(s.userCode), Text(s.verificationUri)});
}

void OnRequestState(qtx_id id, NarvioRequestResultInfo r) {
  std::lock_guard<std::mutex> l(gMutex);
  gRequests.push_back(
      {id, r.state, r.httpCode, r.error, Text(r.reason), Text(r.response), r.percent, r.transferred, r.total});
}

}  // namespace

void NarvioFixture::SetUp() {
  ASSERT_TRUE(standIn_.Ok()) << "openssl could not make the test certificates";
  log_ = std::make_unique<qtx::test::LogCapture>();
  table_[qtx::kSlotNarvioServiceStateUpdated] = reinterpret_cast<qtx_slot>(&OnServiceState);
  table_[qtx::kSlotNarvioRequestStateUpdated] = reinterpret_cast<qtx_slot>(&OnRequestState);
  qtx::ApplEventQueue::GetInstance().SetCallbackTable(table_);
  std::lock_guard<std::mutex> l(gMutex);
  gStates.clear();
  gRequests.clear();
}

void NarvioFixture::TearDown() {
  qtxNarvioServiceDestroy();
  qtx::ApplEventQueue::GetInstance().Poll();
  qtx::ApplEventQueue::GetInstance().SetCallbackTable(nullptr);
  log_.reset();
}

bool NarvioFixture::Pump(const std::function<bool()>& pred, int timeoutMs) {
  return vorlan_test::WaitUntil(
      [&] {
        qtx::ApplEventQueue::GetInstance().Wait(20);
        qtx::ApplEventQueue::GetInstance().Poll();
        return pred();
      },
      timeoutMs);
}

std::vector<ServiceState> NarvioFixture::States() {
  std::lock_guard<std::mutex> l(gMutex);
  return gStates;
}

std::vector<int32_t> NarvioFixture::StateCodes() {
  std::vector<int32_t> codes;
  for (const auto& s : States()) codes.push_back(s.state);
  return codes;
}

bool NarvioFixture::HasState(int32_t code) {
  const auto codes = StateCodes();
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

std::vector<RequestState> NarvioFixture::RequestStates(qtx_id request) {
  std::lock_guard<std::mutex> l(gMutex);
  std::vector<RequestState> out;
  for (const auto& r : gRequests) {
    if (r.request == request) out.push_back(r);
  }
  return out;
}

void NarvioFixture::ClearEvents() {
  std::lock_guard<std::mutex> l(gMutex);
  gStates.clear();
  gRequests.clear();
}

void NarvioFixture::InitReady() {
  ASSERT_EQ(qtxNarvioServiceInit(standIn_.Base().c_str(), "api/", "client-id-0123456789"), 0);
  ASSERT_TRUE(Pump([&] { return HasState(1) || HasState(5) || HasState(4); })) << "no Ready report";
  ASSERT_TRUE(HasState(1));
}

void NarvioFixture::ExpectNotLogged(const std::vector<std::string>& secrets) {
  for (const auto& line : log_->Lines()) {
    for (const auto& secret : secrets) {
      EXPECT_EQ(line.text.find(secret), std::string::npos) << "logged: " << line.text;
    }
  }
}

}  // namespace narvio_test
