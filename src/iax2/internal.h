// Records and helpers shared by the IAX2 library's own files (not part of the engine's view).
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

#include "iax2/iax2.h"

namespace iax2 {

// ---- Wire ----------------------------------------------------------------------------------
constexpr int kFullHeader = 12;
constexpr int kMiniHeader = 4;
constexpr int kMaxDatagram = 16384;

enum : uint8_t {
  FT_DTMF = 1, FT_VOICE = 2, FT_VIDEO = 3, FT_CONTROL = 4, FT_NULL = 5, FT_IAX = 6,
  FT_TEXT = 7, FT_IMAGE = 8, FT_HTML = 9, FT_COMFORT = 10
};

// Information element numbers in use.
enum : uint8_t {
  IE_CALLED_NUMBER = 1, IE_CALLING_NUMBER = 2, IE_CALLING_NAME = 4, IE_CALLED_CONTEXT = 5,
  IE_USERNAME = 6, IE_PASSWORD = 7, IE_CAPABILITY = 8, IE_FORMAT = 9, IE_VERSION = 11,
  IE_ADSICPE = 12, IE_DNID = 13, IE_AUTHMETHODS = 14, IE_CHALLENGE = 15, IE_MD5_RESULT = 16,
  IE_RSA_RESULT = 17, IE_APPARENT_ADDR = 18, IE_REFRESH = 19, IE_CALLNO = 21, IE_CAUSE = 22,
  IE_MSGCOUNT = 24, IE_AUTOANSWER = 25, IE_MUSICONHOLD = 26, IE_TRANSFERID = 27,
  IE_DATETIME = 31, IE_USER_AGENT = 36, IE_CALLINGPRES = 38, IE_CALLINGTON = 39,
  IE_CALLINGTNS = 40, IE_CAUSECODE = 42, IE_CODEC_PREFS = 45, IE_CALLTOKEN = 54,
  IE_CAPABILITY2 = 55, IE_FORMAT2 = 56
};

enum : uint16_t { AUTH_PLAINTEXT = 0x0001, AUTH_MD5 = 0x0002 };

// Flags another thread sets (the stop flags).
inline void set_flag(int* flag) { __atomic_store_n(flag, 1, __ATOMIC_RELEASE); }
inline int get_flag(const int* flag) { return __atomic_load_n(flag, __ATOMIC_ACQUIRE); }

// The reader learns a descriptor's peer call number from the peer's first reply (under the
// socket lock) while the transaction thread is sending, and resending, with it.
inline uint16_t load_peer_callno(const cdsc* d) { return __atomic_load_n(&d->peer_callno, __ATOMIC_ACQUIRE); }
inline void store_peer_callno(cdsc* d, uint16_t v) { __atomic_store_n(&d->peer_callno, v, __ATOMIC_RELEASE); }

inline uint16_t get16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
inline uint32_t get32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline uint64_t get64(const uint8_t* p) { return (uint64_t(get32(p)) << 32) | get32(p + 4); }
inline void put16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); }
inline void put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v);
}
inline void put64(uint8_t* p, uint64_t v) { put32(p, uint32_t(v >> 32)); put32(p + 4, uint32_t(v)); }

// Subclass byte: up to 127 as is, larger values as 0x80 plus the index of the highest set bit.
uint8_t encode_subclass(uint64_t value);
uint64_t decode_subclass(uint8_t byte);

// Event of a frame from its type and subclass byte alone (control 18 and 20 give IGNORECMD).
int frame_event(const uint8_t* frame, int length);

// ---- Elements ------------------------------------------------------------------------------
int ie_next(const uint8_t* data, int length, int* cursor, uint8_t* element);

// A frame being assembled: header first, then elements or payload.
struct frame_buffer {
  std::vector<uint8_t> bytes;
};
int fb_init(frame_buffer* fb, uint8_t type, uint8_t subclass);
int fb_append(frame_buffer* fb, const void* data, int length);
int ie_put(frame_buffer* fb, const uint8_t* element);

