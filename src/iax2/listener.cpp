// The listener: every full frame addressed to call number 0. A NEW gets a descriptor and a
// clock of its own and is reported to the engine once, however often the caller resends it;
// POKE is answered; everything else sent to call number 0 is ignored.
#include <cstring>

#include "iax2/internal.h"

namespace iax2 {
namespace {

// An echo ACK of the received frame, from the given descriptor.
int ack_from(transaction* t, cdsc* d) {
  uint8_t f[kFullHeader];
  put16(f, uint16_t(0x8000 | (d->local_callno & 0x7FFF)));
  put16(f + 2, uint16_t(t->rx_scall & 0x7FFF));
  std::memcpy(f + 4, &t->rx_timestamp, 4);
  f[8] = 0;  // our first frame towards this caller
  f[9] = uint8_t(t->rx_os + 1);
  f[10] = FT_IAX;
  f[11] = 4;
  return socket_send(d->socket, d, f, kFullHeader) >= 0 ? 1 : 0;
}

iax_list* remembered(transaction* t) {
  if (t->remembered == nullptr) t->remembered = list_create();
  return t->remembered;
}

// Removes every remembered NEW whose header starts with the given bytes.
void walk_dst0_rmnew(transaction* t, const uint8_t* header, int length) {
  iax_log(t->sink, "walk_dst0_rmnew\n");
  iax_list* list = t->remembered;
  if (list == nullptr || header == nullptr || length <= 0) return;
  iax_node** link = &list->head;
  list->tail = nullptr;
  while (*link != nullptr) {
    iax_node* node = *link;
    const int n = length < node->item->length ? length : node->item->length;
    if (std::memcmp(node->item->data, header, size_t(n)) == 0) {
      *link = node->next;
      --list->count;
      datum_free(node->item, 1);
      node_free(node);
    } else {
      list->tail = node;
      link = &node->next;
    }
  }
}

int take_new(transaction* t) {
  uint8_t header[kFullHeader];
  std::memcpy(header, t->frame, kFullHeader);
  header[2] &= 0x7F;  // a resent NEW matches the first one
  iax_log(t->sink, "walk_dst0\n");
  for (iax_node* node = remembered(t) != nullptr ? t->remembered->head : nullptr; node != nullptr;
       node = node->next) {
    if (node->item->length == kFullHeader && std::memcmp(node->item->data, header, kFullHeader) == 0) {
      ack_from(t, node->item->descriptor);
      return 1;
    }
  }
  // Failures before the caller heard from us drop the NEW: it is sent again.
  cdsc* d = cdsc_new(t->descriptor->socket, &t->descriptor->peer, t->rx_scall, 0);
  if (d == nullptr) return 1;
  if (!reader_register(d)) {
    cdsc_free(d, 1);
    return 1;
  }
  transaction_clock* clock = t->clock->clone(t->clock->user_data);
  if (clock == nullptr) {
    reader_unregister(d);
    cdsc_free(d, 1);
    return 1;
  }
  clock->reset(clock->user_data);
  datum* memo = nullptr;
  datum* event = nullptr;
  if (ack_from(t, d) &&
      (memo = datum_new_remembered(0, &d->peer, 1, 0, header, kFullHeader, d)) != nullptr &&
      list_append(t->remembered, memo, 1)) {
    event = datum_new_command_cdsc(NEW, 1, 0, t->frame, t->frame_length, d, clock);
    if (event != nullptr && list_append(t->events, event, 1)) return 1;
    memo = nullptr;  // in the list now: removed below by its header
  }
  datum_free(event, 1);
  datum_free(memo, 1);
  walk_dst0_rmnew(t, header, kFullHeader);
  clock->free(clock->user_data);
  reader_unregister(d);
  cdsc_free(d, 1);
  IAX_ERROR(t, 0, "dst0actor");
  return -1;
}

}  // namespace

int dst0actor(const fsm_row* row, transaction* t) {
  const datum* d = t->current;
  if (d == nullptr) return 1;
  if (d->kind == DATUM_COMMAND) {
    if (d->event == CALLRMNEWCMD) {
      walk_dst0_rmnew(t, d->data, d->length);
      return 1;
    }
    if (d->event == QUITCMD) {
      set_flag(&t->stop);
      return 1;
    }
    IAX_ERROR(t, -1, "dst0actor");
    return -1;
  }
  // The listener answers whoever wrote to call number 0, with call number 1.
  store_peer_callno(t->descriptor, t->rx_scall);
  t->descriptor->local_callno = 1;
  t->is = 1;
  t->os = 0;
  if (row->event == POKE) t->clock->reset(t->clock->user_data);
  if (row->event == NEW) return take_new(t);
  return 1;
}

int dst0sender(const fsm_row* row, transaction* t) {
  if (row->event == POKE && row->send == PONG) {
    // Both unreliable: a POKE opens no conversation.
    frame_buffer fb;
    if (!send_echo_ack(t) || !fb_init(&fb, FT_IAX, 3)) return 0;
    return tx_frame(t, &fb, 0, 1);
  }
  return 1;  // the NEW's ACK went out from its own descriptor; nothing else is answered
}

}  // namespace iax2
