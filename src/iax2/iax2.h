// IAX2 (RFC 5456) protocol library: one UDP socket, a reader thread that hands datagrams to
// transactions by peer address and call number, and one table-driven transaction per
// registration, call, listener or transfer leg, each advanced by a thread the engine owns.
// The engine and the library meet only in the records and functions declared here; commands
// go in through a transaction's command list and events come out through its event list.
//
// Plain style on purpose: records on the heap, freed by their owner; results 1 (or a
// pointer) for success and 0, -1 or null for failure; one non-recursive mutex inside every
// object that several threads share; a per-transaction error record.
#pragma once

#include <netinet/in.h>
#include <pthread.h>

#include <condition_variable>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace iax2 {

// ---- Codes -------------------------------------------------------------------------------
// Event and command codes; the same numbers index the name table (event_name).
enum : int {
  REGREQ = 0, REGAUTH, REGACK, REGREL, REGREJ, HANGUP, NEW, NEWVALIDCRED, NEWNOAUTH,
  NEWNOTAUTH, REJECT, BUSY, CONGESTION, CALLTOKEN, AUTHREQ, AUTHREP, ACCEPT, ANSWER,
  PROGRESS, PROCEEDING, RINGING, QUELCH, UNQUELCH, HOLD, UNHOLD, KEYRAD, UNKEYRAD,
  FLASHHOOK, LAGRQ, LAGRP, PING, POKE, PONG, TRANSFER, TXREQ, TXCNT, TXACC, TXREADY,
  TXMEDIA, TXREL, TXREJ, INVAL, OPTION, VNAK, ACK, UNSUPPORT, FTDTMF, FTVOICE, FTVIDEO,
  FTCTRL, FTNULL, FTIAX2CTRL, FTTEXT, FTIMAGE, FTHTML, FTCOMFORT, DESYNC, OLDFRAME,
  BADFRAME, NOTCTRL, DUMMY, REGINITCMD, REGRELCMD, REGTIMEOUT, CALLSTARTCMD, CALLFINISHCMD,
  CALLSENDPROCCMD, CALLSENDRINGCMD, CALLACCEPTCMD, CALLANSWERCMD, CALLBUSYCMD,
  CALLQUELCHCMD, CALLUNQUELCHCMD, CALLREJECTCMD, CALLTRANSFERCMD, CALLRMNEWCMD,
  CALLINVALCMD, FTDTMFCMD, FTVOICECMD, FTVIDEOCMD, FTTEXTCMD, FTIMAGECMD, FTHTMLCMD,
  FTCOMFORTCMD, TIMEOUTCMD, IGNORECMD, TXCNTCMD, TXRDYCMD, TXREJCMD, TXREQCMD, TXRELCMD,
  TRANSFERACK, RELCDSCCMD, USERCMD, GLARECMD, GLAREENDCMD, GLAREQUEUECMD, UNKNOWNERRORCMD,
  QUITCMD, ANY_CMD, INVALID
};
static_assert(INVALID == 100, "event codes are part of the engine boundary");

// Transaction states; index used in tables and logs.
enum : int {
  UNREG = 0, REGSENT, REG, RELEASE, NOAUTH, REJECTED, INITIAL, WAITING, LINKED, UP,
  REQUEST, CNTSENT, RDY, ANY_STATE, INVALID_STATE
};

const char* event_name(int code);   // "?" outside 0..100
const char* state_name(int state);  // "?" outside 0..14

// Transaction kinds.
enum : int { KIND_REGISTRATION = 0, KIND_ORIGINATION = 1, KIND_TERMINATION = 2, KIND_TRANSFER = 3 };

// ---- Locks -------------------------------------------------------------------------------
// Error-checking mutex: a second take by the holder fails (EDEADLK) instead of hanging.
struct iax_lock {
  pthread_mutexattr_t attr;
  pthread_mutex_t mutex;
};
int lock_init(iax_lock* lock);
int lock_destroy(iax_lock* lock);
int lock_acquire(iax_lock* lock);
int lock_release(iax_lock* lock);

// ---- Engine-supplied records ---------------------------------------------------------------
struct transaction_clock {
  void* user_data;
  transaction_clock* (*clone)(void* user_data);
  void (*reset)(void* user_data);
  uint32_t (*now)(void* user_data);
  void (*free)(void* user_data);
  uint64_t epoch_ms;
  uint64_t start_offset_ms;
};

struct log_sink {
  void* user_data;
  void (*write)(void* user_data, const char* format, va_list args);
};
int iax_log(const log_sink* sink, const char* format, ...) __attribute__((format(printf, 2, 3)));
void log_sink_free(log_sink* sink);

