// COAuthWebServer: the loopback HTTP/1.1 listener that receives the browser's redirect at the
// end of an OAuth 2.0 sign-in. Every request gets a small page; the authorisation code of the
// request target's query goes to the owner through IOAuthWebServerResultHandler, one call per
// answered request, per time-out (600 s after listening) and per failed listen, each a timer
// job of its own so that the owner may destroy the server inside it. Once the owner asks for a
// state (RequireState, RFC 6749 section 10.12), only the redirect that carries it is taken and
// reported; any other local request gets the failure page and changes nothing. Each
// connection has kReadSeconds to send its request, and at kMaxConnections the oldest
// unanswered one is closed for a newcomer, so slow local clients cannot keep the redirect
// out. Application thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "app/base/InterProcess.h"
#include "app/framework/TimerScheduler.h"

class IOAuthWebServerResultHandler {
 public:
  virtual ~IOAuthWebServerResultHandler() = default;
  // state: 1 code received (code holds it), 2 no code, 3 timed out, 4 listen failed.
  virtual void OnOAuthResult(int state, const std::u16string& code) = 0;
};

class COAuthWebServer : public CInterProcess {
 public:
  enum : int { kCodeReceived = 1, kNoCode = 2, kTimedOut = 3, kListenFailed = 4 };
  static constexpr int64_t kTimeoutSeconds = 600;
  // Local input the server takes before it drops a connection without an answer.
  static constexpr int kMaxHeaderLines = 100;
  static constexpr size_t kMaxConnections = 16;
  static constexpr int64_t kReadSeconds = 5;
  static constexpr int64_t kMaxBody = 64 * 1024;

  // scheduler and clock: the application's by default; tests bring their own.
  explicit COAuthWebServer(IOAuthWebServerResultHandler* handler, CTimerScheduler* scheduler = nullptr,
                           CTimerScheduler::WallClock clock = nullptr);
  ~COAuthWebServer() override;

  // Listens on a port the system chooses (GetImpl()->GetPort()); false and a state-4
  // notification when it cannot.
  bool Listen();

  // From now on only a redirect whose query holds "state" with the value returned (random,
  // from getrandom) is taken; empty when no random value could be had.
  std::u16string RequireState();

  // The request target's query parameter "code": true with its value when present.
  static bool TakeCode(const std::u16string& requestLine, std::u16string& code);
  // The same for any parameter name.
  static bool TakeParameter(const std::u16string& requestLine, const std::u16string& name, std::u16string& value);

 private:
  struct Request;  // one connection's request being read
  void OnTimer();
  void OnAccept(CInterProcessConnection::Pointer connection, int code, const std::u16string& text);
  void OnHeaderLine(const std::shared_ptr<Request>& request, CInterProcessConnection::Pointer connection,
                    const std::u16string& line, int code, const std::u16string& text);
  void Answer(const std::shared_ptr<Request>& request, CInterProcessConnection::Pointer connection);
  void ScheduleNotification(int state, const std::u16string& code);
  // Closes the oldest connection not yet answered when kMaxConnections are open.
  void MakeRoom();
  std::string BuildResponse(int state) const;

  CTimerScheduler& scheduler_;
  CTimerScheduler::WallClock clock_;
  ptime startTime_;
  IOAuthWebServerResultHandler* handler_;  // the owner; not owned
  int state_ = 0;                          // 0 until the first result
  std::u16string result_;                  // the code in state 1
  uint64_t timerGroup_;                    // every timer job of this server
  // Connections being served; shared with their requests, which may outlive the server
  // inside the endpoint's pending operations.
  std::shared_ptr<size_t> serving_ = std::make_shared<size_t>(0);
  std::deque<std::weak_ptr<Request>> open_;  // connections not yet answered, oldest first
  std::u16string requiredState_;             // empty: any redirect counts
};
