// The video options through the real headless program and JSON-RPC: "optionsVideo" read, set,
// applied and saved, its camera list, and the camera test, which fails honestly on a machine
// without a camera; a video call to baresip at kamailio whose incoming pictures the test reads
// from the program's video server. In a network namespace of the test's own.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>

#include "../media/VideoViewer.h"
#include "HeadlessCallSetUp.h"
#include "HeadlessProgram.h"
#include "HeadlessSip.h"
#include "peer/loopback_capture.h"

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
    ServedProgram program;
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

// The "video-stream" events of call among callbacks, in order: the name and, for a started
// stream, its URL and size, for a failed one its cause.
struct VideoEvent {
  std::string name, url;
  int width = 0, height = 0;
  std::string cause;
};
std::vector<VideoEvent> VideoEvents(const std::vector<std::string>& callbacks, const std::string& call) {
  std::vector<VideoEvent> events;
  const std::regex line(std::string(R"re("params":\[)re") +
                        std::regex_replace(kVideoCallback, std::regex(R"([{}\[\]])"), R"(\$&)") +
                        R"re(,"([a-z_]+)",)re" + std::regex_replace(call, std::regex(R"([{}\[\]])"), R"(\$&)") +
                        R"re((,"([^"]*)",([0-9]+),([0-9]+))?(,"([a-z_]+)","[^"]*")?\])re");
  for (const std::string& c : callbacks) {
    std::smatch match;
    if (!std::regex_search(c, match, line)) continue;
    VideoEvent event{match[1].str(), match[3].str(), 0, 0, ""};
    if (match[2].matched) {
      event.width = std::atoi(match[4].str().c_str());
      event.height = std::atoi(match[5].str().c_str());
    }
    if (match[6].matched) event.cause = match[7].str();
    events.push_back(event);
  }
  return events;
}

const VideoEvent* Find(const std::vector<VideoEvent>& events, const std::string& name) {
  for (const VideoEvent& e : events)
    if (e.name == name) return &e;
  return nullptr;
}

// The baresip modules the video rows need that are not installed.
std::string MissingVideoModules() {
  return baresiptest::Missing({"vp8", "fakevideo", "snapshot", "g711", "aufile", "sndfile", "stdio", "menu", "account"});
}

bool RegisterVideoCallback(CallSetUp& setUp) {
  return setUp.Execute(setUp.client.root, "registerCallback", std::string(R"("video-stream",)") + kVideoCallback)
             .find(R"("result":0)") != std::string::npos;
}

// A video call to bob through "createCall", once accepted: the call, or "" when a step failed.
std::string AcceptedVideoCallToBob(CallSetUp& setUp) {
  AccountClient& client = setUp.client;
  const std::string created = CallAnswering(
      client.ws, Request(++client.id, "execute", client.root + R"(,"createCall","bob",true,"",)" + kCreateCallback),
      client.callbacks);
  const std::string call = created.find(R"("result":0)") != std::string::npos ? CreatedCall(client.callbacks) : "";
  if (call.empty() || !client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "accepted"); })) return "";
  return call;
}

// The direction attribute of the video line of the first SIP message on the wire that starts
// with start and has one; empty when none came.
std::string VideoDirectionOf(const std::vector<std::string>& wire, const std::string& start) {
  for (const std::string& message : wire) {
    if (message.rfind(start, 0) != 0) continue;
    const size_t video = message.find("\r\nm=video ");
    if (video == std::string::npos) continue;
    const size_t next = message.find("\r\nm=", video + 2);
    const std::string line = message.substr(video, next == std::string::npos ? std::string::npos : next - video);
    for (const char* d : {"sendrecv", "sendonly", "recvonly", "inactive"})
      if (line.find(std::string("\r\na=") + d + "\r\n") != std::string::npos) return d;
  }
  return "";
}

