// The table-driven state machine every transaction runs, and the tables of the four kinds
// (registration, origination, termination, listener; the transfer leg's is in transfer.cpp).
#include "iax2/internal.h"

namespace iax2 {

void log_row(transaction* t, const char* prefix, const fsm_row* row) {
  iax_log(t->sink, "%s{ %s %s %s %s }%s", prefix, state_name(row->state),
          event_name(row->event), state_name(row->next), event_name(row->send), "\n");
}

void fsm_init(fsm_machine* m, const fsm_row* table, transaction* t, int tolerate, int initial,
              int* final_state, int any_state, int any_cmd, int invalid, int quit) {
  m->table = table;
  m->owner = t;
  m->tolerate = tolerate;
  m->initial = initial;
  m->current = initial;
  m->final_state = final_state;
  m->any_state = any_state;
  m->any_cmd = any_cmd;
  m->invalid = invalid;
  m->quit = quit;
  const fsm_row* row = table;
  while (row->event != invalid) ++row;
  m->default_row = row;
}

namespace {

int run_row(fsm_machine* m, const fsm_row* row) {
  if (row->actor(row, m->owner) <= 0) return -1;
  if (row->sender(row, m->owner) <= 0) return -1;
  return 1;
}

const fsm_row* find_row(const fsm_machine* m, int event) {
  for (const fsm_row* row = m->table; row != m->default_row; ++row) {
    if ((row->event == event || row->event == m->any_cmd) &&
        (row->state == m->current || row->state == m->any_state)) {
      return row;
    }
  }
  return nullptr;
}

// An input the table does not know: the default row answers it.
int unmatched(fsm_machine* m) {
  m->current = INVALID_STATE;
  if (run_row(m, m->default_row) <= 0) return -1;
  if (m->tolerate) {
    m->current = m->initial;
    return 2;
  }
  return 0;
}

}  // namespace

int fsm_step(fsm_machine* m, int event) {
  int result;
  if (event == m->invalid) {
    result = unmatched(m);
  } else if (event == m->quit) {
    // The table's own quit row when it has one (it sends nothing), else the default row.
    const fsm_row* row = find_row(m, event);
    set_flag(&m->owner->stop);
    run_row(m, row != nullptr && row->event == event ? row : m->default_row);
    result = 0;
  } else if (const fsm_row* row = find_row(m, event)) {
    if (run_row(m, row) <= 0) {
      result = -1;
    } else {
      if (row->next != m->any_state) m->current = row->next;
      result = row->final ? 0 : 1;
    }
  } else {
    result = unmatched(m);
  }
  if (result != 1 && result != 2 && m->final_state != nullptr) *m->final_state = m->current;
  return result;
}

#define ROW(state, event, next, send, final) {state, event, next, send, final, SENDER, ACTOR}
#define MEDIA_COMMANDS(st)                                                   \
  ROW(st, FTDTMFCMD, ANY_STATE, FTDTMF, 0), ROW(st, FTVOICECMD, ANY_STATE, FTVOICE, 0), \
  ROW(st, FTVIDEOCMD, ANY_STATE, FTVIDEO, 0), ROW(st, FTTEXTCMD, ANY_STATE, FTTEXT, 0), \
  ROW(st, FTIMAGECMD, ANY_STATE, FTIMAGE, 0), ROW(st, FTHTMLCMD, ANY_STATE, FTHTML, 0), \
  ROW(st, FTCOMFORTCMD, ANY_STATE, FTCOMFORT, 0)
#define MEDIA_EVENTS(st)                                                     \
  ROW(st, FTDTMF, ANY_STATE, ACK, 0), ROW(st, FTVOICE, ANY_STATE, ACK, 0),  \
  ROW(st, FTVIDEO, ANY_STATE, ACK, 0), ROW(st, FTTEXT, ANY_STATE, ACK, 0),  \
  ROW(st, FTIMAGE, ANY_STATE, ACK, 0), ROW(st, FTHTML, ANY_STATE, ACK, 0),  \
  ROW(st, FTCOMFORT, ANY_STATE, ACK, 0)
// A REJECT after the answer ends the call with the peer's cause as a HANGUP does (without its
// row the frame fell to INVALID, and the engine reported our own INVAL's cause 41 instead).
#define UP_ROWS                                                                         \
  ROW(UP, CALLQUELCHCMD, ANY_STATE, QUELCH, 0), ROW(UP, CALLUNQUELCHCMD, ANY_STATE, UNQUELCH, 0), \
  ROW(UP, CALLTRANSFERCMD, ANY_STATE, TRANSFER, 0), ROW(UP, CALLFINISHCMD, INITIAL, HANGUP, 0), \
  ROW(UP, TXREQCMD, ANY_STATE, TXREQ, 0), ROW(UP, TXRDYCMD, ANY_STATE, TXREADY, 0),          \
  ROW(UP, TXRELCMD, ANY_STATE, TXREL, 0), ROW(UP, TXREJCMD, ANY_STATE, TXREJ, 0),            \
  ROW(UP, TRANSFER, ANY_STATE, ACK, 0), ROW(UP, TXREQ, ANY_STATE, DUMMY, 0),                 \
  ROW(UP, TXREADY, ANY_STATE, ACK, 0), ROW(UP, TXMEDIA, ANY_STATE, ACK, 0),                  \
  ROW(UP, TXREL, ANY_STATE, ACK, 0), ROW(UP, TXREJ, ANY_STATE, ACK, 0),                      \
  ROW(UP, QUELCH, ANY_STATE, ACK, 0), ROW(UP, UNQUELCH, ANY_STATE, ACK, 0),                  \
  ROW(UP, HANGUP, INITIAL, ACK, 1), ROW(UP, REJECT, INITIAL, ACK, 1),                         \
  MEDIA_COMMANDS(UP), MEDIA_EVENTS(UP)
// HOLD and UNHOLD from the peer are acknowledged and change nothing, as QUELCH and UNQUELCH.
#define CALL_ANY_ROWS                                                                         \
  ROW(ANY_STATE, PROCEEDING, ANY_STATE, ACK, 0), ROW(ANY_STATE, RINGING, ANY_STATE, ACK, 0),  \
  ROW(ANY_STATE, HOLD, ANY_STATE, ACK, 0), ROW(ANY_STATE, UNHOLD, ANY_STATE, ACK, 0),         \
  ROW(ANY_STATE, LAGRQ, ANY_STATE, LAGRP, 0), ROW(ANY_STATE, LAGRP, ANY_STATE, ACK, 0),       \
  ROW(ANY_STATE, PING, ANY_STATE, PONG, 0), ROW(ANY_STATE, PONG, ANY_STATE, ACK, 0),          \
  ROW(ANY_STATE, POKE, ANY_STATE, INVAL, 1), ROW(ANY_STATE, IGNORECMD, ANY_STATE, ACK, 0),    \
  ROW(ANY_STATE, UNSUPPORT, ANY_STATE, ACK, 0), ROW(ANY_STATE, DUMMY, ANY_STATE, UNSUPPORT, 0), \
  ROW(ANY_STATE, VNAK, ANY_STATE, DUMMY, 0), ROW(ANY_STATE, ACK, ANY_STATE, DUMMY, 0),        \
  ROW(ANY_STATE, DESYNC, ANY_STATE, VNAK, 0), ROW(ANY_STATE, OLDFRAME, ANY_STATE, DUMMY, 0),  \
  ROW(ANY_STATE, BADFRAME, ANY_STATE, INVAL, 1), ROW(ANY_STATE, INVAL, ANY_STATE, DUMMY, 1),  \
  ROW(ANY_STATE, CALLINVALCMD, ANY_STATE, INVAL, 1), ROW(ANY_STATE, QUITCMD, ANY_STATE, DUMMY, 1), \
  ROW(ANY_STATE, INVALID, ANY_STATE, INVAL, 1)

#define SENDER regsender
#define ACTOR regactor
const fsm_row* registration_table() {
  static const fsm_row rows[] = {
      ROW(UNREG, REGINITCMD, REGSENT, REGREQ, 0), ROW(UNREG, REGRELCMD, RELEASE, REGREL, 0),
      ROW(REGSENT, CALLTOKEN, REGSENT, REGREQ, 0), ROW(REGSENT, REGAUTH, REGSENT, REGREQ, 0),
      ROW(REGSENT, REGACK, REG, ACK, 0), ROW(REG, REGRELCMD, RELEASE, REGREL, 0),
      ROW(RELEASE, CALLTOKEN, RELEASE, REGREL, 0), ROW(RELEASE, REGAUTH, RELEASE, REGREL, 0),
      ROW(RELEASE, REGACK, UNREG, ACK, 1), ROW(RELEASE, ACK, UNREG, DUMMY, 0),
      ROW(ANY_STATE, REGREJ, REJECTED, ACK, 1), ROW(ANY_STATE, LAGRQ, ANY_STATE, LAGRP, 0),
      ROW(ANY_STATE, LAGRP, ANY_STATE, ACK, 0), ROW(ANY_STATE, PING, ANY_STATE, PONG, 0),
      ROW(ANY_STATE, PONG, ANY_STATE, ACK, 0), ROW(ANY_STATE, POKE, ANY_STATE, INVAL, 1),
      ROW(ANY_STATE, UNSUPPORT, ANY_STATE, ACK, 0), ROW(ANY_STATE, IGNORECMD, ANY_STATE, ACK, 0),
      ROW(ANY_STATE, DUMMY, ANY_STATE, UNSUPPORT, 0), ROW(ANY_STATE, VNAK, ANY_STATE, DUMMY, 0),
      ROW(ANY_STATE, ACK, ANY_STATE, DUMMY, 0), ROW(ANY_STATE, DESYNC, ANY_STATE, VNAK, 0),
      ROW(ANY_STATE, OLDFRAME, ANY_STATE, DUMMY, 0), ROW(ANY_STATE, BADFRAME, ANY_STATE, INVAL, 1),
      ROW(ANY_STATE, INVAL, ANY_STATE, DUMMY, 1), ROW(ANY_STATE, QUITCMD, ANY_STATE, DUMMY, 1),
      ROW(ANY_STATE, INVALID, ANY_STATE, INVAL, 1)};
  return rows;
}
#undef SENDER
#undef ACTOR

#define SENDER origsender
#define ACTOR origactor
const fsm_row* origination_table() {
  static const fsm_row rows[] = {
      ROW(INITIAL, CALLSTARTCMD, WAITING, NEW, 0), ROW(INITIAL, HANGUP, INITIAL, ACK, 1),
      ROW(INITIAL, ACK, INITIAL, DUMMY, 1),
      ROW(WAITING, CALLTOKEN, WAITING, NEW, 0), ROW(WAITING, CALLFINISHCMD, INITIAL, HANGUP, 0),
      ROW(WAITING, AUTHREQ, WAITING, AUTHREP, 0), ROW(WAITING, ACCEPT, LINKED, ACK, 0),
      ROW(WAITING, REJECT, INITIAL, ACK, 1), ROW(WAITING, HANGUP, INITIAL, ACK, 1),
      ROW(LINKED, CALLQUELCHCMD, ANY_STATE, QUELCH, 0),
      ROW(LINKED, CALLUNQUELCHCMD, ANY_STATE, UNQUELCH, 0),
      ROW(LINKED, CALLFINISHCMD, INITIAL, HANGUP, 0), ROW(LINKED, ANSWER, UP, ACK, 0),
      ROW(LINKED, BUSY, INITIAL, ACK, 1), ROW(LINKED, QUELCH, ANY_STATE, ACK, 0),
      ROW(LINKED, UNQUELCH, ANY_STATE, ACK, 0), ROW(LINKED, HANGUP, INITIAL, ACK, 1),
      ROW(LINKED, REJECT, INITIAL, ACK, 1), MEDIA_COMMANDS(LINKED), MEDIA_EVENTS(LINKED),
      UP_ROWS, CALL_ANY_ROWS};
  return rows;
}
#undef SENDER
#undef ACTOR

#define SENDER termsender
#define ACTOR termactor
const fsm_row* termination_table() {
  static const fsm_row rows[] = {
      ROW(INITIAL, CALLACCEPTCMD, LINKED, ACCEPT, 0), ROW(INITIAL, CALLREJECTCMD, INITIAL, REJECT, 0),
      ROW(INITIAL, HANGUP, INITIAL, ACK, 1), ROW(INITIAL, ACK, INITIAL, DUMMY, 1),
      ROW(LINKED, CALLSENDPROCCMD, ANY_STATE, PROCEEDING, 0),
      ROW(LINKED, CALLSENDRINGCMD, ANY_STATE, RINGING, 0),
      ROW(LINKED, CALLQUELCHCMD, ANY_STATE, QUELCH, 0),
      ROW(LINKED, CALLUNQUELCHCMD, ANY_STATE, UNQUELCH, 0),
      ROW(LINKED, CALLANSWERCMD, UP, ANSWER, 0), ROW(LINKED, CALLBUSYCMD, INITIAL, BUSY, 0),
      ROW(LINKED, CALLFINISHCMD, INITIAL, HANGUP, 0), ROW(LINKED, CALLREJECTCMD, INITIAL, REJECT, 0),
      ROW(LINKED, QUELCH, ANY_STATE, ACK, 0), ROW(LINKED, UNQUELCH, ANY_STATE, ACK, 0),
      ROW(LINKED, HANGUP, INITIAL, ACK, 1), ROW(LINKED, REJECT, INITIAL, ACK, 1),
      MEDIA_COMMANDS(LINKED), MEDIA_EVENTS(LINKED), UP_ROWS, CALL_ANY_ROWS};
  return rows;
}
#undef SENDER
#undef ACTOR

#define SENDER dst0sender
#define ACTOR dst0actor
const fsm_row* listener_table() {
  static const fsm_row rows[] = {
      ROW(INITIAL, CALLRMNEWCMD, INITIAL, DUMMY, 0), ROW(INITIAL, POKE, INITIAL, PONG, 0),
      ROW(INITIAL, NEW, INITIAL, ACK, 0), ROW(INITIAL, ACK, INITIAL, DUMMY, 0),
      ROW(INITIAL, ANY_CMD, INITIAL, INVAL, 0), ROW(ANY_STATE, QUITCMD, ANY_STATE, INVAL, 1),
      ROW(ANY_STATE, INVALID, ANY_STATE, INVAL, 1)};
  return rows;
}
#undef SENDER
#undef ACTOR

#define SENDER txsender
#define ACTOR txactor
const fsm_row* transfer_table() {
  static const fsm_row rows[] = {
      ROW(REQUEST, TXCNTCMD, CNTSENT, TXCNT, 0), ROW(CNTSENT, TXACC, RDY, ACK, 0),
      ROW(ANY_STATE, TXCNT, ANY_STATE, TXACC, 0), ROW(ANY_STATE, TXREJ, ANY_STATE, ACK, 1),
      ROW(ANY_STATE, ACK, ANY_STATE, DUMMY, 0), ROW(ANY_STATE, INVAL, ANY_STATE, DUMMY, 1),
      ROW(ANY_STATE, QUITCMD, ANY_STATE, DUMMY, 1), ROW(ANY_STATE, ANY_CMD, ANY_STATE, DUMMY, 0),
      ROW(ANY_STATE, INVALID, ANY_STATE, INVAL, 1)};
  return rows;
}
#undef SENDER
#undef ACTOR

}  // namespace iax2