// Builders: each writes type, length and value into a 258-byte element buffer.
void ie_text(uint8_t* element, uint8_t type, const char* text);
void ie_u8(uint8_t* element, uint8_t type, uint8_t value);
void ie_u16(uint8_t* element, uint8_t type, uint16_t value);
void ie_u32(uint8_t* element, uint8_t type, uint32_t value);
void ie_raw(uint8_t* element, uint8_t type, const void* data, int length);
void ie_wide(uint8_t* element, uint8_t type, uint8_t version, uint64_t value);
void ie_empty(uint8_t* element, uint8_t type);
inline void ie_username(uint8_t* e, const char* s) { ie_text(e, IE_USERNAME, s); }
inline void ie_calling_number(uint8_t* e, const char* s) { ie_text(e, IE_CALLING_NUMBER, s); }
inline void ie_calling_name(uint8_t* e, const char* s) { ie_text(e, IE_CALLING_NAME, s); }
inline void ie_called_number(uint8_t* e, const char* s) { ie_text(e, IE_CALLED_NUMBER, s); }
inline void ie_called_context(uint8_t* e, const char* s) { ie_text(e, IE_CALLED_CONTEXT, s); }
inline void ie_dnid(uint8_t* e, const char* s) { ie_text(e, IE_DNID, s); }
inline void ie_user_agent(uint8_t* e, const char* s) { ie_text(e, IE_USER_AGENT, s); }
inline void ie_musiconhold(uint8_t* e, const char* s) { ie_text(e, IE_MUSICONHOLD, s); }
inline void ie_cause(uint8_t* e, const char* s) { ie_text(e, IE_CAUSE, s); }
inline void ie_challenge(uint8_t* e, const char* s) { ie_text(e, IE_CHALLENGE, s); }
inline void ie_md5_result(uint8_t* e, const char* s) { ie_text(e, IE_MD5_RESULT, s); }
inline void ie_rsa_result(uint8_t* e, const char* s) { ie_text(e, IE_RSA_RESULT, s); }
inline void ie_codec_prefs(uint8_t* e, const char* s) { ie_text(e, IE_CODEC_PREFS, s); }
inline void ie_version(uint8_t* e, uint16_t v) { ie_u16(e, IE_VERSION, v); }
inline void ie_refresh(uint8_t* e, uint16_t v) { ie_u16(e, IE_REFRESH, v); }
inline void ie_authmethods(uint8_t* e, uint16_t v) { ie_u16(e, IE_AUTHMETHODS, v); }
inline void ie_adsicpe(uint8_t* e, uint16_t v) { ie_u16(e, IE_ADSICPE, v); }
inline void ie_callingtns(uint8_t* e, uint16_t v) { ie_u16(e, IE_CALLINGTNS, v); }
inline void ie_callno(uint8_t* e, uint16_t v) { ie_u16(e, IE_CALLNO, v); }
inline void ie_callingpres(uint8_t* e, uint8_t v) { ie_u8(e, IE_CALLINGPRES, v); }
inline void ie_callington(uint8_t* e, uint8_t v) { ie_u8(e, IE_CALLINGTON, v); }
inline void ie_causecode(uint8_t* e, uint8_t v) { ie_u8(e, IE_CAUSECODE, v); }
inline void ie_format(uint8_t* e, uint32_t v) { ie_u32(e, IE_FORMAT, v); }
inline void ie_capability(uint8_t* e, uint32_t v) { ie_u32(e, IE_CAPABILITY, v); }
inline void ie_transferid(uint8_t* e, const void* id4) { ie_raw(e, IE_TRANSFERID, id4, 4); }
inline void ie_apparent_addr(uint8_t* e, const void* a16) { ie_raw(e, IE_APPARENT_ADDR, a16, 16); }
inline void ie_format2(uint8_t* e, uint64_t v) { ie_wide(e, IE_FORMAT2, 0, v); }
inline void ie_capability2(uint8_t* e, uint64_t v) { ie_wide(e, IE_CAPABILITY2, 0, v); }
inline void ie_calltoken_empty(uint8_t* e) { ie_empty(e, IE_CALLTOKEN); }
inline void ie_autoanswer(uint8_t* e) { ie_empty(e, IE_AUTOANSWER); }

// The answer to an AUTHMETHODS/CHALLENGE pair. Only MD5 is ever answered: a challenge that
// offers plain text alone is refused (0), since the challenge arrives over plain UDP and
// anyone could otherwise make an account send its password.
int auth_answer(const uint8_t* authmethods, const uint8_t* challenge, const char* password,
                uint8_t* output);

