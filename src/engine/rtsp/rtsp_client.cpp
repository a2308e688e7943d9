// RtspClient (rtsp_client.h): the command queue, the select loop over libcurl's descriptors
// and the wake-up socket, and the requests.
#include "engine/rtsp/rtsp_client.h"

#include <sys/select.h>

#include <cerrno>
#include <chrono>
#include <sstream>

#include "engine/core/version.h"
#include "utils/base/logger.h"

namespace qtx {
namespace {

// Runs queued RTSP requests one at a time on a thread of its own. A public request method wraps
// its arguments in a command, and PostCommand queues it and starts the thread for the first one.
// The loop takes a command only in kReady; Request then arms the shared easy handle and the state
// becomes kBusy. HandleDone reports the outcome and returns to kReady, which lets the next command
// out.
#define RTSP_LOG(expr) QTX_LOG("WRAPPER", utils::logger::kDebug, expr)

int NoDebug(CURL*, curl_infotype, char*, size_t, void*) { return 0; }

// Holds its own copy of the URL, because the caller's reference may be gone by the time the
// client's thread runs the command.
class UrlCommand : public RtspClient::Command {
 public:
  UrlCommand(RtspClient* client, long request, const RtspUrl& url) : Command(client), request_(request), url_(url) {}
  void Execute() override { client_->Request(request_, url_, nullptr, nullptr); }

 private:
  long request_;
  RtspUrl url_;
};

class SetupCommand : public RtspClient::Command {
 public:
  SetupCommand(RtspClient* client, const RtspUrl& url, const rtsp::TransportHeader& transport)
      : Command(client), url_(url), transport_(transport) {}
  void Execute() override { client_->Request(CURL_RTSPREQ_SETUP, url_, &transport_, nullptr); }

 private:
  RtspUrl url_;
  rtsp::TransportHeader transport_;
};

class PlayCommand : public RtspClient::Command {
 public:
  PlayCommand(RtspClient* client, const RtspUrl& url, const sip::Data& range)
      : Command(client), url_(url), range_(range) {}
  void Execute() override { client_->Request(CURL_RTSPREQ_PLAY, url_, nullptr, &range_); }

