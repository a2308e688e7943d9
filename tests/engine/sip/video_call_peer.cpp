// A peer engine for the video conference tests, in a process of its own (the engine is
// process-wide). It listens on 127.0.0.1 with one account offering PCMU and H.264, answers
// every incoming call and, once a call's video has started, sends a flat picture of the luma
// it was given (352x288, grey chroma) as its camera at 30 frames a second. Reports on stdout,
// one line each:
//   port <SIP port>                      once it listens
//   incoming <call>                      a call came in and was answered
//   video <call>                         the call's video started (its endpoint known)
//   picture <width> <height> <luma>      every 30th picture shown, with its centre's luma
//   hangup <call>
// Commands on stdin: "refresh" (every running video's encoder made anew, so that its next
// picture carries the parameter sets and a key frame), "quit". Arguments: account name, luma
// of its picture (0..255).
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "engine/api/builtin_components.h"
#include "engine/api/entries.h"
#include "engine/core/proto_type.h"
#include "engine/rtp/rtp_port_entries.h"
#include "engine/sip/peer_stdin_commands.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_call_manager_component.h"
#include "engine/sip/video_entries.h"
#include "engine/video/video_frame_entries.h"
#include "platform/camera/CameraPresence.h"

namespace {

constexpr int kW = 352, kH = 288;
constexpr int kCodecH264 = 44;

std::deque<qtx_id> g_Incoming;
// The endpoints of calls whose video runs (CVideoStarted; events come on this thread).
std::vector<std::pair<qtx_id, void*>> g_Endpoints;

std::mutex g_ShownMutex;  // pictures arrive on the decoder threads
int g_Shown = 0;

void Say(const std::string& line) { std::cout << line << std::endl; }

void OnCreated(qtx_id, qtx_id call, const char*, const char*, const char*, const char*, int32_t) {
  g_Incoming.push_back(call);
}
void OnHangup(qtx_id call, int32_t) {
  for (auto it = g_Endpoints.begin(); it != g_Endpoints.end();) {
    if (it->first == call) {
      // The reference the video-started event handed over.
      qtxVideoSendFrame(it->second, nullptr, 0);
      it = g_Endpoints.erase(it);
    } else {
      ++it;
    }
  }
  Say("hangup " + std::to_string(call));
}
void OnVideoStarted(qtx_id call, int64_t endpoint, int32_t) {
  g_Endpoints.emplace_back(call, reinterpret_cast<void*>(static_cast<uintptr_t>(endpoint)));
  Say("video " + std::to_string(call));
}
void OnPicture(int64_t, void*, int32_t width, int32_t height, const uint8_t* y, const uint8_t*, const uint8_t*,
               int32_t yStride, int32_t, int32_t) {
  std::lock_guard lock(g_ShownMutex);
  if (g_Shown++ % 30 != 0) return;
  const int luma = y[static_cast<size_t>(height / 2) * static_cast<size_t>(yStride) + static_cast<size_t>(width / 2)];
  Say("picture " + std::to_string(width) + " " + std::to_string(height) + " " + std::to_string(luma));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: video_call_peer <account> <luma>\n";
    return 2;
  }
  std::vector<uint8_t> picture(static_cast<size_t>(kW * kH * 3 / 2), 128);
  std::fill_n(picture.begin(), kW * kH, static_cast<uint8_t>(std::atoi(argv[2])));

  qtx::api::RegisterBuiltInComponents();
  ::platform::SetCameraPresenceSource([] { return true; });  // its pictures stand for a camera's
  qtx_slot* callbacks = nullptr;
  if (qtxCreateCallbackTable(44, &callbacks) != 0) return 3;
  callbacks[7] = reinterpret_cast<qtx_slot>(&OnCreated);
  callbacks[15] = reinterpret_cast<qtx_slot>(&OnHangup);
  callbacks[46] = reinterpret_cast<qtx_slot>(&OnVideoStarted);
  if (qtxSetVideoResolution(kW, kH, 30.0f) != 0) return 4;
  if (qtxSetVideoCallback(reinterpret_cast<qtx_slot>(&OnPicture)) != 0) return 4;
  if (qtxInitCallManager(callbacks, 0, 0) != 0) return 5;
  qtxSetRtpPortBase(0);  // the default range is shared by every process on the machine
  const auto user = static_cast<qtx_id>(qtxAddUser(qtx::PROTO_SIP, argv[1], "secret", "", "127.0.0.1", argv[1], ""));
  qtxAddUserCodec(user, 0);
  if (qtxAddUserCodec(user, kCodecH264) != 0) return 6;
  Say("port " + std::to_string(qtx::GetSipCallManager()->GetUdpPort()));

  sipenginetest::StdinCommands commands;
  auto nextFrame = std::chrono::steady_clock::now();
  bool quit = false;
  while (!quit && commands.Poll(5)) {
    for (std::string command; commands.Next(command);) {
      quit = quit || command == "quit";
      if (command != "refresh") continue;
      for (const auto& [call, endpoint] : g_Endpoints) qtxVideoResetEncoder(endpoint, kW, kH, 256000, 30.0f);
    }
    qtxPollEvents();
    while (!g_Incoming.empty()) {
      const qtx_id call = g_Incoming.front();
      g_Incoming.pop_front();
      qtxCallRinging(call);
      qtxCallAccept(call);
      Say("incoming " + std::to_string(call));
    }
    if (std::chrono::steady_clock::now() >= nextFrame) {
      nextFrame += std::chrono::milliseconds(33);
      // An endpoint announced again (after a hold) is fed once.
      std::vector<void*> fed;
      for (const auto& [call, endpoint] : g_Endpoints) {
        if (std::find(fed.begin(), fed.end(), endpoint) != fed.end()) continue;
        fed.push_back(endpoint);
        qtxVideoSendFrame(endpoint, picture.data(), static_cast<int>(picture.size()));
      }
    }
  }
  for (const auto& [call, endpoint] : g_Endpoints) qtxVideoSendFrame(endpoint, nullptr, 0);
  g_Endpoints.clear();
  qtxDestroyCallManager();
  qtxDestroyCallbackTable(callbacks);
  return 0;
}