int parse_cause(cause_info* info, const uint8_t* elements, int length);
int process_transfer(transaction* t, transfer_info* info, const uint8_t* elements, int length);
int process_txreq(transaction* t, txreq_info* info, const uint8_t* elements, int length);

// ---- Socket --------------------------------------------------------------------------------
struct dispatch_entry {
  iax_list* list = nullptr;
  cdsc* descriptor = nullptr;
};

// Dispatch map keyed by (peer port in network order, peer address in network order, index):
// index = our local call number for full frames, 32768 + the peer's call number for mini ones.
using dispatch_key = std::tuple<uint16_t, uint32_t, uint32_t>;
constexpr int kMaxRegistrationsPerPeer = 32767;

struct lingering_hangup {
  uint8_t ack[kFullHeader];
  uint64_t until_ms;  // steady clock
};
// How long an acknowledged HANGUP is answered again.
constexpr uint32_t kHangupLingerMs = 10000;
// Keeps the ACK of the peer's HANGUP on the descriptor's socket for kHangupLingerMs.
void reader_linger_hangup(const cdsc* descriptor, const uint8_t* ack);

struct iax_socket;
// Ends the reader's present wait.
void wake_reader(iax_socket* s);

struct iax_socket {
  iax_lock lock;
  log_sink* sink;  // may be null
  // Read without the lock by the reader and the senders; replaced under it when the socket is
  // reopened or found closed under the reader.
  std::atomic<int> fd;
  std::map<dispatch_key, dispatch_entry> entries;
  std::map<std::pair<uint16_t, uint32_t>, int> peer_refs;  // registrations per peer
  std::atomic<int> open;  // read without the lock by the senders
  int stop;  // set and read with set_flag and get_flag: another thread may set it
  // An eventfd in the reader's wait, written when the stop is asked, the descriptor is closed
  // or replaced, or the first descriptor is registered: the reader then looks at the stop, the
  // descriptor and its wait again at once (-1: none could be made; the reader then looks
  // every half second).
  int wake = -1;
  int next_callno;  // 2..32767, then wraps to 2
  iax_list* dst0;
  int saved_errno;
  // Calls whose peer's HANGUP we acknowledged, by the dispatch key of their full frames: the
  // ACK to send again should the peer resend its HANGUP (our ACK lost), until the time given.
  std::map<dispatch_key, lingering_hangup> lingering;
};

// ---- Waking a running transaction ---------------------------------------------------------
// A running transaction sleeps until a datum reaches one of the lists it reads (the reader's
// frames, the engine's commands, a transfer leg's), its stop is asked or its next timer is
// due, never on a fixed tick: a step with nothing to read and no timer due does nothing.
// (The waker itself is declared in iax2.h: the engine's dispatcher sleeps on one too.)

// ---- Transactions --------------------------------------------------------------------------
struct fsm_row;
using fsm_fn = int (*)(const fsm_row* row, transaction* t);

struct fsm_row {
  int state;
  int event;
  int next;
  int send;
  int final;
  fsm_fn sender;
  fsm_fn actor;
};

struct fsm_machine {
  const fsm_row* table;
  const fsm_row* default_row;
  transaction* owner;
  int initial;
  int current;
  int* final_state;
  int tolerate;
  int any_state;
  int any_cmd;
  int invalid;
  int quit;
};

void fsm_init(fsm_machine* m, const fsm_row* table, transaction* t, int tolerate, int initial,
              int* final_state, int any_state, int any_cmd, int invalid, int quit);
int fsm_step(fsm_machine* m, int event);

const fsm_row* registration_table();
const fsm_row* origination_table();
const fsm_row* termination_table();
const fsm_row* listener_table();
const fsm_row* transfer_table();

