// Path transfer: the leg that contacts the other endpoint (TXCNT, TXACC), and the move of a
// call onto the leg's descriptor when the server releases it (TXREL).
#include <cstdlib>
#include <cstring>

#include "iax2/internal.h"

namespace iax2 {
namespace {

void free_record(transaction* t) {
  list_destroy(t->txq);
  lock_destroy(&t->lock);
  std::free(t);
}

}  // namespace

int tx_prepare(transaction* call) {
  if (call->child != nullptr) return 0;
  txreq_info info;
  if (!process_txreq(call, &info, call->elements, call->elements_length)) return 0;
  call->txreq = info;
  // The apparent address is a socket address: port and IPv4 address in network order.
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  std::memcpy(&peer.sin_port, info.apparent_address + 2, 2);
  std::memcpy(&peer.sin_addr.s_addr, info.apparent_address + 4, 4);
  cdsc* d = cdsc_new(call->descriptor->socket, &peer, info.callno, call->descriptor->local_callno);
  if (d == nullptr) {
    IAX_ERROR(call, 0, "tx_prepare");
    return 0;
  }
  if (!reader_register(d)) {
    cdsc_free(d, 1);
    IAX_ERROR(call, 0, "tx_prepare");
    return 0;
  }
  iax_list* commands = list_create();
  datum* first = commands != nullptr ? datum_new_command(TXCNTCMD, 0, 1, nullptr, 0) : nullptr;
  transaction* leg = nullptr;
  if (first != nullptr && list_append(commands, first, 1)) {
    first = nullptr;
    leg = create_transaction(KIND_TRANSFER, 0, 0, 0, call->sink, d, call->clock, commands,
                             call->commands);
  }
  if (leg == nullptr) {
    datum_free(first, 1);
    list_destroy(commands);
    reader_unregister(d);
    cdsc_free(d, 1);
    IAX_ERROR(call, 0, "tx_prepare");
    return 0;
  }
  leg->parent = call;
  leg->txreq = call->txreq;
  call->child = leg;
  call->child_commands = commands;
  call->transfer_active = 1;
  call->txready = call->txrej_pending = call->control_reject = call->txrel = call->txmedia = 0;
  iax_log(call->sink, "tx_prepare: txctx = %p\n", static_cast<void*>(leg));
  return 1;
}

int tx_release(transaction* call, int mark_only) {
  if (mark_only) {
    call->txrel = 1;
    return 1;
  }
  if (!call->transfer_active || call->child == nullptr) return 1;
  if (call->txmedia) {
    drop_child(call);  // media-only transfer over: the call keeps its own descriptor
    return 1;
  }
  transaction* leg = call->child;
  cdsc* old = call->descriptor;
  cdsc* moved = leg->descriptor;
  call->transfer_active = 0;
  call->txready = call->txrej_pending = call->control_reject = call->txrel = call->txmedia = 0;
  reader_unregister(old);
  // The engine switches to the descriptor the event carries.
  datum* event = datum_new_command_cdsc(RELCDSCCMD, 0, 0, nullptr, 0, moved, nullptr);
  const int told = event != nullptr && list_append(call->events, event, 1);
  if (!told) datum_free(event, 1);
  cdsc_free(old, 1);
  list_destroy(call->child_commands);
  call->child_commands = nullptr;
  call->descriptor = moved;
  call->receive = moved->receive;
  call->is = call->os = call->rx_is = call->rx_os = 0;
  call->rx_scall = call->rx_dcall = 0;
  call->child = nullptr;
  free_record(leg);
  call->voice_started = 0;  // the next voice frame is a full one
  return told ? 1 : -1;
}

int txactor(const fsm_row* row, transaction* t) {
  log_row(t, "txactor on ", row);
  const datum* d = t->current;
  if (d != nullptr && d->kind == DATUM_COMMAND) {
    if (d->event == QUITCMD) t->stop = 1;
    return 1;
  }
  int r = 1;
  if (row->event == TXACC && row->state == CNTSENT) {
    r = report(t, TXRDYCMD, nullptr, 0);
  } else if (row->event == TXREJ) {
    r = report(t, TXREJCMD, nullptr, 0);
    t->closing_event = TXREJCMD;
  }
  if (is_frame_datum_from_network(t)) walk_txq_altack(t, 1);
  return r;
}

int txsender(const fsm_row* row, transaction* t) {
  log_row(t, "txsender on ", row);
  switch (row->send) {
    case TXCNT: return send_transfer_id(t, 23, 1);
    case TXACC: return send_transfer_id(t, 24, 0);
    case ACK: return send_echo_ack(t);
    case DUMMY:
      if (row->event == ACK) walk_txq_ack(t, 1);
      return 1;
    case INVAL: {
      frame_buffer fb;
      if (fb_init(&fb, FT_IAX, 10)) tx_frame(t, &fb, 0, 0);
      return -1;
    }
    default: return 1;
  }
}

}  // namespace iax2
