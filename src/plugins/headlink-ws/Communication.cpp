// The message channel.
#include "plugins/headlink-ws/Communication.h"

#include <sstream>

#include "app/rpc/websocket/WebSocketClient.h"

// Runs a text WebSocket connection with one reader thread that hands incoming messages to
// handlers, while writes go out on the caller's thread. CCommunication creates a fresh
// CCommunicationImp for each Start and drops it in Stop, after which Send fails and ExpectMessage
// discards its handler. The waiting list is shared between the reader and the posting threads
// under listLock_.
CCommunicationImp::CCommunicationImp(MessageHandler defaultHandler)
    : transport_(std::make_unique<CWebSocketClient>()), defaultHandler_(std::move(defaultHandler)) {}

CCommunicationImp::~CCommunicationImp() {
  Stop();
  std::lock_guard<std::mutex> lock(listLock_);
  waiting_.clear();
}

bool CCommunicationImp::Start(int port) {
  if (!transport_->Initialize("127.0.0.1", static_cast<unsigned short>(port), CWebSocketCommunication::kProtocolText))
    return false;
  bool expected = false;
  if (!started_.compare_exchange_strong(expected, true)) {
    transport_->Finalize();
    return false;
  }
  reader_ = std::thread([this] { CommunicationThread(); });
  return reader_.joinable();
}

bool CCommunicationImp::Stop() {
  bool expected = true;
  if (!started_.compare_exchange_strong(expected, false)) return false;
  // Finalize precedes the join: the reader leaves its loop only on a failed Read or after handling
  // a message, so joining first could wait on a silent peer.
  transport_->Finalize();
  if (reader_.joinable()) reader_.join();
  return true;
}

void CCommunicationImp::PostTask(WaitingHandler handler) {
  std::lock_guard<std::mutex> lock(listLock_);
  waiting_.push_front(std::move(handler));
}

bool CCommunicationImp::PostTask(const WriterTask& task) {
  return task([this](const std::string& message) { return transport_->Write(message); });
}

void CCommunicationImp::CommunicationThread() {
  for (;;) {
    std::ostringstream in;
    if (!transport_->Read(in)) break;
    const std::string message = in.str();
    bool consumed = false;
    {
      // Handlers run with listLock_ held, so one that calls ExpectMessage would deadlock.
      std::lock_guard<std::mutex> lock(listLock_);
      waiting_.remove_if([&](WaitingHandler& handler) {
        const messageCalbackResult answer = handler(message);
        consumed = consumed || answer == messageConsumed;
        return answer != messageIgnored;
      });
    }
    // Outside the lock, so the default handler may post waiting handlers itself.
    if (!consumed && defaultHandler_) defaultHandler_(message);
    if (!started_) break;
  }
  SettleWaiting();
}

void CCommunicationImp::SettleWaiting() {
  std::lock_guard<std::mutex> lock(listLock_);
  for (WaitingHandler& handler : waiting_) handler(std::string());
  waiting_.clear();
}

bool CCommunication::Start(int port, MessageHandler defaultHandler) {
  imp_ = std::make_unique<CCommunicationImp>(std::move(defaultHandler));
  return imp_->Start(port);
}

bool CCommunication::Stop() {
  if (imp_ == nullptr) return false;
  const bool started = imp_->Stop();
  imp_.reset();
  return started;
}

bool CCommunication::Send(const std::string& message) {
  if (imp_ == nullptr) return false;
  // Capturing message by reference is enough because PostTask runs the task before it returns.
  return imp_->PostTask(WriterTask([&message](const Writer& write) { return write(message); }));
}

void CCommunication::ExpectMessage(WaitingHandler handler) {
  if (imp_ != nullptr) imp_->PostTask(std::move(handler));
}
