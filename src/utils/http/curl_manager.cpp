// The HTTP transfer manager; see curl_manager.h. The multi handle is touched by the worker
// (perform, info_read) and by AddRequest/RemoveRequest (add/remove handle), always under
// the manager's lock and never while the worker sits in curl_multi_poll: only
// curl_multi_wakeup may overlap the poll.
#include "utils/http/curl_manager.h"

#include <future>

#include "utils/base/logger.h"
#include "utils/base/timer_queue.h"
#include "utils/http/curl_names.h"

namespace qtx::utils {
namespace {

const char* MessageName(int type) {
  switch (type) {
    case CURLMSG_NONE: return "CURLMSG_NONE";
    case CURLMSG_DONE: return "CURLMSG_DONE";
    case CURLMSG_LAST: return "CURLMSG_LAST";
    default: return "";
  }
}

}  // namespace

const char* CurlManager::ManagerStateName(int state) {
  switch (state) {
    case Offline: return "Offline";
    case Online: return "Online";
    default: return "";
  }
}

const char* CurlManager::ThreadStateName(int state) {
  switch (state) {
    case Inactive: return "Inactive";
    case Active: return "Active";
    default: return "";
  }
}

CurlManager& CurlManager::GetInstance() {
  static CurlManager instance;
  return instance;
}

CurlManager::CurlManager() {
  // The timer queue must outlive the manager: requests released at exit cancel their
  // pending outcomes there. Created first, it is destroyed after the manager.
  TimerQueue::GetInstance();
  std::unique_lock<std::mutex> lock(mutex_);
  QTX_UTILS_LOG(logger::kInfo, "CurlManager");
  curl_global_init(CURL_GLOBAL_DEFAULT);
  multi_ = curl_multi_init();
  if (multi_ == nullptr) {
    // Stays Offline: every add is refused rather than crashing on a null multi handle.
    QTX_UTILS_LOG(logger::kError, "CurlManager: curl_multi_init failed");
    return;
  }
  long timeout = -1;
  curl_multi_timeout(multi_, &timeout);
  QTX_UTILS_LOG(logger::kInfo, "CurlManager: Default timeout: " << timeout << "ms");
  CurlTimerCallback(multi_, timeout, this);
  curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
  curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &CurlManager::CurlTimerCallback);
  SetManagerState(Online);

  std::promise<void> started;
  std::future<void> running = started.get_future();
  try {
    worker_ = std::thread([this, &started] {
      QTX_UTILS_LOG(logger::kInfo, "thread");
      SetThreadState(Active);
      started.set_value();
      thread();
    });
  } catch (...) {
    SetManagerState(Offline);
    curl_multi_cleanup(multi_);
    multi_ = nullptr;
    throw;
  }
  running.wait();
  QTX_UTILS_LOG(logger::kInfo, "CurlManager: Done");
}

CurlManager::~CurlManager() {
  QTX_UTILS_LOG(logger::kInfo, "~CurlManager");
  SetThreadState(Inactive);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (multi_ != nullptr) {
      if (CURLMcode rc = curl_multi_wakeup(multi_); rc != CURLM_OK) {
        QTX_UTILS_LOG(logger::kError, "~CurlManager: curl_multi_wakeup failed with res= "
                                          << rc << ", " << curl_multi_strerror(rc));
      }
    }
    cv_.notify_all();
  }
  if (worker_.joinable()) worker_.join();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Handles still registered are detached first, so that the cleanup below never works
    // on easy handles that their requests free afterwards.
    if (multi_ != nullptr) {
      for (auto& [easy, request] : requestsByHandle_) curl_multi_remove_handle(multi_, easy);
      curl_multi_cleanup(multi_);
      multi_ = nullptr;
    }
  }
  SetManagerState(Offline);
  QTX_UTILS_LOG(logger::kInfo, "~CurlManager: DONE");
}

void CurlManager::SetManagerState(int state) {
  QTX_UTILS_LOG(logger::kDebug,
                "ManagerState: " << ManagerStateName(managerState_.load()) << " -> " << ManagerStateName(state));
  managerState_.store(state);
}