// ---- Datums and lists ----------------------------------------------------------------------
struct cdsc;
enum : int { DATUM_FRAME = 0, DATUM_COMMAND = 1 };

// One record for both kinds (tagged by kind); the fields of the other kind stay zero.
struct datum {
  int kind;
  // Frame datum.
  uint8_t address[16];  // peer IPv4 socket address (sockaddr_in as it lies in memory)
  // Both kinds: the descriptor (remembered NEW frames, NEW and RELCDSCCMD events).
  cdsc* descriptor;
  transaction_clock* clock;  // command datum: the NEW event's cloned clock
  int event;
  uint8_t* data;
  int length;
  int owned;          // 1 when the datum allocated data and frees it
  int acknowledged;   // transmit queue only
  uint32_t timestamp; // queued frames: first transmission; voice: full media timestamp
  uint64_t format;    // voice format
  int from_engine;
  // Command datum.
  uint64_t value;  // DTMF digit or media subclass
  int flag;
};

struct iax_node {
  datum* item;
  iax_node* next;
};

// Whoever sleeps until a list gets a datum: an append to a list hooked to a waker sets
// `signalled` and notifies `cond`, both under `mutex`.
struct iax_waker {
  std::mutex mutex;
  std::condition_variable cond;
  bool signalled = false;  // under mutex
};
void waker_signal(iax_waker* w);

struct iax_list {
  iax_lock lock;
  int count;
  iax_node* head;
  iax_node* tail;
  iax_waker* waker;  // under lock: the running transaction an append wakes, or none
};

iax_list* list_create();
void list_destroy(iax_list* list);
int list_append(iax_list* list, datum* item, int lock);
iax_node* list_take_all(iax_list* list, int lock);
int list_peek(iax_list* list, int lock, int unlock, iax_node** head, iax_node** tail);
int list_replace(iax_list* list, int lock, int unlock, int count, iax_node* head, iax_node* tail);
// Appends to the list wake `w` from now on (null: nobody). Once it returns with null, no
// append touches the old waker any more, and it may go.
void list_set_waker(iax_list* list, iax_waker* w);
void node_free(iax_node* node);
void node_chain_free(iax_node* chain);  // frees nodes and their datums (with owned data)
void datum_free(datum* item, int free_data);

datum* datum_new_frame(int event, const void* address, int copy, int from_engine,
                       const void* data, int length);
datum* datum_new_voice(int event, const void* address, int copy, int from_engine,
                       uint64_t format, const void* data, int length);
datum* datum_new_queued(int event, const void* address, int copy, int from_engine,
                        uint64_t format, uint32_t timestamp, const void* data, int length);
datum* datum_new_remembered(int event, const void* address, int copy, int from_engine,
                            const void* data, int length, cdsc* descriptor);
datum* datum_new_command(int event, int copy, int flag, const void* data, int length);
datum* datum_new_command_value(int event, int copy, int flag, uint64_t value,
                               const void* data, int length);
datum* datum_new_command_cdsc(int event, int copy, int flag, const void* data, int length,
                              cdsc* descriptor, transaction_clock* clock);

// ---- Records crossing the boundary ---------------------------------------------------------
// An element buffer: type, length, up to 255 value bytes (258 with room to spare).
constexpr int kElementBuffer = 258;
using ie_buffer = uint8_t[kElementBuffer];

struct reg_params {
  int reserved0;
  int reserved1;
  char username[256];
  char password[256];
  ie_buffer authmethods;  // filled by the library from REGAUTH
  ie_buffer challenge;
  uint16_t refresh;
  int user_agent_present;
  char user_agent[256];
};

struct reg_result {
  int username_present;
  char username[256];
  int datetime_present;
  uint16_t date;  // upper half of DATETIME
  uint16_t time;  // lower half
  int apparent_address_present;
  uint8_t apparent_address[28];
  int message_count_present;
  uint8_t message_count[2];
  int calling_name_present;
  int calling_number_present;
  char calling_name[256];
  char calling_number[256];
  int refresh_present;
  uint16_t refresh;
};

struct call_params {
  int username_present;
  int reserved;
  char username[256];
  char password[256];
  ie_buffer authmethods;  // filled by the library from AUTHREQ
  ie_buffer challenge;
  int calling_name_present;
  int calling_number_present;
  int called_context_present;
  char calling_name[256];
  char calling_number[256];
  char called_context[256];
  int calling_presentation_present;
  uint8_t calling_presentation;
  int calling_ton_present;
  uint8_t calling_ton;
  int calling_tns_present;
  uint16_t calling_tns;
  int media_present;
  int format_present;
  uint64_t format;
  int capability_present;
  uint64_t capability;
  int called_number_present;
  int dnid_present;
  char called_number[256];
  char dnid[256];
  int adsicpe_present;
  uint16_t adsicpe;
  int auto_answer;
  int user_agent_present;
  char user_agent[256];
};

