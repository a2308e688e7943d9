// What the headless tests use to watch the program's SIP accounts: an OPTIONS request for
// a user's address sent through kamailio (404 while no binding is held), the wait for a
// binding, and a JSON-RPC client with the "account" callback registered that answers and
// keeps every callback the server sends. Test thread only.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "HeadlessProgram.h"
#include "peer/sip_request.h"

namespace headless {

using peertest::FinalStatusThroughProxy;

// The final status of an OPTIONS request for sip:user@127.0.0.1 sent through the proxy on
// port: 404 while no binding of the user is held, the answer of its user agent once one is; 0
// when no final answer came within a second.
inline int OptionsThroughProxy(int port, int attempt, const std::string& user = "alice") {
  return FinalStatusThroughProxy(port, [&](const std::string& me) {
    return "OPTIONS sip:" + user + "@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP " + me + ";branch=z9hG4bK-probe" +
           std::to_string(attempt) + "\r\nMax-Forwards: 70\r\nFrom: <sip:probe@" + me + ">;tag=p" +
           std::to_string(attempt) + "\r\nTo: <sip:" + user + "@127.0.0.1>\r\nCall-ID: probe-" +
           std::to_string(attempt) + "@127.0.0.1\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
  });
}

// kamailio answers 404 at once until a binding of user exists: asked again every 100 ms
// until it forwards, for at most 30 s. The last status, 0 when none came.
inline int AwaitBinding(int kamailioPort, int& attempt, const std::string& user = "alice") {
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    status = OptionsThroughProxy(kamailioPort, ++attempt, user);
    if (status != 0 && status != 404) return status;
    ::poll(nullptr, 0, 100);
  }
  return status;
}

// A MESSAGE for alice from sip:from ("bob@127.0.0.1") sent to port (kamailio's, or the
// program's own), as the sender's own client sends it; id (a row's own for each request) makes
// its Via branch, From tag and Call-ID. Its final status, 0 when none came within a second.
inline int MessageToAlice(int port, const std::string& from, const std::string& id, const std::string& contentType,
                          const std::string& body) {
  return FinalStatusThroughProxy(port, [&](const std::string& me) {
    return "MESSAGE sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP " + me + ";branch=z9hG4bK-" + id +
           "\r\nMax-Forwards: 70\r\nFrom: <sip:" + from + ">;tag=" + id +
           "\r\nTo: <sip:alice@127.0.0.1>\r\nCall-ID: " + id +
           "@127.0.0.1\r\nCSeq: 1 MESSAGE\r\nContent-Type: " + contentType +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  });
}

// The name of each event among callbacks that the server sent to handle (the client's own, as
// registered) about object (a scriptObject text), in order.
inline std::vector<std::string> EventNames(const std::vector<std::string>& callbacks, const std::string& handle,
                                           const std::string& object) {
  std::vector<std::string> names;
  const std::string head = R"("params":[)" + handle + "," + object + ",\"";
  for (const std::string& c : callbacks) {
    const size_t at = c.find(head);
    if (at == std::string::npos) continue;
    const size_t from = at + head.size();
    names.push_back(c.substr(from, c.find('"', from) - from));
  }
  return names;
}

// The call object of the latest event named name among callbacks that the server sent to the
// client's "call" callback (registered as scriptObject 23), or "".
inline std::string CallOfEvent(const std::vector<std::string>& callbacks, const std::string& name) {
  const std::regex event(std::string(R"re("params":\[)re") + R"re(\{"type":"scriptObject","scriptObject":23\},)re" +
                         R"re((\{"type":"scriptObject","scriptObject":[0-9]+\}),")re" + name + "\"");
  std::string found;
  std::smatch match;
  for (const std::string& c : callbacks)
    if (std::regex_search(c, match, event)) found = match[1].str();
  return found;
}

// The object the first callback to handle (a scriptObject text) at or after index from
// reported with result 0, as in "[handle,0,{object}]"; "" when none did.
inline std::string ObjectReportedTo(const std::vector<std::string>& callbacks, size_t from, const std::string& handle) {
  const std::string head = R"("params":[)" + handle + R"(,0,{"type":"scriptObject","scriptObject":)";
  for (size_t i = from; i < callbacks.size(); ++i) {
    const size_t at = callbacks[i].find(head);
    if (at == std::string::npos) continue;
    const size_t digits = at + head.size();
    const size_t end = callbacks[i].find('}', digits);
    if (end == std::string::npos || end == digits) continue;
    return R"({"type":"scriptObject","scriptObject":)" + callbacks[i].substr(digits, end - digits) + "}";
  }
  return "";
}

// baresip on loopback UDP with PCMU, taking commands on its standard input; no sound modules.
inline constexpr char kBaresipCommandConfig[] =
    "sip_trans_def udp\nnet_interface 127.0.0.1\nmodule stdio.so\nmodule g711.so\n"
    "module_app account.so\nmodule_app menu.so\n";

// The client's handle for its "account" callback.
inline constexpr char kAccountCallback[] = R"({"type":"scriptObject","scriptObject":21})";

