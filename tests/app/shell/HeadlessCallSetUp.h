// The call rows' set-up through the real headless program: kamailio, baresip as bob (playing a
// tone and dumping what it decodes), the program with alice added through JSON-RPC and
// registered, the client's "call" callback; and the helpers that read the "call" events. Used
// by the rows that place and take calls; each runs it in a namespace of its own.
#pragma once

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "HeadlessProgram.h"
#include "HeadlessSip.h"
#include "baresip/baresip_process.h"
#include "peer/kamailio.h"

namespace headless {

inline constexpr int kRate = 8000;

// The client's handles for its "call" callback and the "createCall" callbacks.
inline constexpr char kCallCallback[] = R"({"type":"scriptObject","scriptObject":23})";
inline constexpr char kCreateCallback[] = R"({"type":"scriptObject","scriptObject":24})";
inline constexpr char kListCallback[] = R"({"type":"scriptObject","scriptObject":22})";

// baresip as user (bob, carol) at kamailio on PCMU with a tone (400 Hz unless given, toneSeconds
// long), answering as answerMode says ("auto": by itself, "manual": not), calling with
// displayName when given; with video, also VP8 from its fakevideo source at 352x288 and its
// snapshot commands; with presence, publishing its state there and chatting with its one
// contact, alice; over transport ("udp" or "tcp") to kamailio and for its calls. Its aufile source reads the whole tone into memory when a call's audio
// starts, before it answers: 60 s (960 KB) delay its 200 by several milliseconds.
inline bool StartBaresip(baresiptest::Process& bob, const std::string& user, int kamailioPort,
                         const std::string& answerMode, double frequency = 400.0, const std::string& displayName = "",
                         bool video = false, bool presence = false, int toneSeconds = 60,
                         const std::string& transport = "udp") {
  std::vector<int16_t> tone(static_cast<size_t>(kRate) * toneSeconds);
  for (size_t i = 0; i < tone.size(); ++i)
    tone[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * frequency * i / kRate));
  baresiptest::WriteWav(bob.Dir() + "/tone.wav", kRate, tone);
  bob.SetAccountLine((displayName.empty() ? "" : "\"" + displayName + "\" ") + "<sip:" + user + "@127.0.0.1:" +
                     std::to_string(kamailioPort) + (transport == "udp" ? "" : ";transport=" + transport) +
                     ">;auth_pass=secret;regint=60;answermode=" + answerMode +
                     ";audio_codecs=PCMU" + (video ? ";video_codecs=VP8" : "") + (presence ? ";pubint=600" : ""));
  if (presence) std::ofstream(bob.Dir() + "/contacts") << "\"Alice\" <sip:alice@127.0.0.1:" << kamailioPort << ">\n";
  return bob.Start(
      "sip_trans_def " + transport + "\nnet_interface 127.0.0.1\n"
      "module stdio.so\nmodule g711.so\nmodule aufile.so\nmodule sndfile.so\n"
      "module_app account.so\nmodule_app menu.so\n" +
          std::string(video ? baresiptest::kVideoConfig : "") +
          (presence ? "module_app contact.so\nmodule_app presence.so\n" : "") + "audio_source aufile," + bob.Dir() +
          "/tone.wav\nsnd_path " + bob.Dir() + "\n",
      "");
}

// The names of the "call" events among callbacks for call (a scriptObject text), in order.
inline std::vector<std::string> CallEvents(const std::vector<std::string>& callbacks, const std::string& call) {
  return EventNames(callbacks, kCallCallback, call);
}

// A number property of the call's audio network statistics, -1 when unreadable.
inline long AudioCounter(AccountClient& client, const std::string& call, const std::string& name) {
  const std::string channel =
      ObjectOf(CallAnswering(client.ws, Request(++client.id, "get", call + R"(,"audioChannel")"), client.callbacks));
  if (channel.empty()) return -1;
  const std::string stat =
      ObjectOf(CallAnswering(client.ws, Request(++client.id, "get", channel + R"(,"networkStat")"), client.callbacks));
  if (stat.empty()) return -1;
  const std::string value = client.Get(stat, name);
  return value.empty() ? -1 : std::atol(value.c_str());
}

// The call that the "createCall" callback was given (with result 0), or empty.
inline std::string CreatedCall(const std::vector<std::string>& callbacks) {
  std::string call;
  for (const std::string& c : callbacks) {
    std::smatch match;
    if (std::regex_search(c, match,
                          std::regex(std::string(R"re(\{"type":"scriptObject","scriptObject":24\},0,)re") +
                                     R"re((\{"type":"scriptObject","scriptObject":[0-9]+\}))re")))
      call = match[1].str();
  }
  return call;
}

