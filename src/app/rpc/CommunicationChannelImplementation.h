// CCommunicationChannelImplementation: the message channel of one RPC connection. A receive
// thread reads whole texts from the medium into the bounded queue; a dispatch thread parses
// them as JSON-RPC and hands each to the owner's handler as a request or a response. Send
// and Stop may be called from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "app/rpc/CommunicationChannel.h"

class CCommunicationChannelImplementation : public CCommunicationChannel {
 public:
  // Takes the medium over; the handler is not owned and outlives the channel.
  CCommunicationChannelImplementation(ICommunicationChannelMessageHandler* handler, CCommunicationMedia* medium,
                                      size_t queueCapacity = CCommunicationChannelMessageQueue<std::string>::kDefaultCapacity);
  ~CCommunicationChannelImplementation() override;

  int Start() override;
  void Close() override;
  void StartReceiving() override;
  void Stop() override;
  void WaitForStop() override;
  bool Send(const std::string& text) override;

  // Puts a text into the queue as if it had been received; false once the queue is closed.
  bool Push(const std::string& text) { return queue_.Push(text); }
  // One message from the medium, under the shared medium lock.
  bool Receive(std::iostream& out);

 private:
  void DispatchThread();
  void ReceiveThread();
  void Dispatch(const std::string& text);

  std::atomic<bool> stopRequested_{false};
  ICommunicationChannelMessageHandler* handler_;
  CCommunicationChannelMessageQueue<std::string> queue_;
  std::unique_ptr<CCommunicationMedia> medium_;
  std::shared_mutex mediumLock_;  // shared while sending and receiving, exclusive to remove it
  std::future<void> dispatchThread_;
  std::future<void> receiveThread_;
  std::mutex stopLock_;
  std::condition_variable stopSignal_;
};
