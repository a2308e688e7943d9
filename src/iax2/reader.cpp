// The reader thread and its dispatch map: every datagram of the socket goes to the receive
// list of the descriptor it names (peer port, peer address and call number), or to the
// listener's destination-0 list for frames addressed to call number 0.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "iax2/internal.h"

namespace iax2 {
namespace {

constexpr uint32_t kMiniBase = 32768;
constexpr int kReaderWaitMs = 500;

std::pair<uint16_t, uint32_t> peer_of(const sockaddr_in& a) {
  return {a.sin_port, a.sin_addr.s_addr};
}

dispatch_key key_of(const std::pair<uint16_t, uint32_t>& peer, uint32_t index) {
  return {peer.first, peer.second, index};
}

int next_callno(iax_socket* s) {
  const int n = s->next_callno;
  s->next_callno = n >= 32767 ? 2 : n + 1;
  return n;
}

bool taken(const iax_socket* s, const dispatch_key& key) { return s->entries.count(key) != 0; }

void append_frame(iax_socket* s, iax_list* list, const sockaddr_in& from, const uint8_t* buf,
                  int length, const char* dropped) {
  datum* d = datum_new_frame(0, &from, 1, 0, buf, length);
  if (d == nullptr || !list_append(list, d, 1)) {
    datum_free(d, 1);
    iax_log(s->sink, "datum allocation failed\n");
    iax_log(s->sink, "%s\n", dropped);
  }
}

uint64_t steady_ms() {
  return uint64_t(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// A resent HANGUP of a call whose HANGUP we acknowledged: answered with the same ACK. True
// when the frame was one.
bool answer_lingering(iax_socket* s, const uint8_t* buf, const sockaddr_in& from, uint16_t dcall) {
  if (s->lingering.empty()) return false;
  const uint64_t now = steady_ms();
  for (auto it = s->lingering.begin(); it != s->lingering.end();) {
    it = it->second.until_ms <= now ? s->lingering.erase(it) : std::next(it);
  }
  auto it = s->lingering.find(key_of(peer_of(from), dcall));
  if (it == s->lingering.end() || buf[10] != FT_IAX || buf[11] != 5) return false;
  iax_log(s->sink, "HANGUP resent for an ended call, acknowledged again\n");
  ::sendto(s->fd.load(), it->second.ack, kFullHeader, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&from),
           sizeof(from));
  return true;
}

// Hands one datagram on; the caller holds the socket lock.
void dispatch(iax_socket* s, const uint8_t* buf, int length, const sockaddr_in& from) {
  const bool full = (buf[0] & 0x80) != 0;
  const uint16_t scall = get16(buf) & 0x7FFF;
  const auto peer = peer_of(from);
  if (full) {
    // A runt full frame would otherwise teach the descriptor its peer's call number below,
    // before the transaction drops it for its length.
    if (length < kFullHeader) {
      iax_log(s->sink, "short full frame dropped\n");
      return;
    }
    const uint16_t dcall = get16(buf + 2) & 0x7FFF;
    if (dcall != 0 && answer_lingering(s, buf, from, dcall)) return;
    if (dcall == 0) {
      if (s->dst0 == nullptr) return;
      iax_log(s->sink, "delivered to dst0\n");
      append_frame(s, s->dst0, from, buf, length, "incoming call dropped");
      return;
    }
    iax_log(s->sink, "dispatching\n");
    if (s->peer_refs.count(peer) == 0) {
      iax_log(s->sink, "packet dropped\n");
      return;
    }
    auto it = s->entries.find(key_of(peer, dcall));
    if (it == s->entries.end() || it->second.list == nullptr) {
      iax_log(s->sink, "frame dropped\n");
      return;
    }
    cdsc* d = it->second.descriptor;
    if (d->peer_callno == 0) {
      iax_log(s->sink, "got first reply frame, src = %hu, dst = %hu, cdsc = %p\n", scall, dcall,
              static_cast<void*>(d));
      s->entries[key_of(peer, kMiniBase + scall)] = it->second;
      store_peer_callno(d, scall);
    }
    if (scall == d->peer_callno && dcall == d->local_callno) {
      iax_log(s->sink, "dispatching frame, src = %hu, dst = %hu, cdsc = %p\n", scall, dcall,
              static_cast<void*>(d));
      append_frame(s, it->second.list, from, buf, length, "frame dropped");
    } else {
      iax_log(s->sink,
              "src/dst didn't match cdsc = %p, cdscsrc = %hu, cdscdst = %hu, rxsrc = %hu, "
              "rxdst = %hu\n",
              static_cast<void*>(d), d->peer_callno, d->local_callno, scall, dcall);
    }
    return;
  }
  if (scall == 0) {
    iax_log(s->sink, "meta frames support not implemented yet\n");
    return;
  }
  auto it = s->entries.find(key_of(peer, kMiniBase + scall));
  if (it == s->entries.end() || it->second.list == nullptr) {
    iax_log(s->sink, "miniframe dropped\n");
    return;
  }
  iax_log(s->sink, "dispatching miniframe, src = %hu, cdsc = %p\n", scall,
          static_cast<void*>(it->second.descriptor));
  append_frame(s, it->second.list, from, buf, length, "miniframe dropped");
}

}  // namespace

namespace {

// A descriptor that was closed under the reader is no longer ours: closing it again when the
// socket is reopened could close whatever the process opened under that number since.
void forget_closed_fd(iax_socket* s) {
  if (lock_acquire(&s->lock) != 0) return;
  s->fd = -1;
  lock_release(&s->lock);
}

// A poll does not return when its descriptor is closed by another thread: while descriptors
// are registered, whose transactions need the socket, the reader looks at it every half
// second; with none it sleeps until a datagram or the wake-up (the first registration wakes
// it). A descriptor closed meanwhile shows at the next wait.
int next_wait_ms(iax_socket* s) {
  if (s->wake < 0 || lock_acquire(&s->lock) != 0) return kReaderWaitMs;
  const bool needed = !s->peer_refs.empty();
  lock_release(&s->lock);
  return needed ? kReaderWaitMs : -1;
}

}  // namespace

int reader_thread(iax_socket* s) {
  s->saved_errno = 0;
  uint8_t buf[kMaxDatagram];
  while (!get_flag(&s->stop)) {
    if (s->fd < 0) {  // closed by socket_close
      errno = EBADF;
      break;
    }
    // Asleep until a datagram, the wake-up or the next look.
    pollfd watched[2] = {{s->fd, POLLIN, 0}, {s->wake, POLLIN, 0}};
    const int ready = ::poll(watched, s->wake >= 0 ? 2 : 1, next_wait_ms(s));
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (watched[1].revents & POLLIN) {
      uint64_t count = 0;
      [[maybe_unused]] const ssize_t drained = ::read(s->wake, &count, sizeof count);
    }
    const pollfd& p = watched[0];
    if (p.revents & POLLNVAL) {  // closed under us, seen at this wait
      errno = EBADF;  // poll itself succeeded: errno would be whatever came before
      forget_closed_fd(s);
      break;
    }
    if (p.revents & (POLLIN | POLLERR)) {
      sockaddr_in from{};
      socklen_t from_length = sizeof(from);
      const ssize_t n = ::recvfrom(s->fd, buf, sizeof(buf), 0,
                                   reinterpret_cast<sockaddr*>(&from), &from_length);
      if (n < 0 && errno == EBADF) {  // closed under us while we slept on it
        forget_closed_fd(s);
        break;
      }
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
      if (n >= 0) {
        iax_log(s->sink, "got packet\n");
        if (n >= kMiniHeader && lock_acquire(&s->lock) == 0) {
          if (s->open) dispatch(s, buf, int(n), from);
          lock_release(&s->lock);
        }
      }
    }
  }
  // A stop asked for is not a socket error, whatever errno holds from the last wait.
  s->saved_errno = get_flag(&s->stop) ? 0 : errno;
  return 0;
}

int reader_register(cdsc* d) {
  iax_socket* s = d->socket;
  if (s == nullptr || lock_acquire(&s->lock) != 0) return 0;
  int ok = 0;
  const bool first = s->peer_refs.empty();
  if (s->open) {
    const auto peer = peer_of(d->peer);
    auto refs = s->peer_refs.find(peer);
    const dispatch_entry entry{d->receive, d};
    if (refs == s->peer_refs.end()) {
      if (d->local_callno == 0) d->local_callno = uint16_t(next_callno(s));
      s->lingering.erase(key_of(peer, d->local_callno));
      s->entries[key_of(peer, d->local_callno)] = entry;
      if (d->peer_callno != 0) s->entries[key_of(peer, kMiniBase + d->peer_callno)] = entry;
      s->peer_refs[peer] = 1;
      ok = 1;
    } else if (refs->second < kMaxRegistrationsPerPeer &&
               !(d->peer_callno != 0 && taken(s, key_of(peer, kMiniBase + d->peer_callno)))) {
      uint16_t local = d->local_callno;
      if (local == 0) {
        const int n = next_callno(s);
        if (!taken(s, key_of(peer, uint32_t(n)))) local = uint16_t(n);
      } else if (taken(s, key_of(peer, local))) {
        local = 0;
      }
      if (local != 0) {
        d->local_callno = local;
        s->lingering.erase(key_of(peer, local));
        s->entries[key_of(peer, local)] = entry;
        if (d->peer_callno != 0) s->entries[key_of(peer, kMiniBase + d->peer_callno)] = entry;
        ++refs->second;
        ok = 1;
      }
    }
  }
  lock_release(&s->lock);
  if (ok && first) wake_reader(s);  // from sleeping to looking every half second
  return ok;
}

int reader_unregister(cdsc* d) {
  iax_socket* s = d->socket;
  if (s == nullptr || lock_acquire(&s->lock) != 0) return 0;
  if (!s->open) {
    lock_release(&s->lock);
    return 0;
  }
  const auto peer = peer_of(d->peer);
  for (uint32_t index : {uint32_t(d->local_callno), kMiniBase + d->peer_callno}) {
    auto it = s->entries.find(key_of(peer, index));
    if (it != s->entries.end() && it->second.descriptor == d) s->entries.erase(it);
  }
  auto refs = s->peer_refs.find(peer);
  if (refs != s->peer_refs.end() && --refs->second <= 0) {
    s->peer_refs.erase(refs);
    // The peer's table goes as a whole: no entry outlives its last registration.
    auto first = s->entries.lower_bound(key_of(peer, 0));
    auto last = s->entries.upper_bound(key_of(peer, 0xFFFFFFFFu));
    s->entries.erase(first, last);
  }
  lock_release(&s->lock);
  return 1;
}

int reader_forget_peer(cdsc* d) {
  iax_socket* s = d->socket;
  if (s == nullptr || lock_acquire(&s->lock) != 0) return 0;
  const auto peer = peer_of(d->peer);
  auto it = s->entries.find(key_of(peer, kMiniBase + d->peer_callno));
  if (d->peer_callno != 0 && it != s->entries.end() && it->second.descriptor == d) {
    s->entries.erase(it);
  }
  store_peer_callno(d, 0);
  const int open = s->open;
  lock_release(&s->lock);
  return open;
}

int reader_set_dst0(cdsc* d) {
  iax_socket* s = d->socket;
  if (s == nullptr || lock_acquire(&s->lock) != 0) return 0;
  s->dst0 = d->receive;
  lock_release(&s->lock);
  return 1;
}

int reader_clear_dst0(cdsc* d) {
  iax_socket* s = d->socket;
  if (s == nullptr || lock_acquire(&s->lock) != 0) return 0;
  if (s->dst0 == d->receive) s->dst0 = nullptr;
  lock_release(&s->lock);
  return 1;
}

void reader_linger_hangup(const cdsc* d, const uint8_t* ack) {
  iax_socket* s = d->socket;
  if (s == nullptr || lock_acquire(&s->lock) != 0) return;
  lingering_hangup& entry = s->lingering[key_of(peer_of(d->peer), d->local_callno)];
  std::memcpy(entry.ack, ack, kFullHeader);
  entry.until_ms = steady_ms() + kHangupLingerMs;
  lock_release(&s->lock);
}

}  // namespace iax2
