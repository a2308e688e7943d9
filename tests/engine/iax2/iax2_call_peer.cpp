// A second (or third) engine for the two-engine IAX2 call tests, in a process of its own (the
// engine is process-wide). It starts IAX2 on a port the system chooses, makes one account
// whose server is the IAX2 port it is given, and reports its calls on stdout with the lines
// of iax2_call_reports.h, plus "port <its IAX2 port>" once it listens and "result <command>
// <answer>" for each command. Commands on stdin, one a line: "call <number>", "accept",
// "ring", "hangup", "hold", "unhold", "dtmf <code>", "band <n>", "transfer <number>",
// "transferaccept", "attended" (the last call to the one before), "tone <Hz>" (played into
// the calls), "record <path>" (the last call's far side) and "close", "log" (its latest IAX2
// log lines, each as "log <text>", for a failing test to show), "quit". Commands act on
// the last call that was created or came in. Arguments: server port, account name, codec id.
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/builtin_components.h"
#include "engine/api/entries.h"
#include "engine/core/hook_log_capture.h"
#include "engine/core/proto_type.h"
#include "engine/iax2/iax2_call_reports.h"
#include "engine/rtp/rtp_port_entries.h"
#include "engine/sip/peer_stdin_commands.h"
#include "engine/sip/playback_start.h"
#include "utils/base/timer_queue_drain.h"

namespace {

std::vector<qtx_id> g_Calls;  // in the order they were made or came in

void Say(const std::string& line) { std::cout << line << std::endl; }

void Report(const std::string& line) {
  std::istringstream words(line);
  std::string kind;
  long long call = 0;
  words >> kind >> call;
  if (kind == "created") g_Calls.push_back(static_cast<qtx_id>(call));
  Say(line);
}

qtx_id Last() { return g_Calls.empty() ? 0 : g_Calls.back(); }

std::string Argument(const std::string& command) {
  const size_t space = command.find(' ');
  return space == std::string::npos ? "" : command.substr(space + 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: iax2_call_peer <server port> <account> <codec id>\n";
    return 2;
  }
  const std::string server = std::string("127.0.0.1:") + argv[1];
  qtx::api::RegisterBuiltInComponents();
  qtx_slot* callbacks = nullptr;
  if (qtxCreateCallbackTable(44, &callbacks) != 0) return 3;
  iax2enginetest::ReportSink() = &Report;
  iax2enginetest::InstallCallReports(callbacks);
  if (qtxInitCallManager(callbacks, 0, 0) != 0) return 4;
  if (qtxStartCallManager(qtx::PROTO_IAX, 0) != 0) return 5;
  int port = 0;
  if (qtxGetIaxPort(&port) != 0 || port <= 0) return 6;
  const auto user = static_cast<qtx_id>(qtxAddUser(qtx::PROTO_IAX, argv[2], "", server.c_str(), "", argv[2], argv[2]));
  if (static_cast<int64_t>(user) <= 0) return 7;
  qtxAddUserCodec(user, std::atoi(argv[3]));
  Say("port " + std::to_string(port));

  qtx::hooktest::LogCapture log(4000);
  sipenginetest::StdinCommands commands;
  bool quit = false;
  while (!quit && commands.Poll()) {
    for (std::string command; commands.Next(command);) {
      const std::string word = command.substr(0, command.find(' '));
      const std::string argument = Argument(command);
      qtx_result result = -1;
      if (word == "quit") {
        quit = true;
        continue;
      } else if (word == "call") {
        qtx_id call = 0;
        result = qtxCallCreate(user, argument.c_str(), &call);
        if (result == 0) g_Calls.push_back(call);
        Say("result call " + std::to_string(result) + " " + std::to_string(call));
        continue;
      } else if (word == "accept") {
        result = qtxCallAccept(Last());
      } else if (word == "ring") {
        result = qtxCallRinging(Last());
      } else if (word == "hangup") {
        result = qtxCallHangup(Last());
      } else if (word == "hold") {
        result = qtxCallHold(Last());
      } else if (word == "unhold") {
        result = qtxCallUnhold(Last());
      } else if (word == "dtmf") {
        result = qtxCallSendDtmf(Last(), std::atoi(argument.c_str()));
      } else if (word == "band") {
        result = qtxSetUserDtmfBand(user, std::atoi(argument.c_str()));
      } else if (word == "transfer") {
        result = qtxUnattendedCallTransfer(Last(), argument.c_str());
      } else if (word == "transferaccept") {
        qtx_id created = 0;
        result = qtxTransferAccept(Last(), &created);
        if (result == 0) g_Calls.push_back(created);
      } else if (word == "attended") {
        result = g_Calls.size() < 2 ? -1 : qtxAttendedCallTransfer(g_Calls[g_Calls.size() - 2], Last());
      } else if (word == "tone") {
        // One second of the tone at 8 kHz, repeated without a pause.
        const double hz = std::atof(argument.c_str());
        std::vector<int16_t> samples(8000);
        for (size_t i = 0; i < samples.size(); ++i) {
          samples[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * hz * static_cast<double>(i) / 8000));
        }
        const qtx_result sound = qtxAddSound(samples.data(), static_cast<int>(samples.size() * 2), 2, 8000, 1, 0);
        result = sound < 0 ? sound : sipenginetest::StartPlaybackOnceTheGraphRuns(static_cast<qtx_id>(sound), 2);
      } else if (word == "record") {
        result = qtxCallOpenFile(Last(), argument.c_str(), 2 /* the far side */);
        if (result == 0) result = qtxCallStartRecordInFile(Last());
        // The audio graph is rebuilt for the recording on the timer queue: answered once that
        // ran, so that a tone started next is not ended by it.
        if (result == 0 && !qtx::utils::test::DrainTimerQueue()) result = -1;
      } else if (word == "log") {
        for (const auto& line : log.Lines()) {
          if (line.file.find("iax2") != std::string::npos) Say("log " + line.file + " " + line.text);
        }
        result = 0;
      } else if (word == "close") {
        result = qtxCallCloseFile(Last());
      }
      Say("result " + word + " " + std::to_string(result));
    }
    qtxPollEvents();
  }
  qtxDestroyCallManager();
  qtxDestroyCallbackTable(callbacks);
  return 0;
}
