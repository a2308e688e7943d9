// CExternalPluginProcessControl: the host's end of one plug-in process. It binds a local
// port, starts the helper program as the plug-in process, accepts its one connection (from
// a process of this user only), sends "start" with the library path, forwards hook, hold and
// ring, and turns the process's notifications into jobs on the application thread. Built,
// called and destroyed on the application thread; its worker thread polls the endpoint.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/base/InterProcess.h"
#include "app/framework/Variant.h"
#include "app/framework/WorkerThread.h"
#include "app/plugins/ExternalPluginEventHandler.h"

class CJSONRPCRequest;

class CExternalPluginProcessControl : public CWorkerThread {
 public:
  using FailureHandler = std::function<void(const std::string& pluginId)>;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr int kPortCount = 37;
  static constexpr int kFirstPortLow = 2000;
  static constexpr int kFirstPortHigh = 10000;
  // How long the worker waits between two polls of the connection when nothing wakes it.
  static constexpr std::chrono::milliseconds kPollPeriod{250};

  // Throws std::system_error ("Could not find open port", or a failed spawn); nothing is
  // left running then. startPort -1 draws the first port at random.
  CExternalPluginProcessControl(IExternalPluginEventHandler* handler, const std::u16string& libraryPath,
                                const std::string& pluginId, std::vector<std::thread>* reapers, FailureHandler failure,
                                int startPort = -1);
  ~CExternalPluginProcessControl() override;

  // True means off hook; the wire carries "hook" negated (true = on hook).
  bool SetHook(bool offHook);
  bool SetHold(bool held);
  bool SetRing(bool ringing);
  // Sends "stop".
  bool StopPlugin();
  // Ends the worker's loop (the worker thread's stop request).
  bool Stop() override;

  const std::string& GetPluginId() const { return pluginId_; }
  int GetPort() const { return port_; }
  pid_t GetChild() const { return child_; }
  // The uid a connection must come from; tests name another to see a stranger refused.
  void SetExpectedPeerUid(uid_t uid) { expectedUid_.store(uid); }
  // Stamps each request as it is recorded, and ages the unanswered ones; tests name another
  // to see them expire without waiting a minute.
  void SetClock(Clock clock);
  // The requests sent and not yet answered with success, oldest first.
  std::vector<CVariant> GetOutstandingIds() const;

 private:
  struct Outstanding {
    CVariant id;
    std::chrono::steady_clock::time_point sent;
  };

  void Run() override;
  void ChoosePort(int startPort);
  void StartProcess();
  void OnAccept(CInterProcessConnection::Pointer connection, int error, const std::u16string& text);
  void OnReceive(CInterProcessConnection::Pointer connection, const std::u16string& message, int error);
  void HandleMessage(const std::u16string& message);
  bool HandleResponse(const CVariant& id, bool isError);
  void HandleNotification(const CJSONRPCRequest& request);
  bool SendRequest(const std::u16string& method, const CVariant* param);
  void ThrowLoadingException();
  void ThrowProtocolException();
  bool ProcessEnded() const;
  void ScheduleFailure();

  uint64_t group_;                               // every job this object schedules carries it
  pid_t child_ = -1;                             // the plug-in process; reaped by the reaper thread
  CInterProcess endpoint_;                       // server mode, polled by the worker thread
  CInterProcessConnection::Pointer connection_;  // the plug-in process's connection
  std::u16string libraryPath_;
  std::string pluginId_;
  int port_ = 0;
  mutable std::mutex mutex_;  // guards connection_, outstanding_ and clock_
  std::vector<Outstanding> outstanding_;
  Clock clock_ = [] { return std::chrono::steady_clock::now(); };
  IExternalPluginEventHandler* handler_;  // not owned
  std::vector<std::thread>* reapers_;     // the creator's; it joins them
  FailureHandler failure_;
  std::atomic<bool> running_{true};
  std::atomic<bool> failed_{false};  // the failure is reported once
  std::atomic<uid_t> expectedUid_;
  std::mutex wakeMutex_;
  std::condition_variable wake_;  // ends the worker's pause when it should stop
};