 private:
  RtspUrl url_;
  sip::Data range_;
};

}  // namespace

// "Range" and "npt=0-" become the line "Range: npt=0-". libcurl copies the text and returns null
// when it cannot append; list_ then keeps the old list, which the destructor still frees.
void RtspClient::CustomHeader::Add(const sip::Data& name, const sip::Data& value) {
  const std::string line = name.str() + ": " + value.str();
  if (curl_slist* grown = curl_slist_append(list_, line.c_str())) list_ = grown;
}

RtspClient::RtspClient(RtspHandler* handler) : handler_(handler) { RTSP_LOG("RtspClient"); }

RtspClient::~RtspClient() {
  RTSP_LOG("~RtspClient");
  Shutdown();
  // A client stopped from a callback ends its thread on its own; wait for it all the same.
  shutdown();
  wake_.Signal(0);
  join();
}

void RtspClient::SetHandler(RtspHandler* handler) {
  std::lock_guard lock(handlerMutex_);
  handler_ = handler;
}

void RtspClient::SetState(State state) {
  RTSP_LOG("State: " << state_.load() << " -> " << static_cast<int>(state));
  state_ = state;
}

int RtspClient::Options(const RtspUrl& url) {
  return PostCommand(std::make_shared<UrlCommand>(this, CURL_RTSPREQ_OPTIONS, url));
}
int RtspClient::Describe(const RtspUrl& url) {
  return PostCommand(std::make_shared<UrlCommand>(this, CURL_RTSPREQ_DESCRIBE, url));
}
int RtspClient::Teardown(const RtspUrl& url) {
  return PostCommand(std::make_shared<UrlCommand>(this, CURL_RTSPREQ_TEARDOWN, url));
}
int RtspClient::Setup(const RtspUrl& url, const rtsp::TransportHeader& transport) {
  return PostCommand(std::make_shared<SetupCommand>(this, url, transport));
}
int RtspClient::Play(const RtspUrl& url, const sip::Data& range) {
  return PostCommand(std::make_shared<PlayCommand>(this, url, range));
}

// A return of 0 means queued, not sent: the outcome comes later through the handler. No path sets
// kIdle again, so a stopped client is not restarted and answers -2.
int RtspClient::PostCommand(std::shared_ptr<Command> command) {
  if (state_.load() == kStopped) return -2;
  {
    std::lock_guard lock(queueMutex_);
    // Queued before the thread is started, so its first pass can find the command; on a running
    // thread the signal ends the select early.
    queue_.push_back(std::move(command));
    queueCondition_.notify_all();
    wake_.Signal(0);
  }
  if (state_.load() != kIdle) return 0;
  std::lock_guard lock(handlerMutex_);
  if (state_.load() == kIdle) {
    SetState(kStarting);
    run("RtspClient");
  }
  return 0;
}

// Does not lock handlerMutex_: a callback that calls this already runs under it, and a std::mutex
// cannot be locked twice by one thread. The flag and the state are set before the wake-up, so the
// woken loop sees them.
void RtspClient::Stop() {
  shutdown();
  state_ = kStopped;
  handler_ = nullptr;
  std::lock_guard lock(queueMutex_);
  queueCondition_.notify_all();
  wake_.Signal(0);
}

// Does nothing in kIdle, where no thread was started, and does not join in kStopped. Otherwise the
// handler lock makes it wait for a callback in progress.
void RtspClient::Shutdown() {
  RTSP_LOG("Shutdown");
  const int state = state_.load();
  if (state != kStarting && state != kReady && state != kBusy) return;
  {
    std::lock_guard lock(handlerMutex_);
    const int again = state_.load();
    if (again == kStarting || again == kReady || again == kBusy) {
      SetState(kStopped);
      shutdown();
    }
  }
  {
    std::lock_guard lock(queueMutex_);
    queueCondition_.notify_all();
    wake_.Signal(0);
  }
  // Both locks are released by now, because the ending thread may still need either one and the
  // join would then block for ever.
  join();
}

// libcurl calls this on the client's thread with the longest time the loop may sleep before the
// next perform. -1 means no timer is pending and becomes 60 s; with 0 the select only polls.
int RtspClient::OnTimerUpdate(CURLM*, long ms, void* client) {
  RTSP_LOG("Timeout updated to " << ms);
  static_cast<RtspClient*>(client)->timer_ = ms < 0 ? 60000 : ms;
  return 0;
}

void RtspClient::thread() {
  {
    std::lock_guard lock(handlerMutex_);
    // A Shutdown or Stop that came first keeps the client stopped.
    if (state_.load() == kStarting) SetState(kReady);
  }
  multi_ = curl_multi_init();
  if (multi_ != nullptr) {
    // This value does not pass through OnTimerUpdate, so timer_ may be -1 here; the select below
    // handles a negative value itself.
    curl_multi_timeout(multi_, &timer_);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &RtspClient::OnTimerUpdate);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
  }
  running_ = 0;
  while (multi_ != nullptr && !isShutdown()) {
    // Nothing may be in flight when a command runs, since all requests share one easy handle. A
    // request posted from HandleDone's callback waits until kReady is set.
    if (state_.load() == kReady) {
      std::shared_ptr<Command> command;
      {
        std::lock_guard lock(queueMutex_);
        if (!queue_.empty()) {
          command = queue_.front();
          queue_.pop_front();
        }
      }
      if (command) command->Execute();
    }
    fd_set readSet, writeSet, errorSet;
    FD_ZERO(&readSet);
    FD_ZERO(&writeSet);
    FD_ZERO(&errorSet);
    int highest = -1;
    const CURLMcode fdCode = curl_multi_fdset(multi_, &readSet, &writeSet, &errorSet, &highest);
    if (fdCode != CURLM_OK) {
      RTSP_LOG("Can't get fd set: " << fdCode << ", " << curl_multi_strerror(fdCode));
      break;
    }
    const int wakeFd = wake_.GetSocketFd();
    if (wakeFd >= 0 && wakeFd < FD_SETSIZE) {
      FD_SET(wakeFd, &readSet);
      if (wakeFd > highest) highest = wakeFd;
    }
    if (highest < 0) {
      std::unique_lock lock(queueMutex_);
      queueCondition_.wait_for(lock, std::chrono::seconds(60));
    } else {
      const long ms = timer_ < 0 ? 60000 : timer_;
      timeval timeout{ms / 1000, static_cast<suseconds_t>((ms % 1000) * 1000)};
      if (::select(highest + 1, &readSet, &writeSet, &errorSet, &timeout) < 0)
        RTSP_LOG("Select returned error, " << errno);
    }
    if (isShutdown()) break;
    if (wakeFd >= 0 && wakeFd < FD_SETSIZE && FD_ISSET(wakeFd, &readSet)) {
      int32_t value = 0;
      wake_.Read(&value);
    }
    if (running_ > 0) {
      int stillRunning = 0;
      CURLMcode code;
      do {
        code = curl_multi_perform(multi_, &stillRunning);
      } while (code == CURLM_CALL_MULTI_PERFORM);
      if (code != CURLM_OK) {
        RTSP_LOG("Multi perform: " << code << ", " << curl_multi_strerror(code));
        break;
      }
      // Request has already counted the new transfer, so one that ends within its first perform is
      // noticed too: running_ is 1, stillRunning is 0, and 0 < 1 gets the messages read.
      if (stillRunning < running_) {
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_, &left)) HandleDone(message);
      }
      running_ = stillRunning;
    }
  }
  RTSP_LOG("Thread ending");
  SetState(kStopped);
  if (easy_ != nullptr) {
    if (multi_ != nullptr) curl_multi_remove_handle(multi_, easy_);
    current_.reset();  // its destructor lets go of the handle's callbacks
    curl_easy_cleanup(easy_);
    easy_ = nullptr;
  }
  if (multi_ != nullptr) curl_multi_cleanup(multi_);
  multi_ = nullptr;
}

