// The SIP message library's training run, for its profile-guided build: the messages of a
// softphone's usual day (a call set up and ended, a registration with its challenge, presence,
// an instant message, keep-alive OPTIONS) go through what the stack does with each one as it
// arrives or leaves: parse, the headers a transaction and a dialog read, the body, a copy, a
// response made from a request, the encoding. Run by the build, not by users; exits non-zero
// when a message no longer parses, so a broken library fails the build here first.
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "sip/message/SdpContents.h"
#include "sip/message/SipMessage.h"

namespace {

using namespace sip;

std::string withBody(std::string head, const std::string& type, const std::string& body) {
  if (!type.empty()) head += "Content-Type: " + type + "\r\n";
  return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

const std::string kOffer =
    "v=0\r\n"
    "o=- 3914288390 3914288390 IN IP4 198.51.100.7\r\n"
    "s=-\r\n"
    "c=IN IP4 198.51.100.7\r\n"
    "t=0 0\r\n"
    "m=audio 40002 RTP/AVP 9 0 8 111 101\r\n"
    "a=rtpmap:9 G722/8000\r\n"
    "a=rtpmap:111 opus/48000/2\r\n"
    "a=fmtp:111 useinbandfec=1\r\n"
    "a=rtpmap:101 telephone-event/8000\r\n"
    "a=fmtp:101 0-15\r\n"
    "a=rtcp-mux\r\n"
    "a=sendrecv\r\n"
    "m=video 40004 RTP/AVP 96\r\n"
    "b=AS:1024\r\n"
    "a=rtpmap:96 VP8/90000\r\n"
    "a=rtcp-fb:96 nack pli\r\n"
    "a=sendrecv\r\n";

const std::string kAnswer =
    "v=0\r\n"
    "o=pbx 1203 1204 IN IP4 203.0.113.20\r\n"
    "s=call\r\n"
    "c=IN IP4 203.0.113.20\r\n"
    "t=0 0\r\n"
    "m=audio 18230 RTP/AVP 9 101\r\n"
    "a=rtpmap:9 G722/8000\r\n"
    "a=rtpmap:101 telephone-event/8000\r\n"
    "a=fmtp:101 0-16\r\n"
    "a=ptime:20\r\n"
    "a=sendrecv\r\n"
    "m=video 0 RTP/AVP 96\r\n";

const std::string kPidf =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<presence xmlns=\"urn:ietf:params:xml:ns:pidf\" entity=\"sip:carol@example.net\">\r\n"
    "<tuple id=\"t1\"><status><basic>open</basic></status></tuple>\r\n"
    "</presence>\r\n";

// The messages, in the order a day brings them. Via, From, To, Call-ID and CSeq as the
// phone and the servers it meets write them (compact forms among them).
std::vector<std::string> messages() {
  const std::string dialog =
      "From: \"Dana\" <sip:dana@example.net>;tag=8a1c0e3f\r\n"
      "To: <sip:7001@example.net>\r\n"
      "Call-ID: 5f2a9c41d7e0b836@198.51.100.7\r\n";
  const std::string dialogTo =
      "From: \"Dana\" <sip:dana@example.net>;tag=8a1c0e3f\r\n"
      "To: <sip:7001@example.net>;tag=as61d3f0a2\r\n"
      "Call-ID: 5f2a9c41d7e0b836@198.51.100.7\r\n";
  const std::string via = "Via: SIP/2.0/UDP 198.51.100.7:5060;branch=z9hG4bK-d87543-1a2b3c4d;rport\r\n";
  const std::string proxied =
      "Via: SIP/2.0/UDP 198.51.100.7:5060;received=192.0.2.44;branch=z9hG4bK-d87543-1a2b3c4d;rport=61442\r\n"
      "Record-Route: <sip:203.0.113.5;lr;ftag=8a1c0e3f>\r\n";
  const std::string contact =
      "Contact: <sip:dana@198.51.100.7:5060;transport=udp>;+sip.instance=\"<urn:uuid:4c2b>\"\r\n";
  const std::string ua = "User-Agent: Vorlan5\r\n";
  std::vector<std::string> m;
  m.push_back(withBody("REGISTER sip:example.net SIP/2.0\r\n" + via +
                           "Max-Forwards: 70\r\n"
                           "From: <sip:dana@example.net>;tag=31b7c2\r\n"
                           "To: <sip:dana@example.net>\r\n"
                           "Call-ID: 0c9d1e2f3a4b5c6d@198.51.100.7\r\n"
                           "CSeq: 20 REGISTER\r\n" +
                           contact + "Expires: 600\r\n" + ua,
                       "", ""));
  m.push_back(withBody("SIP/2.0 401 Unauthorized\r\n" + proxied +
                           "From: <sip:dana@example.net>;tag=31b7c2\r\n"
                           "To: <sip:dana@example.net>;tag=aprqngfrt\r\n"
                           "Call-ID: 0c9d1e2f3a4b5c6d@198.51.100.7\r\n"
                           "CSeq: 20 REGISTER\r\n"
                           "WWW-Authenticate: Digest realm=\"example.net\", nonce=\"Y2xlYXJ0ZXh0\", qop=\"auth\", "
                           "algorithm=MD5\r\n"
                           "Server: kamailio (5.6.3 (x86_64/linux))\r\n",
                       "", ""));
  m.push_back(withBody("SIP/2.0 200 OK\r\n" + proxied +
                           "From: <sip:dana@example.net>;tag=31b7c2\r\n"
                           "To: <sip:dana@example.net>;tag=aprqngfrt\r\n"
                           "Call-ID: 0c9d1e2f3a4b5c6d@198.51.100.7\r\n"
                           "CSeq: 21 REGISTER\r\n"
                           "Contact: <sip:dana@198.51.100.7:5060;transport=udp>;expires=600\r\n",
                       "", ""));
  m.push_back(withBody("INVITE sip:7001@example.net SIP/2.0\r\n" + via + "Max-Forwards: 70\r\n" + dialog +
                           "CSeq: 1 INVITE\r\n" + contact +
                           "Allow: INVITE, ACK, CANCEL, BYE, OPTIONS, REFER, NOTIFY, INFO, MESSAGE, UPDATE\r\n"
                           "Supported: replaces, timer, 100rel\r\n"
                           "Session-Expires: 1800\r\n" +
                           ua,
                       "application/sdp", kOffer));
  m.push_back(withBody("SIP/2.0 100 Trying\r\n" + proxied + dialog + "CSeq: 1 INVITE\r\n", "", ""));
  m.push_back(withBody("SIP/2.0 180 Ringing\r\n" + proxied + dialogTo + "CSeq: 1 INVITE\r\n" +
                           "Contact: <sip:7001@203.0.113.20:5080>\r\n",
                       "", ""));
  m.push_back(withBody("SIP/2.0 200 OK\r\n" + proxied + dialogTo + "CSeq: 1 INVITE\r\n" +
                           "Contact: <sip:7001@203.0.113.20:5080>\r\n"
                           "Allow: INVITE, ACK, CANCEL, BYE, OPTIONS, NOTIFY, REFER\r\n"
                           "Session-Expires: 1800;refresher=uac\r\n",
                       "application/sdp", kAnswer));
  m.push_back(withBody("ACK sip:7001@203.0.113.20:5080 SIP/2.0\r\n" + via +
                           "Route: <sip:203.0.113.5;lr;ftag=8a1c0e3f>\r\n"
                           "Max-Forwards: 70\r\n" +
                           dialogTo + "CSeq: 1 ACK\r\n",
                       "", ""));
  m.push_back(
      withBody("OPTIONS sip:dana@198.51.100.7:5060 SIP/2.0\r\n"
               "v: SIP/2.0/UDP 203.0.113.5;branch=z9hG4bKc0ffee.1\r\n"
               "f: <sip:ping@example.net>;tag=77\r\n"
               "t: <sip:dana@198.51.100.7:5060>\r\n"
               "i: ka-3391@203.0.113.5\r\n"
               "CSeq: 10 OPTIONS\r\n"
               "Max-Forwards: 70\r\n",
               "", ""));
  m.push_back(withBody("SUBSCRIBE sip:carol@example.net SIP/2.0\r\n" + via + "Max-Forwards: 70\r\n" +
                           "From: <sip:dana@example.net>;tag=p1a2\r\n"
                           "To: <sip:carol@example.net>\r\n"
                           "Call-ID: pres-91c0@198.51.100.7\r\n"
                           "CSeq: 1 SUBSCRIBE\r\n" +
                           contact + "Event: presence\r\nAccept: application/pidf+xml\r\nExpires: 3600\r\n",
                       "", ""));
  m.push_back(
      withBody("NOTIFY sip:dana@198.51.100.7:5060 SIP/2.0\r\n"
               "Via: SIP/2.0/UDP 203.0.113.5;branch=z9hG4bK7e21.0\r\n"
               "Max-Forwards: 69\r\n"
               "From: <sip:carol@example.net>;tag=b56e\r\n"
               "To: <sip:dana@example.net>;tag=p1a2\r\n"
               "Call-ID: pres-91c0@198.51.100.7\r\n"
               "CSeq: 2 NOTIFY\r\n"
               "Contact: <sip:203.0.113.5>\r\n"
               "Event: presence\r\n"
               "Subscription-State: active;expires=3599\r\n",
               "application/pidf+xml", kPidf));
  m.push_back(withBody("MESSAGE sip:carol@example.net SIP/2.0\r\n" + via + "Max-Forwards: 70\r\n" +
                           "From: <sip:dana@example.net>;tag=m0c1\r\n"
                           "To: <sip:carol@example.net>\r\n"
                           "Call-ID: msg-44d1@198.51.100.7\r\n"
                           "CSeq: 1 MESSAGE\r\n",
                       "text/plain", "Running late, five minutes."));
  m.push_back(withBody("BYE sip:7001@203.0.113.20:5080 SIP/2.0\r\n" + via +
                           "Route: <sip:203.0.113.5;lr;ftag=8a1c0e3f>\r\n"
                           "Max-Forwards: 70\r\n" +
                           dialogTo + "CSeq: 2 BYE\r\n" + ua,
                       "", ""));
  m.push_back(withBody("SIP/2.0 200 OK\r\n" + proxied + dialogTo + "CSeq: 2 BYE\r\n", "", ""));
  return m;
}

// What a transaction and a dialog read of a message that arrives.
size_t readAsTheStackDoes(const SipMessage& m) {
  size_t seen = m.header(h_Vias).front().param(p_branch).size();
  seen += m.header(h_From).param(p_tag).size() + m.header(h_To).uri().host().size();
  seen += m.header(h_CallId).value().size() + m.header(h_CSeq).sequence();
  seen += m.exists(h_To) && m.header(h_To).exists(p_tag) ? 1 : 0;
  if (m.exists(h_Contacts)) seen += m.header(h_Contacts).front().uri().port();
  if (m.exists(h_RecordRoutes)) seen += m.header(h_RecordRoutes).front().uri().host().size();
  if (m.exists(h_Routes)) seen += m.header(h_Routes).front().uri().host().size();
  if (m.exists(h_Expires)) seen += m.header(h_Expires).value();
  if (m.exists(h_WWWAuthenticates)) {
    static const Data realm("realm");
    const Auth& challenge = m.header(h_WWWAuthenticates).front();
    seen += challenge.scheme().size() + challenge.param(realm).size();
  }
  if (const Contents* body = m.getContents()) {
    if (const auto* sdp = dynamic_cast<const SdpContents*>(body)) {
      for (const auto& medium : sdp->session().media()) seen += medium.codecs().size();
    } else {
      seen += body->getBodyData().size();
    }
  }
  return seen;
}

// A response to a received request, as a transaction user makes it.
Data answer(const SipMessage& request) {
  SipMessage response;
  response.makeResponse(200, "OK");
  response.header(h_Vias) = request.header(h_Vias);
  response.header(h_From) = request.header(h_From);
  response.header(h_To) = request.header(h_To);
  if (!response.header(h_To).exists(p_tag)) response.header(h_To).setParam(p_tag, "e1d2c3");
  response.header(h_CallId) = request.header(h_CallId);
  response.header(h_CSeq) = request.header(h_CSeq);
  return response.getEncoded();
}

}  // namespace

int main() {
  try {
    const std::vector<std::string> day = messages();
    size_t seen = 0;
    // Enough rounds for every path's counts to stand out, few enough to take a moment.
    for (int round = 0; round < 4000; ++round) {
      for (const std::string& text : day) {
        const std::unique_ptr<SipMessage> msg = SipMessage::parse(text.data(), text.size());
        seen += readAsTheStackDoes(*msg);
        if (round % 4 == 0) {
          const SipMessage kept(*msg);  // a transaction keeps what it sends again
          seen += kept.getEncoded().size();
        }
        if (msg->isRequest() && msg->method() != ACK) seen += answer(*msg).size();
        seen += msg->getEncoded().size();
      }
    }
    std::printf("sip message training: %zu\n", seen);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sip message training: %s\n", e.what());
    return 1;
  }
}
