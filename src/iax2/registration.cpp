// Registration transactions: REGREQ and REGREL with the call token and MD5 challenge rounds,
// REGACK with its refresh deadline, REGREJ.
#include <cstring>

#include "iax2/internal.h"

namespace iax2 {

void copy_record(void* record, size_t size, const datum* d) {
  std::memset(record, 0, size);
  if (d != nullptr && d->data != nullptr && d->length > 0) {
    std::memcpy(record, d->data, d->length < int(size) ? size_t(d->length) : size);
  }
}

static void copy_text(char* field, const uint8_t* element) {
  std::memcpy(field, element + 2, element[1]);
  field[element[1]] = '\0';
  field[255] = '\0';
}

int process_calltoken(transaction* t) {
  uint8_t e[kElementBuffer];
  bool found = false;
  for (int cursor = 0; ie_next(t->elements, t->elements_length, &cursor, e);) {
    if (e[0] == IE_CALLTOKEN) {
      std::memcpy(t->calltoken, e, kElementBuffer);
      found = true;
    }
  }
  t->is = t->os = t->rx_is = t->rx_os = 0;
  t->clock->reset(t->clock->user_data);
  if (!found) {
    IAX_ERROR(t, 0, "process_calltoken");
    return 0;
  }
  t->calltoken_received = 1;
  // The conversation starts over: the peer answers the token from a new call number.
  reader_forget_peer(t->descriptor);
  return 1;
}

// The peer's challenge (REGAUTH or AUTHREQ): it must name our user and offer a method.
int process_challenge(transaction* t, const char* username, uint8_t* authmethods,
                      uint8_t* challenge, const char* function) {
  uint8_t e[kElementBuffer];
  bool user_ok = false;
  bool have_methods = false;
  std::memset(challenge, 0, kElementBuffer);
  for (int cursor = 0; ie_next(t->elements, t->elements_length, &cursor, e);) {
    if (e[0] == IE_USERNAME) {
      user_ok = std::memcmp(e + 2, username, std::strlen(username)) == 0;
    } else if (e[0] == IE_AUTHMETHODS) {
      std::memcpy(authmethods, e, kElementBuffer);
      have_methods = true;
    } else if (e[0] == IE_CHALLENGE) {
      std::memcpy(challenge, e, kElementBuffer);
    }
  }
  if (!user_ok || !have_methods) {
    IAX_ERROR(t, 0, function);
    return 0;
  }
  const uint16_t methods = get16(authmethods + 2);
  if ((methods & AUTH_PLAINTEXT) && !(methods & AUTH_MD5)) {
    IAX_ERROR(t, 0, function);
    set_error_message(t, "plain-text authentication refused");
    return -1;
  }
  return 1;
}

namespace {

void fill_reg_result(transaction* t) {
  reg_result& r = t->regres;
  std::memset(&r, 0, sizeof(r));
  uint8_t e[kElementBuffer];
  for (int cursor = 0; ie_next(t->elements, t->elements_length, &cursor, e);) {
    switch (e[0]) {
      case IE_USERNAME: copy_text(r.username, e); r.username_present = 1; break;
      case IE_DATETIME:
        if (e[1] == 4) {
          const uint32_t v = get32(e + 2);
          r.date = uint16_t(v >> 16);
          r.time = uint16_t(v);
          r.datetime_present = 1;
        }
        break;
      case IE_APPARENT_ADDR:
        std::memcpy(r.apparent_address, e + 2, sizeof(r.apparent_address));
        r.apparent_address_present = 1;
        break;
      case IE_MSGCOUNT:
        std::memcpy(r.message_count, e + 2, 2);
        r.message_count_present = 1;
        break;
      case IE_CALLING_NAME: copy_text(r.calling_name, e); r.calling_name_present = 1; break;
      case IE_CALLING_NUMBER: copy_text(r.calling_number, e); r.calling_number_present = 1; break;
      case IE_REFRESH:
        if (e[1] == 2) {
          r.refresh = get16(e + 2);
          r.refresh_present = 1;
        }
        break;
      default: break;
    }
  }
}

int send_reg(const fsm_row* row, transaction* t) {
  const bool release = row->send == REGREL;
  frame_buffer fb;
  if (!fb_init(&fb, FT_IAX, release ? 17 : 13)) return 0;
  uint8_t e[kElementBuffer];
  ie_username(e, t->reg.username);
  if (!ie_put(&fb, e)) return 0;
  const bool authenticated = row->event == REGAUTH;
  if (authenticated) {
    if (!auth_answer(t->reg.authmethods, t->reg.challenge, t->reg.password, e) || !ie_put(&fb, e)) {
      return 0;
    }
  }
  if (!release) {
    ie_refresh(e, t->reg.refresh);
    if (!ie_put(&fb, e)) return 0;
  }
  if (!authenticated && t->send_calltoken) {
    if (t->calltoken_received) {
      std::memcpy(e, t->calltoken, kElementBuffer);
    } else {
      ie_calltoken_empty(e);
    }
    if (!ie_put(&fb, e)) return 0;
  }
  if (t->reg.user_agent_present) {
    ie_user_agent(e, t->reg.user_agent);
    if (!ie_put(&fb, e)) return 0;
  }
  return tx_frame(t, &fb, 1, 0);
}

// Authentication given up: the server is told INVAL and the engine REGAUTH.
int give_up_auth(transaction* t) {
  frame_buffer fb;
  if (fb_init(&fb, FT_IAX, 10)) tx_frame(t, &fb, 0, 0);
  report(t, REGAUTH, nullptr, 0);
  t->closing_event = REGAUTH;
  return -1;
}

}  // namespace

int regsender(const fsm_row* row, transaction* t) {
  log_row(t, "regsender on ", row);
  const datum* d = t->current;
  if (d != nullptr && d->kind == DATUM_COMMAND) {
    iax_log(t->sink, "regsender CTRL %d\n", row->send);
  } else {
    iax_log(t->sink, "regsender NORMAL %d %d\n", row->send, d != nullptr ? d->kind : -1);
  }
  if (d != nullptr && d->kind == DATUM_FRAME && d->from_engine) return -1;
  const int common = common_send(row, t, 1);
  if (common != 2) return common;
  if (row->send != REGREQ && row->send != REGREL) return 1;
  if ((row->event == REGINITCMD || row->event == REGRELCMD) && row->state != UNREG) {
    // A registered transaction never releases itself: the engine unregisters afresh.
    IAX_ERROR(t, -1, "regsender");
    return -1;
  }
  if (row->event == REGAUTH && t->auth_attempts >= 4) return give_up_auth(t);
  const int r = send_reg(row, t);
  if (r <= 0) IAX_ERROR(t, r, "regsender");
  return r;
}

int regactor(const fsm_row* row, transaction* t) {
  log_row(t, "regactor on ", row);
  const datum* d = t->current;
  if (d != nullptr && d->kind == DATUM_COMMAND) {
    iax_log(t->sink, "regactor CTRL %d %d\n", row->event, d->event);
    if (d->event == REGINITCMD || d->event == REGRELCMD) {
      t->clock->reset(t->clock->user_data);
      copy_record(&t->reg, sizeof(t->reg), d);
      t->reg.username[255] = t->reg.password[255] = t->reg.user_agent[255] = '\0';
    } else if (d->event == QUITCMD) {
      set_flag(&t->stop);
    }
    return 1;
  }
  iax_log(t->sink, "regactor NORMAL %d %d\n", row->event, d != nullptr ? d->kind : -1);
  int r = 1;
  switch (row->event) {
    case CALLTOKEN:
      r = process_calltoken(t);
      break;
    case REGAUTH: {
      ++t->auth_attempts;
      r = process_challenge(t, t->reg.username, t->reg.authmethods, t->reg.challenge,
                            "process_regauth");
      if (r < 0) {
        walk_txq_altack(t, 1);
        return give_up_auth(t);
      }
      break;
    }
    case REGACK: {
      fill_reg_result(t);
      const uint32_t refresh = t->regres.refresh_present ? t->regres.refresh : t->reg.refresh;
      // The engine is told at three quarters of the granted period, to register again in time.
      t->reg_deadline = now(t) + refresh * 750;
      if (t->reg_deadline == 0) t->reg_deadline = 1;
      if (row->next == UNREG) {
        report(t, REGREL, &t->regres, sizeof(t->regres));
        t->closing_event = REGREL;
      } else {
        report(t, REGACK, &t->regres, sizeof(t->regres));
      }
      break;
    }
    case REGREJ: {
      std::memset(&t->cause, 0, sizeof(t->cause));
      if (parse_cause(&t->cause, t->elements, t->elements_length)) {
        report(t, REGREJ, &t->cause, sizeof(t->cause));
      } else {
        report(t, REGREJ, nullptr, 0);
      }
      t->closing_event = REGREJ;
      break;
    }
    case INVAL:
      report(t, INVAL, nullptr, 0);
      t->closing_event = INVAL;
      break;
    default:
      break;
  }
  if (is_frame_datum_from_network(t)) walk_txq_altack(t, 1);
  if (r <= 0) t->error.code = r;  // the failing step has named itself
  return r;
}

}  // namespace iax2
