// The RTSP 1.0 control connection of one RTSP account or call. The owner queues requests
// (OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN) from any thread; the client's own thread sends
// them one at a time through libcurl's multi interface on one easy handle (which keeps the
// connection, the CSeq count and the Session identifier) and reports each outcome to the
// RtspHandler on that thread, under the handler mutex.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>

#include "engine/net/loop_socket.h"
#include "engine/rtsp/rtsp_message.h"
#include "engine/rtsp/rtsp_transport_header.h"
#include "engine/rtsp/rtsp_url.h"
#include "sip/base/Data.h"
#include "sip/base/ThreadIf.h"

namespace qtx {

class RtspClient;

// Receives the outcome of each request on the client's thread; the message is valid only
// during the call.
class RtspHandler {
 public:
  virtual ~RtspHandler() = default;
  virtual void OnSuccess(RtspClient* client, const RtspMessage& reply) = 0;
  // 3xx: a failure unless the owner follows redirects.
  virtual void OnRedirect(RtspClient* client, const RtspMessage& reply) { OnFailure(client, reply); }
  virtual void OnFailure(RtspClient* client, const RtspMessage& reply) = 0;
  virtual void OnTimeout(RtspClient* client) = 0;
  virtual void OnLocalFailure(RtspClient* client, int curlCode, const char* text) = 0;
};

class RtspClient : public sip::ThreadIf {
 public:
  enum State : int { kIdle = 0, kStarting = 1, kReady = 2, kBusy = 3, kStopped = 4 };
  // A request gets this long for its reply, and its connection this long to open.
  static constexpr long kResponseTimeoutMs = 10000;
  static constexpr long kConnectTimeoutMs = 5000;

  // One queued request; Execute runs on the client's thread.
  class Command {
   public:
    explicit Command(RtspClient* client) : client_(client) {}
    virtual ~Command() = default;
    virtual void Execute() {}

   protected:
    RtspClient* client_;
  };

  // The extra header list of a PLAY.
  class CustomHeader {
   public:
    CustomHeader() = default;
    ~CustomHeader() { curl_slist_free_all(list_); }
    CustomHeader(const CustomHeader&) = delete;
    CustomHeader& operator=(const CustomHeader&) = delete;
    void Add(const sip::Data& name, const sip::Data& value);
    curl_slist* List() const { return list_; }

   private:
    curl_slist* list_ = nullptr;
  };

  explicit RtspClient(RtspHandler* handler);
  ~RtspClient() override;

  void SetUsername(const sip::Data& name) { username_ = name; }
  void SetPassword(const sip::Data& password) { password_ = password; }
  // Once SetHandler(nullptr) has returned, no callback runs and none will start.
  void SetHandler(RtspHandler* handler);

  // 0 when queued, -2 when the client is stopped.
  int Options(const RtspUrl& url);
  int Describe(const RtspUrl& url);
  int Setup(const RtspUrl& url, const rtsp::TransportHeader& transport);
  int Play(const RtspUrl& url, const sip::Data& range);
  int Teardown(const RtspUrl& url);
  int PostCommand(std::shared_ptr<Command> command);

  // Safe inside a callback: stops without waiting for the thread.
  void Stop();
  // Stops and joins the thread; never from the client's own thread.
  void Shutdown();

  State GetState() const { return static_cast<State>(state_.load()); }

  // The requests, run by the commands on the client's thread.
  void Request(long request, const RtspUrl& url, const rtsp::TransportHeader* transport, const sip::Data* range);

 protected:
  void thread() override;

 private:
  void SetState(State state);
  bool PrepareHandle();
  void HandleDone(CURLMsg* message);
  static int OnTimerUpdate(CURLM* multi, long ms, void* client);

  std::atomic<int> state_{kIdle};
  std::atomic<RtspHandler*> handler_;  // not owned; written under handlerMutex_ (Stop: without)
  std::list<std::shared_ptr<Command>> queue_;
  sip::Data username_;
  sip::Data password_;
  std::mutex queueMutex_;    // the queue only; never held while a command runs or a callback is made
  std::mutex handlerMutex_;  // the thread's start, Shutdown, SetHandler and every callback
  std::condition_variable queueCondition_;
  LoopSocket wake_;
  // The rest belongs to the client's thread.
  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  long timer_ = 60000;
  std::shared_ptr<RtspMessage> current_;
  int running_ = 0;
  std::shared_ptr<CustomHeader> custom_;
};

}  // namespace qtx
