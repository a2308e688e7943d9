// The interfaces of an RPC connection's message channel: the channel itself, the medium that
// carries whole text messages, the owner's handler of received messages, and the bounded
// queue of what the connection's writer sends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>

#include "app/rpc/JSONRPCMessages.h"

class CCommunicationChannel {
 public:
  virtual ~CCommunicationChannel() = default;
  // Readies the medium: 0 done, -1 failed.
  virtual int Start() = 0;
  virtual void Close() = 0;
  virtual void Stop() = 0;
  // Returns once Stop has been called and the writer thread has ended.
  virtual void WaitForStop() = 0;
  // Sends the text without waiting: written at once when nothing waits before it and the
  // socket takes it, otherwise (or for the rest) queued for the writer. False when the
  // connection is closing or does not take its answers (it is closed then).
  virtual bool Send(const std::string& text) = 0;
};

class CCommunicationMedia {
 public:
  virtual ~CCommunicationMedia() = default;
  virtual bool Initialize() = 0;
  virtual bool Close() = 0;
  // Reads one whole message into out, replacing what it held.
  virtual bool Receive(std::string& out) = 0;
  virtual bool Send(const std::string& text) = 0;
  enum class SendAttempt { kSent, kPartial, kNotNow, kFailed };
  // Sends the text without waiting for the peer: kSent, kPartial (the rest waits in the
  // medium for FlushPending), kNotNow (nothing sent: the writer's Send takes it), kFailed.
  virtual SendAttempt TrySend(const std::string& /*text*/) { return SendAttempt::kNotNow; }
  // Sends what TrySend left, waiting as Send does; false when it failed.
  virtual bool FlushPending() { return true; }
  // RFC 6455 section 7.1.5: a close frame with the status and reason, then the close.
  virtual bool CloseWithStatus(uint16_t /*code*/, const std::string& /*reason*/) { return Close(); }
};

// Implemented by the channel's owner; both calls take the message over and run on the
// channel's reader thread, one at a time, in arrival order, and the next message is not read
// before they return (a handler that waits holds the client back in its TCP connection).
class ICommunicationChannelMessageHandler {
 public:
  virtual ~ICommunicationChannelMessageHandler() = default;
  virtual void HandleResponse(std::unique_ptr<CJSONRPCResponse> response) = 0;
  virtual void HandleRequest(std::unique_ptr<CJSONRPCRequest> request) = 0;
  // The channel has been stopped (any thread): a handler waiting in the reader gives up.
  virtual void OnChannelStopped() {}
  // Whether the channel writes its own lines (per message, its threads' start and end) to the
  // log now (any thread). A connection nobody vouched for yet must not fill the log: its owner
  // writes what it refused when it ends.
  virtual bool ChannelLinesLogged() const { return true; }
};

// What waits for the connection's writer, in sending order: answer texts and, last, a close
// with its status. Bounded in bytes: a client that does not read its answers fills it, and is
// then closed instead of growing the server's memory or blocking the thread that answers.
// A deadline, when set, becomes a close of its own once it passes with nothing taken.
class CCommunicationChannelSendQueue {
 public:
  static constexpr size_t kDefaultCapacityBytes = 4 * 1024 * 1024;
  using Clock = std::chrono::steady_clock;

  struct Item {
    std::string text;
    bool close = false;  // a close frame with code and reason instead of a text
    bool rest = false;   // the rest of a text the medium began at once, instead of a text
    uint16_t code = 0;
    std::string reason;
  };
  enum class PushResult { kQueued, kWritten, kFull, kClosed };

  explicit CCommunicationChannelSendQueue(size_t capacityBytes = kDefaultCapacityBytes)
      : capacityBytes_(capacityBytes ? capacityBytes : 1) {}

  // A text above the capacity is taken only into an empty queue (one large answer is not a
  // reader that stopped). Nothing is taken after a close item, or once closed.
  PushResult Push(Item item) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (closed_ || closing_) return PushResult::kClosed;
      if (!item.close && !items_.empty() && bytes_ + item.text.size() > capacityBytes_) return PushResult::kFull;
      bytes_ += item.text.size();
      closing_ = item.close;
      items_.push_back(std::move(item));
    }
    ready_.notify_all();
    return PushResult::kQueued;
  }
  // Like Push, but when nothing waits (neither queued nor with the writer) write(text) is
  // tried first, under the queue's lock so that the writer cannot start meanwhile:
  // kWritten when it took the whole text; a part taken leaves an item for the rest, nothing
  // taken queues the text. write returns a CCommunicationMedia::SendAttempt; kFailed is
  // kClosed.
  template <class Write>
  PushResult PushOrWrite(const std::string& text, Write write) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (closed_ || closing_) return PushResult::kClosed;
      Item item;
      if (items_.empty() && !writerBusy_) {
        switch (write(text)) {
          case CCommunicationMedia::SendAttempt::kSent: return PushResult::kWritten;
          case CCommunicationMedia::SendAttempt::kFailed: return PushResult::kClosed;
          case CCommunicationMedia::SendAttempt::kPartial: item.rest = true; break;
          case CCommunicationMedia::SendAttempt::kNotNow: item.text = text; break;
        }
      } else {
        if (!items_.empty() && bytes_ + text.size() > capacityBytes_) return PushResult::kFull;
        item.text = text;  // copied only when it waits: most texts go out at once
      }
      bytes_ += item.text.size();
      items_.push_back(std::move(item));
    }
    ready_.notify_all();
    return PushResult::kQueued;
  }
  // The front item, waiting for one; false once closed. When the deadline passes first, its
  // close item instead. The writer has the item until its next Pop.
  bool Pop(Item& out) {
    std::unique_lock<std::mutex> lock(mutex_);
    writerBusy_ = false;
    for (;;) {
      if (closed_) return false;
      if (!items_.empty()) {
        out = std::move(items_.front());
        items_.pop_front();
        bytes_ -= out.text.size();
        writerBusy_ = true;
        return true;
      }
      if (!hasDeadline_) {
        ready_.wait(lock);
      } else if (ready_.wait_until(lock, deadline_) == std::cv_status::timeout && hasDeadline_ &&
                 Clock::now() >= deadline_ && items_.empty() && !closed_) {
        hasDeadline_ = false;
        out = std::move(deadlineItem_);
        writerBusy_ = true;
        return true;
      }
    }
  }
  void SetDeadline(Clock::time_point when, Item item) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      deadline_ = when;
      deadlineItem_ = std::move(item);
      hasDeadline_ = true;
    }
    ready_.notify_all();
  }
  void ClearDeadline() {
    std::lock_guard<std::mutex> lock(mutex_);
    hasDeadline_ = false;
  }
  // Drops what is queued, refuses new items and wakes the writer.
  void Close() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
      items_.clear();
      bytes_ = 0;
    }
    ready_.notify_all();
  }
  void Reopen() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = closing_ = false;
  }
  size_t GetBytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;  // an item arrived, the deadline moved, or the queue closed
  std::deque<Item> items_;
  size_t bytes_ = 0;  // of the queued texts
  const size_t capacityBytes_;
  bool closed_ = false;
  bool closing_ = false;     // a close item is queued
  bool writerBusy_ = false;  // the writer holds an item it has not finished
  bool hasDeadline_ = false;
  Clock::time_point deadline_;
  Item deadlineItem_;
};
