// Transaction records: creation with the table of their kind, the thread body, the error
// record and freeing.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "iax2/internal.h"

namespace iax2 {

uint32_t now(const transaction* t) { return t->clock->now(t->clock->user_data); }

void set_error(transaction* t, int code, int line, const char* function) {
  t->error.category = "iax2";
  t->error.code = code;
  t->error.file = __FILE__;
  t->error.line = line;
  t->error.function = function;
}

void set_error_message(transaction* t, const char* message) { t->error.message = message; }

namespace {

int append_report(transaction* t, datum* d) {
  if (d == nullptr) return 0;
  // A transfer leg reports to its call: its event list is the call's command list, and the
  // call takes what arrives there as commands of the library's own (flag 1).
  if (t->kind == KIND_TRANSFER) d->flag = 1;
  if (!list_append(t->events, d, 1)) {
    datum_free(d, 1);
    return 0;
  }
  return 1;
}

}  // namespace

int report(transaction* t, int event, const void* data, int length) {
  return append_report(t, datum_new_command(event, 1, 0, data, length));
}

int report_value(transaction* t, int event, uint64_t value, const void* data, int length) {
  return append_report(t, datum_new_command_value(event, 1, 0, value, data, length));
}

transaction* create_transaction(int kind, int listener, int tolerate_errors, int send_calltoken,
                                const log_sink* sink, cdsc* descriptor, transaction_clock* clock,
                                iax_list* command_list, iax_list* event_list) {
  if (descriptor == nullptr || clock == nullptr || kind < 0 || kind > KIND_TRANSFER) return nullptr;
  transaction* t = static_cast<transaction*>(std::calloc(1, sizeof(transaction)));
  if (t == nullptr) return nullptr;
  if (lock_init(&t->lock) != 0) {
    std::free(t);
    return nullptr;
  }
  t->txq = list_create();
  if (t->txq == nullptr) {
    lock_destroy(&t->lock);
    std::free(t);
    return nullptr;
  }
  t->sink = sink;
  t->closing_event = UNKNOWNERRORCMD;
  t->poll_us = 40000;
  t->kind = kind;
  t->listener = listener ? 1 : 0;
  t->tolerate = tolerate_errors;
  t->send_calltoken = send_calltoken;
  t->descriptor = descriptor;
  t->receive = descriptor->receive;
  t->commands = command_list;
  t->events = event_list;
  t->is = kind == KIND_TERMINATION ? 1 : 0;
  t->retx_interval = 200;
  t->retx_limit = 60000;
  t->clock = clock;
  t->clock_mode = 1;
  switch (kind) {
    case KIND_REGISTRATION: t->table = registration_table(); t->initial_state = UNREG; break;
    case KIND_ORIGINATION: t->table = origination_table(); t->initial_state = INITIAL; break;
    case KIND_TERMINATION:
      t->table = t->listener ? listener_table() : termination_table();
      t->initial_state = INITIAL;
      break;
    default: t->table = transfer_table(); t->initial_state = REQUEST; break;
  }
  t->final_state = INVALID_STATE;
  fsm_init(&t->fsm, t->table, t, tolerate_errors, t->initial_state, &t->final_state, ANY_STATE,
           ANY_CMD, INVALID, QUITCMD);
  return t;
}

int iax_reader_rereg(transaction* t, cdsc* d) {
  reader_unregister(d);
  store_peer_callno(d, 0);
  d->local_callno = 0;
  if (!reader_register(d)) return 0;
  if (t != nullptr) {
    iax_log(t->sink, "iax_reader_rereg %u %u\n", unsigned(d->peer_callno),
            unsigned(d->local_callno));
  }
  return 1;
}

// The leg is gone from the reader and from memory, descriptor and receive list included.
void drop_child(transaction* call) {
  transaction* leg = call->child;
  if (leg == nullptr) return;
  cdsc* d = leg->descriptor;
  reader_unregister(d);
  list_destroy(leg->txq);
  lock_destroy(&leg->lock);
  std::free(leg);
  cdsc_free(d, 1);
  list_destroy(call->child_commands);
  call->child = nullptr;
  call->child_commands = nullptr;
  call->transfer_active = 0;
  call->txready = call->txrej_pending = call->control_reject = call->txrel = call->txmedia = 0;
}

int transaction_step(transaction* t) {
  const int end = parse_datum(t);
  if (t->child != nullptr) {
    if (!t->txrej_pending && !t->child->ended && !get_flag(&t->child->stop)) parse_datum(t->child);
    if ((t->child->ended || get_flag(&t->child->stop) || t->txrej_pending) && t->transfer_active) {
      drop_child(t);
    }
  }
  return end;
}

namespace {

// Milliseconds of the transaction's clock until its next timer: the end of a glare hold, the
// registration's deadline, a queued frame's retransmission (0: due now), at most the timer
// step; -1 when none runs, and only a datum or the stop can give it work.
int64_t next_timer_ms(transaction* t) {
  const uint32_t n = now(t);
  int64_t wait = -1;
  auto consider = [&](uint32_t due) {
    const int32_t left = int32_t(due - n);
    const int64_t ms = left <= 0 ? 0 : std::min<int64_t>(left, t->poll_us / 1000);
    wait = wait < 0 ? ms : std::min(wait, ms);
  };
  if (t->glare_deadline != 0) consider(t->glare_deadline);
  if (!t->listener) {
    if (t->reg_deadline != 0) consider(t->reg_deadline);
    // walk_txq_timeout resends once the interval has been exceeded.
    for (iax_node* node = t->txq->head; node != nullptr; node = node->next) {
      if (!node->item->acknowledged) consider(node->item->timestamp + t->retx_interval + 1);
    }
  }
  return wait;
}

// The lists whose appends wake the running transaction: its own and, during a transfer, its
// leg's (the leg is stepped on this thread).
void attach_lists(transaction* t, iax_waker* w, transaction* leg, iax_list* leg_commands) {
  list_set_waker(t->receive, w);
  list_set_waker(t->commands, w);
  if (leg != nullptr) {
    list_set_waker(leg->receive, w);
    list_set_waker(leg_commands, w);
  }
}

}  // namespace

int run_transaction(transaction* t) {
  t->clock->reset(t->clock->user_data);
  iax_waker waker;
  lock_acquire(&t->lock);
  t->waker = &waker;
  lock_release(&t->lock);
  attach_lists(t, &waker, nullptr, nullptr);
  transaction* leg = nullptr;  // the leg whose lists wake us
  while (!get_flag(&t->stop)) {
    if (transaction_step(t)) break;
    if (t->child != leg) {
      // A leg made (or dropped) in this step: what reached its lists before they woke us
      // is read in the next step, without waiting.
      leg = t->child;
      if (leg != nullptr) attach_lists(t, &waker, leg, t->child_commands);
      continue;
    }
    const int64_t timer = next_timer_ms(t);
    const auto woken = [&] { return waker.signalled || get_flag(&t->stop) != 0; };
    std::unique_lock<std::mutex> wait(waker.mutex);
    if (timer < 0) {
      waker.cond.wait(wait, woken);
    } else {
      waker.cond.wait_for(wait, std::chrono::milliseconds(timer), woken);
    }
    waker.signalled = false;
  }
  // No append or stop reaches the waker once it is unhooked from every list and from t.
  list_set_waker(t->receive, nullptr);
  list_set_waker(t->commands, nullptr);
  if (t->child != nullptr) {
    list_set_waker(t->child->receive, nullptr);
    list_set_waker(t->child_commands, nullptr);
  }
  lock_acquire(&t->lock);
  t->waker = nullptr;
  lock_release(&t->lock);
  return 0;
}

void stop_transaction(transaction* t) {
  set_flag(&t->stop);
  lock_acquire(&t->lock);
  if (t->waker != nullptr) waker_signal(t->waker);
  lock_release(&t->lock);
}

int get_last_error(const transaction* t, const char** category, int* code, const char** file,
                   int* line, const char** function) {
  if (t == nullptr) return 0;
  if (category != nullptr) *category = t->error.category;
  if (code != nullptr) *code = t->error.code;
  if (file != nullptr) *file = t->error.file;
  if (line != nullptr) *line = t->error.line;
  if (function != nullptr) *function = t->error.function;
  return 1;
}

const char* get_last_error_message(const transaction* t) {
  return t != nullptr ? t->error.message : nullptr;
}

void free_transaction(transaction* t, int release_child) {
  if (t == nullptr) return;
  // A leg never outlives its call: its descriptor leaves the reader before it is freed, so
  // the reader can never append to a freed list (whatever release_child says).
  (void)release_child;
  drop_child(t);
  list_destroy(t->txq);
  list_destroy(t->remembered);  // the descriptors in it are the engine's
  list_destroy(t->glare_resend);
  lock_destroy(&t->lock);
  std::free(t);
}

int transaction_state(const transaction* t) { return t->fsm.current; }
int transaction_closing_event(const transaction* t) { return t->closing_event; }
uint32_t transaction_poll_interval_us(const transaction* t) { return t->poll_us; }
cdsc* transaction_descriptor(const transaction* t) { return t->descriptor; }

}  // namespace iax2
