// Test double of the manager seam: records what a usage sends, the timers it starts and
// its end, with a settable clock; a test fires timers by hand.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sip/dum/ClientAuthManager.h"
#include "sip/dum/DumContext.h"
#include "sip/message/SipMessage.h"

namespace sip::test {

class FakeDum : public DumContext {
 public:
  struct TimerRec {
    Handled::Id usage;
    int kind;
    uint64_t seq;
    uint64_t delayMs;
  };

  void sendRequest(std::unique_ptr<SipMessage> r) override { sent.push_back(std::move(r)); }
  void sendResponse(std::unique_ptr<SipMessage> r) override { sent.push_back(std::move(r)); }
  void startTimer(Handled::Id usage, int kind, uint64_t seq, uint64_t delayMs) override {
    timers.push_back({usage, kind, seq, delayMs});
  }
  uint64_t nowMs() const override { return now; }
  const std::shared_ptr<HandleRegistry>& registry() const override { return registry_; }
  ClientAuthManager* authManager() override { return &auth; }
  void usageEnded(Handled::Id usage) override { ended.push_back(usage); }
  Data randomText() override { return Data("r") + Data(++counter); }
  // The phone reached at contactHost from now on (a new network); empty: where it was.
  NameAddr currentContact(const UserProfile&, const NameAddr& contact, const Uri&) override {
    NameAddr now = contact;
    if (!contactHost.empty()) now.uri().host() = contactHost;
    return now;
  }

  SipMessage& last() { return *sent.back(); }

  std::vector<std::unique_ptr<SipMessage>> sent;
  std::vector<TimerRec> timers;
  std::vector<Handled::Id> ended;
  uint64_t now = 1000;
  int counter = 0;
  Data contactHost;
  ClientAuthManager auth;

 private:
  std::shared_ptr<HandleRegistry> registry_ = std::make_shared<HandleRegistry>();
};

inline std::unique_ptr<SipMessage> parseMessage(const std::string& text, bool external = true) {
  return SipMessage::parse(text.data(), text.size(), external);
}

// A response to a request: Via, From, To (with a tag), Call-ID and CSeq copied.
inline std::unique_ptr<SipMessage> makeResponse(const SipMessage& request, int code, const std::string& extra = "",
                                                bool external = true) {
  std::string text = "SIP/2.0 " + std::to_string(code) + " Answer\r\n";
  auto vias = request.getRawValues(Headers::Via);
  text += "Via: " + (vias.empty() ? std::string("SIP/2.0/UDP 127.0.0.1;branch=z9hG4bKtest") : vias.front().str()) + "\r\n";
  text += "From: " + request.header(h_From).valueText().str() + "\r\n";
  Data to = request.header(h_To).valueText();
  if (!request.header(h_To).exists(p_tag)) to += ";tag=srv1";
  text += "To: " + to.str() + "\r\n";
  text += "Call-ID: " + request.header(h_CallId).valueText().str() + "\r\n";
  text += "CSeq: " + request.header(h_CSeq).valueText().str() + "\r\n";
  text += extra;
  text += "Content-Length: 0\r\n\r\n";
  auto m = parseMessage(text, external);
  return m;
}

}  // namespace sip::test
