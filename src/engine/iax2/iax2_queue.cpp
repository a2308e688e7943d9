// Event queues of the IAX2 side (iax2_queue.h). Producers are library threads; TakeEvents
// and Deliver run on the dispatcher thread, SetHandler and Clear on any engine thread.
#include "engine/iax2/iax2_queue.h"

#include <cstdlib>
#include <utility>

namespace qtx {

Iax2EventList::Iax2EventList(iax2::iax_node* first, std::shared_ptr<Iax2QueueHandler> handler)
    : m_First(first), m_Handler(std::move(handler)) {}

Iax2EventList::~Iax2EventList() {
  iax2::node_chain_free(m_First);
  m_Handler.reset();
}

void Iax2EventList::Deliver() {
  while (m_First != nullptr) {
    iax2::iax_node* node = m_First;
    if (m_Handler) m_Handler->HandleIax2Event(node->item);
    m_First = node->next;
    node->next = nullptr;
    iax2::node_chain_free(node);
  }
}

Iax2Queue::Iax2Queue(std::shared_ptr<Iax2QueueHandler> handler)
    : m_Handler(std::move(handler)), m_List(iax2::list_create()) {
  if (m_List == nullptr) std::abort();
}

Iax2Queue::~Iax2Queue() {
  iax2::list_destroy(m_List);
  m_Handler.reset();
}

void Iax2Queue::SetHandler(std::shared_ptr<Iax2QueueHandler> handler) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_Handler = std::move(handler);
}

std::unique_ptr<Iax2EventList> Iax2Queue::TakeEvents() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  iax2::iax_node* chain = iax2::list_take_all(m_List, 1);
  if (!m_Handler) {
    iax2::node_chain_free(chain);
    return nullptr;
  }
  return std::make_unique<Iax2EventList>(chain, m_Handler);
}

void Iax2Queue::Clear() { iax2::node_chain_free(iax2::list_take_all(m_List, 1)); }

}  // namespace qtx
