// The interfaces of an RPC connection's message channel: the channel itself, the medium that
// carries whole text messages, the owner's handler of received messages, and the bounded
// queue between the channel's receive and dispatch threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>

#include "app/rpc/JSONRPCMessages.h"

class CCommunicationChannel {
 public:
  virtual ~CCommunicationChannel() = default;
  // Starts the dispatch thread: 0 started, -1 failed.
  virtual int Start() = 0;
  virtual void Close() = 0;
  // Starts the receive thread.
  virtual void StartReceiving() = 0;
  virtual void Stop() = 0;
  // Returns once Stop has been called and both threads have ended.
  virtual void WaitForStop() = 0;
  virtual bool Send(const std::string& text) = 0;
};

class CCommunicationMedia {
 public:
  virtual ~CCommunicationMedia() = default;
  virtual bool Initialize() = 0;
  virtual bool Close() = 0;
  // Reads one whole message into out.
  virtual bool Receive(std::iostream& out) = 0;
  virtual bool Send(const std::string& text) = 0;
};

// Implemented by the channel's owner; both calls take the message over and run on the
// channel's dispatch thread, one at a time, in arrival order.
class ICommunicationChannelMessageHandler {
 public:
  virtual ~ICommunicationChannelMessageHandler() = default;
  virtual void HandleResponse(std::unique_ptr<CJSONRPCResponse> response) = 0;
  virtual void HandleRequest(std::unique_ptr<CJSONRPCRequest> request) = 0;
};

// Texts in arrival order. Bounded: a client that sends faster than its requests are handed
// on is held back in its TCP connection instead of growing the server's memory.
template <class T>
class CCommunicationChannelMessageQueue {
 public:
  static constexpr size_t kDefaultCapacity = 64;
  explicit CCommunicationChannelMessageQueue(size_t capacity = kDefaultCapacity) : capacity_(capacity ? capacity : 1) {}
  virtual ~CCommunicationChannelMessageQueue() = default;

  // Appends a copy, waiting while the queue is full; false (nothing kept) once closed.
  bool Push(const T& item) {
    std::unique_lock<std::mutex> lock(mutex_);
    space_.wait(lock, [this] { return closed_ || items_.size() < capacity_; });
    if (closed_) return false;
    items_.push_back(item);
    lock.unlock();
    ready_.notify_all();
    return true;
  }
  // The front item, waiting until there is one or the queue is closed (at most
  // timeoutSeconds when above 0); an empty item when there is none.
  T Pop(int timeoutSeconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto ready = [this] { return closed_ || !items_.empty(); };
    if (timeoutSeconds > 0) {
      ready_.wait_for(lock, std::chrono::seconds(timeoutSeconds), ready);
    } else {
      ready_.wait(lock, ready);
    }
    if (items_.empty()) return T();
    T item = std::move(items_.front());
    items_.pop_front();
    lock.unlock();
    space_.notify_all();
    return item;
  }
  // Refuses new items and wakes every waiter; queued items stay (keep) or are dropped.
  void Close(bool keepQueued = false) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
      if (!keepQueued) items_.clear();
    }
    ready_.notify_all();
    space_.notify_all();
  }
  void Reopen() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = false;
  }
  size_t GetSize() {
    std::lock_guard<std::mutex> lock(mutex_);
    return items_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;  // an item arrived or the queue closed
  std::condition_variable space_;  // an item left or the queue closed
  std::deque<T> items_;
  bool closed_ = false;
  size_t capacity_;
};