// A video call to baresip (VP8 from its fakevideo source): the program shows bob's pictures on
// its video server ("incoming_started" with the stream's URL and bob's size); the test reads
// BMP parts of that size there, and they follow bob's moving picture. Without a camera the
// outgoing side fails ("outgoing_failed" with the cause "no_camera", once, not again at the
// unhold's restart) and the call stays up; hold and unhold give one event each; the hang-up
// closes the viewer.
TEST(HeadlessVideo, VideoCallShowsBaresipsPicturesOnTheVideoServer) {
  const std::string missing = MissingVideoModules();
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  if (MachineHasVideoNodes()) GTEST_SKIP() << "this machine has video nodes: the row expects none";
  ExpectPassed(WithCallSetUp(
      "auto",
      [](CallSetUp& setUp) {
        AccountClient& client = setUp.client;
        CHILD_CHECK(RegisterVideoCallback(setUp), 20);
        peertest::LoopbackCapture wire(setUp.kamailio.port());
        CHILD_CHECK(wire.ok(), 47);
        const std::string call = AcceptedVideoCallToBob(setUp);
        CHILD_CHECK(!call.empty(), 21);

        // bob's pictures arrive: the incoming stream starts with its URL and bob's size.
        const bool bothSides = client.AnswerUntil([&] {
          const auto events = VideoEvents(client.callbacks, call);
          return Find(events, "incoming_started") != nullptr && Find(events, "outgoing_failed") != nullptr;
        });
        if (!bothSides)
          std::fprintf(stderr, "%s\n%s\n", ReadBytes(setUp.program.sandbox.Output()).c_str(), setUp.bob.Log().c_str());
        CHILD_CHECK(bothSides, 24);
        const std::vector<VideoEvent> events = VideoEvents(client.callbacks, call);
        const VideoEvent started = *Find(events, "incoming_started");
        CHILD_CHECK(started.width == 352 && started.height == 288, 25);
        CHILD_CHECK(std::regex_match(started.url, std::regex("http://localhost:[0-9]+/user=[0-9]+")), 26);
        CHILD_CHECK(Find(events, "outgoing_started") == nullptr, 27);
        CHILD_CHECK(client.Get(call, "isVideoIncoming") == "true" && client.Get(call, "isVideoOutgoing") == "false",
                    28);

        CHILD_CHECK(Find(events, "outgoing_failed")->cause == "no_camera", 36);
        // Without a camera the offer promises no pictures.
        const std::vector<std::string> offered = wire.Drain();
        const std::string direction = VideoDirectionOf(offered, "INVITE sip:bob@");
        if (direction != "recvonly") std::fprintf(stderr, "offer's video: \"%s\"\n", direction.c_str());
        CHILD_CHECK(direction == "recvonly", 48);

        // One "hold" and one "unhold" (each is asked for once the last re-INVITE is answered);
        // the video's restart after the unhold fails as before and says nothing new.
        auto count = [&](const std::string& name) {
          const auto names = CallEvents(client.callbacks, call);
          return std::count(names.begin(), names.end(), name);
        };
        auto videoCount = [&](const std::string& name) {
          int n = 0;
          for (const VideoEvent& e : VideoEvents(client.callbacks, call)) n += e.name == name;
          return n;
        };
        CHILD_CHECK(setUp.Execute(call, "hold").find("error") == std::string::npos, 37);
        CHILD_CHECK(client.AnswerUntil([&] { return count("hold") >= 1; }), 38);
        const auto held = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        client.AnswerUntil([&] { return std::chrono::steady_clock::now() > held; });  // the re-INVITE is answered
        CHILD_CHECK(setUp.Execute(call, "unhold").find("error") == std::string::npos, 39);
        CHILD_CHECK(client.AnswerUntil([&] { return count("unhold") >= 1; }), 44);
        const auto settled = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        client.AnswerUntil([&] { return std::chrono::steady_clock::now() > settled; });  // late doubles come now
        CHILD_CHECK(count("hold") == 1 && count("unhold") == 1, 45);
        CHILD_CHECK(videoCount("outgoing_failed") == 1, 46);
        // The stream shown now (the unhold may have started it again).
        const std::vector<VideoEvent> after = VideoEvents(client.callbacks, call);
        VideoEvent shown = started;
        for (const VideoEvent& e : after)
          if (e.name == "incoming_started") shown = e;

        // The test's viewer reads bob's pictures: BMP parts of bob's size, bottom-up, changing.
        videotest::VideoViewer viewer(shown.url);
        videotest::BmpPicture first, later;
        CHILD_CHECK(viewer.Next(first), 30);
        CHILD_CHECK(first.width == 352 && first.height == 288, 31);
        CHILD_CHECK(first.bytes.size() == 54 + 352 * 3 * 288, 32);
        bool changed = false;
        for (int part = 0; part < 150 && !changed; ++part) {
          CHILD_CHECK(viewer.Next(later), 33);
          changed = later.bytes.compare(54, std::string::npos, first.bytes, 54, std::string::npos) != 0;
        }
        CHILD_CHECK(changed, 34);
        CHILD_CHECK(Has(CallEvents(client.callbacks, call), "accepted"), 35);

        // The hang-up stops the incoming stream: its viewer is closed.
        CHILD_CHECK(setUp.Execute(call, "hangup").find("error") == std::string::npos, 40);
        CHILD_CHECK(client.AnswerUntil([&] {
          viewer.Next(later, std::chrono::milliseconds(100));
          return viewer.Closed();
        }),
                    41);
        CHILD_CHECK(setUp.Stop(), 43);
        return 0;
      },
      "", "", "", true));
}

