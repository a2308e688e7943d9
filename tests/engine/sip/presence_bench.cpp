// One account watching N contacts at a real presence server (kamailio on loopback with
// presence and presence_xml): the time until every contact's subscription has told its
// status (aim: 500 within 10 s, the request queue keeping at most two SUBSCRIBEs out, the
// most it held printed), the resident memory each watched contact costs (aim: under 8 KB)
// once active and once the start's transactions ended, in all and without the code pages the
// first subscriptions load, with the heap in use beside it, and
// the SIP thread's passes per second once all are active against the same engine before any
// subscription (aim: the same, near none); then N more contacts beside the first N, whose
// memory is what a contact costs once the code and the first-use tables are in.
//   bench_presence [contacts] [idle seconds]
// Run from the source tree's root (or with VORLAN_SOURCE_DIR set): it reads kamailio's
// configuration from tests/.
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "peer/kamailio.h"
#include "watched_contacts.h"

namespace {

using namespace std::chrono;

long HeapInUseKb() { return static_cast<long>(::mallinfo2().uordblks / 1024); }

// Resident memory in all, and of it what no file backs (heap, stacks): the code pages that the
// first subscriptions page in (the presence parser, libxml2) are resident too, but once, not
// per contact. Freed heap is given back first, so that what is counted is what is held.
struct Resident {
  long totalKb = 0;
  long anonymousKb = 0;
};
Resident ResidentNow() {
  ::malloc_trim(0);
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0, fileBacked = 0;
  statm >> size >> resident >> fileBacked;
  const long pageKb = ::sysconf(_SC_PAGESIZE) / 1024;
  return {resident * pageKb, (resident - fileBacked) * pageKb};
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
  if (!watched::PublishOpen(kamailio.port(), 2 * contacts)) {
    std::fprintf(stderr, "bench: the contacts' publications were not all taken\n");
    return 1;
  }
  qtx_slot* callbacks = nullptr;
  const qtx_id alice = watched::StartEngine(&callbacks, kamailio.port());
  if (alice == 0) return 1;

  std::this_thread::sleep_for(seconds(1));  // start-up work settles before the anchor
  const double idleBefore = watched::PassesPerSecond(idleSeconds);
  const Resident rssBefore = ResidentNow();
  const long heapBefore = HeapInUseKb();
  const auto start = steady_clock::now();
  watched::AddContacts(alice, contacts);
  size_t mostInFlight = 0;
  watched::AwaitTold(contacts, seconds(120), &mostInFlight);
  const double activeMs = duration_cast<microseconds>(steady_clock::now() - start).count() / 1000.0;
  const Resident rssAfter = ResidentNow();
  const long heapAfter = HeapInUseKb();
  watched::AwaitTransactionsEnded();
  const Resident rssSettled = ResidentNow();
  const long heapSettled = HeapInUseKb();
  const double idleAfter = watched::PassesPerSecond(idleSeconds);
  std::printf("%d contacts: %zu told their status in %.0f ms (aim: 500 within 10000 ms)\n", contacts,
              watched::g_told.size(), activeMs);
  std::printf(
      "most SUBSCRIBEs in flight at once meanwhile (the request queue's, sampled each millisecond): %zu "
      "(aim: 2 at most)\n",
      mostInFlight);
  auto per = [contacts](long before, long after) {
    return contacts > 0 ? static_cast<double>(after - before) / contacts : 0.0;
  };
  std::printf(
      "resident memory per watched contact: %.1f KB once active, %.1f KB once the start's transactions ended "
      "(aim: under 8 KB); of it not backed by files (heap, stacks; code pages apart): %.1f KB and %.1f KB; heap in "
      "use: %.1f KB and %.1f KB\n",
      per(rssBefore.totalKb, rssAfter.totalKb), per(rssBefore.totalKb, rssSettled.totalKb),
      per(rssBefore.anonymousKb, rssAfter.anonymousKb), per(rssBefore.anonymousKb, rssSettled.anonymousKb),
      per(heapBefore, heapAfter), per(heapBefore, heapSettled));
  std::printf("SIP thread passes per second: %.1f with no subscription, %.1f with %d active\n", idleBefore, idleAfter,
              contacts);
  std::fflush(stdout);

  // The same number again beside the first: what one more watched contact costs once the code
  // it runs is paged in and the tables made on first use exist (the figure above holds those
  // once, spread over its contacts).
  watched::g_told.clear();
  const Resident moreBefore = ResidentNow();
  watched::AddContacts(alice, contacts, 600, contacts);
  watched::AwaitTold(contacts, seconds(120));
  const Resident moreAfter = ResidentNow();
  watched::AwaitTransactionsEnded();
  const Resident moreSettled = ResidentNow();
  std::printf(
      "%d more contacts beside them: %zu told; resident memory per added contact: %.1f KB once active, %.1f KB once "
      "the start's transactions ended (aim: under 8 KB); not backed by files: %.1f KB and %.1f KB\n",
      contacts, watched::g_told.size(), per(moreBefore.totalKb, moreAfter.totalKb),
      per(moreBefore.totalKb, moreSettled.totalKb), per(moreBefore.anonymousKb, moreAfter.anonymousKb),
      per(moreBefore.anonymousKb, moreSettled.anonymousKb));
  std::fflush(stdout);
  watched::StopEngine(callbacks);
  return 0;
}
