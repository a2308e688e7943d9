// The process's one HTTP transfer manager: a libcurl multi handle driven by one worker
// thread, made with the first request, the registry of transfers in flight, and the default
// User-Agent. Requests add
// and remove themselves from any thread; every libcurl callback runs on the worker with
// the manager's lock held.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "utils/http/curl_request.h"

namespace qtx::utils {

class CurlManager {
 public:
  enum ManagerState : int { Offline = 0, Online = 1 };
  enum ThreadState : int { Inactive = 0, Active = 1 };
  static const char* ManagerStateName(int state);
  static const char* ThreadStateName(int state);

  static constexpr int64_t kIdlePollMs = 60000;

  // Created on first call; destroyed at process exit.
  static CurlManager& GetInstance();

  CurlManager();
  ~CurlManager();
  CurlManager(const CurlManager&) = delete;
  CurlManager& operator=(const CurlManager&) = delete;

  // 0 registered, -2 refused. Must not be called from a libcurl callback or OnComplete.
  int AddRequest(const std::shared_ptr<CurlRequest>& request);
  // 0 removed (no OnComplete follows), -2 refused.
  int RemoveRequest(const std::shared_ptr<CurlRequest>& request);

  // The default User-Agent, kept apart from the manager: the engine sets it at its start,
  // which must not make the manager (its worker thread) and open libcurl before a request.
  static void SetUserAgent(const std::string& userAgent);
  static std::string GetUserAgent();

  int64_t GetPollTimeoutMs() const { return pollTimeoutMs_.load(); }
  // libcurl's timer callback (CURLMOPT_TIMERFUNCTION).
  static int CurlTimerCallback(CURLM* multi, long timeoutMs, void* manager);

 private:
  void thread();
  void Process();
  void SetManagerState(int state);
  void SetThreadState(int state);
  // Wakes the worker and waits, lock held on entry and exit, until it is out of
  // curl_multi_poll, so that the multi handle is never changed under a running poll.
  void WaitForWorkerOutOfPoll(std::unique_lock<std::mutex>& lock, const char* operation);
  void DoneWithMultiHandle();

  std::mutex mutex_;  // guards the maps, the multi handle and the poll flags
  std::atomic<int> managerState_{Offline};
  std::unordered_map<CurlRequest*, std::shared_ptr<CurlRequest>> requests_;
  std::unordered_map<CURL*, std::shared_ptr<CurlRequest>> requestsByHandle_;
  CURLM* multi_ = nullptr;
  std::thread worker_;
  std::atomic<int> threadState_{Inactive};
  std::atomic<int64_t> pollTimeoutMs_{kIdlePollMs};

  bool inPoll_ = false;         // the worker is inside curl_multi_poll (or about to enter)
  int waiters_ = 0;             // adds/removes waiting to change the multi handle
  std::condition_variable cv_;  // signals changes of inPoll_ and waiters_
};

}  // namespace qtx::utils
