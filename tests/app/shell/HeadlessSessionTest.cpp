// The session docs/headless.md shows under "A session", step by step through the real
// headless program: authenticate, the root object, an account added through JSON-RPC (its
// "register" before "apply" answers 1 and sends nothing), applied and registered at a real
// kamailio, a call to baresip ("bob") placed and hung up. Each answer and callback must have
// the shape docs/headless.md shows, so that the page stays true. With VORLAN_SESSION_TRANSCRIPT
// set, the messages of both sides are written to that file, one compacted JSON text a line
// ("> " the client's, "< " the server's): that is where the page's lines come from.
#include <cstdlib>
#include <fstream>

#include "HeadlessProgram.h"
#include "HeadlessSip.h"
#include "baresip/baresip_process.h"
#include "peer/kamailio.h"

namespace {

using namespace headless;

// The client's handles: for the "account" and "call" callbacks, and the one it gives to
// "addAccount" and "createCall" for their answers.
const char kAccountHandle[] = R"({"type":"scriptObject","scriptObject":1})";
const char kCallHandle[] = R"({"type":"scriptObject","scriptObject":2})";
const char kAnswerHandle[] = R"({"type":"scriptObject","scriptObject":3})";

const char kObject[] = R"re(\{"type":"scriptObject","scriptObject":[0-9]+\})re";
const char kCallbackId[] = R"re("[^"]+")re";

// One connection that keeps every message both ways and answers the server's callbacks.
class Session {
 public:
  bool Open(int port) { return ws_.Connect(port); }

  // The request's answer; the callbacks that came before it, answered, in callbacks.
  std::string Send(const std::string& request, std::vector<std::string>& callbacks) {
    Keep("> " + request);
    if (!ws_.SendText(request)) return "";
    std::string message;
    while (ws_.Receive(message, 20000)) {
      message = Compact(message);
      if (!IsCallback(message)) {
        Keep("< " + message);
        return message;
      }
      if (!Answer(message)) return "";
      callbacks.push_back(message);
    }
    return "";
  }
  // The callbacks that come without a request, answered, until done(callbacks) holds (30 s).
  template <typename Done>
  bool Await(std::vector<std::string>& callbacks, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string message;
    while (!done(callbacks) && std::chrono::steady_clock::now() < deadline) {
      if (!ws_.Receive(message, 1000)) continue;
      message = Compact(message);
      if (!IsCallback(message)) {
        Keep("< " + message);
        return false;
      }
      if (!Answer(message)) return false;
      callbacks.push_back(message);
    }
    return done(callbacks);
  }
  void WriteTranscript() const {
    if (const char* path = std::getenv("VORLAN_SESSION_TRANSCRIPT")) {
      std::ofstream out(path, std::ios::trunc);
      for (const std::string& line : lines_) out << line << "\n";
    }
  }

