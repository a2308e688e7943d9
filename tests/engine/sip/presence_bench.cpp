// One account watching N contacts at a real presence server (kamailio on loopback with
// presence and presence_xml): the time until every contact's subscription has told its
// status (aim: 500 within 10 s, the request queue keeping at most two SUBSCRIBEs out), the
// resident memory each watched contact costs (aim: under 8 KB), and the SIP thread's passes
// per second once all are active against the same engine before any subscription (aim: the
// same, near none).
//   bench_presence [contacts] [idle seconds]
// Run from the source tree's root (or with VORLAN_SOURCE_DIR set): it reads kamailio's
// configuration from tests/.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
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
#include "peer/kamailio.h"

namespace {

using namespace std::chrono;

std::set<qtx_id> g_told;  // contacts whose status came, host thread only
void OnStatus(qtx_id, qtx_id contact, int32_t, const char*) { g_told.insert(contact); }

long ResidentKb() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// Each contact publishes itself open at the server first, so that its NOTIFY carries a status.
bool PublishOpen(int port, int count) {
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

double PassesPerSecond(int seconds) {
  qtx::SipCallManager* manager = qtx::GetSipCallManager();
  const uint64_t before = manager->PassCount();
  const auto end = steady_clock::now() + std::chrono::seconds(seconds);
  while (steady_clock::now() < end) {
    qtxPollEvents();
    std::this_thread::sleep_for(milliseconds(50));
  }
  return static_cast<double>(manager->PassCount() - before) / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const int contacts = argc > 1 ? std::atoi(argv[1]) : 500;
  const int idleSeconds = argc > 2 ? std::atoi(argv[2]) : 5;
  peertest::Kamailio kamailio("tests/sip/dum/kamailio/presence.cfg.in", {{"FORCE_ACTIVE", "1"}},
                              {"version", "presentity", "active_watchers", "watchers", "xcap", "pua"});
  if (!kamailio.ok()) {
    std::fprintf(stderr, "bench: kamailio did not start (run from the source tree's root)\n");
    return 1;
  }
  if (!PublishOpen(kamailio.port(), contacts)) {
    std::fprintf(stderr, "bench: the contacts' publications were not all taken\n");
    return 1;
  }
  qtx::ClearEngineComponents();
  qtx::RegisterEngineComponent(qtx::kStageCallManager, "CallManager", &qtx::CreateCallManagerComponent);
  qtx::RegisterEngineComponent(qtx::kStageSipCallManager, "SipCallManager", &qtx::CreateSipCallManagerComponent);
  qtx_slot* callbacks = nullptr;
  if (qtxCreateCallbackTable(44, &callbacks) != 0 || qtxInitCallManager(callbacks, 0, 0) != 0) return 1;
  callbacks[53] = reinterpret_cast<qtx_slot>(&OnStatus);
  const std::string realm = "127.0.0.1:" + std::to_string(kamailio.port());
  const auto alice =
      static_cast<qtx_id>(qtxAddUser(qtx::PROTO_SIP, "alice", "secret", "", realm.c_str(), "Alice", "100"));

  std::this_thread::sleep_for(seconds(1));  // start-up work settles before the anchor
  const double idleBefore = PassesPerSecond(idleSeconds);
  const long rssBefore = ResidentKb();
  const auto start = steady_clock::now();
  for (int i = 0; i < contacts; ++i) {
    qtx_id contact = 0;
    qtxAddContact(alice, ("bob" + std::to_string(i)).c_str(), &contact, 600);
  }
  const auto limit = start + seconds(120);
  while (static_cast<int>(g_told.size()) < contacts && steady_clock::now() < limit) {
    qtxPollEvents();
    std::this_thread::sleep_for(milliseconds(1));
  }
  const double activeMs = duration_cast<microseconds>(steady_clock::now() - start).count() / 1000.0;
  const long rssAfter = ResidentKb();
  std::this_thread::sleep_for(seconds(1));
  const double idleAfter = PassesPerSecond(idleSeconds);
  std::printf("%d contacts: %zu told their status in %.0f ms (aim: 500 within 10000 ms)\n", contacts, g_told.size(),
              activeMs);
  std::printf("resident memory per watched contact: %.1f KB (aim: under 8 KB)\n",
              contacts > 0 ? static_cast<double>(rssAfter - rssBefore) / contacts : 0.0);
  std::printf("SIP thread passes per second: %.1f with no subscription, %.1f with %d active\n", idleBefore, idleAfter,
              contacts);
  std::fflush(stdout);
  qtxDestroyCallManager();
  qtxDestroyCallbackTable(callbacks);
  qtx::ClearEngineComponents();
  return 0;
}