void CurlManager::SetThreadState(int state) {
  QTX_UTILS_LOG(logger::kDebug,
                "ThreadState: " << ThreadStateName(threadState_.load()) << " -> " << ThreadStateName(state));
  threadState_.store(state);
}

int CurlManager::CurlTimerCallback(CURLM* multi, long timeoutMs, void* manager) {
  QTX_UTILS_LOG(logger::kDebug, "CurlTimerCallback: timeout= " << timeoutMs << "ms");
  auto* self = static_cast<CurlManager*>(manager);
  const int64_t value = timeoutMs > 0 ? static_cast<int64_t>(timeoutMs) : kIdlePollMs;
  self->pollTimeoutMs_.store(value);
  QTX_UTILS_LOG(logger::kDebug, "CurlTimerCallback: Timeout updated to " << value);
  return 0;
}

void CurlManager::thread() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (threadState_.load() == Active) {
    // Adds and removes that are waiting go first: they must not find the worker polling.
    cv_.wait(lock, [this] { return waiters_ == 0 || threadState_.load() != Active; });
    if (threadState_.load() != Active) break;
    inPoll_ = true;
    CURLM* multi = multi_;
    const int timeout = static_cast<int>(pollTimeoutMs_.load());
    lock.unlock();
    const CURLMcode rc = curl_multi_poll(multi, nullptr, 0, timeout, nullptr);
    lock.lock();
    inPoll_ = false;
    cv_.notify_all();
    if (rc != CURLM_OK) {
      QTX_UTILS_LOG(logger::kError, "thread: curl_multi_poll: " << rc << ", " << curl_multi_strerror(rc));
      continue;
    }
    if (threadState_.load() == Active) Process();
  }
  lock.unlock();
  QTX_UTILS_LOG(logger::kInfo, "<< thread");
}

void CurlManager::Process() {
  int running = 0;
  CURLMcode rc;
  do {
    rc = curl_multi_perform(multi_, &running);
  } while (rc == CURLM_CALL_MULTI_PERFORM);
  if (rc != CURLM_OK) {
    QTX_UTILS_LOG(logger::kError, "Process: curl_multi_perform: " << rc << ", " << curl_multi_strerror(rc));
    return;
  }
  if (static_cast<size_t>(running) == requests_.size()) return;

  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg != CURLMSG_DONE) {
      QTX_UTILS_LOG(logger::kError, "Process: Unhandled CURLMsg type " << MessageName(message->msg));
      continue;
    }
    CURL* easy = message->easy_handle;
    const CURLcode result = message->data.result;
    auto found = requestsByHandle_.find(easy);
    if (found == requestsByHandle_.end()) {
      QTX_UTILS_LOG(logger::kError,
                    "Process: Message CURLMSG_DONE for a unknown handle, msg.result= " << CurlCodeName(result));
      curl_multi_remove_handle(multi_, easy);
      continue;
    }
    std::shared_ptr<CurlRequest> request = found->second;
    QTX_UTILS_LOG(logger::kDebug, "Process: Request " << static_cast<const void*>(request.get())
                                                      << " completed and removed, code: " << result << ", "
                                                      << curl_easy_strerror(result));
    requestsByHandle_.erase(found);
    requests_.erase(request.get());
    curl_multi_remove_handle(multi_, easy);
    request->OnComplete(easy, result);
    request.reset();  // may destroy the request here, on the worker
  }
}

void CurlManager::WaitForWorkerOutOfPoll(std::unique_lock<std::mutex>& lock, const char* operation) {
  ++waiters_;
  if (CURLMcode rc = curl_multi_wakeup(multi_); rc != CURLM_OK) {
    QTX_UTILS_LOG(logger::kError,
                  operation << ": curl_multi_wakeup failed with res= " << rc << ", " << curl_multi_strerror(rc));
  }
  cv_.wait(lock, [this] { return !inPoll_; });
}

