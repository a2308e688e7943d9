// How IAX2 library events reach engine objects: each receiver (the IAX2 manager, a call, an
// account) implements Iax2QueueHandler and owns an Iax2Queue; library transactions append
// datums to the queue's list on their own threads, and the dispatcher thread takes them and
// hands them to the handler (iax2_dispatcher.h).
#pragma once

#include <memory>
#include <mutex>

#include "iax2/iax2.h"

namespace qtx {

class Iax2QueueHandler {
 public:
  // The datum is borrowed: it is freed with its payload once the call returns.
  virtual void HandleIax2Event(iax2::datum* datum) = 0;

 protected:
  ~Iax2QueueHandler() = default;
};

// Datums detached from one queue in one pass, with the handler they go to. Whatever is not
// delivered is freed by the destructor.
class Iax2EventList {
 public:
  Iax2EventList(iax2::iax_node* first, std::shared_ptr<Iax2QueueHandler> handler);
  ~Iax2EventList();
  Iax2EventList(const Iax2EventList&) = delete;
  Iax2EventList& operator=(const Iax2EventList&) = delete;

  void Deliver();

 private:
  iax2::iax_node* m_First;
  std::shared_ptr<Iax2QueueHandler> m_Handler;
};

class Iax2Queue {
 public:
  explicit Iax2Queue(std::shared_ptr<Iax2QueueHandler> handler);
  virtual ~Iax2Queue();
  Iax2Queue(const Iax2Queue&) = delete;
  Iax2Queue& operator=(const Iax2Queue&) = delete;

  // The list producers append to; never null (a queue without one could not be handed to
  // a transaction, so construction aborts when the library cannot allocate it).
  iax2::iax_list* GetList() const { return m_List; }
  // An empty handler detaches the owner: later passes drop what they find.
  void SetHandler(std::shared_ptr<Iax2QueueHandler> handler);
  // Null when detached (pending datums are freed); else the pending datums, maybe none.
  std::unique_ptr<Iax2EventList> TakeEvents();
  // Frees what is pending without delivering it.
  void Clear();

 private:
  std::mutex m_Mutex;  // guards m_Handler only
  std::shared_ptr<Iax2QueueHandler> m_Handler;
  iax2::iax_list* m_List;  // owned
};

}  // namespace qtx
