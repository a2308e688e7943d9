// A second engine for the two-engine MSRP chat tests, in a process of its own (the engine is
// process-wide). It starts with its TLS domain certificate and one trusted CA, speaks MSRP
// over TLS on its one SIP account, accepts every chat offered to it and reports on stdout,
// one line each:
//   port <SIP port>              once the engine runs
//   ready                        the account exists and its server is resolved (after "peer")
//   request <chat>               a chat was offered and accepted
//   accepted <chat>              the chat it offered was accepted
//   received <body>              a chat message arrived
//   sent                         a message it sent was delivered
//   error <chat> <code>          a chat failed
//   result <command> <answer>    the entry's answer to a command
// Commands on stdin, one a line: "peer <SIP port>" (the other engine, the account's server),
// "offer <SIP URI>" (a chat to that address), "send <text>" (over the last chat), "quit".
// Arguments: account name, certificate file (with its key), CA certificate file.
#include <unistd.h>

#include <deque>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/entries.h"
#include "engine/core/hook_log_capture.h"
#include "engine/core/proto_type.h"
#include "engine/msrp/msrp_component.h"
#include "engine/msrp/msrp_manager.h"
#include "engine/sip/peer_stdin_commands.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_call_manager_component.h"
#include "engine/sip/sip_user.h"
#include "sip/message/NameAddr.h"
#include "sip/message/Uri.h"

namespace {

std::deque<qtx_id> g_Requests;  // chats offered to us, accepted outside event delivery
qtx_id g_Chat = 0;              // the last chat offered or accepted

void Say(const std::string& line) { std::cout << line << std::endl; }

void OnChatRequest(qtx_id, qtx_id chat, qtx_id, const char*, const char*, const char*, int32_t) {
  g_Requests.push_back(chat);
}
void OnChatAccepted(qtx_id chat) { Say("accepted " + std::to_string(chat)); }
void OnChatError(qtx_id chat, int32_t code) { Say("error " + std::to_string(chat) + " " + std::to_string(code)); }
void OnChatMessageReceived(qtx_id, qtx_id, qtx_id, const char*, const char*, const char*, const char* type,
                           int32_t size, const char* body, const char*, int32_t) {
  if (std::string(type) == "text/plain") Say("received " + std::string(body, static_cast<size_t>(size)));
}
void OnChatMessageSent(qtx_id, qtx_id, qtx_id, uint64_t, const char*, int32_t, const void*) { Say("sent"); }

std::string ReadAll(const char* path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: msrp_chat_peer <account> <certificate file> <CA file>\n";
    return 2;
  }
  qtx::hooktest::LogCapture log;
  std::vector<qtx_slot> table(432, nullptr);
  reinterpret_cast<int32_t*>(table.data())[0] = 98;
  if (qtxFillFunctionTable(table.data()) != 0) return 3;
  qtx_slot* callbacks = nullptr;
  if (qtxCreateCallbackTable(44, &callbacks) != 0) return 3;
  callbacks[117] = reinterpret_cast<qtx_slot>(&OnChatRequest);
  callbacks[118] = reinterpret_cast<qtx_slot>(&OnChatAccepted);
  callbacks[120] = reinterpret_cast<qtx_slot>(&OnChatError);
  callbacks[122] = reinterpret_cast<qtx_slot>(&OnChatMessageReceived);
  callbacks[123] = reinterpret_cast<qtx_slot>(&OnChatMessageSent);
  if (qtxInitCallManager(callbacks, 0, 0) != 0) return 4;
  if (qtxSipInitTls(1, 0, nullptr, argv[2], nullptr) != 0) return 5;
  const std::string ca = ReadAll(argv[3]);
  if (qtxAddCertificatesDirect(ca.c_str(), static_cast<int>(ca.size())) != 0) return 6;
  Say("port " + std::to_string(qtxGetSipPort()));

  qtx_id user = 0;
  sipenginetest::StdinCommands commands;
  bool quit = false;
  while (!quit && commands.Poll()) {
    for (std::string command; commands.Next(command);) {
      if (command == "quit") {
        quit = true;
      } else if (command.rfind("peer ", 0) == 0) {
        const std::string proxy = "127.0.0.1:" + command.substr(5);
        user = static_cast<qtx_id>(qtxAddUser(qtx::PROTO_SIP, argv[1], "secret", proxy.c_str(), "127.0.0.1", "", ""));
        const bool set = qtxSetUserMsrp(user, 1) == 0 && qtxSetUserEnableMsrpTls(user, 1) == 0 &&
                         qtxSetUserChatSessionBehavior(user, 3) == 0;
        // A chat's local address, offered or answered, comes from the route to the account's
        // server, known once that is resolved (before, the system's default route).
        bool resolved = false;
        for (int i = 0; i < 3000 && set && !resolved; ++i) {
          for (const auto& l : log.Lines()) {
            resolved = resolved || l.text.find("newResolvedServer= 127.0.0.1") != std::string::npos;
          }
          if (!resolved) ::usleep(10000);
        }
        Say(set && resolved ? "ready" : "result peer -1");
      } else if (command.rfind("offer ", 0) == 0) {
        // The entries offer chats only to contacts: the manager is asked as they ask it.
        qtx::SipCallManager& manager = *qtx::GetSipCallManager();
        std::lock_guard lock(manager.Mutex());
        uint64_t chat = 0;
        const int offered = qtx::GetMsrpManager()->ChatSessionCreate(
            manager.GetSipUser(user), 90, sip::NameAddr(sip::Uri(command.substr(6).c_str())), 0, 0, &chat);
        g_Chat = chat;
        Say("result offer " + std::to_string(offered));
      } else if (command.rfind("send ", 0) == 0) {
        const std::string text = command.substr(5);
        uint64_t message = 0;
        Say("result send " + std::to_string(qtxChatSessionSendMessage(
                                 g_Chat, "text/plain", static_cast<int>(text.size()), text.data(), &message)));
      }
    }
    qtxPollEvents();
    while (!g_Requests.empty()) {
      g_Chat = g_Requests.front();
      g_Requests.pop_front();
      const qtx_result accepted = qtxChatSessionAccept(g_Chat, 0);
      Say(accepted == 0 ? "request " + std::to_string(g_Chat) : "result accept " + std::to_string(accepted));
    }
  }
  qtxDestroyCallManager();
  qtxDestroyCallbackTable(callbacks);
  return 0;
}
