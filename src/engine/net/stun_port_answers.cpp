// The process's table of media-socket STUN answers (stun_port_answers.h).
#include "engine/net/stun_port_answers.h"

#include "engine/net/stun_message.h"

namespace qtx {

namespace {

// The transaction id of a STUN message at least a header long.
std::string IdOf(const uint8_t* message) {
  return std::string(reinterpret_cast<const char*>(message) + 8, stun::kTransactionIdSize);
}

}  // namespace

StunPortAnswers& StunPortAnswers::Instance() {
  // Never destroyed: a media stream's thread may still offer a datagram during the exit.
  static StunPortAnswers* table = new StunPortAnswers;
  return *table;
}

void StunPortAnswers::Expect(int socket, const std::string& transactionId) {
  if (socket < 0 || transactionId.size() != stun::kTransactionIdSize) return;
  std::lock_guard<std::mutex> lock(mutex_);
  Waiting& waiting = sockets_[socket];
  if (waiting.request == transactionId || (waiting.answer && IdOf(waiting.answer->data()) == transactionId)) return;
  waiting.request = transactionId;
  waiting.answer.reset();  // one to an earlier request is not this one's
}

void StunPortAnswers::Forget(int socket) {
  std::lock_guard<std::mutex> lock(mutex_);
  sockets_.erase(socket);
}

bool StunPortAnswers::Offer(int socket, const uint8_t* data, size_t length) {
  if (data == nullptr || length < stun::kHeaderSize) return false;
  const std::string id = IdOf(data);
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = sockets_.find(socket);
  if (found == sockets_.end() || found->second.request.empty() || found->second.request != id) return false;
  // Answered once: a duplicate of the same answer is a stranger's from now on.
  found->second.request.clear();
  found->second.answer.emplace(data, data + length);
  return true;
}

std::optional<std::vector<uint8_t>> StunPortAnswers::Take(int socket) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = sockets_.find(socket);
  if (found == sockets_.end() || !found->second.answer) return std::nullopt;
  std::optional<std::vector<uint8_t>> answer = std::move(found->second.answer);
  found->second.answer.reset();
  return answer;
}

}  // namespace qtx
