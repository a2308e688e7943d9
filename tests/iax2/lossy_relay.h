// A UDP relay on 127.0.0.1 between two endpoints that loses, duplicates and reorders datagrams.
// Each datagram's fate is drawn from a random source seeded by the test, one draw per datagram
// in the order they reach the relay. Both directions share the series, so which datagram gets
// which draw depends on how the two sides' datagrams interleave: a seed does not replay a run.
// Both endpoints send to the relay's address; what comes from one goes to the other.
//
// Of one reliable exchange (a full frame, its resends and the ACKs that echo its timestamp)
// the relay loses one datagram at most: a lost frame is healed by its first resend. Losing
// every try would hold the sender's commands (its voice too) for the whole backoff, 6.4 s
// after six tries, longer than a row waits.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "iax2/wire.h"

namespace iax2test {

class LossyRelay {
 public:
  struct Options {
    uint32_t seed = 1;
    double loss = 0.10;       // dropped
    double duplicate = 0.03;  // sent twice
    double reorder = 0.03;    // held back and sent after the next datagram the same way
  };

  // b may be given later (set_b), when its address is only known once the relay's is.
  LossyRelay(const sockaddr_in& a, Options options) : a_(a), options_(options), random_(options.seed) {
    thread_ = std::thread([this] { Run(); });
  }
  LossyRelay(const sockaddr_in& a, const sockaddr_in& b, Options options) : LossyRelay(a, options) {
    set_b(b);
  }
  ~LossyRelay() {
    stop_ = true;
    thread_.join();
  }
  LossyRelay(const LossyRelay&) = delete;
  LossyRelay& operator=(const LossyRelay&) = delete;

  const sockaddr_in& address() const { return socket_.address(); }
  void set_b(const sockaddr_in& b) {
    std::lock_guard<std::mutex> lock(mutex_);
    b_ = b;
  }
  // From now on every datagram passes once and in order (what is held back still goes).
  void calm() { calm_ = true; }

  int dropped() const { return dropped_; }
  int duplicated() const { return duplicated_; }
  int reordered() const { return reordered_; }
  // Full frames that passed with the R bit set, and VNAKs that passed.
  int retransmissions() const { return retransmissions_; }
  int vnaks() const { return vnaks_; }
  // Every datagram's fate so far, one line each (runs of equal lines counted), for a failing
  // row to print.
  std::string history() const {
    std::lock_guard<std::mutex> lock(history_mutex_);
    std::string out;
    for (const auto& [line, count] : history_) {
      out += count > 1 ? line + " x" + std::to_string(count) + "\n" : line + "\n";
    }
    return out;
  }

 private:
  struct Held {
    Bytes datagram;
    sockaddr_in to;
  };

  static bool same(const sockaddr_in& x, const sockaddr_in& y) {
    return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
  }

  void Pass(const Seen& s, const sockaddr_in& to) {
    if (s.full() && s.raw.size() >= 12) {
      if (s.retransmit()) ++retransmissions_;
      if (s.is(6, 18)) ++vnaks_;
    }
    socket_.send_to(to, s.raw);
  }
  void Release(std::optional<Held>& held) {
    if (!held) return;
    Pass(Seen{held->datagram}, held->to);
    held.reset();
  }

  // Every datagram and its fate go to the history; with VORLAN_RELAY_TRACE set, to stderr too.
  void Trace(const Seen& s, const sockaddr_in& to, const char* fate) {
    const char* way = to.sin_port == a_.sin_port ? "to a" : "to b";
    char line[96];
    if (s.full() && s.raw.size() >= 12) {
      std::snprintf(line, sizeof line, "relay %s %-9s full %u/%u ts=%u o=%u i=%u%s", way, fate, s.type(), s.subclass(),
                    s.ts(), s.oseq(), s.iseq(), s.retransmit() ? " R" : "");
    } else {
      std::snprintf(line, sizeof line, "relay %s %-9s mini", way, fate);
    }
    if (trace_) std::fprintf(stderr, "%s\n", line);
    std::lock_guard<std::mutex> lock(history_mutex_);
    if (!history_.empty() && history_.back().first == line) {
      ++history_.back().second;
    } else {
      history_.emplace_back(line, 1);
    }
  }

  // The exchange a full frame belongs to: the way its frame went and that frame's timestamp
  // (an ACK echoes it and goes the other way).
  std::pair<bool, uint32_t> exchange(const Seen& s, const sockaddr_in& to) const {
    const bool to_a = to.sin_port == a_.sin_port;
    return {s.is(6, 4) ? !to_a : to_a, s.ts()};
  }

  void Forward(const Seen& s, const sockaddr_in& to, std::optional<Held>& held) {
    double r = double(random_()) / 4294967296.0;  // one draw per datagram, always
    if (s.full() && s.raw.size() >= 12 && !calm_ && r < options_.loss) {
      // The exchange's second loss passes instead.
      if (!lost_.insert(exchange(s, to)).second) r = 1.0;
    }
    const char* fate = calm_ ? "pass" : r < options_.loss ? "drop"
                       : r < options_.loss + options_.duplicate ? "duplicate"
                       : r < options_.loss + options_.duplicate + options_.reorder && !held ? "hold"
                                                                                             : "pass";
    Trace(s, to, fate);
    if (calm_) {
      Pass(s, to);
      Release(held);
      return;
    }
    if (r < options_.loss) {
      ++dropped_;
      return;
    }
    if (r < options_.loss + options_.duplicate) {
      ++duplicated_;
      Pass(s, to);
      Pass(s, to);
      Release(held);
      return;
    }
    if (r < options_.loss + options_.duplicate + options_.reorder && !held) {
      ++reordered_;
      held = Held{s.raw, to};
      return;
    }
    Pass(s, to);
    Release(held);
  }

  void Run() {
    while (!stop_) {
      auto got = socket_.recv(20);
      if (!got) {
        // Nothing came after a held datagram: let it go rather than keep it for good.
        Release(held_to_a_);
        Release(held_to_b_);
        continue;
      }
      const sockaddr_in from = socket_.last_from();
      sockaddr_in b;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        b = b_;
      }
      if (same(from, a_)) {
        if (b.sin_port != 0) Forward(*got, b, held_to_b_);
      } else if (same(from, b)) {
        Forward(*got, a_, held_to_a_);
      }
    }
  }

  PeerSocket socket_;
  const sockaddr_in a_;
  std::mutex mutex_;
  sockaddr_in b_{};
  const Options options_;
  std::mt19937 random_;
  std::optional<Held> held_to_a_, held_to_b_;
  std::set<std::pair<bool, uint32_t>> lost_;  // exchanges that lost a datagram (relay thread)
  mutable std::mutex history_mutex_;
  std::vector<std::pair<std::string, int>> history_;
  std::atomic<bool> calm_{false};
  std::atomic<int> dropped_{0}, duplicated_{0}, reordered_{0}, retransmissions_{0}, vnaks_{0};
  const bool trace_ = std::getenv("VORLAN_RELAY_TRACE") != nullptr;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace iax2test
