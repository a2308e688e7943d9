// What every table's sender shares: acknowledgements, PONG and LAGRP, VNAK, UNSUPPORT, INVAL
// and the rows that send nothing of their own.
#include "iax2/internal.h"

namespace iax2 {
namespace {

int send_iax(transaction* t, uint8_t subclass, int reliable, int echo) {
  frame_buffer fb;
  if (!fb_init(&fb, FT_IAX, subclass)) return 0;
  return tx_frame(t, &fb, reliable, echo);
}

}  // namespace

int common_send(const fsm_row* row, transaction* t, int registration) {
  switch (row->send) {
    case ACK:
      return send_echo_ack(t);
    case LAGRP:
    case PONG:
      if (!send_echo_ack(t)) return 0;
      return send_iax(t, row->send == PONG ? 3 : 12, 1, 1);
    case VNAK:
      return send_iax(t, 18, 0, 0);
    case UNSUPPORT:
      return send_iax(t, 33, 1, 0);
    case INVAL:
    case ANY_CMD:
    case INVALID:
      send_iax(t, 10, 0, 0);
      if (registration) report(t, INVAL, nullptr, 0);
      return -1;
    case DUMMY:
      switch (row->event) {
        case VNAK:
          if (!send_echo_ack(t)) return 0;
          return walk_txq_vnak(t);
        case ACK:
          walk_txq_ack(t, 1);
          return 1;
        case OLDFRAME:
          send_bare_ack(t);
          return 1;
        case INVAL:
          return -1;
        case TXREQ:
          if (registration) return 1;
          return t->txrej_pending ? send_iax(t, 27, 1, 0) : send_echo_ack(t);
        default:
          return 1;
      }
    default:
      return 2;
  }
}

}  // namespace iax2
