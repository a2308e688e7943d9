// C entries of the LAN certificate exchange: at most one server and one client per
// process. They need the host's callback table (the outcomes arrive as events), not a
// running call manager. Called from the host's thread.
#include "engine/core/cert_entries.h"

#include <memory>
#include <mutex>

#include "engine/core/appl_event_queue.h"
#include "engine/core/cert_client.h"
#include "engine/core/cert_server.h"
#include "engine/core/entry_frame.h"
#include "engine/core/log_manager.h"

namespace {

constexpr unsigned kMinPort = 10;
constexpr unsigned kMaxPort = 65530;

bool PortInRange(unsigned port) { return port >= kMinPort && port <= kMaxPort; }

// Server declared first: members are destroyed in reverse order, so a remaining client
// goes before a remaining server at exit.
struct Slots {
  // Their threads post to the event queue and log until they stop: make sure both outlive
  // the slots at exit (statics are destroyed in reverse order of construction).
  Slots() {
    qtx::ApplEventQueue::GetInstance();
    qtx::LogManager::GetInstance();
  }
  std::mutex mutex;  // the host may call from more than one thread; the slots stay whole
  std::unique_ptr<qtx::CertServer> server;
  std::unique_ptr<qtx::CertClient> client;
};

Slots& TheSlots() {
  static Slots slots;
  return slots;
}

}  // namespace

extern "C" {

qtx_result qtxEnableCertServer(unsigned discoveryPort, unsigned listenPort, const char* key,
                               int keyLength) {
  QTX_ENTRY_REQUIRE_DELIVERY("EnableCertServer");
  if (!PortInRange(discoveryPort) || !PortInRange(listenPort) || keyLength < 0) {
    return qtx::kApiBadArgument;
  }
  std::lock_guard<std::mutex> lock(TheSlots().mutex);
  if (TheSlots().server) return qtx::kApiFailure;
  auto server = std::make_unique<qtx::CertServer>(discoveryPort, listenPort, key, keyLength);
  const int r = server->Listen();
  if (r == 0) TheSlots().server = std::move(server);
  return QTX_ENTRY_RESULT(r);
}

qtx_result qtxDisableCertServer() {
  QTX_ENTRY_REQUIRE_DELIVERY("DisableCertServer");
  std::unique_ptr<qtx::CertServer> server;
  {
    std::lock_guard<std::mutex> lock(TheSlots().mutex);
    if (!TheSlots().server) return qtx::kApiFailure;
    server = std::move(TheSlots().server);
  }
  return qtx::kApiSuccess;  // destroyed here: its thread stops and its sockets close
}

qtx_result qtxDiscoverCertServer(unsigned discoveryPort, const char* serverAddress,
                                 const char* key, int keyLength) {
  QTX_ENTRY_REQUIRE_DELIVERY("DiscoverCertServer");
  if (!PortInRange(discoveryPort) || keyLength < 0) return qtx::kApiBadArgument;
  std::lock_guard<std::mutex> lock(TheSlots().mutex);
  TheSlots().client.reset();
  TheSlots().client =
      std::make_unique<qtx::CertClient>(serverAddress, discoveryPort, key, keyLength);
  return QTX_ENTRY_RESULT(TheSlots().client->Discover());
}

qtx_result qtxSendCertRequest(const char* request) {
  QTX_ENTRY_REQUIRE_DELIVERY("SendCertRequest");
  QTX_ENTRY_REQUIRE_ARG(request);
  std::lock_guard<std::mutex> lock(TheSlots().mutex);
  if (!TheSlots().client) return qtx::kApiFailure;
  return QTX_ENTRY_RESULT(TheSlots().client->Request(request));
}

qtx_result qtxSendCertResponse(qtx_id client, const char* response) {
  QTX_ENTRY_REQUIRE_DELIVERY("SendCertResponse");
  QTX_ENTRY_REQUIRE_ARG(response);
  std::lock_guard<std::mutex> lock(TheSlots().mutex);
  if (!TheSlots().server) return qtx::kApiFailure;
  return QTX_ENTRY_RESULT(TheSlots().server->Response(client, response));
}

}  // extern "C"
