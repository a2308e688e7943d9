// Test double of an account: a made-up protocol whose operations answer fixed results and
// whose NetworkChanged only records the force flags the account base hands it.
#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/call/user.h"

namespace qtx::test {

class StubUser : public User {
 public:
  using User::User;
  explicit StubUser(std::shared_ptr<User> parent = nullptr, bool removalPending = false, uint32_t flags = 0)
      : User(PROTO_SIP, "alice", "secret", "", "example.com", "Alice", "100", std::move(parent), removalPending,
             flags) {}

  int Register(int) override { return 0; }
  int Unregister(int) override { return 0; }
  int ReplaceRegistration() override { return 0; }
  void NetworkChanged(bool force) override {
    std::lock_guard<std::mutex> lock(changes_mutex_);
    changes_.push_back(force);
  }
  void HandleNetworkChangeFailure() override {}
  void ResolveServer(bool) override {}
  int CreateCall(std::shared_ptr<Call>&, int) override { return -2; }
  int AddContact(std::shared_ptr<void>&) override { return -2; }
  int PublishStatus() override { return 0; }
  int CancelPublication() override { return 0; }
  void Shutdown() override {}
  void Destroy() override {}

  // The force flags reported so far, cleared by the read.
  std::vector<bool> TakeChanges() {
    std::lock_guard<std::mutex> lock(changes_mutex_);
    return std::exchange(changes_, {});
  }

 private:
  std::mutex changes_mutex_;
  std::vector<bool> changes_;
};

}  // namespace qtx::test
