// Debian's chromium, headless, as a viewer of the phone's local video server: in the phone's
// test host with a test camera, "startVideoTest" gives the stream's URL, and a page of the
// test's own shows that URL in an <img> and reports the picture's natural size once it loaded.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <string>

#include "../camera/TestCamera.h"
#include "PhoneTestHost.h"
#include "app/framework/BrowserPage.h"
#include "app/framework/HeadlessChromium.h"
#include "app/media/VideoOptions.h"

namespace {

// Shows the "src" of its query in an <img> and posts the size the picture loaded with.
constexpr char kPage[] = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>camera test</title></head>
<body><img id="camera">
<script>
const picture = document.getElementById("camera");
let reported = false;
function report(body) {
  if (reported) return;
  reported = true;
  fetch("/report", {method: "POST", body: JSON.stringify(body)});
}
picture.onload = () => report({width: picture.naturalWidth, height: picture.naturalHeight});
picture.onerror = () => report({error: "not shown"});
picture.src = new URLSearchParams(location.search).get("src");
</script></body></html>
)";

class PhoneVideoPageTest : public ::testing::Test, public phonetest::PhoneHostFixture {
 protected:
  void SetUp() override {
    if (::access(kChromium, X_OK) != 0)
      GTEST_SKIP() << "chromium is not installed (scripts/packages.d/20-test-peers.txt)";
    camera_ = &camera_test::TestCamera::Installed();
    ASSERT_NE(StartPhone(), nullptr);
    phone->ApplyOptions();
  }
  void TearDown() override {
    if (phone != nullptr) StopPhone();
  }
  camera_test::TestCamera* camera_ = nullptr;
  TempDir profile_;
};

TEST_F(PhoneVideoPageTest, ChromiumShowsTheCameraTestInAnImg) {
  camera_->SetDevices({{U"Test camera", {{640, 480}, {320, 240}}}});
  CVideoOptions& video = phone->GetOptions().video;
  video.captureWidth = CPropertyIntegerBase<int>(320);
  video.captureHeight = CPropertyIntegerBase<int>(240);
  video.Apply(true);
  ASSERT_EQ(provider.Call(video, u"refreshCameraDevices").GetLong(), 0);
  ASSERT_EQ(provider.Call(video, u"startVideoTest", {CVariant(u"Test camera")}).GetLong(), 0);
  std::string url;
  for (const auto& [kind, args] : provider.fired)
    if (kind == eAPICallbackVideoStream && args.size() >= 3 && args[0].GetText() == u"test_started")
      url = U16ToUTF8(args[2].GetText());
  ASSERT_EQ(url.rfind("http://localhost:", 0), 0u) << url;

  browsertest::PageServer server(kPage);
  ASSERT_GT(server.Port(), 0);
  // The browser's socket, in its temporary folder and reached through a link in its profile,
  // takes a name of 107 bytes at most, which a long TMPDIR passes: both in a short folder.
  peertest::ShortTempFolder browserFolder(profile_.path + "/chromium", "vorlan-chromium");
  ASSERT_FALSE(browserFolder.Path().empty());
  std::vector<std::string> arguments = HeadlessChromiumArguments(browserFolder.Path() + "/profile");
  arguments.push_back("http://127.0.0.1:" + std::to_string(server.Port()) + "/page?src=" + url);
  const std::string log = profile_.path + "/chromium.txt";
  const pid_t browser = browsertest::StartBrowser(arguments, log, browserFolder.Path());
  ASSERT_GT(browser, 0);
  // The camera yields frames at its pace while the browser starts (slowly on a loaded machine).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto last = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  while (!server.HasReport() && std::chrono::steady_clock::now() < deadline) {
    if (std::chrono::steady_clock::now() - last >= std::chrono::milliseconds(66)) {
      last = std::chrono::steady_clock::now();
      camera_->PutFrame(81, 90, 240);
    }
    phonetest::AppLoop().RunWithTimeout(10);
  }
  ::kill(-browser, SIGKILL);
  ::waitpid(browser, nullptr, 0);
  ASSERT_TRUE(server.HasReport()) << ReadBytes(log);
  EXPECT_EQ(server.Report(), R"({"width":320,"height":240})");
  EXPECT_EQ(provider.Call(video, u"stopVideoTest").GetLong(), 0);
}

}  // namespace
