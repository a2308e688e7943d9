// Locks, log sink, datums and the locked FIFO lists that join the engine and a transaction.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "iax2/internal.h"

namespace iax2 {

int lock_init(iax_lock* lock) {
  int rc = pthread_mutexattr_init(&lock->attr);
  if (rc != 0) return rc;
  // Error checking: a thread that takes a lock it already holds gets EDEADLK, never a hang.
  rc = pthread_mutexattr_settype(&lock->attr, PTHREAD_MUTEX_ERRORCHECK);
  if (rc == 0) rc = pthread_mutex_init(&lock->mutex, &lock->attr);
  if (rc != 0) pthread_mutexattr_destroy(&lock->attr);
  return rc;
}

int lock_destroy(iax_lock* lock) {
  const int rc = pthread_mutex_destroy(&lock->mutex);
  pthread_mutexattr_destroy(&lock->attr);
  return rc;
}

int lock_acquire(iax_lock* lock) { return pthread_mutex_lock(&lock->mutex); }
int lock_release(iax_lock* lock) { return pthread_mutex_unlock(&lock->mutex); }

int iax_log(const log_sink* sink, const char* format, ...) {
  if (sink == nullptr || sink->write == nullptr) return 1;
  va_list args;
  va_start(args, format);
  sink->write(sink->user_data, format, args);
  va_end(args);
  return 1;
}

void log_sink_free(log_sink* sink) { delete sink; }

// ---- Datums --------------------------------------------------------------------------------
namespace {

datum* make_datum(int kind, int event, int copy, const void* data, int length) {
  datum* d = static_cast<datum*>(std::calloc(1, sizeof(datum)));
  if (d == nullptr) return nullptr;
  d->kind = kind;
  d->event = event;
  if (length > 0 && data != nullptr) {
    if (copy) {
      d->data = static_cast<uint8_t*>(std::malloc(size_t(length)));
      if (d->data == nullptr) {
        std::free(d);
        return nullptr;
      }
      std::memcpy(d->data, data, size_t(length));
      d->owned = 1;
    } else {
      d->data = static_cast<uint8_t*>(const_cast<void*>(data));
    }
    d->length = length;
  }
  return d;
}

void set_address(datum* d, const void* address) {
  if (address != nullptr) std::memcpy(d->address, address, sizeof(d->address));
}

}  // namespace

datum* datum_new_frame(int event, const void* address, int copy, int from_engine,
                       const void* data, int length) {
  datum* d = make_datum(DATUM_FRAME, event, copy, data, length);
  if (d == nullptr) return nullptr;
  set_address(d, address);
  d->from_engine = from_engine;
  return d;
}

datum* datum_new_voice(int event, const void* address, int copy, int from_engine,
                       uint64_t format, const void* data, int length) {
  datum* d = datum_new_frame(event, address, copy, from_engine, data, length);
  if (d != nullptr) d->format = format;
  return d;
}

datum* datum_new_queued(int event, const void* address, int copy, int from_engine,
                        uint64_t format, uint32_t timestamp, const void* data, int length) {
  datum* d = datum_new_voice(event, address, copy, from_engine, format, data, length);
  if (d != nullptr) d->timestamp = timestamp;
  return d;
}

datum* datum_new_remembered(int event, const void* address, int copy, int from_engine,
                            const void* data, int length, cdsc* descriptor) {
  datum* d = datum_new_frame(event, address, copy, from_engine, data, length);
  if (d != nullptr) d->descriptor = descriptor;
  return d;
}

datum* datum_new_command(int event, int copy, int flag, const void* data, int length) {
  datum* d = make_datum(DATUM_COMMAND, event, copy, data, length);
  if (d != nullptr) d->flag = flag;
  return d;
}

datum* datum_new_command_value(int event, int copy, int flag, uint64_t value,
                               const void* data, int length) {
  datum* d = datum_new_command(event, copy, flag, data, length);
  if (d != nullptr) d->value = value;
  return d;
}

datum* datum_new_command_cdsc(int event, int copy, int flag, const void* data, int length,
                              cdsc* descriptor, transaction_clock* clock) {
  datum* d = datum_new_command(event, copy, flag, data, length);
  if (d != nullptr) {
    d->descriptor = descriptor;
    d->clock = clock;
  }
  return d;
}

void datum_free(datum* item, int free_data) {
  if (item == nullptr) return;
  if (free_data && item->owned) std::free(item->data);
  std::free(item);
}

// ---- Lists ---------------------------------------------------------------------------------
iax_list* list_create() {
  iax_list* list = static_cast<iax_list*>(std::calloc(1, sizeof(iax_list)));
  if (list == nullptr) return nullptr;
  if (lock_init(&list->lock) != 0) {
    std::free(list);
    return nullptr;
  }
  return list;
}

void node_free(iax_node* node) { std::free(node); }

void node_chain_free(iax_node* chain) {
  while (chain != nullptr) {
    iax_node* next = chain->next;
    datum_free(chain->item, 1);
    node_free(chain);
    chain = next;
  }
}

void list_destroy(iax_list* list) {
  if (list == nullptr) return;
  node_chain_free(list->head);
  lock_destroy(&list->lock);
  std::free(list);
}

int list_append(iax_list* list, datum* item, int lock) {
  if (list == nullptr || item == nullptr) return 0;
  iax_node* node = static_cast<iax_node*>(std::calloc(1, sizeof(iax_node)));
  if (node == nullptr) return 0;
  if (lock && lock_acquire(&list->lock) != 0) {
    node_free(node);
    return 0;
  }
  node->item = item;
  if (list->tail != nullptr) {
    list->tail->next = node;
  } else {
    list->head = node;
  }
  list->tail = node;
  ++list->count;
  // Signalled under the list's lock: list_set_waker(list, nullptr) then means no append
  // reaches the waker any more, and the transaction may let it go.
  if (list->waker != nullptr) waker_signal(list->waker);
  if (lock) lock_release(&list->lock);
  return 1;
}

void waker_signal(iax_waker* w) {
  std::lock_guard<std::mutex> guard(w->mutex);
  w->signalled = true;
  w->cond.notify_one();
}

void list_set_waker(iax_list* list, iax_waker* w) {
  if (list == nullptr || lock_acquire(&list->lock) != 0) return;
  list->waker = w;
  lock_release(&list->lock);
}

iax_node* list_take_all(iax_list* list, int lock) {
  if (list == nullptr) return nullptr;
  if (lock && lock_acquire(&list->lock) != 0) return nullptr;
  iax_node* chain = list->head;
  list->head = list->tail = nullptr;
  list->count = 0;
  if (lock) lock_release(&list->lock);
  return chain;
}

int list_peek(iax_list* list, int lock, int unlock, iax_node** head, iax_node** tail) {
  if (list == nullptr) return 0;
  if (lock && lock_acquire(&list->lock) != 0) return 0;
  if (head != nullptr) *head = list->head;
  if (tail != nullptr) *tail = list->tail;
  const int count = list->count;
  if (unlock) lock_release(&list->lock);
  return count;
}

int list_replace(iax_list* list, int lock, int unlock, int count, iax_node* head, iax_node* tail) {
  if (list == nullptr) return 0;
  if (lock && lock_acquire(&list->lock) != 0) return 0;
  list->count = count;
  list->head = head;
  list->tail = tail;
  if (unlock) lock_release(&list->lock);
  return 1;
}

}  // namespace iax2