// The transfer result is judged before the status, which means something only after a complete
// exchange. A transfer out of time gives OnTimeout; with CURLE_OK, 200 gives OnSuccess, 302
// OnRedirect and 404 OnFailure.
void RtspClient::HandleDone(CURLMsg* message) {
  if (message->msg != CURLMSG_DONE) {
    RTSP_LOG("Unhandled message type " << message->msg);
    return;
  }
  if (message->easy_handle != easy_) RTSP_LOG("Message for an unknown handle");
  const CURLcode result = message->data.result;
  RTSP_LOG("Request completed, code: " << result << ", " << curl_easy_strerror(result));
  if (handler_.load() != nullptr) {
    std::lock_guard lock(handlerMutex_);
    if (RtspHandler* handler = handler_.load()) {
      if (result == CURLE_OPERATION_TIMEDOUT) {
        handler->OnTimeout(this);
      } else if (result != CURLE_OK) {
        handler->OnLocalFailure(this, result, curl_easy_strerror(result));
      } else if (current_) {
        const int status = current_->GetStatusCode();
        if (status >= 200 && status <= 299) {
          handler->OnSuccess(this, *current_);
        } else if (status >= 300 && status <= 399) {
          handler->OnRedirect(this, *current_);
        } else if (status >= 400) {
          handler->OnFailure(this, *current_);
        } else {
          // A reply below 200 or one whose status line did not parse: a failure without a
          // response, or the owner would wait in its state for ever.
          RTSP_LOG("Got < 200");
          RtspMessage failed(*current_);
          failed.SetNoResponse();
          handler->OnFailure(this, failed);
        }
      }
    }
  }
  // Dropped before the next command can create another message on the same handle: the destructor
  // lets go of the handle's callbacks, and run later it would cut off the new reply.
  current_.reset();
  // PrepareHandle adds the handle again for the next request, which libcurl refuses while it is
  // still in the multi. The removal also invalidates message, so nothing may read it afterwards.
  curl_multi_remove_handle(multi_, message->easy_handle);
  // A Stop from the callback stays: made ready again, the client would take commands
  // (answering 0) that its ending thread never runs.
  if (state_.load() != kStopped) SetState(kReady);
}

// Creates the easy handle on first use and adds it to the multi for each request. The name and
// password are applied only at creation, so they must be set before the first request runs.
bool RtspClient::PrepareHandle() {
  if (easy_ == nullptr) {
    easy_ = curl_easy_init();
    if (easy_ == nullptr) return false;
    curl_easy_setopt(easy_, CURLOPT_USERNAME, username_.c_str());
    curl_easy_setopt(easy_, CURLOPT_PASSWORD, password_.c_str());
    curl_easy_setopt(easy_, CURLOPT_USERAGENT, GetUserAgent().c_str());
    curl_easy_setopt(easy_, CURLOPT_DEBUGFUNCTION, &NoDebug);
    curl_easy_setopt(easy_, CURLOPT_DEBUGDATA, this);
    curl_easy_setopt(easy_, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    // Without a limit a server that takes the connection and never answers keeps the request
    // in flight for ever, and the call or registration hangs with no event.
    curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, kResponseTimeoutMs);
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  }
  if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) return false;
  SetState(kBusy);
  return true;
}

void RtspClient::Request(long request, const RtspUrl& url, const rtsp::TransportHeader* transport,
                         const sip::Data* range) {
  if (!PrepareHandle()) {
    // Reported, or the owner would wait for a reply that never comes.
    std::lock_guard lock(handlerMutex_);
    if (RtspHandler* handler = handler_.load())
      handler->OnLocalFailure(this, CURLE_FAILED_INIT, curl_easy_strerror(CURLE_FAILED_INIT));
    return;
  }
  const sip::Data& text = url.ToString();
  curl_easy_setopt(easy_, CURLOPT_URL, text.c_str());
  // The URL above tells libcurl where to connect, while this one goes into the request line;
  // without it libcurl would send "*".
  curl_easy_setopt(easy_, CURLOPT_RTSP_STREAM_URI, text.c_str());
  if (transport != nullptr) {
    std::ostringstream printed;
    printed << *transport;
    curl_easy_setopt(easy_, CURLOPT_RTSP_TRANSPORT, printed.str().c_str());  // libcurl copies it
  }
  // The Range of a PLAY only: left on the handle it would ride on the keep-alive OPTIONS and
  // the TEARDOWN too.
  if (range != nullptr) {
    auto header = std::make_shared<CustomHeader>();
    header->Add("Range", *range);
    custom_ = header;
    // libcurl keeps this pointer and makes no copy, so custom_ has to own the list while the
    // transfer may read it.
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, custom_->List());
  } else {
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, nullptr);
  }
  curl_easy_setopt(easy_, CURLOPT_RTSP_REQUEST, request);
  current_ = std::make_shared<RtspMessage>(easy_);
  ++running_;
}

}  // namespace qtx