 private:
  static bool IsCallback(const std::string& m) { return m.find(R"("method":"callback")") != std::string::npos; }
  bool Answer(const std::string& callback) {
    Keep("< " + callback);
    std::smatch id;
    if (!std::regex_search(callback, id, std::regex(R"re("id":("[^"]*"))re"))) return false;
    const std::string answer = R"({"jsonrpc":"2.0","id":)" + id[1].str() + R"(,"result":null})";
    Keep("> " + answer);
    return ws_.SendText(answer);
  }
  void Keep(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    lines_.push_back(line);
  }
  WsTestClient ws_;
  std::vector<std::string> lines_;
};

// text matches pattern whole, where "OBJ" stands for any object reference and "CBID" for a
// callback's generated id.
bool Shaped(const std::string& text, std::string pattern) {
  for (const auto& [mark, regex] : {std::pair<std::string, std::string>{"OBJ", kObject}, {"CBID", kCallbackId}})
    for (size_t at = pattern.find(mark); at != std::string::npos; at = pattern.find(mark, at + regex.size()))
      pattern.replace(at, mark.size(), regex);
  return std::regex_match(text, std::regex(pattern));
}

std::string Escaped(const std::string& text) {
  return std::regex_replace(text, std::regex(R"([{}\[\]()|.*+?^$\\])"), R"(\$&)");
}

// The pattern of a "callback" request carrying handle, then the rest of its params.
std::string CallbackShape(const std::string& handle, const std::string& rest) {
  return R"(\{"jsonrpc":"2\.0","id":CBID,"method":"callback","params":\[)" + Escaped(handle) + "," + rest + R"(\]\})";
}

bool Has(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// bob at kamailio, answering calls by himself, with a tone to send.
bool StartBob(baresiptest::Process& bob, int kamailioPort) {
  std::vector<int16_t> tone(8000 * 10, 0);
  baresiptest::WriteWav(bob.Dir() + "/tone.wav", 8000, tone);
  bob.SetAccountLine("<sip:bob@127.0.0.1:" + std::to_string(kamailioPort) +
                     ">;auth_pass=secret;regint=60;answermode=auto;audio_codecs=PCMU");
  if (!bob.Start("sip_trans_def udp\nnet_interface 127.0.0.1\nmodule stdio.so\nmodule g711.so\nmodule aufile.so\n"
                 "module sndfile.so\nmodule_app account.so\nmodule_app menu.so\naudio_source aufile," +
                     bob.Dir() + "/tone.wav\nsnd_path " + bob.Dir() + "\n",
                 ""))
    return false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (bob.Log().find("200 OK") == std::string::npos && std::chrono::steady_clock::now() < end)
    ::poll(nullptr, 0, 50);
  return bob.Log().find("200 OK") != std::string::npos;
}

// The requests of the session, numbered from 1; each answer is checked against the shape of
// its result, with the request's own id.
struct Steps {
  Session session;
  std::vector<std::string> callbacks;  // those of the latest request or wait
  std::string reply;                   // the latest answer
  int id = 0;

  // The request's answer has "result" matching result (a pattern for Shaped).
  bool Ask(const std::string& method, const std::string& params, const std::string& result) {
    callbacks.clear();
    reply = session.Send(Request(++id, method, params), callbacks);
    return Shaped(reply, R"(\{"result":)" + result + R"(,"jsonrpc":"2\.0","id":)" + std::to_string(id) + R"(\})");
  }
  // The object of the answer handle's callback, (handle, 0, object), among callbacks; "" if none.
  std::string Answered() const {
    for (const std::string& c : callbacks)
      if (Shaped(c, CallbackShape(kAnswerHandle, "0,OBJ"))) return ObjectOf(c.substr(c.find("},") + 2));
    return "";
  }
};

int RunSession() {
  peertest::Kamailio kamailio;
  ServedProgram program;
  baresiptest::Process bob;
  CHILD_CHECK(kamailio.ok(), 1);
  CHILD_CHECK(program.pid > 0, 2);
  CHILD_CHECK(StartBob(bob, kamailio.port()), 3);
  Steps t;
  CHILD_CHECK(t.session.Open(program.port), 4);

  CHILD_CHECK(t.Ask("authenticate", std::string("\"") + kToken + "\"", "true"), 10);
  CHILD_CHECK(t.Ask("getRootObject", "", "OBJ"), 11);
  const std::string phone = ObjectOf(t.reply);
  CHILD_CHECK(t.Ask("get", phone + R"(,"versionPhone")", R"("5\.6\.13")"), 12);
  CHILD_CHECK(t.Ask("execute", phone + R"(,"registerCallback","account",)" + kAccountHandle, "0"), 13);
  CHILD_CHECK(t.Ask("execute", phone + R"(,"registerCallback","call",)" + kCallHandle, "0"), 14);
  CHILD_CHECK(t.Ask("get", phone + R"(,"accounts")", "OBJ"), 15);
  const std::string accounts = ObjectOf(t.reply);

  // "addAccount" answers through the handle given to it, before its own answer.
  CHILD_CHECK(t.Ask("execute",
                    accounts + R"(,"addAccount",0,"alice","alice@127.0.0.1","secret","","127.0.0.1:)" +
                        std::to_string(kamailio.port()) + R"(","",)" + kAnswerHandle,
                    "0"),
              20);
  const std::string account = t.Answered();
  CHILD_CHECK(!account.empty(), 21);

  // Never applied, the account has no engine user: "register" answers 1 and sends nothing.
  CHILD_CHECK(t.Ask("execute", account + R"(,"register")", "1"), 22);
  CHILD_CHECK(EventNames(t.callbacks, kAccountHandle, account).empty(), 23);
  int attempt = 0;
  CHILD_CHECK(OptionsThroughProxy(kamailio.port(), ++attempt) == 404, 24);

  CHILD_CHECK(t.Ask("set", account + R"(,"useRport",false)", "false"), 25);
  CHILD_CHECK(t.Ask("set", accounts + ",\"defaultAccount\"," + account, Escaped(account)), 26);

  // "apply" registers the new account: "reg_state" events until it is registered.
  CHILD_CHECK(t.Ask("execute", account + R"(,"apply")", R"(\{"type":"empty"\})"), 30);
  const auto regStates = [&](const std::vector<std::string>& c) {
    const std::vector<std::string> names = EventNames(c, kAccountHandle, account);
    return std::count(names.begin(), names.end(), "reg_state");
  };
  CHILD_CHECK(t.session.Await(t.callbacks, [&](const std::vector<std::string>& c) { return regStates(c) >= 3; }), 31);
  for (const std::string& c : t.callbacks)
    CHILD_CHECK(Shaped(c, CallbackShape(kAccountHandle, Escaped(account) + R"re(,"(reg_state|updated)",OBJ)re")), 32);
  const int status = AwaitBinding(kamailio.port(), attempt);
  CHILD_CHECK(status != 404 && status != 0, 33);
  CHILD_CHECK(t.Ask("get", account + R"(,"state")", "3"), 34);  // registered

  // "createCall" answers through its handle first; then "outgoing" up to "accepted".
  CHILD_CHECK(t.Ask("execute", phone + R"(,"createCall","bob",false,"",)" + kAnswerHandle, "0"), 40);
  const std::string call = t.Answered();
  CHILD_CHECK(!call.empty(), 41);
  CHILD_CHECK(t.session.Await(
                  t.callbacks,
                  [&](const std::vector<std::string>& c) { return Has(EventNames(c, kCallHandle, call), "accepted"); }),
              42);
  const std::vector<std::string> placed = EventNames(t.callbacks, kCallHandle, call);
  CHILD_CHECK(!placed.empty() && placed.front() == "outgoing", 43);
  for (const std::string& c : t.callbacks)
    CHILD_CHECK(Shaped(c, CallbackShape(kAnswerHandle, "0,OBJ")) ||
                    Shaped(c, CallbackShape(kCallHandle, Escaped(call) + R"re(,"[a-z_]+",OBJ)re")),
                44);

  // "hangup": the "hangup" and "removed" events follow.
  CHILD_CHECK(t.Ask("execute", call + R"(,"hangup")", "0"), 50);
  CHILD_CHECK(t.session.Await(
                  t.callbacks,
                  [&](const std::vector<std::string>& c) { return Has(EventNames(c, kCallHandle, call), "removed"); }),
              51);
  const std::vector<std::string> ended = EventNames(t.callbacks, kCallHandle, call);
  CHILD_CHECK(std::find(std::find(ended.begin(), ended.end(), "hangup"), ended.end(), "removed") != ended.end(), 52);
  t.session.WriteTranscript();
  return 0;
}

TEST(HeadlessSession, TheReadmeSessionAnswersInTheShapesShown) {
  const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  ExpectPassed(peertest::InLoopbackNamespace(RunSession));
}

}  // namespace
