// The vendor's WebSocket service stood in at its fixed place, 127.0.0.1:41083 (the test
// program runs in a network namespace of its own), by the project's own listener and server
// connection. Each connection is greeted with "SocketConnected" (or what the test sets),
// every text it sends is recorded, and each request is acknowledged with "ReturnCode" 0
// unless the test scripted other replies or none for that event.
#pragma once

#include <jansson.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/rpc/websocket/WebSocketListener.h"

namespace wstest {

constexpr unsigned short kServicePort = 41083;

inline std::string Ack(const std::string& event, int returnCode = 0) {
  return "{\"Event\":\"" + event + "\",\"EventType\":\"Acknowledgement\",\"ReturnCode\":" + std::to_string(returnCode) +
         "}";
}
inline std::string HeadsetEvent(const std::string& event) {
  return "{\"Event\":\"" + event + "\",\"EventType\":\"Request\",\"CallID\":1}";
}

class ServiceStandIn {
 public:
  ServiceStandIn() {
    listening_ = listener_.Initialize("127.0.0.1", kServicePort);
    if (listening_) acceptor_ = std::thread([this] { AcceptLoop(); });
  }
  ~ServiceStandIn() {
    listener_.Finalize();
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> readers;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto& c : connections_) c->link->Finalize();
      for (auto& c : connections_) readers.push_back(std::move(c->reader));
    }
    for (auto& r : readers) r.join();
  }
  bool Listening() const { return listening_; }

  // What a new connection is told first; none: nothing.
  void Greeting(std::optional<std::string> text) {
    std::lock_guard<std::mutex> lock(mutex_);
    greeting_ = std::move(text);
  }
  // The replies to the next request of event, in place of its acknowledgement (empty: none).
  void Script(const std::string& event, std::vector<std::string> replies) {
    std::lock_guard<std::mutex> lock(mutex_);
    script_[event].push_back(std::move(replies));
  }

  // The texts connection index (from 0) sent, once it sent count or ended.
  std::vector<std::string> WaitFor(size_t index, size_t count, std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, limit, [&] {
      return connections_.size() > index &&
             (connections_[index]->received.size() >= count || connections_[index]->ended);
    });
    return connections_.size() > index ? connections_[index]->received : std::vector<std::string>{};
  }
  bool WaitForEnd(size_t index, std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return connections_.size() > index && connections_[index]->ended; });
  }
  size_t Connections() {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_.size();
  }
  bool Send(size_t index, const std::string& text) {
    CWebSocketCommunication* link = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (connections_.size() <= index) return false;
      link = connections_[index]->link.get();
    }
    return link->Write(text);
  }

 private:
  struct Connection {
    std::unique_ptr<CWebSocketCommunication> link;
    std::vector<std::string> received;
    bool ended = false;
    std::thread reader;
  };

  // The listener never blocks: wait for a connection, looking again now and then so that
  // the loop ends once the listener is finalised (its socket then leaves the wait set).
  void AcceptLoop() {
    const int waiter = ::epoll_create1(EPOLL_CLOEXEC);
    if (waiter < 0 || !listener_.WatchWith(waiter, 0)) {
      if (waiter >= 0) ::close(waiter);
      return;
    }
    for (;;) {
      bool wouldBlock = false;
      std::unique_ptr<CWebSocketCommunication> link(listener_.Accept(&wouldBlock));
      if (link == nullptr) {
        if (!wouldBlock) break;
        epoll_event ready{};
        ::epoll_wait(waiter, &ready, 1, 100);
        continue;
      }
      if (!link->Initialize("", 0, CWebSocketCommunication::kProtocolText)) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      connections_.push_back(std::make_unique<Connection>());
      Connection* connection = connections_.back().get();
      connection->link = std::move(link);
      if (greeting_) connection->link->Write(*greeting_);
      connection->reader = std::thread([this, connection] { Read(*connection); });
      changed_.notify_all();
    }
    ::close(waiter);
  }

  void Read(Connection& connection) {
    for (;;) {
      std::ostringstream in;
      const bool read = connection.link->Read(in);
      std::vector<std::string> replies;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!read) {
          connection.ended = true;
          changed_.notify_all();
          return;
        }
        connection.received.push_back(in.str());
        replies = RepliesTo(in.str());
        changed_.notify_all();
      }
      for (const std::string& reply : replies) connection.link->Write(reply);
    }
  }

  std::vector<std::string> RepliesTo(const std::string& text) {
    json_error_t error;
    json_t* message = json_loads(text.c_str(), 0, &error);
    const char* name = json_string_value(json_object_get(message, "Event"));
    const std::string event = name ? name : "";
    json_decref(message);
    auto scripted = script_.find(event);
    if (scripted != script_.end() && !scripted->second.empty()) {
      std::vector<std::string> replies = std::move(scripted->second.front());
      scripted->second.pop_front();
      return replies;
    }
    // Nothing waits for these, so the service answers them with nothing.
    if (event == "SPLoggedIn" || event == "SPLoggedOut" || event == "TerminateConnection" || event.empty()) return {};
    return {Ack(event)};
  }

  CWebSocketListenerImpl listener_;
  bool listening_ = false;
  std::thread acceptor_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::string> greeting_ = std::string("{\"Event\":\"SocketConnected\",\"ReturnCode\":0}");
  std::map<std::string, std::deque<std::vector<std::string>>> script_;
  std::vector<std::unique_ptr<Connection>> connections_;
};

}  // namespace wstest