struct transaction {
  iax_lock lock;
  const log_sink* sink;
  int stop;  // set and read with set_flag and get_flag: another thread may set it
  int closing_event;
  uint32_t poll_us;  // the timer step: the longest a running transaction waits for a timer
  iax_waker* waker;  // under lock: run_transaction's while it runs, for stop_transaction
  int kind;
  const fsm_row* table;
  int listener;
  int initial_state;
  int tolerate;
  int final_state;
  int send_calltoken;
  int calltoken_received;
  ie_buffer calltoken;
  cdsc* descriptor;
  cdsc* new_descriptor;  // listener: descriptor of the call being created
  iax_list* remembered;  // listener: NEW headers reported and not yet removed by the engine
  iax_list* receive;
  iax_list* txq;
  iax_list* commands;
  iax_list* events;
  uint8_t is, os, rx_is, rx_os;
  uint16_t rx_scall, rx_dcall;
  uint32_t rx_timestamp;  // network order, as received
  uint32_t retx_interval;
  uint32_t retx_limit;
  uint32_t glare_deadline;
  iax_list* glare_resend;  // our withdrawn QUELCH, UNQUELCH and DTMF frames, sent again after the hold
  int rx_retransmit;
  int voice_received;
  transaction_clock* clock;
  uint32_t last_rx_voice_ts;
  uint16_t last_mini_ts;
  int voice_started;
  int clock_mode;
  uint32_t voice_base;
  uint32_t voice_delta;
  int voice_ts_pending;
  uint32_t pending_voice_ts;
  int have_voice_ts;
  uint32_t last_voice_ts;
  uint32_t last_control_ts;
  uint32_t reg_deadline;
  int auth_attempts;
  // The datum being processed: the whole frame, and its element or payload part.
  datum* current;
  const uint8_t* frame;
  int frame_length;
  const uint8_t* elements;
  int elements_length;
  reg_params reg;
  reg_result regres;
  call_params call;
  cause_info cause;
  transfer_info transfer;
  accept_params accept;
  char moh_text[256];
  int moh_present;
  txreq_info txreq;
  fsm_machine fsm;
  // Transfer (path transfer leg and its flags).
  transaction* child;
  transaction* parent;
  iax_list* child_commands;
  int transfer_active;
  int txready;
  int txrej_pending;
  int control_reject;
  int txrel;
  int txmedia;
  int ended;  // the last advance step ended the transaction
  last_error error;
};

uint32_t now(const transaction* t);
void set_error(transaction* t, int code, int line, const char* function);
#define IAX_ERROR(t, code, function) ::iax2::set_error((t), (code), __LINE__, (function))
void set_error_message(transaction* t, const char* message);

// Reports an event to the engine (the transaction's event list).
int report(transaction* t, int event, const void* data, int length);
int report_value(transaction* t, int event, uint64_t value, const void* data, int length);

// Transmission (advance.cpp).
int tx_full_frame(transaction* t, int retransmit, int echo_timestamp, int reliable,
                  uint8_t* frame, int length);
int tx_frame(transaction* t, frame_buffer* fb, int reliable, int echo);
int send_echo_ack(transaction* t);
int send_transfer_id(transaction* t, uint8_t subclass, int reliable);  // TXCNT, TXACC, TXREADY
int send_bare_ack(transaction* t);
int walk_txq_ack(transaction* t, int modify);
int walk_txq_altack(transaction* t, int modify);
int walk_txq_vnak(transaction* t);
int voice_processor(transaction* t, int direction);
int decode(transaction* t, const uint8_t* frame, int length);

// Senders and actors (one pair per table).
int regsender(const fsm_row* row, transaction* t);
int regactor(const fsm_row* row, transaction* t);
int origsender(const fsm_row* row, transaction* t);
int origactor(const fsm_row* row, transaction* t);
int termsender(const fsm_row* row, transaction* t);
int termactor(const fsm_row* row, transaction* t);
int dst0sender(const fsm_row* row, transaction* t);
int dst0actor(const fsm_row* row, transaction* t);
int txsender(const fsm_row* row, transaction* t);
int txactor(const fsm_row* row, transaction* t);

// Shared sender behaviour (ACK, PONG, VNAK, INVAL, DUMMY ...): 1, 0 or -1, or 2 when the
// send event is not a common one.
int common_send(const fsm_row* row, transaction* t, int registration);
void log_row(transaction* t, const char* prefix, const fsm_row* row);

// Transfer (transfer.cpp).
int tx_prepare(transaction* call);
int tx_release(transaction* call, int mark_only);
void drop_child(transaction* call);  // frees the transfer leg and clears the transfer fields

int is_frame_datum_from_network(const transaction* t);

// Shared by the registration and call actors (registration.cpp).
void copy_record(void* record, size_t size, const datum* d);
int process_calltoken(transaction* t);
// 1 on success, 0 on a malformed challenge, -1 when only plain text is offered (refused).
int process_challenge(transaction* t, const char* username, uint8_t* authmethods,
                      uint8_t* challenge, const char* function);

}  // namespace iax2
