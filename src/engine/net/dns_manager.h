// The engine's one place for name resolution: owns the SIP stack's DNS stub and the DNS
// thread that drives it, the additional name servers and the IP-version preference, and
// starts every resolution (dns::Result). A process-wide singleton (GetInstance); tests and
// embedders may make their own with a Config. Requests come from any thread; answers are
// processed on the DNS thread and delivered on the timer queue.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine/net/dns_result.h"
#include "sip/base/AsyncProcessHandler.h"
#include "sip/stack/DnsStub.h"
#include "sip/stack/WakeUp.h"

namespace qtx {

enum eIPVersionPreference_tag : int32_t { E_IPVP_AUTOMATIC = 0, E_IPVP_V4 = 1, E_IPVP_V6 = 2 };
const char* ToString(eIPVersionPreference_tag preference);

class FastestInterfaceIPVersion;

namespace dns {

class Manager : public DnsHandler {
 public:
  struct Config {
    sip::DnsStub::Options stubOptions;       // defaults: the system's resolver settings
    std::vector<SocketAddress> nameServers;  // additional servers the stub starts with
    // Web host of the IP-version probe (its port 80 is connected to); empty: no probe is
    // made and the stub keeps IPv4 first, as a failed probe leaves it.
    sip::Data probeHostName;
  };

  // The process-wide manager's configuration: the build's probe host (VORLAN_IP_PROBE_HOST).
  static Config BuildConfig();

  static Manager& GetInstance();

  Manager();
  explicit Manager(const Config& config);
  ~Manager() override;
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Id-based request: the outcome reaches the host as CDnsResult or CDnsFailed. Returns 0.
  int DnsRequest(const sip::Data& query, uint64_t& requestId, bool tryIPv6);
  // Handler forms: the caller keeps the result for as long as it wants the outcome.
  std::shared_ptr<Result> DnsRequest(const sip::Data& query, DnsHandler* handler, bool tryIPv6);
  // The handler held weakly: a handler that is gone is never called.
  std::shared_ptr<Result> DnsRequest(const sip::Data& query, const std::shared_ptr<DnsHandler>& handler,
                                     bool tryIPv6);
  std::shared_ptr<Result> DnsSrvRequest(const sip::Data& query, const sip::Data& scheme,
                                        const sip::Data& transport, DnsHandler* handler, bool tryIPv6);
  // The handler held weakly, as for DnsRequest.
  std::shared_ptr<Result> DnsSrvRequest(const sip::Data& query, const sip::Data& scheme,
                                        const sip::Data& transport, const std::shared_ptr<DnsHandler>& handler,
                                        bool tryIPv6);

  int ResetDns();
  int AddAdditionalNameServer(const SocketAddress& server);
  int ClearAdditionalNameServers();
  const std::vector<SocketAddress>& GetAdditionalNameServers();
  sip::DnsStub& GetDnsStub();
  std::weak_ptr<sip::DnsStub> GetWeakDnsStub();

  int SetIPVersionPreference(eIPVersionPreference_tag preference);
  void RefreshIPVersionPreference();
  void DetermineFastestInterfaceIPVersion(sip::IpVersion version);
  // The running or last probe (tests and the log). In the automatic mode a probe starts with
  // the first lookup after the preference was applied (at the start, a network change), so
  // that nothing is measured before something is resolved.
  std::shared_ptr<FastestInterfaceIPVersion> GetProbe();
  size_t PendingRequestCount();
  // Passes of the DNS thread so far (tests: an idle thread sleeps, it does not poll).
  uint64_t ProcessPassCount() const { return passes_.load(); }

  void onDnsResult(Result& result) override;
  void onDnsFailed(Result& result) override;

 private:
  void Process();
  void ApplyIPVersionPreference();  // mutex held
  // Starts the automatic probe unless one runs or is being made; mutex not held (the probe's
  // own lookup comes back through Start).
  void StartProbe();
  std::shared_ptr<Result> Start(const sip::Data& query, DnsHandler* handler,
                                std::weak_ptr<DnsHandler> weakHandler, QueryType type, bool tryIPv6,
                                const sip::Data& scheme, const sip::Data& transport);

  // A lookup queued from another thread wakes the DNS thread, which otherwise sleeps until
  // the resolver's next time-out. Shared with the stub's deleter: a lookup task holding the
  // stub may still run, and notify, after this manager is gone.
  struct Waker : sip::AsyncProcessHandler {
    void handleProcessNotification() override { wakeUp.wake(); }
    sip::WakeUp wakeUp;
  };

  std::mutex mutex_;  // name servers, preference, probe, request table
  std::shared_ptr<Waker> waker_ = std::make_shared<Waker>();
  std::atomic<uint64_t> passes_{0};
  std::unique_ptr<sip::FdPollGrp> pollGroup_;
  std::vector<SocketAddress> additional_;
  std::shared_ptr<sip::DnsStub> stub_;  // shared so that lookup tasks can hold it weakly
  std::unordered_map<uint64_t, std::shared_ptr<Result>> requests_;
  eIPVersionPreference_tag preference_ = E_IPVP_AUTOMATIC;
  std::shared_ptr<FastestInterfaceIPVersion> probe_;
  bool probeStarting_ = false;  // a probe is being made outside the mutex
  // The automatic preference (the first one among them) is not yet measured: the next lookup
  // starts the probe, also one that comes before the deferred first application.
  std::atomic<bool> probeDue_{true};
  sip::Data probeHostName_;
  std::atomic<bool> stop_{false};
  uint64_t timerOwner_ = 0;  // the deferred first application of the preference
  std::thread thread_;
};

}  // namespace dns
}  // namespace qtx
