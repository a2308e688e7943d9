// Call transactions, both directions: NEW with the call token and MD5 rounds, ACCEPT,
// progress, answer, hang-up with its cause, quelch, media, and the transfer rows of a call.
#include <cstring>

#include "iax2/internal.h"

namespace iax2 {
namespace {

// Takes the media format the peer chose from its ACCEPT. The 64-bit element wins over the 32-bit
// one in either order: it overwrites a value already stored, and once it has been seen the narrow
// one is skipped. Of several narrow elements the first counts. An ACCEPT with neither fails here,
// so the engine is not told of a call without a format.
int process_accept(transaction* t) {
  uint8_t e[kElementBuffer];
  bool wide = false;
  std::memset(&t->accept, 0, sizeof(t->accept));
  for (int cursor = 0; ie_next(t->elements, t->elements_length, &cursor, e);) {
    // The length of 9 covers one byte that must be 0 and the eight bytes of the value, which
    // therefore starts at e + 3. An element with any other value in that byte is passed over.
    if (e[0] == IE_FORMAT2 && e[1] == 9 && e[2] == 0) {
      t->accept.format = get64(e + 3);
      t->accept.format_present = 1;
      wide = true;
    } else if (e[0] == IE_FORMAT && e[1] == 4 && !wide && !t->accept.format_present) {
      t->accept.format = get32(e + 2);
      t->accept.format_present = 1;
    }
  }
  if (!t->accept.format_present) {
    IAX_ERROR(t, 0, "process_accept");
    return 0;
  }
  return report(t, ACCEPT, &t->accept, sizeof(t->accept));
}

// Clears the stored cause first, so nothing from an earlier command or frame is reported with this
// event. When the frame carries no cause, the engine gets the event without a record.
int report_cause(transaction* t, int event) {
  std::memset(&t->cause, 0, sizeof(t->cause));
  if (parse_cause(&t->cause, t->elements, t->elements_length)) {
    return report(t, event, &t->cause, sizeof(t->cause));
  }
  return report(t, event, nullptr, 0);
}

// Keeps the engine's parameters in the transaction; send_frame builds its frames from these
// copies, so they must be filled in before the matching frame is sent. Nothing is sent here and
// the result is 1 for every command, unknown ones included.
int command_actor(transaction* t, const datum* d) {
  switch (d->event) {
    case CALLSTARTCMD:
      t->clock->reset(t->clock->user_data);
      copy_record(&t->call, sizeof(t->call), d);
      t->call.username[255] = t->call.password[255] = '\0';
      break;
    case CALLFINISHCMD:
    case CALLREJECTCMD:
      copy_record(&t->cause, sizeof(t->cause), d);
      break;
    case CALLACCEPTCMD:
      copy_record(&t->accept, sizeof(t->accept), d);
      break;
    case CALLQUELCHCMD: {
      moh_params moh;
      copy_record(&moh, sizeof(moh), d);
      std::memcpy(t->moh_text, moh.text, sizeof(t->moh_text));
      t->moh_text[255] = '\0';
      t->moh_present = moh.present;
      break;
    }
    case CALLUNQUELCHCMD:
      // Makes voice_processor open the stream again with a full frame and work out a new timestamp
      // offset, instead of going on with mini frames after the pause.
      t->voice_started = 0;
      break;
    case CALLTRANSFERCMD:
      copy_record(&t->transfer, sizeof(t->transfer), d);
      break;
    case TXREQCMD:
      copy_record(&t->txreq, sizeof(t->txreq), d);
      break;
    case TXRDYCMD:
      t->txready = 1;
      break;
    case TXREJCMD:
      t->txrej_pending = 1;
      break;
    case QUITCMD:
      set_flag(&t->stop);
      break;
    default:
      break;
  }
  return 1;
}

// Applies a received frame to the call: saves what later steps need and tells the engine. A result
// of zero or less is recorded as an error by call_actor.
int frame_actor(const fsm_row* row, transaction* t) {
  const uint8_t* f = t->frame;
  switch (row->event) {
    case CALLTOKEN:
      return process_calltoken(t);
    case AUTHREQ: {
      const int r = process_challenge(t, t->call.username, t->call.authmethods, t->call.challenge,
                                      "process_authreq");
      // A negative result is turned into 0, so that is also the error code call_actor stores for a
      // failed challenge.
      return r > 0 ? 1 : 0;
    }
    case ACCEPT:
      return process_accept(t);
    case ANSWER:
    case PROCEEDING:
    case RINGING:
      return report(t, row->event, nullptr, 0);
    case BUSY:
      // With closing_event set, process_batch does not add an UNKNOWNERRORCMD report if the
      // transaction ends on this frame; the engine hears BUSY once.
      t->closing_event = BUSY;
      return report(t, BUSY, nullptr, 0);
    case HANGUP:
    case REJECT:
      // A caller gone before the engine took the call is only acknowledged.
      if (row->state == INITIAL) return 1;
      return report_cause(t, row->event);
    case ACK:
      // The peer acknowledged the frame that ends the call: now the engine hears of it.
      if (row->state == INITIAL && row->final && t->closing_event != UNKNOWNERRORCMD) {
        // closing_event holds the HANGUP, REJECT or BUSY that send_frame sent earlier, and the
        // cause is the one kept for it. With neither cause element present the length is 0 and the
        // engine gets the bare event.
        return report(t, t->closing_event, &t->cause, t->cause.cause_present ||
                                                          t->cause.causecode_present
                                                          ? int(sizeof(t->cause))
                                                          : 0);
      }
      return 1;
    case QUELCH:
      return report(t, QUELCH, nullptr, 0);
    case UNQUELCH:
      t->voice_started = 0;
      return report(t, UNQUELCH, nullptr, 0);
    case FTDTMF:
    case FTCOMFORT:
      return report_value(t, row->event, decode_subclass(f[11]), nullptr, 0);
    case FTTEXT:
    case FTIMAGE:
    case FTHTML:
      return report_value(t, row->event, decode_subclass(f[11]), t->elements, t->elements_length);
    case FTVOICE:
      return voice_processor(t, 1);
    case INVAL:
      t->closing_event = INVAL;
      return report(t, INVAL, nullptr, 0);
    case TRANSFER: {
      // Cleared first so that an optional element absent from this frame does not keep its value
      // from an earlier transfer.
      std::memset(&t->transfer, 0, sizeof(t->transfer));
      if (!process_transfer(t, &t->transfer, t->elements, t->elements_length)) return 0;
      return report(t, TRANSFER, &t->transfer, sizeof(t->transfer));
    }
    case TXREQ:
      // A leg that cannot be prepared does not fail the call: the transfer is only marked for
      // rejection and the conversation goes on.
      if (tx_prepare(t) <= 0) t->txrej_pending = 1;
      return 1;
    case TXREADY:
      t->txready = 1;
      return report(t, TXREADY, nullptr, 0);
    case TXMEDIA:
      // From here voice_processor sends mini frames through the child leg's socket, while full
      // voice frames stay on the call. Without an active transfer the frame changes nothing.
      if (t->transfer_active) t->txmedia = 1;
      return 1;
    case TXREJ:
      t->txrej_pending = 1;
      // A control frame mapped to TXREJ after TXMEDIA is the server's business, not news.
      if (f != nullptr && f[10] == FT_CONTROL) return 1;
      return report(t, TXREJ, nullptr, 0);
    default:
      return 1;
  }
}

// Runs the action of a row for the datum in hand. The direction changes only log texts and the
// name in the error record. Voice from the engine needs no action here, because call_sender
// transmits it.
int call_actor(const fsm_row* row, transaction* t, bool originating) {
  log_row(t, originating ? "origactor on " : "termactor on ", row);
  const datum* d = t->current;
  if (d == nullptr) return 1;
  if (d->kind == DATUM_COMMAND) {
    if (originating) iax_log(t->sink, "origactor CTRL %d %d\n", row->event, d->event);
    return command_actor(t, d);
  }
  if (d->from_engine) return 1;
  if (originating) iax_log(t->sink, "origactor NORMAL %d %d\n", row->event, d->kind);
  const int r = frame_actor(row, t);
  // network_frame only counted the queued frames this one answers; now that the frame has been
  // taken they are marked acknowledged. An ACCEPT, for example, releases our waiting NEW, which
  // stops its retransmission and lets engine commands through again.
  walk_txq_altack(t, 1);
  if (r <= 0) {
    t->error.code = r;
    // Only the first failure names its function, so a more precise name set deeper down is kept.
    if (t->error.function == nullptr) IAX_ERROR(t, r, originating ? "origactor" : "termactor");
  }
  return r;
}

int put_text(frame_buffer* fb, uint8_t type, const char* text) {
  uint8_t e[kElementBuffer];
  ie_text(e, type, text);
  return ie_put(fb, e);
}

// Works on a copy, so the stored record stays as it was, and forces the type byte whatever the
// record held there. The source must be a full kElementBuffer bytes long, since all of them are
// read.
int put_element(frame_buffer* fb, const uint8_t* element, uint8_t type) {
  uint8_t e[kElementBuffer];
  std::memcpy(e, element, kElementBuffer);
  e[0] = type;
  return ie_put(fb, e);
}

int build_new(transaction* t, frame_buffer* fb) {
  const call_params& c = t->call;
  uint8_t e[kElementBuffer];
  ie_version(e, 2);
  if (!ie_put(fb, e) || !put_text(fb, IE_CALLING_NUMBER, c.calling_number)) return 0;
  if (c.called_context_present && !put_text(fb, IE_CALLED_CONTEXT, c.called_context)) return 0;
  if (c.auto_answer) {
    ie_autoanswer(e);
    if (!ie_put(fb, e)) return 0;
  }
  if (!put_text(fb, IE_CALLING_NAME, c.calling_name)) return 0;
  ie_callingpres(e, c.calling_presentation);
  if (!ie_put(fb, e)) return 0;
  ie_callington(e, c.calling_ton);
  if (!ie_put(fb, e)) return 0;
  ie_callingtns(e, c.calling_tns);
  if (!ie_put(fb, e)) return 0;
  // The 32-bit element takes the low half of the value, and the 64-bit one follows only when
  // higher bits are set. A format of 0x100000004 goes out as 4 in the first and whole in the
  // second; a format of 4 needs the first alone. Capabilities are handled the same way.
  ie_format(e, uint32_t(c.format));
  if (!ie_put(fb, e)) return 0;
  if (c.format > 0xFFFFFFFFull) {
    ie_wide(e, IE_FORMAT2, 0, c.format);
    if (!ie_put(fb, e)) return 0;
  }
  ie_capability(e, uint32_t(c.capability));
  if (!ie_put(fb, e)) return 0;
  if (c.capability > 0xFFFFFFFFull) {
    ie_wide(e, IE_CAPABILITY2, 0, c.capability);
    if (!ie_put(fb, e)) return 0;
  }
  if (!put_text(fb, IE_USERNAME, c.username) || !put_text(fb, IE_CALLED_NUMBER, c.called_number) ||
      !put_text(fb, IE_DNID, c.dnid)) {
    return 0;
  }
  ie_adsicpe(e, c.adsicpe);
  if (!ie_put(fb, e)) return 0;
  // Until a token has arrived the element goes out empty, which tells the peer that we support
  // call tokens. Afterwards the stored element is returned whole, type and length bytes included.
  if (t->send_calltoken) {
    if (t->calltoken_received) {
      std::memcpy(e, t->calltoken, kElementBuffer);
    } else {
      ie_calltoken_empty(e);
    }
    if (!ie_put(fb, e)) return 0;
  }
  if (c.user_agent_present && !put_text(fb, IE_USER_AGENT, c.user_agent)) return 0;
  return 1;
}

int send_simple(transaction* t, uint8_t type, uint8_t subclass, int reliable) {
  frame_buffer fb;
  if (!fb_init(&fb, type, subclass)) return 0;
  return tx_frame(t, &fb, reliable, 0);
}

int send_callno(transaction* t, uint8_t subclass) {
  frame_buffer fb;
  uint8_t e[kElementBuffer];
  if (!fb_init(&fb, FT_IAX, subclass)) return 0;
  ie_callno(e, t->txreq.callno);
  if (!ie_put(&fb, e)) return 0;
  return tx_frame(t, &fb, 1, 0);
}

// Sends a digit, text or similar frame from the current command, so it works only while
// process_batch has a datum in hand. From 128 on, the top bit of the subclass byte would be set
// and the protocol would read a power of two: 0x83 means 8, not 131.
int send_media(transaction* t, uint8_t type) {
  const datum* d = t->current;
  // Only small values fit a subclass byte as they are; the engine sends digits and subtypes.
  if (d == nullptr || d->value > 127) return -1;
  frame_buffer fb;
  if (!fb_init(&fb, type, uint8_t(d->value)) || !fb_append(&fb, d->data, d->length)) return 0;
  return tx_frame(t, &fb, 1, 0);
}

// Builds and sends the frame a row asks for. Everything sent from here is reliable, so it waits in
// the transmit queue and holds back further engine commands until the peer acknowledges it. If an
// element does not fit or is missing, the result is 0 and nothing has been sent.
int send_frame(const fsm_row* row, transaction* t) {
  frame_buffer fb;
  uint8_t e[kElementBuffer];
  switch (row->send) {
    case NEW:
      if (!fb_init(&fb, FT_IAX, 1) || !build_new(t, &fb)) return 0;
      return tx_frame(t, &fb, 1, 0);
    case AUTHREP:
      if (!fb_init(&fb, FT_IAX, 9) ||
          !auth_answer(t->call.authmethods, t->call.challenge, t->call.password, e) ||
          !ie_put(&fb, e)) {
        return 0;
      }
      return tx_frame(t, &fb, 1, 0);
    case HANGUP:
    case REJECT: {
      if (!fb_init(&fb, FT_IAX, row->send == HANGUP ? 5 : 6)) return 0;
      if (t->cause.cause_present && !put_element(&fb, t->cause.cause, IE_CAUSE)) return 0;
      if (t->cause.causecode_present && !put_element(&fb, t->cause.causecode, IE_CAUSECODE)) {
        return 0;
      }
      if (row->send == REJECT && t->cause.user_agent_present) {
        t->cause.user_agent[255] = '\0';
        if (!put_text(&fb, IE_USER_AGENT, t->cause.user_agent)) return 0;
      }
      // Remembered for the peer's ACK: only then does frame_actor report the end of the call to
      // the engine.
      t->closing_event = row->send;
      return tx_frame(t, &fb, 1, 0);
    }
    case ACCEPT:
      if (!t->accept.format_present) return 0;  // never without a format
      if (!fb_init(&fb, FT_IAX, 7)) return 0;
      ie_format(e, uint32_t(t->accept.format));
      if (!ie_put(&fb, e)) return 0;
      if (t->accept.format > 0xFFFFFFFFull) {
        ie_wide(e, IE_FORMAT2, 0, t->accept.format);
        if (!ie_put(&fb, e)) return 0;
      }
      if (t->accept.user_agent_present) {
        t->accept.user_agent[255] = '\0';
        if (!put_text(&fb, IE_USER_AGENT, t->accept.user_agent)) return 0;
      }
      return tx_frame(t, &fb, 1, 0);
    case ANSWER: return send_simple(t, FT_CONTROL, 4, 1);
    case BUSY:
      t->closing_event = BUSY;
      return send_simple(t, FT_CONTROL, 5, 1);
    case RINGING: return send_simple(t, FT_CONTROL, 3, 1);
    case PROCEEDING: return send_simple(t, FT_CONTROL, 15, 1);
    case QUELCH:
      if (!fb_init(&fb, FT_IAX, 28)) return 0;
      if (t->moh_present && !put_text(&fb, IE_MUSICONHOLD, t->moh_text)) return 0;
      return tx_frame(t, &fb, 1, 0);
    case UNQUELCH: return send_simple(t, FT_IAX, 29, 1);
    case TRANSFER:
      if (!t->transfer.called_number_present) return 0;
      // on_acknowledged looks for subclass 34 and reports TRANSFERACK to the engine when the peer
      // confirms this frame.
      if (!fb_init(&fb, FT_IAX, 34) || !put_text(&fb, IE_CALLED_NUMBER, t->transfer.called_number)) {
        return 0;
      }
      if (t->transfer.called_context_present &&
          !put_text(&fb, IE_CALLED_CONTEXT, t->transfer.called_context)) {
        return 0;
      }
      return tx_frame(t, &fb, 1, 0);
    case TXREQ:
      if (!fb_init(&fb, FT_IAX, 22)) return 0;
      ie_callno(e, t->txreq.callno);
      if (!ie_put(&fb, e)) return 0;
      ie_apparent_addr(e, t->txreq.apparent_address);
      if (!ie_put(&fb, e)) return 0;
      ie_transferid(e, &t->txreq.transfer_id);
      if (!ie_put(&fb, e)) return 0;
      return tx_frame(t, &fb, 1, 0);
    case TXREADY: return send_transfer_id(t, 25, 1);
    // When the peer acknowledges this frame, on_acknowledged sets the stop flag of the
    // transaction.
    case TXREL: return send_callno(t, 26);
    case TXREJ: return send_simple(t, FT_IAX, 27, 1);
    case FTDTMF: return send_media(t, FT_DTMF);
    case FTTEXT: return send_media(t, FT_TEXT);
    case FTIMAGE: return send_media(t, FT_IMAGE);
    case FTHTML: return send_media(t, FT_HTML);
    case FTCOMFORT: return send_media(t, FT_COMFORT);
    case FTVIDEO: return 1;  // accepted, not sent
    default: return 1;
  }
}

int call_sender(const fsm_row* row, transaction* t, bool originating) {
  log_row(t, originating ? "origsender on " : "termsender on ", row);
  const datum* d = t->current;
  if (originating) {
    if (d != nullptr && d->kind == DATUM_COMMAND) {
      iax_log(t->sink, "origsender CTRL %d %d\n", row->send, d->event);
    } else {
      iax_log(t->sink, "origsender NORMAL %d %d\n", row->send, d != nullptr ? d->kind : -1);
    }
  }
  // Voice from the engine goes out before the row's own send is looked at. If the row sends
  // FTVOICE the work is then done, and a failure also returns at once; any other row goes on to
  // its own frame below.
  if (d != nullptr && d->kind == DATUM_FRAME && d->from_engine) {
    const int r = d->event == FTVOICECMD ? voice_processor(t, 0) : 1;
    if (row->send == FTVOICE || r <= 0) return r;
  }
  int r = common_send(row, t, 0);
  // A result of 2 means that common_send left the frame to this module.
  if (r == 2) {
    r = send_frame(row, t);
  } else if (r > 0 && row->send == ACK) {
    if (row->event == TXREL) r = tx_release(t, 0);
    if (row->final) t->closing_event = row->event;
    if (row->final && row->event == HANGUP) {
      // This transaction ends now; were our ACK lost, the peer would resend its HANGUP to
      // nobody until its own time-out. The socket answers it again for a while.
      uint8_t ack[kFullHeader];
      // The call numbers are swapped relative to the received frame, and the timestamp is copied
      // back in wire order because an ACK is matched by it. IS already counts the HANGUP: if that
      // carried OSeqno 7, the ACK says 8. OS is not advanced, since an ACK uses up no number.
      put16(ack, uint16_t(0x8000 | (t->descriptor->local_callno & 0x7FFF)));
      put16(ack + 2, uint16_t(t->rx_scall & 0x7FFF));
      std::memcpy(ack + 4, &t->rx_timestamp, 4);
      ack[8] = uint8_t(t->os);
      ack[9] = uint8_t(t->is);
      ack[10] = FT_IAX;
      ack[11] = 4;
      reader_linger_hangup(t->descriptor, ack);
    }
  }
  if (originating) iax_log(t->sink, "origsender rval %d\n", r);
  if (r <= 0 && t->error.function == nullptr) {
    IAX_ERROR(t, r, originating ? "origsender" : "termsender");
  }
  return r;
}

}  // namespace

// Takes the identifier from the stored transfer request, which must be filled in first. With
// reliable at 0 the frame is sent once and never retransmitted.
int send_transfer_id(transaction* t, uint8_t subclass, int reliable) {
  frame_buffer fb;
  uint8_t e[kElementBuffer];
  if (!fb_init(&fb, FT_IAX, subclass)) return 0;
  ie_transferid(e, &t->txreq.transfer_id);
  if (!ie_put(&fb, e)) return 0;
  return tx_frame(t, &fb, reliable, 0);
}

// These four only fix the direction, so for the same row and state outgoing and incoming calls act
// alike.
int origactor(const fsm_row* row, transaction* t) { return call_actor(row, t, true); }
int origsender(const fsm_row* row, transaction* t) { return call_sender(row, t, true); }
int termactor(const fsm_row* row, transaction* t) { return call_actor(row, t, false); }
int termsender(const fsm_row* row, transaction* t) { return call_sender(row, t, false); }

}  // namespace iax2
