// One transaction stepped by the test: its socket on 127.0.0.1, a descriptor aimed at a test
// peer socket, its command and event lists, and a clock the test advances. Frames from the
// peer go straight into the receive list (the reader's own rules are tested on their own).
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "iax2/iax2.h"
#include "iax2/wire.h"

namespace iax2test {

class Stepper {
 public:
  explicit Stepper(int kind, int listener = 0, int send_calltoken = 1) : listener_(listener != 0) {
    socket_ = iax2::socket_create(nullptr, htonl(INADDR_LOOPBACK), 0);
    descriptor_ = listener ? iax2::cdsc_new_dst0(socket_)
                           : iax2::cdsc_new(socket_, &peer.address(), 0, 0);
    if (!listener) iax2::reader_register(descriptor_);
    commands_ = iax2::list_create();
    events_ = iax2::list_create();
    t = iax2::create_transaction(kind, listener, 0, send_calltoken, nullptr, descriptor_,
                                 &clock.clock, commands_, events_);
  }
  ~Stepper() {
    // After a completed path transfer the call runs on the leg's descriptor (the library
    // freed the first one): free whichever the transaction holds now.
    iax2::cdsc* d = iax2::transaction_descriptor(t);
    iax2::free_transaction(t, 1);
    if (!listener_) iax2::reader_unregister(d);
    iax2::cdsc_free(d, 1);
    iax2::list_destroy(commands_);
    iax2::list_destroy(events_);
    iax2::socket_destroy(socket_);
  }

  uint16_t local() const { return iax2::cdsc_get_local_callno(iax2::transaction_descriptor(t)); }

  void command(int event, const void* record = nullptr, int size = 0, uint64_t value = 0) {
    iax2::list_append(commands_, iax2::datum_new_command_value(event, 1, 1, value, record, size), 1);
  }
  void voice(uint64_t format, uint32_t media_ts, const Bytes& payload) {
    iax2::list_append(commands_,
                      iax2::datum_new_queued(iax2::FTVOICECMD, nullptr, 1, 1, format, media_ts,
                                             payload.data(), int(payload.size())),
                      1);
  }
  // A frame from the peer, addressed to this transaction (the reader would learn the peer's
  // call number from its first reply; done here the same way).
  void inject(Frame f) {
    iax2::cdsc* d = iax2::transaction_descriptor(t);
    if (f.dcall == 0 && !listener_) f.dcall = local();
    if (d->peer_callno == 0 && !listener_) d->peer_callno = f.scall;
    const Bytes b = f.bytes();
    iax2::list_append(d->receive,
                      iax2::datum_new_frame(0, &peer.address(), 1, 0, b.data(), int(b.size())), 1);
  }
  void inject_raw(const Bytes& b) {
    iax2::list_append(iax2::transaction_descriptor(t)->receive,
                      iax2::datum_new_frame(0, &peer.address(), 1, 0, b.data(), int(b.size())), 1);
  }
  int step() { return iax2::parse_datum(t); }
  std::vector<Seen> sent() { return peer.drain(); }
  std::vector<Taken> events() { return take(events_); }

  ManualClock clock;
  PeerSocket peer;
  iax2::transaction* t = nullptr;
  iax2::iax_socket* socket_ = nullptr;
  iax2::cdsc* descriptor_ = nullptr;
  iax2::iax_list* commands_ = nullptr;
  iax2::iax_list* events_ = nullptr;
  bool listener_ = false;
};

}  // namespace iax2test
