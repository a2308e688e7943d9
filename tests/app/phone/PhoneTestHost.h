// The phone's test host: temporary XDG folders, a host that records the messages the phone
// sends to the shell and its shutdown requests, and the phone created through the provider
// manager's Start with the factory the phone library installs. The scheduler's poke posts
// into the test's own queue, which the test thread runs as the application thread.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "../framework/RecordingProvider.h"
#include "../framework/TestSupport.h"
#include "app/account/Account.h"
#include "app/base/EventLoop.h"
#include "app/framework/APIProviderManager.h"
#include "app/phone/Phone.h"

namespace phonetest {

// An account of the options' list for the dial and ring rows.
class TestAccount : public CAccount {
 public:
  explicit TestAccount(CPhone* phone = nullptr) : CAccount(phone) {}
  bool AssignSTUNServer(XWrapperImp::ISTUNControl*) override { return false; }
  bool TakesDefaultSTUNServer() const override { return false; }
  ~TestAccount() override {
    if (onDestroyed) onDestroyed();
  }
  std::function<void()> onDestroyed;
};

class Host : public RecordingMessageSender, public IPhoneBaseEvents {
 public:
  bool OnPhoneShutdown() override {
    ++shutdowns;
    return true;
  }
  int shutdowns = 0;
};

// The application thread's queue of this process: the scheduler keeps the first poke it is
// given, so every phone of the process pokes the same queue; the test thread runs what was
// posted while it waits in RunUntil. (A timed CEventLoop run is one-shot: once its time runs
// out it refuses every later post, so it cannot be run in slices.)
// Never destroyed: the scheduler's thread may still poke it while the process exits (an
// engine event that arrives after the last test).
class AppQueue {
 public:
  bool Post(CEventLoop::Task&& task) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    posted_.notify_all();
    return true;
  }
  // Runs what is queued, waiting at most timeoutMs for something to come first.
  void RunWithTimeout(int64_t timeoutMs) {
    std::deque<CEventLoop::Task> due;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      posted_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !tasks_.empty(); });
      due.swap(tasks_);
    }
    for (CEventLoop::Task& task : due) task();
  }

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<CEventLoop::Task> tasks_;
};

inline AppQueue& AppLoop() {
  static AppQueue* const queue = new AppQueue;
  return *queue;
}

// Runs what the scheduler posts until done() holds or about five seconds pass; true when it
// held.
inline bool RunUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done() && std::chrono::steady_clock::now() < deadline) AppLoop().RunWithTimeout(10);
  return done();
}

// Temporary XDG folders, a recording provider and the phone made by the provider manager.
class PhoneHostFixture {
 public:
  PhoneHostFixture()
      : data_("XDG_DATA_HOME", home_.path + "/data"),
        config_("XDG_CONFIG_HOME", home_.path + "/config"),
        cache_("XDG_CACHE_HOME", home_.path + "/cache") {}
  // A phone still up goes before its folders: otherwise its stores and files are written
  // again, at the process's end, into the folder already removed.
  ~PhoneHostFixture() {
    if (phone) StopPhone();
  }

  // withHost false: RPC-server mode, no sender to the shell.
  CPhone* StartPhone(bool withHost = true) {
    CAPIProviderManager& manager = CAPIProviderManager::GetInstance();
    manager.AddProvider(&provider);
    InstallPhoneFactory();
    const bool started = manager.Start(withHost ? &host : nullptr, &host,
                                       [] { return AppLoop().Post([] { CAPIProviderManager::GetInstance().GetScheduler().ExecuteEvents(); }); });
    EXPECT_TRUE(started);
    phone = dynamic_cast<CPhone*>(manager.GetRootObject());
    // The JSON-RPC server listens on every IPv4 address of its fixed port: tests of the phone
    // core keep it off (the headless program's tests run it in a namespace of their own).
    if (phone) phone->GetOptions().rpcApi.enabled = CPropertyBoolean(false);
    return phone;
  }
  void StopPhone() {
    // The events kept hold references to calls, which go before their phone.
    provider.fired.clear();
    provider.executed.clear();
    CAPIProviderManager& manager = CAPIProviderManager::GetInstance();
    provider.keeps = false;
    manager.DestroyRootObject();
    provider.keeps = true;
    manager.RemoveProvider(&provider);
    SetPhoneFactory(nullptr);
    phone = nullptr;
  }
  std::string DataFolder() const { return home_.path + "/data/Vorlan5"; }
  // The "phone" events fired since the last call, each as "name|arg1|arg2..."; with a name
  // only the events of that name.
  std::vector<std::string> TakePhoneEvents(const std::u16string& only = u"") {
    std::vector<std::string> out;
    for (const auto& [kind, args] : provider.fired) {
      if (kind != eAPICallbackPhone || args.empty()) continue;
      if (!only.empty() && args[0].GetText() != only) continue;
      std::string line;
      for (const CVariant& a : args) line += (line.empty() ? "" : "|") + U16ToUTF8(a.ToString());
      out.push_back(line);
    }
    provider.fired.clear();
    return out;
  }

  Host host;
  RecordingProvider provider;
  CPhone* phone = nullptr;

 private:
  TempDir home_;
  ScopedEnv data_;
  ScopedEnv config_;
  ScopedEnv cache_;
};

}  // namespace phonetest
