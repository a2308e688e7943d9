// Timer bookkeeping and the state-change log line shared by client and server transactions.
// Stack thread.
#include "sip/stack/Transaction.h"

#include <algorithm>

#include "sip/base/Log.h"
#include "sip/stack/StackClock.h"

namespace sip {

const char* timerName(TransactionTimer timer) {
  static const char* const kNames[] = {"A", "B", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M"};
  const auto i = static_cast<size_t>(timer);
  return i < sizeof(kNames) / sizeof(kNames[0]) ? kNames[i] : "?";
}

std::unique_ptr<SipMessage> makeStackResponse(const SipMessage& request, int code, const Data& reason) {
  auto response = std::make_unique<SipMessage>();
  response->makeResponse(code, reason);
  if (request.exists(h_Vias)) response->header(h_Vias) = request.header(h_Vias);
  if (request.exists(h_From)) response->header(h_From) = request.header(h_From);
  if (request.exists(h_To)) response->header(h_To) = request.header(h_To);
  if (request.exists(h_CallId)) response->header(h_CallId) = request.header(h_CallId);
  if (request.exists(h_CSeq)) response->header(h_CSeq) = request.header(h_CSeq);
  response->setFromExternal(false);
  return response;
}

Transaction::Transaction(TransactionContext& context, bool client, Data key, Data branch, MethodTypes method)
    : context_(context), key_(std::move(key)), client_(client), branch_(std::move(branch)), method_(method) {}

Transaction::~Transaction() { cancelTimers(); }

uint64_t timerDueMs(TransactionTimer timer, uint64_t nowMs, uint64_t delayMs) {
  switch (timer) {
    case TransactionTimer::D:
    case TransactionTimer::I:
    case TransactionTimer::J:
    case TransactionTimer::K:
    case TransactionTimer::L:
    case TransactionTimer::M:
      break;
    default:
      return nowMs + delayMs;
  }
  // These only end a wait for retransmissions: a little late is as good, and rounded up to a
  // shared boundary (at most an eighth of the wait, at most 256 ms late) the timers of many
  // transactions end in one pass instead of waking the stack once each.
  uint64_t grain = 256;
  while (grain > 1 && grain * 8 > delayMs) grain /= 2;
  const uint64_t due = nowMs + delayMs;
  return grain > 1 ? (due + grain - 1) / grain * grain : due;
}

void Transaction::startTimer(TransactionTimer timer, uint64_t delayMs) {
  timers_.emplace_back(timer, context_.timerQueue().add(timerDueMs(timer, stackTimeMs(), delayMs), this, timer));
}

void Transaction::cancelTimers() {
  for (auto& [timer, handle] : timers_) context_.timerQueue().cancel(handle);
  timers_.clear();
}

bool Transaction::hasTimer(TransactionTimer timer) const {
  return std::any_of(timers_.begin(), timers_.end(), [timer](const auto& t) { return t.first == timer; });
}

void Transaction::timerFired(TransactionTimer timer) {
  // The queue has dropped the entry already; forget its handle before the timer acts.
  auto it = std::find_if(timers_.begin(), timers_.end(), [timer](const auto& t) { return t.first == timer; });
  if (it == timers_.end()) return;
  timers_.erase(it);
  onTimer(timer);
}

void Transaction::logTransition(const char* from, const char* to, const char* cause) const {
  logTransition(branch_.view(), method_, client_, from, to, cause);
}

void Transaction::logTransition(std::string_view branch, MethodTypes method, bool client, const char* from,
                                const char* to, const char* cause) {
  SIP_DEBUG_LOG(Subsystem::TRANSACTION, "transaction " << branch << " " << getMethodName(method) << " "
                                                       << (client ? "client" : "server") << ": " << from << " -> " << to
                                                       << " (" << cause << ")");
}

}  // namespace sip
