// The RPC connection's message channel.
#include "app/rpc/CommunicationChannelImplementation.h"

#include <sstream>

#include "app/framework/AppLog.h"
#include "app/framework/PersistentParser.h"
#include "app/framework/PropertyBag.h"

namespace {
constexpr const char* kSource = "CommunicationChannelImplementation";
}

CCommunicationChannelImplementation::CCommunicationChannelImplementation(ICommunicationChannelMessageHandler* handler,
                                                                         CCommunicationMedia* medium,
                                                                         size_t queueCapacity)
    : handler_(handler), queue_(queueCapacity), medium_(medium) {}

CCommunicationChannelImplementation::~CCommunicationChannelImplementation() {
  // A channel dropped while running: end both threads before the members go.
  if (dispatchThread_.valid() || receiveThread_.valid()) {
    Stop();
    WaitForStop();
  }
}

int CCommunicationChannelImplementation::Start() {
  queue_.Reopen();
  if (!medium_) {
    LogApp(kSource, __LINE__, eLogLevelError, u"No communication media");
    return -1;
  }
  if (!medium_->Initialize()) {
    LogApp(kSource, __LINE__, eLogLevelError, u"Communication channel failed to initialize");
    medium_->Close();
    return -1;
  }
  stopRequested_.store(false);
  dispatchThread_ = std::async(std::launch::async, [this] { DispatchThread(); });
  return 0;
}

void CCommunicationChannelImplementation::StartReceiving() {
  stopRequested_.store(false);
  receiveThread_ = std::async(std::launch::async, [this] { ReceiveThread(); });
}

void CCommunicationChannelImplementation::DispatchThread() {
  LogApp(kSource, __LINE__, eLogLevelDebug, u"Internal message thread started");
  while (!stopRequested_.load()) {
    std::string text = queue_.Pop(0);
    if (text.empty()) continue;
    Dispatch(text);
  }
  LogApp(kSource, __LINE__, eLogLevelInfo, u"Internal messaging thread has been closed.");
}

void CCommunicationChannelImplementation::Dispatch(const std::string& text) {
  CJSONParser document;
  std::istringstream in(text);
  if (!document.Load(in)) {
    // Only the length: the text may hold an access token.
    LogApp(kSource, __LINE__, eLogLevelError,
           Concat(u"RPC API Read Message - Failed to parse message - ", text.size(), u" bytes"));
    handler_->HandleRequest(std::make_unique<CJSONRPCRequest>());
    return;
  }
  CPropertyBag root(document, false);
  if (IsJSONRPCResponse(root)) {
    auto response = std::make_unique<CJSONRPCResponseScalar>();
    response->Persist(root, false);
    handler_->HandleResponse(std::move(response));
    return;
  }
  auto request = std::make_unique<CJSONRPCRequest>();
  request->Persist(root, false);
  handler_->HandleRequest(std::move(request));
}

bool CCommunicationChannelImplementation::Receive(std::iostream& out) {
  std::shared_lock<std::shared_mutex> lock(mediumLock_);
  return medium_ && medium_->Receive(out);
}

void CCommunicationChannelImplementation::ReceiveThread() {
  LogApp(kSource, __LINE__, eLogLevelDebug, u"External message receive thread started");
  while (!stopRequested_.load()) {
    std::stringstream message;
    if (Receive(message)) {
      queue_.Push(message.str());  // waits while the queue is full; refused once stopped
      continue;
    }
    if (!stopRequested_.load()) {
      LogApp(kSource, __LINE__, eLogLevelError, u"Stopping message channel due to protocol or transport error!");
      Stop();
    }
  }
  LogApp(kSource, __LINE__, eLogLevelInfo, u"External messaging thread has been closed.");
}

void CCommunicationChannelImplementation::Stop() {
  LogApp(kSource, __LINE__, eLogLevelDebug, u"Stopping communication channel");
  {
    std::lock_guard<std::mutex> lock(stopLock_);
    stopRequested_.store(true);
    queue_.Close(true);
    // Without the medium lock, so that a Receive blocked under it is ended by the close.
    if (medium_) medium_->Close();
  }
  stopSignal_.notify_all();
}

void CCommunicationChannelImplementation::WaitForStop() {
  {
    std::unique_lock<std::mutex> lock(stopLock_);
    stopSignal_.wait(lock, [this] { return stopRequested_.load(); });
  }
  // get() leaves the futures empty, so a later wait (the destructor's) finds nothing to join.
  if (dispatchThread_.valid()) dispatchThread_.get();
  if (receiveThread_.valid()) receiveThread_.get();
}

void CCommunicationChannelImplementation::Close() {
  std::unique_lock<std::shared_mutex> lock(mediumLock_);
  queue_.Close(true);
  {
    std::lock_guard<std::mutex> stopLock(stopLock_);  // a late Stop must not close a deleted medium
    if (medium_) {
      medium_->Close();
      medium_.reset();
    }
  }
  queue_.Close(false);
}

bool CCommunicationChannelImplementation::Send(const std::string& text) {
  std::shared_lock<std::shared_mutex> lock(mediumLock_);
  return medium_ && medium_->Send(text);
}
