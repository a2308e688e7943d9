// A second engine for the two-engine ZRTP call tests, in a process of its own (the engine and
// its ZID cache are process-wide). It registers one account at the registrar it is given,
// answers every incoming call (switching ZRTP on for it when told to) and reports on stdout,
// one line each:
//   zid <own ZID in hex>         once its cache is loaded
//   registered                   the account is registered
//   incoming <call>              a call came in and was answered
//   zrtp <call> <peer ZID> <known peer> <cache mismatch> <peer knows us> <SAS>
//   failed <call> <error id>
//   level <call> <media> <level>
//   hangup <call>
//   result <command> <answer>    the entry's answer to a command
// Commands on stdin, one a line: "confirm 1" / "confirm 0" (the last call's SAS), "hangup",
// "tone <Hz>" (a tone played into the calls), "record <path>" (the last call's far side
// recorded into a WAV file, answered once the audio graph is rebuilt for it) and "close" (that
// file finished), "quit". Arguments: registrar port, account name, ZID cache path, ZRTP on (1)
// or off (0).
#include <poll.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "engine/api/builtin_components.h"
#include "engine/api/entries.h"
#include "engine/call/call_manager_component.h"
#include "engine/core/engine_components.h"
#include "engine/core/proto_type.h"
#include "engine/rtp/rtp_port_entries.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_call_manager_component.h"
#include "engine/sip/peer_stdin_commands.h"
#include "engine/sip/playback_start.h"
#include "engine/sip/zid_text.h"
#include "utils/base/timer_queue_drain.h"
#include "zrtp/zid_cache.h"

namespace {

// Incoming calls to answer, taken from the callback and answered outside event delivery.
std::deque<qtx_id> g_Incoming;
qtx_id g_LastCall = 0;

void Say(const std::string& line) {
  std::cout << line << std::endl;
}

void OnRegistered(qtx_id, const char*, int32_t, int32_t) { Say("registered"); }
void OnCreated(qtx_id, qtx_id call, const char*, const char*, const char*, const char*, int32_t) {
  g_Incoming.push_back(call);
}
void OnHangup(qtx_id call, int32_t) { Say("hangup " + std::to_string(call)); }
void OnZrtpSuccess(qtx_id call, const char* peerZid, int32_t known, int32_t mismatch, int32_t peerKnowsUs, int32_t,
                   const char* sas, int32_t, int32_t, int32_t, int32_t) {
  Say("zrtp " + std::to_string(call) + " " + peerZid + " " + std::to_string(known) + " " + std::to_string(mismatch) +
      " " + std::to_string(peerKnowsUs) + " " + sas);
}
void OnZrtpFailed(qtx_id call, int32_t error) { Say("failed " + std::to_string(call) + " " + std::to_string(error)); }
void OnSecurityLevel(qtx_id call, int32_t media, int32_t level) {
  Say("level " + std::to_string(call) + " " + std::to_string(media) + " " + std::to_string(level));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::cerr << "usage: zrtp_call_peer <registrar port> <account> <ZID cache> <zrtp 0|1> [audio]\n";
    return 2;
  }
  const std::string proxy = std::string("127.0.0.1:") + argv[1];
  const bool zrtp = std::string(argv[4]) == "1";

  if (argc == 6 && std::string(argv[5]) == "audio") {
    qtx::api::RegisterBuiltInComponents();
  } else {
    qtx::RegisterEngineComponent(qtx::kStageCallManager, "CallManager", &qtx::CreateCallManagerComponent);
    qtx::RegisterEngineComponent(qtx::kStageSipCallManager, "SipCallManager", &qtx::CreateSipCallManagerComponent);
  }
  qtx_slot* callbacks = nullptr;
  if (qtxCreateCallbackTable(44, &callbacks) != 0) return 3;
  callbacks[1] = reinterpret_cast<qtx_slot>(&OnRegistered);
  callbacks[7] = reinterpret_cast<qtx_slot>(&OnCreated);
  callbacks[15] = reinterpret_cast<qtx_slot>(&OnHangup);
  callbacks[83] = reinterpret_cast<qtx_slot>(&OnZrtpFailed);
  callbacks[84] = reinterpret_cast<qtx_slot>(&OnZrtpSuccess);
  callbacks[85] = reinterpret_cast<qtx_slot>(&OnSecurityLevel);
  if (qtxInitCallManager(callbacks, 0, 0) != 0) return 4;
  qtxSetRtpPortBase(0);  // the default range is shared by every process on the machine
  if (qtxSetGlobalZrtpCache(argv[3]) != 0) return 5;
  {
    qtx::SipCallManager& manager = *qtx::GetSipCallManager();
    std::shared_ptr<zrtp::ZIDCache> cache = manager.GetGlobalZrtpCache();
    Say("zid " + sipenginetest::ZidText(cache->localZid()));
  }
  const auto user = static_cast<qtx_id>(qtxAddUser(qtx::PROTO_SIP, argv[2], "secret", proxy.c_str(), "127.0.0.1", "", ""));
  qtxAddUserCodec(user, 0);
  if (zrtp && qtxSetUserZrtpEnabled(user, 1) != 0) return 6;
  if (qtxRegisterUser(user) != 0) return 7;

  sipenginetest::StdinCommands commands;
  bool quit = false;
  while (!quit && commands.Poll()) {
    for (std::string command; commands.Next(command);) {
      if (command == "quit") {
        quit = true;
      } else if (command == "hangup") {
        Say("result hangup " + std::to_string(qtxCallHangup(g_LastCall)));
      } else if (command.rfind("tone ", 0) == 0) {
        // One second of the tone at 8 kHz, repeated without a pause.
        const double hz = std::atof(command.c_str() + 5);
        std::vector<int16_t> samples(8000);
        for (size_t i = 0; i < samples.size(); ++i) {
          samples[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * hz * static_cast<double>(i) / 8000));
        }
        const qtx_result sound = qtxAddSound(samples.data(), static_cast<int>(samples.size() * 2), 2, 8000, 1, 0);
        Say("result tone " +
            std::to_string(sound < 0 ? sound : sipenginetest::StartPlaybackOnceTheGraphRuns(static_cast<qtx_id>(sound), 2)));
      } else if (command.rfind("record ", 0) == 0) {
        const qtx_result opened = qtxCallOpenFile(g_LastCall, command.c_str() + 7, 2 /* the far side */);
        qtx_result started = opened != 0 ? opened : qtxCallStartRecordInFile(g_LastCall);
        // The audio graph is rebuilt for the recording on the timer queue: answered once that
        // ran, so that a tone started next is not ended by it.
        if (started == 0 && !qtx::utils::test::DrainTimerQueue()) started = -1;
        Say("result record " + std::to_string(started));
      } else if (command == "close") {
        Say("result close " + std::to_string(qtxCallCloseFile(g_LastCall)));
      } else if (command.rfind("confirm ", 0) == 0) {
        const int flag = command == "confirm 1" ? 1 : 0;
        Say("result confirm " + std::to_string(qtxCallConfirmZrtpSas(g_LastCall, flag)));
      }
    }
    qtxPollEvents();
    while (!g_Incoming.empty()) {
      const qtx_id call = g_Incoming.front();
      g_Incoming.pop_front();
      g_LastCall = call;
      if (zrtp) qtxCallEnableZrtp(call, 1);
      qtxCallRinging(call);
      qtxCallAccept(call);
      Say("incoming " + std::to_string(call));
    }
  }
  qtxDestroyCallManager();
  qtxDestroyCallbackTable(callbacks);
  return 0;
}
