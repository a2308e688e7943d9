// The advance step of a transaction (one per poll interval on its thread): received frames
// through acknowledgement, glare and the sequence check into the state machine, then the
// engine's commands, then the timers. Also the transmit path: full frames with their
// timestamps, the transmit queue, retransmission, VNAK and voice.
#include <cstdlib>
#include <cstring>
#include <random>

#include "iax2/internal.h"

namespace iax2 {
namespace {

constexpr uint32_t kRetxStart = 200;
constexpr uint32_t kMiniBase = 32768;

bool passed(uint32_t now_ms, uint32_t deadline) { return int32_t(now_ms - deadline) >= 0; }

bool is_ack(const uint8_t* f) { return f[10] == FT_IAX && f[11] == 4; }

// ACK, INVAL and VNAK carry no sequence number of their own.
bool sequence_neutral(const uint8_t* f) {
  return f[10] == FT_IAX && (f[11] == 4 || f[11] == 10 || f[11] == 18);
}

int count_unacked(const transaction* t) {
  int n = 0;
  for (iax_node* node = t->txq->head; node != nullptr; node = node->next) {
    if (!node->item->acknowledged) ++n;
  }
  return n;
}

// Frees the acknowledged frames at the head of the transmit queue.
void free_leading_acked(transaction* t) {
  while (t->txq->head != nullptr && t->txq->head->item->acknowledged) {
    iax_node* node = t->txq->head;
    iax_log(t->sink, "acked timestamp %lu\n", static_cast<unsigned long>(get32(node->item->data + 4)));
    t->txq->head = node->next;
    if (t->txq->head == nullptr) t->txq->tail = nullptr;
    --t->txq->count;
    datum_free(node->item, 1);
    node_free(node);
  }
}

// A queued frame has just been acknowledged: the release of a path transfer ends the call,
// a blind transfer tells the engine.
void on_acknowledged(transaction* t, const datum* queued) {
  const uint8_t* f = queued->data;
  if (f[10] != FT_IAX) return;
  const uint64_t subclass = decode_subclass(f[11]);
  if (subclass == 26) set_flag(&t->stop);
  if (subclass == 34) report(t, TRANSFERACK, nullptr, 0);
}

void resend(transaction* t, datum* queued) {
  uint8_t* f = queued->data;
  put16(f + 2, uint16_t(0x8000 | (load_peer_callno(t->descriptor) & 0x7FFF)));
  socket_send(t->descriptor->socket, t->descriptor, f, queued->length);
}

bool replies(int kind, int queued, int received) {
  struct pair { int queued, received; };
  static const pair kRegistration[] = {
      {REGREQ, REGAUTH}, {REGREQ, REGACK}, {REGREQ, REGREJ}, {REGREQ, CALLTOKEN},
      {REGREL, REGAUTH}, {REGREL, REGACK}, {REGREL, REGREJ}, {REGREL, CALLTOKEN},
      {PING, PONG},      {LAGRQ, LAGRP}};
  static const pair kCall[] = {
      {NEW, AUTHREQ},   {NEW, ACCEPT},    {NEW, REJECT},   {NEW, CALLTOKEN},  {AUTHREP, ACCEPT},
      {PING, PONG},     {LAGRQ, LAGRP},   {POKE, PONG},    {TXREADY, TXMEDIA}, {TXREADY, TXREL},
      {TXREADY, TXREJ}, {FTVOICE, TXREL}, {FTVOICE, TXMEDIA}};
  static const pair kLeg[] = {{TXCNT, TXACC}};
  auto find = [&](const pair* begin, const pair* end) {
    for (const pair* p = begin; p != end; ++p) {
      if (p->queued == queued && p->received == received) return true;
    }
    return false;
  };
  switch (kind) {
    case KIND_REGISTRATION: return find(std::begin(kRegistration), std::end(kRegistration));
    case KIND_TRANSFER: return find(std::begin(kLeg), std::end(kLeg));
    default: return find(std::begin(kCall), std::end(kCall));
  }
}

// Whether our last frame still waiting for its ACK is voice or video. The peer never takes
// our stream for glare (see parse_datum) and counts it, so withdrawing it would reuse a
// sequence number the peer holds: the next frame would be out of sequence and the peer would
// end the call with INVAL.
bool last_unacked_is_stream(const transaction* t) {
  for (iax_node* node = t->txq->head; node != nullptr; node = node->next) {
    const datum* q = node->item;
    if (q->acknowledged || q->length < 12 || q->data[8] != uint8_t(t->os - 1)) continue;
    return q->data[10] == FT_VOICE || q->data[10] == FT_VIDEO;
  }
  return false;
}

// Requests that nothing the peer sends makes pointless: withdrawn for glare, they go out again
// once the hold is over. Both sides withdraw their crossed frames, so a QUELCH or a digit
// dropped here was lost for good (the engine only hears GLARECMD and cannot tell which digit).
bool resent_after_glare(int event) { return event == QUELCH || event == UNQUELCH || event == FTDTMF; }

// Keeps a copy of a withdrawn frame in front of those kept before it: later withdrawals are
// of earlier frames (each takes the one numbered OS - 1), and the copies go out in sequence.
void keep_for_resend(transaction* t, const datum* q) {
  if (t->glare_resend == nullptr && (t->glare_resend = list_create()) == nullptr) return;
  datum* copy = datum_new_frame(0, nullptr, 1, 0, q->data, q->length);
  iax_node* node = static_cast<iax_node*>(std::calloc(1, sizeof(iax_node)));
  if (copy == nullptr || node == nullptr) {
    datum_free(copy, 1);
    node_free(node);
    IAX_ERROR(t, 0, "walk_txq_glare");
    return;
  }
  node->item = copy;
  node->next = t->glare_resend->head;
  t->glare_resend->head = node;
  if (t->glare_resend->tail == nullptr) t->glare_resend->tail = node;
  ++t->glare_resend->count;
}

// Sends the frames withdrawn for glare again, as new reliable frames in their old order.
void resend_glared(transaction* t) {
  iax_node* chain = list_take_all(t->glare_resend, 0);
  if (chain == nullptr) return;
  iax_log(t->sink, "advance: sending glared frames again\n");
  for (iax_node* node = chain; node != nullptr; node = node->next) {
    tx_full_frame(t, 0, 0, 1, node->item->data, node->item->length);
  }
  node_chain_free(chain);
}

// Our last reliable frame crossed the peer's: withdraw ours and hold commands for a random
// 200-699 ms so that the two sides do not collide again.
void walk_txq_glare(transaction* t) {
  iax_log(t->sink, "walk_txq_glare\n");
  free_leading_acked(t);
  bool glared = false;
  for (iax_node* node = t->txq->head; node != nullptr; node = node->next) {
    datum* q = node->item;
    if (q->acknowledged || q->data[8] != uint8_t(t->os - 1)) continue;
    iax_log(t->sink, "glare\n");
    --t->os;
    datum* g = datum_new_command(GLARECMD, 0, 0, nullptr, 0);
    const int event = frame_event(q->data, q->length);
    if (g != nullptr) {
      g->length = event;
      if (!list_append(t->events, g, 1)) datum_free(g, 1);
    }
    if (resent_after_glare(event)) keep_for_resend(t, q);
    q->acknowledged = 1;
    t->voice_started = 0;
    glared = true;
  }
  if (glared) {
    static thread_local std::minstd_rand random{std::random_device{}()};
    iax_log(t->sink, "parse_datum: glare detected\n");
    t->glare_deadline = now(t) + 200 + uint32_t(random() % 500);
    if (t->glare_deadline == 0) t->glare_deadline = 1;
  } else {
    iax_log(t->sink, "parse_datum: %d un-ACK-ed packets left on altack; peer command skipped.\n",
            count_unacked(t));
  }
}

// RFC 5456 section 7: a full frame's ISeqno is the next frame its sender expects from us, so
// every queued frame below it has arrived, whether or not its ACK or reply ever reaches us.
// Peers that answer a run of our frames with one later frame (voice, for one) rely on it; the
// queued frames would otherwise hold every command until their retransmissions ran out.
// ACKs keep matching by timestamp alone, and INVAL acknowledges nothing.
void walk_txq_iseqno(transaction* t, const uint8_t* f) {
  if (is_ack(f) || (f[10] == FT_IAX && f[11] == 10)) return;
  const uint8_t next = f[9];
  bool any = false;
  for (iax_node* node = t->txq->head; node != nullptr; node = node->next) {
    datum* q = node->item;
    if (q->acknowledged) continue;
    // Below ISeqno and not past what we have sent: an ISeqno outside that window says nothing.
    const uint8_t ahead = uint8_t(next - q->data[8]);
    if (ahead == 0 || ahead > uint8_t(t->os - q->data[8])) continue;
    q->acknowledged = 1;
    on_acknowledged(t, q);
    any = true;
  }
  if (any) {
    iax_log(t->sink, "walk_txq_iseqno: acknowledged below %u\n", unsigned(next));
    free_leading_acked(t);
  }
}

void walk_txq_timeout(transaction* t) {
  iax_log(t->sink, "walk_txq_timeout\n");
  free_leading_acked(t);
  const uint32_t n = now(t);
  for (iax_node* node = t->txq->head; node != nullptr; node = node->next) {
    datum* q = node->item;
    if (q->acknowledged) continue;
    if (int32_t(n - (q->timestamp + t->retx_interval)) > 0) {
      iax_log(t->sink, "timeout detected at %lu, retx_timestamp = %lu\n",
              static_cast<unsigned long>(n), static_cast<unsigned long>(q->timestamp));
      t->retx_interval *= 2;
      resend(t, q);
    }
  }
}

int deliver_mini(transaction* t, const datum* d) {
  // A transfer leg hands media to its call, with the call's voice timestamps.
  transaction* owner = t->kind == KIND_TRANSFER && t->parent != nullptr ? t->parent : t;
  const uint16_t low = get16(d->data + 2);
  const uint32_t ts = (owner->last_rx_voice_ts & 0xFFFF0000u) | low;
  owner->last_mini_ts = low;
  iax_log(t->sink, "mini_processor: dispatch to client\n");
  datum* v = datum_new_queued(0, &owner->descriptor->peer, 1, 0, 0, ts, d->data + kMiniHeader,
                              d->length - kMiniHeader);
  if (v == nullptr || !list_append(owner->events, v, 1)) {
    datum_free(v, 1);
    return 0;
  }
  return 1;
}

// One frame from the network through acknowledgement, glare and the sequence check.
int network_frame(transaction* t, datum* d) {
  if (t->listener) std::memcpy(&t->descriptor->peer, d->address, sizeof(t->descriptor->peer));
  if (d->length < kMiniHeader) return 1;
  const uint8_t* f = d->data;
  if (!(f[0] & 0x80)) {
    deliver_mini(t, d);
    return 1;
  }
  if (d->length < kFullHeader) return 1;
  t->rx_scall = get16(f) & 0x7FFF;
  t->rx_dcall = get16(f + 2) & 0x7FFF;
  t->rx_retransmit = (f[2] & 0x80) != 0;
  t->rx_is = f[9];
  t->rx_os = f[8];
  std::memcpy(&t->rx_timestamp, f + 4, 4);
  t->frame = f;
  t->frame_length = d->length;
  t->elements = f + kFullHeader;
  t->elements_length = d->length - kFullHeader;

  const bool neutral = sequence_neutral(f);
  const bool plain = !t->listener && t->kind != KIND_TRANSFER;
  if (plain) walk_txq_iseqno(t, f);
  // While our frames wait, a frame that is neither an ACK nor a reply is glare (the peer's
  // request crossed ours), except:
  // - VNAK and INVAL, which answer and acknowledge nothing (a VNAK arrives precisely then);
  // - a frame we accepted before (a late resend or a copy): it crossed nothing, and
  //   withdrawing ours for it would reuse a sequence number the peer may already hold; the
  //   sequence check answers it;
  // - voice and video: both sides stream at once, and a peer does not withdraw its stream
  //   because ours crossed it (taken for glare, its opening voice frame was dropped and ours
  //   withdrawn although it held ours).
  const uint8_t behind = uint8_t(t->is - t->rx_os);
  const bool seen_before = behind != 0 && behind <= 128;
  const bool stream = f[10] == FT_VOICE || f[10] == FT_VIDEO;
  if (plain && count_unacked(t) > 0 && (is_ack(f) || (!neutral && !seen_before && !stream))) {
    if (is_ack(f)) {
      if (walk_txq_ack(t, 0) == 0) {
        iax_log(t->sink, "parse_datum: %d un-ACK-ed packets left on ACK; peer command skipped.\n",
                count_unacked(t));
        return 1;
      }
    } else if (walk_txq_altack(t, 0) > 0) {
      if (t->rx_os != t->is && !neutral) {
        iax_log(t->sink,
                "parse_datum: %d un-ACK-ed packets left on bad sequence; peer command skipped.\n",
                count_unacked(t));
        return 1;
      }
    } else if (!last_unacked_is_stream(t)) {
      walk_txq_glare(t);
      return 1;
    }
    // Only our stream crossed the peer's frame: nothing to withdraw, the frame is taken.
  }
  if (plain) {
    if (t->is > t->rx_os && t->rx_retransmit && !neutral) {
      iax_log(t->sink, "parse_datum: seq_old: (rxIS, rxOS) = (%u, %u), (IS, OS) = (%u, %u)\n",
              t->rx_is, t->rx_os, t->is, t->os);
      return fsm_step(&t->fsm, OLDFRAME);
    }
    if (t->rx_os == t->is || neutral) {
      if (!neutral) ++t->is;
    } else {
      iax_log(t->sink, "parse_datum: !seq_ok: (rxIS, rxOS) = (%u, %u), (IS, OS) = (%u, %u)\n",
              t->rx_is, t->rx_os, t->is, t->os);
      return fsm_step(&t->fsm, DESYNC);
    }
  }
  t->retx_interval = kRetxStart;
  if (t->glare_deadline != 0) {
    t->glare_deadline = 0;
    report(t, GLAREENDCMD, nullptr, 0);
  }
  iax_log(t->sink, "parse_datum: during: (rxIS, rxOS) = (%u, %u)\n", t->rx_is, t->rx_os);
  iax_log(t->sink, "parse_datum: frametype %u\n", unsigned(f[10]));
  if (t->listener) {
    if (f[10] != FT_IAX) {
      iax_log(t->sink, "parse_datum: non-IAX-control frame sent to dst0\n");
      return 1;
    }
    return fsm_step(&t->fsm, decode(t, f, d->length));
  }
  int event;
  switch (f[10]) {
    case FT_DTMF: event = FTDTMF; break;
    case FT_VOICE: event = FTVOICE; break;
    case FT_CONTROL: case FT_IAX: event = decode(t, f, d->length); break;
    case FT_TEXT: event = FTTEXT; break;
    case FT_IMAGE: event = FTIMAGE; break;
    case FT_HTML: event = FTHTML; break;
    case FT_COMFORT: event = FTCOMFORT; break;
    default: event = IGNORECMD; break;
  }
  return fsm_step(&t->fsm, event);
}

// Runs a batch of datums (frames from the network or the engine's commands); true when the
// transaction must end.
bool process_batch(transaction* t, iax_node* chain) {
  const int unacked = count_unacked(t);
  iax_log(t->sink, "advance: txq_full = %d\n", unacked);
  bool end = false;
  while (chain != nullptr) {
    iax_node* node = chain;
    chain = chain->next;
    datum* d = node->item;
    if (!end) {
      iax_log(t->sink, "parse_datum: before: (IS, OS) = (%u, %u), ctx = %p\n", t->is, t->os,
              static_cast<void*>(t));
      t->current = d;
      int r = 1;
      int event = d->event;
      if (d->kind == DATUM_COMMAND) {
        if (unacked > 0 && !t->listener && t->kind != KIND_TRANSFER) {
          iax_log(t->sink, "parse_datum: %d un-ACK-ed packets left; client command skipped.\n",
                  unacked);
        } else {
          t->frame = nullptr;
          t->frame_length = 0;
          t->elements = d->data;
          t->elements_length = d->length;
          r = fsm_step(&t->fsm, d->event);
        }
      } else if (d->from_engine) {
        t->elements = d->data;
        t->elements_length = d->length;
        event = FTVOICECMD;
        r = fsm_step(&t->fsm, FTVOICECMD);
      } else {
        event = -1;
        r = network_frame(t, d);
      }
      iax_log(t->sink, "parse_datum: after: (IS, OS) = (%u, %u), r = %d\n", t->is, t->os, r);
      if (r <= 0) {
        if (r < 0 && t->error.function == nullptr) IAX_ERROR(t, r, "parse_datum");
        if (!(r == 0 && t->tolerate)) {
          end = true;
          if (t->closing_event == UNKNOWNERRORCMD && event != QUITCMD) {
            // A leg that fails tells its call to reject the transfer.
            report(t, t->kind == KIND_TRANSFER ? TXREJCMD : UNKNOWNERRORCMD, nullptr, 0);
          }
        }
      }
      t->current = nullptr;
    }
    datum_free(d, 1);
    node_free(node);
  }
  return end;
}

}  // namespace

int is_frame_datum_from_network(const transaction* t) {
  return t->current != nullptr && t->current->kind == DATUM_FRAME && !t->current->from_engine;
}

int tx_full_frame(transaction* t, int retransmit, int echo_timestamp, int reliable,
                  uint8_t* frame, int length) {
  cdsc* d = t->descriptor;
  put16(frame + 2, uint16_t((retransmit ? 0x8000 : 0) | (load_peer_callno(d) & 0x7FFF)));
  if (!retransmit) {
    put16(frame, uint16_t(0x8000 | (d->local_callno & 0x7FFF)));
    frame[8] = t->os;
    frame[9] = t->is;
    if (echo_timestamp) {
      std::memcpy(frame + 4, &t->rx_timestamp, 4);
    } else if (t->voice_ts_pending) {
      put32(frame + 4, t->pending_voice_ts);
      t->voice_ts_pending = 0;
    } else {
      // Control timestamps keep rising, also past voice timestamps once voice has started.
      const uint32_t base = t->clock_mode ? now(t)
                            : (t->last_voice_ts > t->last_control_ts ? t->last_voice_ts
                                                                     : t->last_control_ts);
      const uint32_t low = base + 1 > t->last_control_ts ? base + 1 : t->last_control_ts;
      t->last_control_ts = low + 1;
      put32(frame + 4, t->last_control_ts);
    }
  }
  iax_log(t->sink, "tx_full_frame: (IS, OS) = (%u, %u), timestamp = %lu\n", t->is, t->os,
          static_cast<unsigned long>(get32(frame + 4)));
  decode(t, frame, length);
  const int sent = socket_send(d->socket, d, frame, length);
  if (sent < 0) {
    IAX_ERROR(t, 0, "tx_full_frame");
    return 0;
  }
  // A datagram that found the socket full counts as sent and lost: a reliable frame is still
  // queued, so retransmission recovers it.
  if (!retransmit && reliable) {
    ++t->os;
    datum* q = datum_new_queued(0, &d->peer, 1, 0, 0, now(t), frame, length);
    if (q == nullptr || !list_append(t->txq, q, 0)) {
      datum_free(q, 1);
      IAX_ERROR(t, 0, "tx_full_frame");
      return 0;
    }
  }
  return 1;
}

int tx_frame(transaction* t, frame_buffer* fb, int reliable, int echo) {
  return tx_full_frame(t, 0, echo, reliable, fb->bytes.data(), int(fb->bytes.size()));
}

int send_echo_ack(transaction* t) {
  frame_buffer fb;
  if (!fb_init(&fb, FT_IAX, 4)) return 0;
  return tx_frame(t, &fb, 0, 1);
}

// The bare ACK of an old retransmitted frame: built from the received header, counters
// untouched.
int send_bare_ack(transaction* t) {
  uint8_t f[kFullHeader];
  put16(f, uint16_t(0x8000 | (t->descriptor->local_callno & 0x7FFF)));
  put16(f + 2, uint16_t(t->rx_scall & 0x7FFF));
  std::memcpy(f + 4, &t->rx_timestamp, 4);
  f[8] = t->rx_is;
  f[9] = uint8_t(t->rx_os + 1);
  f[10] = FT_IAX;
  f[11] = 4;
  return socket_send(t->descriptor->socket, t->descriptor, f, kFullHeader) >= 0 ? 1 : 0;
}

int walk_txq_ack(transaction* t, int modify) {
  iax_log(t->sink, "walk_txq_ack, modify = %d\n", modify);
  int matched = 0;
  for (iax_node* node = t->txq->head; node != nullptr; node = node->next) {
    datum* q = node->item;
    if (q->acknowledged || std::memcmp(q->data + 4, &t->rx_timestamp, 4) != 0) continue;
    ++matched;
    if (modify) {
      q->acknowledged = 1;
      on_acknowledged(t, q);
    }
  }
  if (modify) free_leading_acked(t);
  return matched;
}

int walk_txq_altack(transaction* t, int modify) {
  iax_log(t->sink, "walk_txq_altack, modify = %d\n", modify);
  if (t->frame == nullptr || is_ack(t->frame)) return 0;
  const int received = frame_event(t->frame, t->frame_length);
  int matched = 0;
  for (iax_node* node = t->txq->head; node != nullptr; node = node->next) {
    datum* q = node->item;
    if (q->acknowledged || !replies(t->kind, frame_event(q->data, q->length), received)) continue;
    ++matched;
    if (modify) {
      q->acknowledged = 1;
      on_acknowledged(t, q);
    }
  }
  if (modify) free_leading_acked(t);
  return matched;
}

int walk_txq_vnak(transaction* t) {
  iax_log(t->sink, "walk_txq_vnak\n");
  free_leading_acked(t);
  // The VNAK's ISeqno is the next frame the peer expects from us: resend from the queued
  // frame carrying that OSeqno to the end, or the whole queue when none carries it.
  iax_node* from = nullptr;
  for (iax_node* node = t->txq->head; node != nullptr; node = node->next) {
    if (!node->item->acknowledged && node->item->data[8] == t->rx_is) {
      from = node;
      break;
    }
  }
  if (from == nullptr) from = t->txq->head;
  for (iax_node* node = from; node != nullptr; node = node->next) {
    if (!node->item->acknowledged) resend(t, node->item);
  }
  return 1;
}

int voice_processor(transaction* t, int direction) {
  if (direction == 1) {
    const uint8_t* f = t->frame;
    t->last_rx_voice_ts = get32(f + 4);
    t->voice_received = 1;
    iax_log(t->sink, "voice_processor: dispatch to client\n");
    datum* v = datum_new_queued(FTVOICE, &t->descriptor->peer, 1, 0, decode_subclass(f[11]),
                                t->last_rx_voice_ts, t->elements, t->elements_length);
    if (v == nullptr || !list_append(t->events, v, 1)) {
      datum_free(v, 1);
      IAX_ERROR(t, 0, "voice_processor");
      return 0;
    }
    return 1;
  }
  const datum* d = t->current;
  if (d == nullptr || d->length <= 0 || d->data == nullptr) return 1;  // nothing to send
  iax_log(t->sink, "voice_processor: dispatch from client\n");
  const uint32_t n = now(t);
  if (t->clock_mode) {
    t->clock_mode = 0;
    t->voice_base = n + 1;
    // An ACK finds its frame by timestamp: the first voice frame must not repeat the last
    // control timestamp (a control frame sent a moment before runs up to now + 2), or the
    // echo ACK of that frame would acknowledge a voice frame the peer never got.
    if (int32_t(t->voice_base - t->last_control_ts) <= 0) t->voice_base = t->last_control_ts + 1;
  }
  if (!t->voice_started && t->have_voice_ts) {
    t->voice_delta = n - t->last_voice_ts + 1;
    if (int32_t(t->voice_base + t->voice_delta - t->last_control_ts) <= 0) {
      t->voice_delta = t->last_control_ts - t->voice_base + 1;
    }
  }
  const uint32_t ts = t->voice_base + t->voice_delta + d->timestamp;
  bool full;
  if (!t->voice_started) {
    full = true;
    t->voice_started = 1;
  } else if (int32_t(ts - t->last_voice_ts) <= 0 || (ts >> 16) == (t->last_voice_ts >> 16)) {
    full = false;
  } else {
    full = true;
  }
  t->last_voice_ts = ts;
  t->have_voice_ts = 1;
  if (!full) {
    // After TXMEDIA the media goes straight to the other endpoint over the leg.
    const cdsc* via = t->transfer_active && t->txmedia && t->child != nullptr
                          ? t->child->descriptor
                          : t->descriptor;
    frame_buffer fb;
    try {
      fb.bytes.resize(kMiniHeader);
    } catch (...) {
      IAX_ERROR(t, 0, "tx_mini_frame");
      return 0;
    }
    put16(fb.bytes.data(), uint16_t(t->descriptor->local_callno & 0x7FFF));
    put16(fb.bytes.data() + 2, uint16_t(ts));
    if (!fb_append(&fb, d->data, d->length) ||
        socket_send(via->socket, via, fb.bytes.data(), int(fb.bytes.size())) < 0) {
      IAX_ERROR(t, 0, "tx_mini_frame");
      return 0;
    }
    return 1;
  }
  frame_buffer fb;
  if (!fb_init(&fb, FT_VOICE, encode_subclass(d->format)) || !fb_append(&fb, d->data, d->length)) {
    IAX_ERROR(t, 0, "voice_processor");
    return 0;
  }
  t->pending_voice_ts = ts;
  t->voice_ts_pending = 1;
  if (!tx_frame(t, &fb, 1, 0)) {
    IAX_ERROR(t, 0, "voice_processor");
    return 0;
  }
  return 1;
}

int parse_datum(transaction* t) {
  bool term = false;
  if (iax_node* batch = list_take_all(t->receive, 1)) {
    iax_log(t->sink, "advance: network\n");
    term = process_batch(t, batch);
  }
  if (!term) {
    if (t->glare_deadline == 0 || passed(now(t), t->glare_deadline)) {
      if (t->glare_deadline != 0) {
        t->glare_deadline = 0;
        report(t, GLAREENDCMD, nullptr, 0);
      }
      resend_glared(t);
      const int unacked = count_unacked(t);
      if (unacked > 0 && !t->listener && t->kind != KIND_TRANSFER) {
        iax_log(t->sink, "advance: %d un-ACK-ed packets left on ACK; client command skipped.\n",
                unacked);
      } else if (iax_node* batch = list_take_all(t->commands, 1)) {
        iax_log(t->sink, "advance: client\n");
        term = process_batch(t, batch);
      }
    } else {
      iax_log(t->sink, "advance: glare period\n");
    }
  }
  if (!term && !t->listener) {
    if (t->reg_deadline != 0 && passed(now(t), t->reg_deadline)) {
      report(t, REGTIMEOUT, nullptr, 0);
      iax_log(t->sink, "advance: REGTIMEOUT\n");
      term = true;
    } else {
      walk_txq_timeout(t);
      if (t->retx_interval > t->retx_limit) {
        // A leg that never hears back tells its call, which then rejects the transfer.
        report(t, t->kind == KIND_TRANSFER ? TXREJCMD : TIMEOUTCMD, nullptr, 0);
        iax_log(t->sink, "advance: TIMEOUT\n");
        term = true;
      }
    }
  }
  iax_log(t->sink, "advance: end, term = %d\n", term ? 1 : 0);
  if (term) t->ended = 1;
  return term ? 1 : 0;
}

}  // namespace iax2