// The error object that came with the latest event name for call, or "".
inline std::string ErrorOfEvent(const std::vector<std::string>& callbacks, const std::string& call,
                                const std::string& name) {
  const std::regex event(std::string(R"re("params":\[\{"type":"scriptObject","scriptObject":23\},)re") +
                         std::regex_replace(call, std::regex(R"([{}])"), R"(\$&)") + ",\"" + name +
                         R"re(",(\{"type":"scriptObject","scriptObject":[0-9]+\}))re");
  std::string found;
  std::smatch match;
  for (const std::string& c : callbacks)
    if (std::regex_search(c, match, event)) found = match[1].str();
  return found;
}

inline bool Has(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// kamailio as registrar and relay; with presenceServer also the presence server that
// publishes every call through it as dialog-info for caller and callee (presence.cfg.in).
// config: a configuration of the row's own instead (its path from the source tree's root).
inline peertest::Kamailio MakeKamailio(bool presenceServer, const std::string& config = "") {
  if (!config.empty()) return peertest::Kamailio(config, {});
  if (!presenceServer) return peertest::Kamailio();
  return peertest::Kamailio("tests/sip/dum/kamailio/presence.cfg.in", {{"FORCE_ACTIVE", "1"}},
                            {"version", "presentity", "active_watchers", "watchers", "xcap", "pua"});
}

// The program without accounts; alice added through JSON-RPC, made the default account and
// registered at kamailio (her outbound proxy, or her server alone); bob registered there too;
// the client's "call" callback registered. False (and the step in step) when a part did not
// come up.
// transport: alice's account's "transportType" (0 UDP, 1 TCP, 2 TLS: kamailio then listens for
// TLS too, with a certificate of a CA the program is given to trust). kamailioConfig: the
// row's own configuration for kamailio (MakeKamailio), over TLS one that listens for it
// within "#!ifdef WITH_TLS".
struct CallSetUp {
  explicit CallSetUp(const std::string& sections = "", const std::string& asoundrc = "", bool presenceServer = false,
                     int transport = 0, const std::string& kamailioConfig = "")
      : kamailio(transport != 2           ? MakeKamailio(presenceServer, kamailioConfig)
                 : kamailioConfig.empty() ? peertest::Kamailio({0, 0}, true)
                                          : peertest::Kamailio(kamailioConfig, {}, {}, true)),
        program(sections + (transport == 2 ? "<sip_options>\n  <tls_certificate_file>" + kamailio.dir() +
                                                 "/ca.crt</tls_certificate_file>\n</sip_options>\n"
                                           : std::string()),
                asoundrc),
        transport(transport) {}
  std::string Execute(const std::string& object, const std::string& method, const std::string& arguments = "") {
    return client.Execute(object, method, arguments);
  }
  bool Set(const std::string& object, const std::string& property, const std::string& value) {
    return client.Set(object, property, value);
  }
  bool Up(const std::string& bobAnswerMode, int& step) {
    step = 1;
    if (!kamailio.ok() || program.pid <= 0) return false;
    step = 2;
    if (!StartBaresip(bob, "bob", kamailio.port(), bobAnswerMode, 400.0, bobDisplayName, bobVideo, bobPresence,
                      bobToneSeconds, bobTransport))
      return false;
    step = 3;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (bob.Log().find("200 OK") == std::string::npos && std::chrono::steady_clock::now() < end)
      ::poll(nullptr, 0, 50);
    if (bob.Log().find("200 OK") == std::string::npos) return false;
    step = 4;
    if (!client.Open(program.port)) return false;
    step = 5;
    if (Execute(client.root, "registerCallback", std::string(R"("call",)") + kCallCallback).find(R"("result":0)") ==
        std::string::npos)
      return false;
    if (beforeAccounts && !beforeAccounts(client)) return false;
    // alice through the account list: added, without STUN (and rport over UDP), the default account.
    step = 6;
    const std::string accounts = ObjectOf(
        CallAnswering(client.ws, Request(++client.id, "get", client.root + R"(,"accounts")"), client.callbacks));
    if (accounts.empty()) return false;
    const size_t before = client.callbacks.size();
    const int registrar = transport == 2 ? kamailio.tlsPort() : kamailio.port();
    const std::string place = "\"127.0.0.1:" + std::to_string(registrar) + "\"";
    const std::string servers = kamailioAsServer ? place + ",\"\"" : "\"\"," + place;
    if (Execute(accounts, "addAccount",
                "0,\"alice\",\"alice@127.0.0.1\",\"secret\"," + servers + ",\"\"," + kListCallback)
            .find(R"("result":0)") == std::string::npos)
      return false;
    step = 7;
    account = ObjectReportedTo(client.callbacks, before, kListCallback);
    if (account.empty()) return false;
    step = 8;
    const std::string stun = ObjectOf(
        CallAnswering(client.ws, Request(++client.id, "get", account + R"(,"optionsSTUN")"), client.callbacks));
    // Over a connection rport stays on, as by default: kamailio reaches alice only over the
    // connection she registered on (her own TLS port shows it no certificate).
    if (stun.empty() || !Set(stun, "STUNMode", "0") || (transport == 0 && !Set(account, "useRport", "false")) ||
        !Set(accounts, "defaultAccount", account))
      return false;
    if (transport != 0 && !Set(account, "transportType", std::to_string(transport))) return false;
    if (beforeApply && !beforeApply(client, account)) return false;
    step = 9;
    const size_t applied = client.callbacks.size();
    if (Execute(account, "apply").find("error") != std::string::npos) return false;
    step = 10;
    if (!client.AnswerRegistration(applied)) return false;
    step = 11;
    int attempt = 0;
    const int status = AwaitBinding(kamailio.port(), attempt);
    return status != 404 && status != 0;
  }
  // The program ends cleanly on SIGTERM.
  bool Stop() {
    if (::kill(program.pid, SIGTERM) != 0) return false;
    const bool ended = ExitReported(program.pid, program.sandbox, std::chrono::seconds(60)) == 0;
    program.reaper.Release();
    return ended;
  }
  peertest::Kamailio kamailio;
  ServedProgram program;
  int transport;  // alice's account's transportType
  baresiptest::Process bob;
  AccountClient client;
  std::string account;
  std::string bobDisplayName;  // the name bob calls with; none when empty
  bool bobVideo = false;       // bob also sends and takes VP8 video
  bool bobPresence = false;    // bob publishes its presence and chats with alice
  int bobToneSeconds = 60;     // the length of the tone bob plays
  std::string bobTransport = "udp";  // how bob reaches kamailio: "udp" or "tcp"
  bool kamailioAsServer = false;  // kamailio is alice's server, with no outbound proxy
  // Run once the client is open, before alice is added; false ends the set-up there.
  std::function<bool(AccountClient&)> beforeAccounts;
  // Run with alice's account object before it is applied (settings fixed at registration).
  std::function<bool(AccountClient&, const std::string&)> beforeApply;
};

// body with everything up in a namespace of its own (bob answering by answerMode, the
// program started with sections in its Config.xml and asoundrc in its home): its step, or the
// step of the set-up that failed. bobVideo: bob with video (StartBaresip).
template <typename Body>
int WithCallSetUp(const std::string& answerMode, Body body, const std::string& sections = "",
                  const std::string& asoundrc = "", const std::string& bobDisplayName = "", bool bobVideo = false) {
  return peertest::InLoopbackNamespace([&answerMode, &body, &sections, &asoundrc, &bobDisplayName, bobVideo] {
    CallSetUp setUp(sections, asoundrc);
    setUp.bobDisplayName = bobDisplayName;
    setUp.bobVideo = bobVideo;
    int step = 0;
    const bool up = setUp.Up(answerMode, step);
    if (!up)
      std::fprintf(stderr, "%s\n%s\n", ReadBytes(setUp.program.sandbox.Output()).c_str(), setUp.bob.Log().c_str());
    CHILD_CHECK(up, step);
    return body(setUp);
  });
}

// A call from the default account to number, answered, carrying a second and a half of
// audio to bob, hung up; false when a step did not happen.
// The callbacks the client got from index before on.
inline std::vector<std::string> CallbacksSince(const AccountClient& client, size_t before) {
  return std::vector<std::string>(client.callbacks.begin() + static_cast<long>(before), client.callbacks.end());
}

// "createCall" from the default account to number: the new call, or "" when it was refused.
// Only the callbacks from before on are read: a new call can take the object number of one
// that has ended.
inline std::string CreateCallTo(AccountClient& client, const std::string& number, size_t before) {
  const std::string created = CallAnswering(
      client.ws,
      Request(++client.id, "execute", client.root + R"(,"createCall",")" + number + R"(",false,"",)" + kCreateCallback),
      client.callbacks);
  if (created.find(R"("result":0)") == std::string::npos) return "";
  return CreatedCall(CallbacksSince(client, before));
}

// "createCall" from the default account to number, once the call is accepted: the call, or ""
// when it was refused or not accepted within 30 s.
inline std::string AcceptedCallTo(AccountClient& client, const std::string& number) {
  const size_t before = client.callbacks.size();
  const std::string call = CreateCallTo(client, number, before);
  const bool up = !call.empty() &&
                  client.AnswerUntil([&] { return Has(CallEvents(CallbacksSince(client, before), call), "accepted"); });
  return up ? call : "";
}

// "addAccount" on accounts with params (its arguments up to the callback, kListCallback): whether
// it answered result 0, and the account the callback reported ("" when none).
struct AddedAccount {
  bool answered = false;
  std::string account;
};
inline AddedAccount AddAccount(AccountClient& client, const std::string& accounts, const std::string& params) {
  const size_t before = client.callbacks.size();
  AddedAccount added;
  added.answered =
      client.Execute(accounts, "addAccount", params + kListCallback).find(R"("result":0)") != std::string::npos;
  added.account = ObjectReportedTo(client.callbacks, before, kListCallback);
  return added;
}

// The arguments of "addAccount" for alice@domain with password "secret", registering at
// domain:port.
inline std::string AliceRegisteringAt(const std::string& domain, int port) {
  const std::string registrar = domain + ":" + std::to_string(port);
  return "0,\"alice\",\"alice@" + domain + "\",\"secret\",\"" + registrar + "\",\"\",\"\",";
}

// The account's "state" once it reads "3" (registered), or the last one read when time is up;
// every callback answered meanwhile.
inline std::string StateOnceRegistered(AccountClient& client, const std::string& account, std::chrono::seconds time) {
  const auto deadline = std::chrono::steady_clock::now() + time;
  std::string state = client.Get(account, "state");
  while (state != "3" && std::chrono::steady_clock::now() < deadline) {
    AwaitCallbacks(
        client.ws, client.callbacks,
        [n = client.callbacks.size()](const std::vector<std::string>& c) { return c.size() > n; }, 100);
    state = client.Get(account, "state");
  }
  return state;
}

// The seconds of sound mpg123 decodes from an MP3 file (to a pipe: the file's own disk may be
// full); 0 when it decodes nothing or fails.
inline double Mp3Seconds(const std::string& file) {
  FILE* pipe = ::popen(("mpg123 -q -s -r 8000 -m '" + file + "' 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return 0;
  size_t bytes = 0;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) bytes += n;
  return ::pclose(pipe) == 0 ? static_cast<double>(bytes) / (2 * 8000) : 0;
}

// The seconds a closed 16-bit mono WAV file's header gives, -1 unless the header's sizes are
// those of the file (a writer not finished leaves them short).
inline double WholeWavSeconds(const std::string& path) {
  const std::string d = baresiptest::ReadFile(path);
  const auto u32 = [&](size_t at) {
    return uint32_t(uint8_t(d[at])) | uint32_t(uint8_t(d[at + 1])) << 8 | uint32_t(uint8_t(d[at + 2])) << 16 |
           uint32_t(uint8_t(d[at + 3])) << 24;
  };
  const size_t data = d.find("data");
  if (d.size() < 44 || d.compare(0, 4, "RIFF") != 0 || data == std::string::npos || d.size() < data + 8) return -1;
  const uint32_t rate = u32(24), bytes = u32(data + 4);
  if (u32(4) != d.size() - 8 || bytes != d.size() - data - 8 || rate == 0) return -1;
  return static_cast<double>(bytes) / (2.0 * rate);
}

inline bool CallAnsweredByBob(CallSetUp& setUp, const std::string& number) {
  AccountClient& client = setUp.client;
  const size_t before = client.callbacks.size();
  const auto since = [&] { return CallbacksSince(client, before); };
  const std::string call = CreateCallTo(client, number, before);
  if (call.empty() || !client.AnswerUntil([&] { return Has(CallEvents(since(), call), "accepted"); }))
    return false;
  const size_t decodedBefore = baresiptest::ReadWavSamples(setUp.bob.FileEndingIn("-dec.wav")).size();
  if (!client.AnswerUntil([&] {
        return baresiptest::ReadWavSamples(setUp.bob.FileEndingIn("-dec.wav")).size() >=
               decodedBefore + static_cast<size_t>(kRate + kRate / 2);
      }))
    return false;
  if (setUp.Execute(call, "hangup").find(R"("result":0)") == std::string::npos) return false;
  return client.AnswerUntil([&] { return Has(CallEvents(since(), call), "removed"); });
}

}  // namespace headless
