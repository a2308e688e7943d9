// Acknowledged requests to the vendor service.
#include "plugins/headlink-ws/SennheiserMessages.h"

#include <memory>
#include <optional>

#include "plugins/headlink-ws/JsonTools.h"

namespace SennheiserMessages {

// Sends requests and turns the service's replies into a yes or no for the waiting caller. Event
// registers a waiter made by bindPromise, sends the request and blocks in WaitFor, while Ack
// settles the promise on the channel's reader thread.
WaitingHandler bindPromise(AckFunction ack, std::promise<bool> promise, std::string expected) {
  // std::function needs a copyable target and a promise can only be moved, so the copies share it
  // through this pointer.
  auto stored = std::make_shared<std::optional<std::promise<bool>>>(std::move(promise));
  return [ack = std::move(ack), stored, expected = std::move(expected)](const std::string& message) {
    if (!stored->has_value()) return messageFinished;
    std::promise<bool> taken = std::move(**stored);
    stored->reset();
    return ack(message, std::move(taken), expected);
  };
}

messageCalbackResult Ack(const std::string& message, std::promise<bool> promise, std::string expected) {
  const TJSONRefCount parsed = ParseJson(message);
  messageCalbackResult answer = messageIgnored;
  bool acknowledged = false;
  // The empty text offered when the reader ends fails to parse and lands here, releasing the
  // caller with false.
  if (parsed == nullptr) {
    answer = messageFinished;
  } else if (!HasPair(parsed, {"Event", expected}) || !HasPair(parsed, {"EventType", "Acknowledgement"}) ||
             !HasValue(parsed, "ReturnCode")) {
    answer = messageIgnored;
  } else if (json_integer_value(json_object_get(parsed, "ReturnCode")) != 0) {
    answer = messageFinished;
  } else {
    acknowledged = true;
    answer = messageConsumed;
  }
  // Reached on every path, so even an unrelated message settles the request as false.
  promise.set_value(acknowledged);
  return answer;
}

bool WaitFor(std::future<bool>& answer) {
  // get is called only once ready, as it would otherwise block past the limit.
  return answer.wait_for(kAcknowledgementLimit) == std::future_status::ready && answer.get();
}

namespace Call {
bool Event(CCommunication& channel, const char* event, int64_t callId) {
  std::promise<bool> promise;
  std::future<bool> answer = promise.get_future();
  channel.ExpectMessage(bindPromise(&Ack, std::move(promise), event));
  TJSONRefCount request(json_object(), false);
  json_object_set_new(request, "Event", json_string(event));
  json_object_set_new(request, "EventType", json_string("Request"));
  json_object_set_new(request, "CallID", json_integer(callId));
  // Must return before waiting: on a stopped channel the waiter was discarded with its promise,
  // and get would throw.
  if (!channel.Send(DumpJSONToString(request))) return false;
  return WaitFor(answer);
}
}  // namespace Call

}  // namespace SennheiserMessages