struct accept_params {
  int format_present;
  uint64_t format;
  int user_agent_present;
  char user_agent[256];
};

struct cause_info {
  int cause_present;
  ie_buffer cause;
  int causecode_present;
  ie_buffer causecode;
  int user_agent_present;
  char user_agent[256];
};

struct transfer_info {
  int called_number_present;
  int called_context_present;
  char called_number[256];
  char called_context[256];
};

struct txreq_info {
  int callno_present;
  uint16_t callno;
  int address_present;
  uint8_t apparent_address[28];
  int transfer_id_present;
  uint32_t transfer_id;  // network order, as received
};

// Music-on-hold record of CALLQUELCHCMD.
struct moh_params {
  char text[256];
  int present;
};

struct last_error {
  const char* category;  // "iax2"
  int code;
  const char* file;
  int line;
  const char* function;
  const char* message;  // why, where a plain code would not say (may be null)
};

// ---- Socket, descriptors, reader -----------------------------------------------------------
struct iax_socket;

struct cdsc {
  sockaddr_in peer;  // family, port and address in network order
  uint16_t peer_callno;
  uint16_t local_callno;
  iax_list* receive;
  iax_socket* socket;
};

iax_socket* socket_create(const log_sink* sink, uint32_t address, uint16_t port);
int socket_rebind(iax_socket* socket, uint32_t address, uint16_t port);
int reader_thread(iax_socket* socket);
int reader_stop(iax_socket* socket);
int socket_close(iax_socket* socket);
void socket_destroy(iax_socket* socket);
int socket_get_error(iax_socket* socket, void* value, socklen_t* length);
int socket_get_fd(iax_socket* socket);
uint16_t socket_get_port(iax_socket* socket);  // bound port, host order
int reader_saved_errno(iax_socket* socket);

// Sends one datagram to the descriptor's peer: the byte count, 0 when the socket did not
// become writable within 100 ms (the datagram counts as lost), -1 on failure, -2 when the
// socket is closed.
int socket_send(iax_socket* socket, const cdsc* descriptor, const void* frame, int length);

cdsc* cdsc_new(iax_socket* socket, const sockaddr_in* address, uint16_t peer_callno,
               uint16_t local_callno);
cdsc* cdsc_new_dst0(iax_socket* socket);
void cdsc_free(cdsc* descriptor, int free_list);
uint16_t cdsc_get_peer_callno(const cdsc* descriptor);
uint16_t cdsc_get_local_callno(const cdsc* descriptor);
sockaddr_in cdsc_get_address(const cdsc* descriptor);

int reader_register(cdsc* descriptor);
int reader_unregister(cdsc* descriptor);
int reader_forget_peer(cdsc* descriptor);
int reader_set_dst0(cdsc* descriptor);
int reader_clear_dst0(cdsc* descriptor);

// ---- Transactions --------------------------------------------------------------------------
struct transaction;

transaction* create_transaction(int kind, int listener, int tolerate_errors, int send_calltoken,
                                const log_sink* sink, cdsc* descriptor, transaction_clock* clock,
                                iax_list* command_list, iax_list* event_list);
int iax_reader_rereg(transaction* t, cdsc* descriptor);
int run_transaction(transaction* t);
void stop_transaction(transaction* t);
int get_last_error(const transaction* t, const char** category, int* code, const char** file,
                   int* line, const char** function);
const char* get_last_error_message(const transaction* t);
void free_transaction(transaction* t, int release_child);
int parse_datum(transaction* t);  // one advance step; 1 when the transaction must end
// One pass of run_transaction without its wait: the advance step, then the transfer leg's.
int transaction_step(transaction* t);

// Read-only views for the engine's logs and for tests.
int transaction_state(const transaction* t);
int transaction_closing_event(const transaction* t);
uint32_t transaction_poll_interval_us(const transaction* t);
cdsc* transaction_descriptor(const transaction* t);

// ---- Element parsers whose results cross into the engine -----------------------------------
int parse_new(call_params* params, const datum* new_event);
int parse_new_frame(call_params* params, const uint8_t* frame, int length);

// ---- URIs ------------------------------------------------------------------------------------
int parse_iax_uri(char* text, char** user, char** secret, char** host, char** port,
                  char** extension, char** context);
char* uri_unescape(char* text);
char* build_iax_uri(const char* user, const char* secret, const char* host, const char* port,
                    const char* extension, const char* context);  // free() the result
void uri_init_escape_table();

}  // namespace iax2