void CurlManager::DoneWithMultiHandle() {
  if (--waiters_ == 0) cv_.notify_all();
}

int CurlManager::AddRequest(const std::shared_ptr<CurlRequest>& request) {
  QTX_UTILS_LOG(logger::kDebug, "AddRequest: CurlRequest " << static_cast<const void*>(request.get()));
  std::unique_lock<std::mutex> lock(mutex_);
  // Checked before and again after waiting for the worker: while it was finishing its pass
  // another thread may have added the same request.
  auto refused = [&]() -> bool {
    if (managerState_.load() != Online) {
      QTX_UTILS_LOG(logger::kError, "AddRequest: Failed! ManagerState is not Online!");
      return true;
    }
    if (!request || requests_.count(request.get()) != 0) {
      QTX_UTILS_LOG(logger::kError, "AddRequest: Already added!");
      return true;
    }
    if (request->GetEasyHandle() == nullptr) {
      QTX_UTILS_LOG(logger::kError, "AddRequest: Has no easy handle!");
      return true;
    }
    return false;
  };
  if (refused()) return -2;
  WaitForWorkerOutOfPoll(lock, "AddRequest");
  if (refused()) {
    DoneWithMultiHandle();
    return -2;
  }
  CURL* easy = request->GetEasyHandle();
  const CURLMcode rc = curl_multi_add_handle(multi_, easy);
  DoneWithMultiHandle();
  if (rc != CURLM_OK) {
    QTX_UTILS_LOG(logger::kError,
                  "AddRequest: curl_multi_add_handle failed with res= " << rc << ", " << curl_multi_strerror(rc));
    return -2;
  }
  requests_.emplace(request.get(), request);
  requestsByHandle_.emplace(easy, request);
  return 0;
}

int CurlManager::RemoveRequest(const std::shared_ptr<CurlRequest>& request) {
  QTX_UTILS_LOG(logger::kDebug, "RemoveRequest: CurlRequest " << static_cast<const void*>(request.get()));
  std::unique_lock<std::mutex> lock(mutex_);
  // Checked again after waiting: the worker's last pass may have completed the transfer,
  // and then its OnComplete has run and the request is no longer registered.
  auto refused = [&]() -> bool {
    if (managerState_.load() != Online) {
      QTX_UTILS_LOG(logger::kError, "RemoveRequest: Failed! ManagerState is not Online!");
      return true;
    }
    if (!request || requests_.count(request.get()) == 0) {
      QTX_UTILS_LOG(logger::kError, "RemoveRequest: Already removed!");
      return true;
    }
    return false;
  };
  if (refused()) return -2;
  CURL* easy = request->GetEasyHandle();
  if (easy != nullptr) {
    WaitForWorkerOutOfPoll(lock, "RemoveRequest");
    if (refused()) {
      DoneWithMultiHandle();
      return -2;
    }
  }
  // The registry's references are dropped only after the lock is released, so that a
  // request whose owner has already let go is not destroyed under the manager's lock.
  auto found = requests_.find(request.get());
  std::shared_ptr<CurlRequest> keep = std::move(found->second);
  requests_.erase(found);
  std::shared_ptr<CurlRequest> keepByHandle;
  if (easy != nullptr) {
    if (auto byHandle = requestsByHandle_.find(easy); byHandle != requestsByHandle_.end()) {
      keepByHandle = std::move(byHandle->second);
      requestsByHandle_.erase(byHandle);
    }
    curl_multi_remove_handle(multi_, easy);
    DoneWithMultiHandle();
  }
  lock.unlock();
  return 0;
}

namespace {
std::mutex& UserAgentMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string& UserAgentText() {
  static std::string text = "Vorlan";
  return text;
}
}  // namespace

void CurlManager::SetUserAgent(const std::string& userAgent) {
  std::lock_guard<std::mutex> lock(UserAgentMutex());
  UserAgentText() = userAgent;
}

std::string CurlManager::GetUserAgent() {
  std::lock_guard<std::mutex> lock(UserAgentMutex());
  return UserAgentText();
}

}  // namespace qtx::utils
