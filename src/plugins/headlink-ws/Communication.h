// CCommunication: headlink-ws's message channel to the vendor's service, one WebSocket
// connection to 127.0.0.1 carrying JSON texts. CCommunicationImp owns the transport and a
// reader thread; the reader offers each message to the waiting handlers (newest first) under
// the list lock and then, unless one consumed it, to the default handler without the lock.
// Send and ExpectMessage may be called from any thread; the reader never waits for them.
#pragma once

#include <atomic>
#include <forward_list>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class CWebSocketCommunication;

// A waiting handler's answer for one message.
enum messageCalbackResult : int {
  messageConsumed = 0,  // removed; nobody after it sees the message
  messageIgnored = 1,   // stays; the message goes on
  messageFinished = 2,  // removed; the message goes on
};

using MessageHandler = std::function<void(const std::string&)>;
using WaitingHandler = std::function<messageCalbackResult(const std::string&)>;
using Writer = std::function<bool(const std::string&)>;
using WriterTask = std::function<bool(const Writer&)>;

class CCommunicationImp {
 public:
  explicit CCommunicationImp(MessageHandler defaultHandler);
  ~CCommunicationImp();
  CCommunicationImp(const CCommunicationImp&) = delete;
  CCommunicationImp& operator=(const CCommunicationImp&) = delete;

  bool Start(int port);
  // True when it had been started; the reader has ended when it returns.
  bool Stop();
  void PostTask(WaitingHandler handler);
  // Runs task at once on the caller's thread with a writer onto the transport.
  bool PostTask(const WriterTask& task);
  bool HasReader() const { return transport_ != nullptr && reader_.joinable(); }

 private:
  void CommunicationThread();
  // The reader has ended: every handler still waiting is offered an empty text, which no
  // handler takes for its answer, so nobody waits for a message that cannot come.
  void SettleWaiting();

  std::unique_ptr<CWebSocketCommunication> transport_;
  std::atomic<bool> started_{false};
  std::thread reader_;
  MessageHandler defaultHandler_;
  std::mutex listLock_;
  std::forward_list<WaitingHandler> waiting_;  // newest first
};

class CCommunication {
 public:
  bool Start(int port, MessageHandler defaultHandler);
  bool Stop();
  bool Send(const std::string& message);
  void ExpectMessage(WaitingHandler handler);
  bool IsWebSocketStarted() const { return imp_ != nullptr && imp_->HasReader(); }

 private:
  std::unique_ptr<CCommunicationImp> imp_;
};
