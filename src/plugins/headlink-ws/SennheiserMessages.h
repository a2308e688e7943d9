// The vendor service's requests that wait for its acknowledgement: a waiter is registered
// before the request leaves, and the first message after it settles the request.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <string>

#include "plugins/headlink-ws/Communication.h"

namespace SennheiserMessages {

// A silent service would otherwise hold the plug-in process's only thread for good, and its
// "stop" would never be served.
constexpr std::chrono::seconds kAcknowledgementLimit{5};

using AckFunction = std::function<messageCalbackResult(const std::string&, std::promise<bool>, std::string)>;

// The waiter that hands its promise to ack with the first message; later messages find it
// settled and go on untouched.
WaitingHandler bindPromise(AckFunction ack, std::promise<bool> promise, std::string expected);
// The acknowledgement check: true only for {"Event": expected, "EventType":
// "Acknowledgement", "ReturnCode": 0}.
messageCalbackResult Ack(const std::string& message, std::promise<bool> promise, std::string expected);
// Waits for the future within the limit; false when it does not come.
bool WaitFor(std::future<bool>& answer);

namespace Call {
// Sends {"Event": event, "EventType": "Request", "CallID": callId} and waits for its
// acknowledgement. Never on the channel's reader thread.
bool Event(CCommunication& channel, const char* event, int64_t callId);
}  // namespace Call

}  // namespace SennheiserMessages