// The error objects of the "reg_state" events among callbacks, in order: each event carries
// (the callback, the account, "reg_state", the account's error record).
inline std::vector<std::string> RegStateErrors(const std::vector<std::string>& callbacks) {
  static const std::regex event(std::string(R"re("params":\[)re") +
                                R"re(\{"type":"scriptObject","scriptObject":21\})re" +
                                R"re(,\{"type":"scriptObject","scriptObject":[0-9]+\},"reg_state",)re" +
                                R"re((\{"type":"scriptObject","scriptObject":[0-9]+\})\])re");
  std::vector<std::string> errors;
  std::smatch match;
  for (const std::string& c : callbacks)
    if (std::regex_search(c, match, event)) errors.push_back(match[1].str());
  return errors;
}

// One client of the program: authenticated, with the "account" callback registered and the
// profile object at hand; every callback the server sends is answered (null) and kept.
struct AccountClient {
  WsTestClient ws;
  std::string root, profile;
  std::vector<std::string> callbacks;
  int id = 0;

  bool Open(int port) {
    if (!ws.Connect(port)) return false;
    if (Call(ws, Request(++id, "authenticate", std::string("\"") + kToken + "\"")).find(R"("result":true)") ==
        std::string::npos)
      return false;
    root = ObjectOf(Call(ws, Request(++id, "getRootObject", "")));
    if (root.empty() ||
        CallAnswering(ws, Request(++id, "execute", root + R"(,"registerCallback","account",)" + kAccountCallback),
                      callbacks)
                .find(R"("result":0)") == std::string::npos)
      return false;
    // Answering: an account's event may come first (one that registers at the start).
    profile = ObjectOf(CallAnswering(ws, Request(++id, "get", root + R"(,"optionsProfile")"), callbacks));
    return !profile.empty();
  }
  // The profile's state set (1 offline, 3 online), the callbacks kept from now on; the
  // number of "reg_state" events fired while the request ran, -1 when it failed.
  int SetProfileState(int value) {
    callbacks.clear();
    const std::string reply =
        CallAnswering(ws, Request(++id, "set", profile + R"(,"state",)" + std::to_string(value)), callbacks);
    if (reply.find(R"("result":)" + std::to_string(value)) == std::string::npos) return -1;
    return static_cast<int>(RegStateErrors(callbacks).size());
  }
  // The callbacks answered until done() holds, for at most 30 s; done() once more then.
  template <typename Done>
  bool AnswerUntil(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < deadline)
      AwaitCallbacks(
          ws, callbacks, [n = callbacks.size()](const std::vector<std::string>& c) { return c.size() > n; }, 200);
    return done();
  }
  // The registration's start, state change and result (or failure) after the callback at
  // index from, all answered before any other request: a callback fired while a request of
  // ours runs nests inside it, and the server takes the answers only in the reverse order of
  // the callbacks. False when they did not come within 30 s.
  bool AnswerRegistration(size_t from) {
    return AnswerUntil([&] {
      return RegStateErrors(std::vector<std::string>(callbacks.begin() + static_cast<long>(from), callbacks.end()))
                 .size() >= 3;
    });
  }
  // A property of an API object as the compacted result text ("" on an error).
  std::string Get(const std::string& object, const std::string& property) {
    const std::string reply = CallAnswering(ws, Request(++id, "get", object + ",\"" + property + "\""), callbacks);
    const size_t at = reply.find(R"("result":)");
    const size_t end = reply.rfind(R"(,"jsonrpc")");
    return at == std::string::npos || end == std::string::npos || end < at + 9 ? ""
                                                                               : reply.substr(at + 9, end - at - 9);
  }
  // The whole reply to "execute" of a method (arguments: the JSON text after the method name).
  std::string Execute(const std::string& object, const std::string& method, const std::string& arguments = "") {
    return CallAnswering(
        ws, Request(++id, "execute", object + R"(,")" + method + "\"" + (arguments.empty() ? "" : "," + arguments)),
        callbacks);
  }
  // True when "set" of the property to the JSON value was answered with a result.
  bool Set(const std::string& object, const std::string& property, const std::string& value) {
    return CallAnswering(ws, Request(++id, "set", object + ",\"" + property + "\"," + value), callbacks)
               .find(R"("result":)") != std::string::npos;
  }
  // The error object of the latest "reg_state", or "".
  std::string LastError() const {
    const std::vector<std::string> errors = RegStateErrors(callbacks);
    return errors.empty() ? "" : errors.back();
  }
};

// Answers the callbacks for a while: what should not come has had its time to.
inline void Settle(AccountClient& client, std::chrono::milliseconds time) {
  const auto until = std::chrono::steady_clock::now() + time;
  client.AnswerUntil([&] { return std::chrono::steady_clock::now() > until; });
}

// Among requests sent to the server in order: 0 when the first request of method that ends
// what it set up (Expires 0) went before the first REGISTER that ends the binding; 1 when
// after, 2 when no such request of method, 3 when no such REGISTER.
inline int EndedBeforeTheBinding(const std::vector<std::string>& requests, const std::string& method) {
  auto ends = [](const std::string& r) {
    return r.find("\r\nExpires: 0\r\n") != std::string::npos || r.find(";expires=0") != std::string::npos;
  };
  size_t ended = std::string::npos, unregister = std::string::npos;
  for (size_t i = 0; i < requests.size(); ++i) {
    if (!ends(requests[i])) continue;
    if (requests[i].rfind(method + " ", 0) == 0 && ended == std::string::npos) ended = i;
    if (requests[i].rfind("REGISTER ", 0) == 0 && unregister == std::string::npos) unregister = i;
  }
  if (ended == std::string::npos) return 2;
  if (unregister == std::string::npos) return 3;
  return ended < unregister ? 0 : 1;
}

}  // namespace headless
