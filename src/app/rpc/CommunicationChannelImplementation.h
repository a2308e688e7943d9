// CCommunicationChannelImplementation: the message channel of one RPC connection. Its reader
// (RunReceiving, on the owner's thread) reads whole texts from the medium, parses them as
// JSON-RPC and hands each to the owner's handler as a request or a response, reading nothing
// further meanwhile. Send never waits for the client: a text goes out at once when nothing is
// queued before it and the socket takes it whole; otherwise it (or its rest) waits in the
// bounded queue that the writer thread (RunSending, started by StartSending) writes to the
// medium, so no other thread ever blocks on a client that does not read. Send and Stop may be
// called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "app/rpc/CommunicationChannel.h"

class CCommunicationChannelImplementation : public CCommunicationChannel {
 public:
  // Takes the medium over; the handler is not owned and outlives the channel.
  CCommunicationChannelImplementation(ICommunicationChannelMessageHandler* handler, CCommunicationMedia* medium,
                                      size_t sendCapacityBytes = CCommunicationChannelSendQueue::kDefaultCapacityBytes);
  ~CCommunicationChannelImplementation() override;

  int Start() override;
  void Close() override;
  // Starts the writer thread (RunSending).
  void StartSending();
  // Reads and hands on the messages until the channel stops (the calling thread is the
  // reader): the connection's first request is read by the thread that already runs.
  void RunReceiving();
  void Stop() override;
  void WaitForStop() override;
  bool Send(const std::string& text) override;

  // Writes the queued texts until the channel stops (the calling thread is the writer). A
  // close item sends its close frame and stops the channel.
  void RunSending();
  // Sends a close frame with the status after the texts already queued, then stops.
  void CloseWithStatus(uint16_t code, const std::string& reason);
  // Unless cleared first, the connection is closed with the status at when.
  void SetDeadline(std::chrono::steady_clock::time_point when, uint16_t code, const std::string& reason);
  void ClearDeadline() { sendQueue_.ClearDeadline(); }
  bool IsStopping() const { return stopRequested_.load(); }
  // Hands a text on as if it had been received (the reader's step after a read).
  void Dispatch(const std::string& text);
  // One message from the medium, under the shared medium lock.
  bool Receive(std::string& out);
  // Reader thread, while the handler has it: the message's text, and its size.
  std::string_view MessageText() const { return message_; }
  size_t MessageBytes() const { return message_.size(); }
  // The request a request's text holds, read as Dispatch reads it (a text kept to be run
  // later, which Dispatch read as a request before).
  static std::unique_ptr<CJSONRPCRequest> ReadRequest(std::string_view text);

 private:
  // A line of the channel's own, unless its handler keeps them out of the log now.
  void Log(int line, int level, const std::u16string& text) const;

  std::atomic<bool> stopRequested_{false};
  ICommunicationChannelMessageHandler* handler_;
  CCommunicationChannelSendQueue sendQueue_;
  std::unique_ptr<CCommunicationMedia> medium_;
  std::shared_mutex mediumLock_;  // shared while sending and receiving, exclusive to remove it
  std::future<void> sendThread_;
  std::mutex stopLock_;
  std::condition_variable stopSignal_;
  std::string_view message_;  // reader thread only, while the handler has it
};
