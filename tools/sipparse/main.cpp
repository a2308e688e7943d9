// sipparse: reads one SIP message from a file or standard input and prints its start line,
// key headers, body type and the re-encoded message, or the parse error (exit status 1): a
// SIP version other than 2.0 or a header that does not parse is an error too.
// Usage: sipparse [-q] [file]   (-q: summary only, no re-encoded message)
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "sip/message/SdpContents.h"
#include "sip/message/SipMessage.h"

namespace {

int usage() {
  std::cerr << "usage: sipparse [-q] [file]\n"
               "Reads one SIP message (file or standard input) and prints what the parser makes of it.\n";
  return 2;
}

// Reads at most limit + 1 bytes, so an oversized input is reported instead of read whole.
bool readAll(std::istream& in, size_t limit, std::string& out) {
  out.clear();
  char buf[65536];
  while (in && out.size() <= limit) {
    in.read(buf, sizeof buf);
    out.append(buf, static_cast<size_t>(in.gcount()));
  }
  return !in.bad();
}

// Reads a header for the summary, reporting a value that does not parse.
template <class F>
void show(const char* label, F&& read) {
  try {
    std::ostringstream os;
    if (!read(os)) return;
    std::cout << "  " << label << ": " << os.str() << "\n";
  } catch (const sip::BaseException& e) {
    std::cout << "  " << label << ": <malformed: " << e.getMessage() << ">\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool quiet = false;
  const char* file = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-q") == 0) quiet = true;
    else if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) return usage();
    else if (file == nullptr) file = argv[i];
    else return usage();
  }

  const sip::SipMessage::Limits limits = sip::SipMessage::getDefaultLimits();
  std::string text;
  if (file && std::strcmp(file, "-") != 0) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      std::cerr << "sipparse: cannot open " << file << "\n";
      return 1;
    }
    readAll(in, limits.maxMessageSize, text);
  } else {
    readAll(std::cin, limits.maxMessageSize, text);
  }

  std::unique_ptr<sip::SipMessage> msg;
  try {
    msg = sip::SipMessage::parse(text.data(), text.size(), true, limits);
  } catch (const sip::ParseException& e) {
    std::cout << "parse error: " << e.getMessage();
    if (!e.getContext().empty()) std::cout << " (in " << e.getContext() << ")";
    if (e.getOffset() >= 0) std::cout << " at offset " << e.getOffset();
    std::cout << "\n";
    return 1;
  }

  using namespace sip;
  // A capture is checked as a receiver reads it: the version first, then every header the
  // parser knows, refusing at the first that fails.
  const Data& version = msg->isRequest() ? msg->header(h_RequestLine).getSipVersion()
                                         : msg->header(h_StatusLine).getSipVersion();
  if (!version.isEqualNoCase("SIP/2.0")) {
    std::cout << "parse error: unsupported SIP version " << version << "\n";
    return 1;
  }
  if (const auto malformed = msg->getMalformedHeaders(); !malformed.empty()) {
    std::cout << "parse error: malformed " << malformed.front() << " header\n";
    return 1;
  }
  if (msg->isRequest()) {
    const auto& rl = msg->header(h_RequestLine);
    std::cout << "request: " << rl.methodName() << " " << rl.uri() << " " << rl.getSipVersion() << "\n";
  } else {
    const auto& sl = msg->header(h_StatusLine);
    std::cout << "response: " << sl.statusCode() << " " << sl.reason() << "\n";
  }
  const SipMessage& m = *msg;
  show("Via", [&](std::ostream& os) {
    if (!m.exists(h_Vias)) return false;
    const auto& v = m.header(h_Vias).front();
    os << v.transport() << " " << v.sentHost() << (v.sentPort() ? ":" + std::to_string(v.sentPort()) : "")
       << " branch=" << v.param(p_branch);
    return true;
  });
  show("From", [&](std::ostream& os) { os << m.header(h_From).uri() << " tag=" << m.header(h_From).param(p_tag); return true; });
  show("To", [&](std::ostream& os) { os << m.header(h_To).uri() << " tag=" << m.header(h_To).param(p_tag); return true; });
  show("Call-ID", [&](std::ostream& os) { os << m.header(h_CallId).value(); return true; });
  show("CSeq", [&](std::ostream& os) { os << m.header(h_CSeq).sequence() << " " << m.header(h_CSeq).methodName(); return true; });
  show("Contact", [&](std::ostream& os) {
    if (!m.exists(h_Contacts)) return false;
    for (const auto& c : m.header(h_Contacts)) os << (c.isAllContacts() ? Data("*") : c.uri().toString()) << " ";
    return true;
  });
  show("Content-Type", [&](std::ostream& os) {
    if (!m.exists(h_ContentType)) return false;
    os << m.header(h_ContentType).type() << "/" << m.header(h_ContentType).subType();
    return true;
  });
  show("body", [&](std::ostream& os) {
    const Contents* c = m.getContents();
    if (c == nullptr) return false;
    os << m.getBodyData().size() << " bytes, " << (c->isWellFormed() ? "well formed" : "MALFORMED");
    if (const auto* sdp = dynamic_cast<const SdpContents*>(c); sdp && sdp->isWellFormed()) {
      for (const auto& medium : sdp->session().media()) {
        os << "; m=" << medium.name() << " " << medium.port() << " " << medium.protocol();
        for (const auto& codec : medium.codecs()) os << " " << codec.payloadType() << ":" << codec.getName();
      }
    }
    return true;
  });
  std::cout << "  brief: " << msg->brief() << "\n";
  if (!quiet) std::cout << "---\n" << msg->getEncoded();
  return 0;
}
