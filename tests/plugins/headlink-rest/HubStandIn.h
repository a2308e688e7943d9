// The hub service stood in by the tests' HTTP server at its fixed place, port 32017 of
// 127.0.0.1 and ::1 (the test program runs in a network namespace of its own). Every request
// is recorded as it arrives, as its target without "/Spokes/"; replies come from a script per
// command (the path before "?"), then from defaults that make a working hub. Silent() makes
// it accept and never answer until the stand-in ends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "utils/http/test_server.h"

namespace hubtest {

constexpr int kHubPort = 32017;
constexpr char kSessionA[] = "0123456789abcdef0123456789abcdef";
constexpr char kSessionB[] = "fedcba9876543210fedcba9876543210";

inline std::string SessionReply(const std::string& id) {
  return "{\"isError\":false,\"Type_Name\":\"SessionHash\",\"Result\":\"" + id + "\"}";
}
inline std::string ErrorReply(const std::string& err) { return "{\"isError\":true,\"Err\":" + err + "}"; }
inline std::string EventsReply(const std::string& result) {
  return "{\"isError\":false,\"Type_Name\":\"CallEvents\",\"Result\":" + result + "}";
}

class HubStandIn {
 public:
  struct Reply {
    int status = 200;
    std::string body;
  };

  HubStandIn() {
    for (const char* address : {"127.0.0.1", "::1"}) {
      servers_.push_back(std::make_unique<vorlan_test::TestHttpServer>(
          [this](const vorlan_test::HttpRequestSeen& request) { return Answer(request); }, address, kHubPort));
    }
  }
  ~HubStandIn() { Stop(); }

  // The IPv4 one at least: curl tries "localhost" on both.
  bool Listening() const { return servers_[0]->Listening(); }
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ended_ = true;
    }
    changed_.notify_all();
    servers_.clear();
  }

  void Script(const std::string& command, std::vector<Reply> replies) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Reply& r : replies) script_[command].push_back(std::move(r));
  }
  void Script(const std::string& command, const std::string& body) { Script(command, {Reply{200, body}}); }
  void Silent() {
    std::lock_guard<std::mutex> lock(mutex_);
    silent_ = true;
  }

  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  // The requests other than the poller's "CallServices/CallEvents".
  std::vector<std::string> Commands() {
    std::vector<std::string> out;
    for (const std::string& r : Requests())
      if (r.rfind("CallServices/CallEvents", 0) != 0) out.push_back(r);
    return out;
  }
  std::vector<std::string> TakeCommands() {
    std::vector<std::string> out = Commands();
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.clear();
    return out;
  }
  std::vector<vorlan_test::HttpRequestSeen> Raw() {
    std::lock_guard<std::mutex> lock(mutex_);
    return raw_;
  }
  // Waits until count requests of command (prefix) have come in.
  bool WaitFor(const std::string& command, size_t count, std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      size_t seen = 0;
      for (const std::string& r : requests_) seen += r.rfind(command, 0) == 0;
      return seen >= count;
    });
  }

 private:
  vorlan_test::HttpReply Answer(const vorlan_test::HttpRequestSeen& request) {
    std::string target = request.target;
    if (target.rfind("/Spokes/", 0) == 0) target.erase(0, 8);
    const std::string command = target.substr(0, target.find('?'));
    std::unique_lock<std::mutex> lock(mutex_);
    requests_.push_back(target);
    raw_.push_back(request);
    changed_.notify_all();
    if (silent_) {
      changed_.wait(lock, [this] { return ended_; });
      return vorlan_test::HttpReply{""};
    }
    Reply reply = Default(command);
    auto scripted = script_.find(command);
    if (scripted != script_.end() && !scripted->second.empty()) {
      reply = scripted->second.front();
      scripted->second.pop_front();
    }
    return vorlan_test::HttpReply::Make(reply.status, reply.status == 200 ? "OK" : "Error", reply.body,
                                        {{"Content-Type", "application/json"}});
  }
  static Reply Default(const std::string& command) {
    if (command == "DeviceServices/Attach") return {200, SessionReply(kSessionA)};
    if (command == "CallServices/CallEvents") return {200, EventsReply("[]")};
    return {200, "{\"isError\":false,\"Result\":true}"};
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::deque<Reply>> script_;
  std::vector<std::string> requests_;
  std::vector<vorlan_test::HttpRequestSeen> raw_;
  bool silent_ = false;
  bool ended_ = false;
  std::vector<std::unique_ptr<vorlan_test::TestHttpServer>> servers_;
};

}  // namespace hubtest
