// The video options through the real headless program and JSON-RPC: "optionsVideo" read, set,
// applied and saved, its camera list, and the camera test, which fails honestly on a machine
// without a camera. In a network namespace of the test's own.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "HeadlessProgram.h"
#include "HeadlessSip.h"

namespace {

using namespace headless;

const char kVideoCallback[] = R"({"type":"scriptObject","scriptObject":41})";

bool MachineHasVideoNodes() {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/dev", ignored))
    if (entry.path().filename().string().rfind("video", 0) == 0) return true;
  return false;
}

TEST(HeadlessVideo, OptionsDevicesAndTheCameraTest) {
  if (MachineHasVideoNodes()) GTEST_SKIP() << "this machine has video nodes: the row expects none";
  ExpectPassed(peertest::InLoopbackNamespace([] {
    ServedProgram program("<stun>\n  <use_stun>disabled</use_stun>\n</stun>\n");
    CHILD_CHECK(program.pid > 0, 1);
    AccountClient client;
    CHILD_CHECK(client.Open(program.port), 2);
    CHILD_CHECK(client.Execute(client.root, "registerCallback", std::string(R"("video-stream",)") + kVideoCallback)
                        .find(R"("result":0)") != std::string::npos,
                3);
    const std::string video = client.Get(client.root, "optionsVideo");
    CHILD_CHECK(!video.empty() && video.find("scriptObject") != std::string::npos, 4);

    CHILD_CHECK(client.Get(video, "captureWidth") == "640" && client.Get(video, "captureHeight") == "480", 5);
    CHILD_CHECK(client.Get(video, "bitRate") == "256000" && client.Get(video, "captureFrameRate") == "0", 6);
    CHILD_CHECK(client.Set(video, "captureFrameRate", "2") && client.Get(video, "captureFrameRate") == "2", 7);
    CHILD_CHECK(client.Set(video, "cameraDevice", R"("USB camera")"), 8);
    CHILD_CHECK(client.Get(video, "cameraDevice") == R"("")", 9);  // no camera: none will be used
    const std::string devices = client.Get(video, "devices");
    CHILD_CHECK(!devices.empty() && client.Get(devices, "count") == "0", 10);
    CHILD_CHECK(client.Execute(video, "refreshCameraDevices").find(R"("result":0)") != std::string::npos, 11);
    CHILD_CHECK(client.Execute(video, "apply").find("error") == std::string::npos, 12);

    // The camera test: no camera, so "test_failed" and 1; stopping an idle test answers 1.
    client.callbacks.clear();
    CHILD_CHECK(client.Execute(video, "startVideoTest", R"("")").find(R"("result":1)") != std::string::npos, 13);
    bool failed = false;
    for (const std::string& c : client.callbacks)
      if (c.find(std::string(R"("params":[)") + kVideoCallback + R"(,"test_failed"])") != std::string::npos) failed = true;
    CHILD_CHECK(failed, 14);
    CHILD_CHECK(client.Execute(video, "stopVideoTest").find(R"("result":1)") != std::string::npos, 15);
    CHILD_CHECK(client.Execute(video, "startVideoTest", "5").find(R"("result":3)") != std::string::npos, 16);

    // Saved: the section "video" keeps the configured camera and the frame rate's text.
    CHILD_CHECK(client.Execute(client.root, "saveOptions").find(R"("result":0)") != std::string::npos, 17);
    std::ifstream file(program.sandbox.Config());
    const std::string config((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    CHILD_CHECK(config.find("<camera_device>USB camera</camera_device>") != std::string::npos, 18);
    CHILD_CHECK(config.find("<capture_fps>30fps</capture_fps>") != std::string::npos, 19);
    return 0;
  }));
}

}  // namespace
