// Fuzz target: datagram and stream parsing of SIP messages, then every access a receiver
// makes (typed headers, body, encode, brief). Parse errors are expected; crashes are not.
#include <cstddef>
#include <cstdint>

#include "sip/message/SdpContents.h"
#include "sip/message/SipMessage.h"
#include "sip/message/SipStreamParser.h"

using namespace sip;

namespace {

template <class F>
void guarded(F&& f) {
  try {
    f();
  } catch (const BaseException&) {
  }
}

void exercise(SipMessage& msg) {
  const SipMessage& m = msg;
  guarded([&] { for (const auto& v : m.header(h_Vias)) (void)v.sentHost(), (void)v.param(p_branch); });
  guarded([&] { (void)m.header(h_From).uri().getAor(); });
  guarded([&] { (void)m.header(h_To).param(p_tag); });
  guarded([&] { (void)m.header(h_CSeq).sequence(); });
  guarded([&] { for (const auto& c : m.header(h_Contacts)) (void)c.uri().toString(); });
  guarded([&] { for (const auto& r : m.header(h_RecordRoutes)) (void)r.uri().host(); });
  guarded([&] { (void)m.header(h_Expires).value(); });
  guarded([&] { (void)m.header(h_Event).value(); });
  guarded([&] { for (const auto& a : m.header(h_WWWAuthenticates)) (void)a.param("nonce"); });
  guarded([&] { (void)m.header(h_ContentType).subType(); });
  guarded([&] { (void)m.header(h_RAck).method(); });
  guarded([&] { for (const auto& w : m.header(h_Warnings)) (void)w.text(); });
  guarded([&] { (void)m.header(h_Replaces).param(p_to_tag); });
  guarded([&] {
    if (const Contents* c = m.getContents()) {
      if (c->isWellFormed()) (void)c->getBodyData();
      if (const auto* sdp = dynamic_cast<const SdpContents*>(c); sdp && sdp->isWellFormed()) {
        for (const auto& medium : sdp->session().media()) (void)medium.getConnections();
      }
    }
  });
  guarded([&] { msg.header(h_Vias).push_front(Via()); });
  guarded([&] {
    const Data encoded = msg.getEncoded();
    (void)SipMessage::make(encoded);
  });
  (void)msg.brief();
  SipMessage copy(msg);
  (void)copy.getEncoded();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  try {
    auto msg = SipMessage::parse(text, size);
    exercise(*msg);
  } catch (const BaseException&) {
  }
  try {
    SipStreamParser parser;
    // Two halves, to cross a chunk boundary anywhere in the input.
    parser.add(text, size / 2);
    while (auto m = parser.next()) exercise(*m);
    parser.add(text + size / 2, size - size / 2);
    while (auto m = parser.next()) exercise(*m);
  } catch (const BaseException&) {
  }
  return 0;
}