// bob calls with video and the program answers it with video: without a camera the answer
// takes bob's pictures and promises none (recvonly), and bob's pictures are shown.
TEST(HeadlessVideo, VideoCallFromBaresipIsAnsweredRecvonlyWithoutACamera) {
  const std::string missing = MissingVideoModules();
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  if (MachineHasVideoNodes()) GTEST_SKIP() << "this machine has video nodes: the row expects none";
  ExpectPassed(WithCallSetUp(
      "manual",
      [](CallSetUp& setUp) {
        AccountClient& client = setUp.client;
        CHILD_CHECK(RegisterVideoCallback(setUp), 20);
        peertest::LoopbackCapture wire(setUp.kamailio.port());
        CHILD_CHECK(wire.ok(), 21);
        CHILD_CHECK(setUp.bob.Command("/dial alice"), 22);
        CHILD_CHECK(client.AnswerUntil([&] { return !CallOfEvent(client.callbacks, "incoming").empty(); }), 23);
        const std::string call = CallOfEvent(client.callbacks, "incoming");
        std::vector<std::string> seen = wire.Drain();
        CHILD_CHECK(VideoDirectionOf(seen, "INVITE sip:alice@") == "sendrecv", 24);  // bob offers video both ways
        CHILD_CHECK(CallAnswering(client.ws, Request(++client.id, "execute", call + R"(,"accept",true)"),
                                  client.callbacks)
                            .find(R"("result":0)") != std::string::npos,
                    25);
        CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "accepted"); }), 26);
        CHILD_CHECK(client.AnswerUntil([&] {
          return Find(VideoEvents(client.callbacks, call), "incoming_started") != nullptr;
        }),
                    27);
        const std::vector<std::string> more = wire.Drain();
        seen.insert(seen.end(), more.begin(), more.end());
        const std::string direction = VideoDirectionOf(seen, "SIP/2.0 200 OK");
        if (direction != "recvonly") std::fprintf(stderr, "answer's video: \"%s\"\n", direction.c_str());
        CHILD_CHECK(direction == "recvonly", 28);
        CHILD_CHECK(setUp.Execute(call, "hangup").find("error") == std::string::npos, 29);
        CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "hangup"); }), 30);
        CHILD_CHECK(setUp.Stop(), 31);
        return 0;
      },
      "", "", "", true));
}

// A video call to baresip whose video is switched off and at once on again: the second
// switch needs a re-INVITE while the first is unanswered and goes after it, so bob's picture
// comes back. Then off, settled, and on: bob's picture is decoded and shown within 0.5 s of
// the request ("incoming_started" comes with the first decoded picture), though baresip goes on
// from its running encoder, with a key frame only every 128 pictures, until asked for one.
TEST(HeadlessVideo, VideoSwitchedOnAgainMidCallShowsBobsPictureWithinHalfASecond) {
  const std::string missing = MissingVideoModules();
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  ExpectPassed(WithCallSetUp(
      "auto",
      [](CallSetUp& setUp) {
        AccountClient& client = setUp.client;
        CHILD_CHECK(RegisterVideoCallback(setUp), 20);
        const std::string call = AcceptedVideoCallToBob(setUp);
        CHILD_CHECK(!call.empty(), 21);
        // bob's picture is shown: the last of the incoming stream's events is its start.
        auto shown = [&]() -> std::optional<VideoEvent> {
          const std::vector<VideoEvent> events = VideoEvents(client.callbacks, call);
          for (auto e = events.rbegin(); e != events.rend(); ++e) {
            if (e->name == "incoming_stopped") return std::nullopt;
            if (e->name == "incoming_started") return *e;
          }
          return std::nullopt;
        };
        CHILD_CHECK(client.AnswerUntil([&] { return shown().has_value(); }), 24);
        auto starts = [&] {
          int n = 0;
          for (const VideoEvent& e : VideoEvents(client.callbacks, call)) n += e.name == "incoming_started";
          return n;
        };
        auto video = [&](const char* side, bool on) {
          return setUp.Execute(call, side, on ? "true" : "false").find(R"("result":0)") != std::string::npos;
        };
        // Off and at once on: the second re-INVITE waits for the first.
        CHILD_CHECK(video("enableVideoOutgoing", false) && video("enableVideoIncoming", false), 25);
        CHILD_CHECK(video("enableVideoIncoming", true), 26);
        const auto settled = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        client.AnswerUntil([&] { return std::chrono::steady_clock::now() > settled; });
        const std::optional<VideoEvent> back = shown();
        CHILD_CHECK(back && back->width == 352 && back->height == 288, 27);
        {
          videotest::VideoViewer viewer(back->url);
          videotest::BmpPicture picture;
          CHILD_CHECK(viewer.Next(picture) && picture.width == 352 && picture.height == 288, 28);
        }

        // Off, settled, then on: the picture within 0.5 s.
        CHILD_CHECK(video("enableVideoIncoming", false), 30);
        const auto off = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        client.AnswerUntil([&] { return std::chrono::steady_clock::now() > off; });
        CHILD_CHECK(!shown(), 31);
        const int before = starts();
        const auto asked = std::chrono::steady_clock::now();
        CHILD_CHECK(video("enableVideoIncoming", true), 32);
        CHILD_CHECK(client.AnswerUntil([&] { return starts() > before; }), 33);
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
        std::fprintf(stderr, "video on -> bob's picture: %lld ms\n", static_cast<long long>(took.count()));
        CHILD_CHECK(took <= std::chrono::milliseconds(500), 34);

        CHILD_CHECK(setUp.Execute(call, "hangup").find("error") == std::string::npos, 40);
        CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "hangup"); }), 41);
        CHILD_CHECK(setUp.Stop(), 42);
        return 0;
      },
      "", "", "", true));
}

}  // namespace
