// One engine account watching N contacts at a real presence server (kamailio on loopback with
// tests/sip/dum/kamailio/presence.cfg.in), for the benches: each contact publishes itself open
// there first, so that its NOTIFY carries a status; the engine started through its entries with
// the account alice at the server; the wait until every contact's status came (slot 53). Bench
// main thread: the statuses arrive on the thread that polls events.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "engine/api/entries.h"
#include "engine/call/call_manager_component.h"
#include "engine/core/engine_components.h"
#include "engine/core/proto_type.h"
#include "engine/sip/contact_entries.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_call_manager_component.h"

namespace watched {

inline std::set<qtx_id> g_told;  // contacts whose status came
inline void OnStatus(qtx_id, qtx_id contact, int32_t, const char*) { g_told.insert(contact); }

// The PUBLISH of an open status for bob0 .. bob<count-1> at the server on port; true when
// every one was taken (200).
inline bool PublishOpen(int port, int count) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  server.sin_port = htons(static_cast<uint16_t>(port));
  int answered = 0;
  for (int i = 0; i < count; ++i) {
    const std::string user = "bob" + std::to_string(i);
    const std::string body =
        "<?xml version=\"1.0\"?><presence xmlns=\"urn:ietf:params:xml:ns:pidf\" entity=\"sip:" + user +
        "@127.0.0.1\"><tuple id=\"t\"><status><basic>open</basic></status></tuple>" + "</presence>";
    const std::string request =
        "PUBLISH sip:" + user + "@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:9;rport;branch=z9hG4bK-p" +
        std::to_string(i) + "\r\nMax-Forwards: 70\r\nFrom: <sip:" + user + "@127.0.0.1>;tag=p" + std::to_string(i) +
        "\r\nTo: <sip:" + user + "@127.0.0.1>\r\nCall-ID: pub-" + std::to_string(i) +
        "@127.0.0.1\r\nCSeq: 1 PUBLISH\r\nEvent: presence\r\nExpires: 3600\r\n"
        "Content-Type: application/pidf+xml\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    ::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server);
    ::send(fd, request.data(), request.size(), 0);
    char buffer[2048];
    timeval wait{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    if (::recv(fd, buffer, sizeof buffer, 0) > 12 && std::string(buffer, 11) == "SIP/2.0 200") ++answered;
  }
  ::close(fd);
  return answered == count;
}

// The engine started with the statuses collected and alice at the server on port; alice's id,
// 0 when it did not start. *callbacks goes to StopEngine.
inline qtx_id StartEngine(qtx_slot** callbacks, int port) {
  qtx::ClearEngineComponents();
  qtx::RegisterEngineComponent(qtx::kStageCallManager, "CallManager", &qtx::CreateCallManagerComponent);
  qtx::RegisterEngineComponent(qtx::kStageSipCallManager, "SipCallManager", &qtx::CreateSipCallManagerComponent);
  if (qtxCreateCallbackTable(44, callbacks) != 0 || qtxInitCallManager(*callbacks, 0, 0) != 0) return 0;
  (*callbacks)[53] = reinterpret_cast<qtx_slot>(&OnStatus);
  const std::string realm = "127.0.0.1:" + std::to_string(port);
  return static_cast<qtx_id>(qtxAddUser(qtx::PROTO_SIP, "alice", "secret", "", realm.c_str(), "Alice", "100"));
}

// alice watches bob<first> .. bob<first+count-1>, each subscription asked for expiry seconds.
inline void AddContacts(qtx_id alice, int count, int expiry = 600, int first = 0) {
  for (int i = first; i < first + count; ++i) {
    qtx_id contact = 0;
    qtxAddContact(alice, ("bob" + std::to_string(i)).c_str(), &contact, expiry);
  }
}

// Events polled until count contacts told their status or the limit passed; true when they
// did. mostInFlight, when given: the most requests the SIP request queue had in flight at
// once, sampled at every turn (about each millisecond).
inline bool AwaitTold(int count, std::chrono::seconds limit, size_t* mostInFlight = nullptr) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (static_cast<int>(g_told.size()) < count && std::chrono::steady_clock::now() < end) {
    qtxPollEvents();
    if (mostInFlight) *mostInFlight = std::max(*mostInFlight, qtx::GetSipCallManager()->RequestQueue().InFlightCount());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return static_cast<int>(g_told.size()) >= count;
}

// The SIP thread's passes per second over that many seconds, events polled meanwhile.
inline double PassesPerSecond(int seconds) {
  qtx::SipCallManager* manager = qtx::GetSipCallManager();
  const uint64_t before = manager->PassCount();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    qtxPollEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return static_cast<double>(manager->PassCount() - before) / seconds;
}

// Events polled until the transactions of the subscriptions' start ended: an answered NOTIFY's
// server transaction over UDP is kept 32 s for retransmissions.
inline void AwaitTransactionsEnded() {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(33);
  while (std::chrono::steady_clock::now() < end) {
    qtxPollEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

inline void StopEngine(qtx_slot* callbacks) {
  qtxDestroyCallManager();
  qtxDestroyCallbackTable(callbacks);
  qtx::ClearEngineComponents();
}

}  // namespace watched
