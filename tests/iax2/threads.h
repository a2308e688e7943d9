// The library with real threads for the loopback tests: a steady clock, an instance (socket
// and reader thread) and a transaction on its own thread with its lists, the test thread
// standing in for the engine.
#pragma once

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "iax2/iax2.h"
#include "iax2/wire.h"

namespace iax2test {

struct SteadyClock {
  iax2::transaction_clock clock{};
  std::atomic<uint64_t> epoch{0};
  static uint64_t steady_ms() {
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
  }
  SteadyClock() {
    clock.user_data = this;
    clock.start_offset_ms = 1;
    epoch = steady_ms() - 1;
    clock.now = [](void* u) { return uint32_t(steady_ms() - static_cast<SteadyClock*>(u)->epoch); };
    clock.reset = [](void* u) { static_cast<SteadyClock*>(u)->epoch = steady_ms() - 1; };
    clock.clone = [](void*) -> iax2::transaction_clock* { return &(new SteadyClock())->clock; };
    clock.free = [](void* u) { delete static_cast<SteadyClock*>(u); };
  }
};

// One library instance: a socket on 127.0.0.1 and its reader thread.
struct Instance {
  iax2::iax_socket* socket = iax2::socket_create(nullptr, htonl(INADDR_LOOPBACK), 0);
  std::thread reader{[this] { iax2::reader_thread(socket); }};
  sockaddr_in address() const { return iax2test::loopback(htons(iax2::socket_get_port(socket))); }
  ~Instance() {
    iax2::reader_stop(socket);
    reader.join();
    iax2::socket_destroy(socket);
  }
};

// A transaction on its own thread, with its lists.
struct Running {
  iax2::iax_list* commands = iax2::list_create();
  iax2::iax_list* events = iax2::list_create();
  iax2::transaction* t = nullptr;
  std::atomic<pid_t> tid{0};  // the transaction thread's, once it runs
  std::thread thread;
  std::vector<Taken> seen;

  // With VORLAN_IAX_TRACE set, the transaction's log goes to stderr, each line marked with
  // the kind of transaction.
  iax2::log_sink sink{};
  static void write_log(void* user, const char* format, va_list args) {
    std::fprintf(stderr, "[%s] ", static_cast<const char*>(user));
    std::vfprintf(stderr, format, args);
  }

  void start(int kind, int listener, iax2::cdsc* d, iax2::transaction_clock* clock) {
    static const char* const kNames[] = {"reg", "orig", "term", "leg", "?"};
    sink.user_data = const_cast<char*>(listener ? "dst0" : kNames[kind < 0 || kind > 4 ? 3 : kind]);
    sink.write = write_log;
    const bool trace = std::getenv("VORLAN_IAX_TRACE") != nullptr;
    t = iax2::create_transaction(kind, listener, 0, 1, trace ? &sink : nullptr, d, clock, commands, events);
    thread = std::thread([this] {
      tid = static_cast<pid_t>(::syscall(SYS_gettid));
      iax2::run_transaction(t);
    });
  }
  void command(int event, const void* record, int size) {
    iax2::list_append(commands, iax2::datum_new_command(event, 1, 1, record, size), 1);
  }
  void voice(uint32_t ts, const Bytes& payload) {
    iax2::list_append(commands,
                      iax2::datum_new_queued(iax2::FTVOICECMD, nullptr, 1, 1, 4, ts, payload.data(),
                                             int(payload.size())),
                      1);
  }
  // DTMF digits queued at once, so that the transaction sends them in one batch and several
  // reliable frames are in flight together.
  void digits(const std::string& text) {
    if (iax2::lock_acquire(&commands->lock) != 0) return;
    for (char c : text) {
      iax2::list_append(commands, iax2::datum_new_command_value(iax2::FTDTMFCMD, 1, 1, uint64_t(c), nullptr, 0), 0);
    }
    iax2::lock_release(&commands->lock);
  }
  std::string digits_seen() const {
    std::string out;
    for (const auto& e : seen) {
      if (e.event == iax2::FTDTMF) out += char(e.value);
    }
    return out;
  }
  // Waits (bounded) until an event matching the test arrives; keeps everything seen.
  bool wait_for(const std::function<bool(const Taken&)>& match) {
    for (int i = 0; i < 1000; ++i) {
      for (auto& e : iax2test::take(events)) seen.push_back(e);
      for (const auto& e : seen) {
        if (match(e)) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  bool wait_event(int event) {
    return wait_for([event](const Taken& e) { return e.event == event; });
  }
  void join() {
    if (thread.joinable()) thread.join();
  }
  void stop_and_join() {
    if (t != nullptr) iax2::stop_transaction(t);
    join();
  }
  ~Running() {
    if (t != nullptr) iax2::stop_transaction(t);
    join();
    iax2::free_transaction(t, 1);
    iax2::list_destroy(commands);
    iax2::list_destroy(events);
  }
};

}  // namespace iax2test
