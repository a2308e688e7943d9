// Test doubles around the call manager: a user, a call, a protocol manager and a SIP side
// that record what the call manager asks of them, a call manager that can create protocol
// managers, and a wait on a condition.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio/conference_manager.h"
#include "engine/call/call.h"
#include "engine/call/call_manager.h"
#include "engine/call/user.h"

namespace qtx::calltest {

inline bool WaitFor(const std::function<bool()>& condition, int ms = 20000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// What happened, in order, across the doubles of one test ("hangup <id>", "shutdown <id>").
struct Journal {
  std::mutex mutex;
  std::vector<std::string> entries;
  void Add(const std::string& entry) {
    std::lock_guard<std::mutex> lock(mutex);
    entries.push_back(entry);
  }
  std::vector<std::string> Entries() {
    std::lock_guard<std::mutex> lock(mutex);
    return entries;
  }
  int Count(const std::string& entry) {
    std::lock_guard<std::mutex> lock(mutex);
    int n = 0;
    for (const auto& e : entries) n += e == entry ? 1 : 0;
    return n;
  }
};

class TestCall;

class TestUser : public User {
 public:
  TestUser(ObjectManager* manager, Journal* journal, const std::string& name = "alice",
           ProtoType_tag protocol = PROTO_RTSP)
      : User(protocol, name.c_str(), "", "proxy.example.com", "", name.c_str(), "100", nullptr, false, 0),
        manager_(manager),
        journal_(journal),
        name_(name) {}
  ~TestUser() override { journal_->Add("~user " + name_); }

  int Register(int) override { return -2; }
  int Unregister(int) override { return -2; }
  int ReplaceRegistration() override {
    journal_->Add("replace " + name_);
    return 0;
  }
  void NetworkChanged(bool force) override { manager_->NetworkChanged(force, false); }
  void HandleNetworkChangeFailure() override { journal_->Add("failure " + name_); }
  void ResolveServer(bool initial) override {
    if (lookUp) manager_->GetUser(GetId());
    journal_->Add(std::string("resolve ") + name_ + (initial ? " 1" : " 0"));
  }
  int CreateCall(std::shared_ptr<Call>& out, int direction) override;
  int AddContact(std::shared_ptr<void>& out) override {
    out.reset();
    return -2;
  }
  int PublishStatus() override { return 0; }
  int CancelPublication() override { return 0; }
  void Shutdown() override {
    if (lookUp) manager_->GetUser(GetId());
    journal_->Add("shutdown " + name_);
    if (removeOnShutdown) manager_->RemoveUserLater(GetId());
  }
  void Destroy() override { journal_->Add("destroy " + name_); }
  bool HasResolvedServer() override {
    if (lookUp) manager_->GetUser(GetId());
    return resolved.load();
  }

  std::atomic<bool> removeOnShutdown{false};
  // Shutdown, HasResolvedServer and ResolveServer look the user up in the call manager, as a
  // protocol user may; under the non-recursive objects mutex that would deadlock.
  std::atomic<bool> lookUp{false};
  std::atomic<bool> resolved{false};
  std::atomic<int> createResult{0};  // what CreateCall answers; 0 makes a TestCall

 private:
  ObjectManager* manager_;
  Journal* journal_;
  std::string name_;
};

class TestCall : public Call {
 public:
  TestCall(const std::shared_ptr<User>& user, ObjectManager* manager, Journal* journal, const std::string& name)
      : Call(PROTO_RTSP, user, 1), manager_(manager), journal_(journal), name_(name) {}
  ~TestCall() override {
    // A call that is dropped while the call manager holds its objects mutex would deadlock
    // here (the mutex is not recursive).
    if (lookUpOnDestruction) manager_->GetCall(GetCallId());
    journal_->Add("~call " + name_);
  }
  int Hangup(int32_t first, int32_t second) override {
    if (lookUpOnHangup) {
      manager_->GetCall(GetCallId());
      manager_->GetUser(GetUserId());
    }
    journal_->Add("hangup " + name_ + " " + std::to_string(first) + " " + std::to_string(second));
    if (removeOnHangup) manager_->RemoveCallLater(GetCallId());
    return 0;
  }
  void OnMixerChanged() override {}
  void onRecordingStarted() override {}
  void onRecordingStopped() override {}

  bool removeOnHangup = false;
  bool lookUpOnDestruction = true;
  bool lookUpOnHangup = false;

 private:
  ObjectManager* manager_;
  Journal* journal_;
  std::string name_;
};

inline int TestUser::CreateCall(std::shared_ptr<Call>& out, int direction) {
  journal_->Add("create " + name_ + " " + std::to_string(direction));
  const int result = createResult.load();
  if (result != 0) return result;
  out = std::make_shared<TestCall>(manager_->GetUser(GetId()), manager_, journal_, name_ + "-call");
  return 0;
}

class TestContact : public ContactObject {
 public:
  TestContact(qtx_id id, Journal* journal, const std::string& name) : id_(id), journal_(journal), name_(name) {}
  ~TestContact() override { journal_->Add("~contact " + name_); }
  qtx_id GetId() const override { return id_; }

 private:
  qtx_id id_;
  Journal* journal_;
  std::string name_;
};

class TestProtocolManager : public ProtocolManager {
 public:
  // Its users are accounts of protocol.
  TestProtocolManager(ObjectManager* manager, Journal* journal, int port, ProtoType_tag protocol = PROTO_RTSP)
      : manager_(manager), journal_(journal), port_(port), protocol_(protocol) {}
  std::shared_ptr<User> CreateUser(const sip::Data& name, const sip::Data&, const sip::Data&, const sip::Data&,
                                   const sip::Data&, const sip::Data&) override {
    if (name.empty()) return nullptr;
    return std::make_shared<TestUser>(manager_, journal_, name.c_str(), protocol_);
  }
  std::shared_ptr<User> GetMasterUser() override { return nullptr; }
  void Shutdown() override {}
  void Destroy() override { journal_->Add("destroy manager"); }
  int GetPort() override { return port_; }

 private:
  ObjectManager* manager_;
  Journal* journal_;
  int port_;
  ProtoType_tag protocol_;
};

// A call manager whose protocol managers are test doubles.
class TestCallManager : public CallManager {
 public:
  explicit TestCallManager(Journal* journal) : journal_(journal) {}

  std::atomic<int> created{0};
  std::atomic<int> initialised{0};
  std::atomic<int> initResult{0};
  std::atomic<int> iaxPort{4569};

  // The user of a fresh RTSP account, registered like AddUser does it.
  std::shared_ptr<TestUser> NewUser(const std::string& name) {
    AddProtocol(PROTO_RTSP, 0);
    const int64_t id = AddUser(PROTO_RTSP, name.c_str(), "", "proxy", "", name.c_str(), "1");
    return id < 0 ? nullptr : std::static_pointer_cast<TestUser>(GetUser(static_cast<qtx_id>(id)));
  }

 protected:
  std::shared_ptr<ProtocolManager> CreateProtocolManager(ProtoType_tag type) override {
    ++created;
    return std::make_shared<TestProtocolManager>(this, journal_, type == PROTO_IAX ? iaxPort.load() : 0);
  }
  int InitProtocolManager(ProtoType_tag, ProtocolManager&, int port) override {
    ++initialised;
    journal_->Add("init " + std::to_string(port));
    return initResult.load();
  }

 private:
  Journal* journal_;
};

// The SIP call manager's side of a network change.
class TestSipSide : public SipNetworkOperations {
 public:
  explicit TestSipSide(Journal* journal) : journal_(journal) {}
  bool HaveConnectivity() override { return connected.load(); }
  void ResolveDestinations(bool initial) override { journal_->Add(std::string("sip resolve ") + (initial ? "1" : "0")); }
  void HandleNetworkChange() override { journal_->Add("sip change"); }
  void HandleNetworkChangeFailure() override { journal_->Add("sip failure"); }

  std::atomic<bool> connected{false};

 private:
  Journal* journal_;
};

// Records the calls reported removed. Each report looks the call up in the call manager,
// which deadlocks when the report comes with the objects mutex held.
class TestConferenceManager : public audio::ConferenceManager {
 public:
  explicit TestConferenceManager(ObjectManager* manager) : manager_(manager) {}
  void HandleCallRemoved(qtx_id callId) override {
    manager_->GetCall(callId);
    std::lock_guard<std::mutex> lock(mutex_);
    removed_.push_back(callId);
  }
  std::vector<qtx_id> Removed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return removed_;
  }

 private:
  ObjectManager* manager_;
  std::mutex mutex_;
  std::vector<qtx_id> removed_;
};

// Runs `operation` on its own thread and answers whether it returned within `ms`. One that
// did not is deadlocked: the process cannot go on past it, so it ends here with a message.
inline bool CompletesWithin(const std::function<void()>& operation, int ms = 20000) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread([operation, done] {
    operation();
    done->set_value();
  }).detach();
  if (finished.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready) return true;
  std::fprintf(stderr, "operation did not complete within %d ms (deadlock)\n", ms);
  std::abort();
}

}  // namespace qtx::calltest
