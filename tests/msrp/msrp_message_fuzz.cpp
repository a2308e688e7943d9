// Fuzz target: received MSRP text of any shape through the message parser (head, body and
// end line cut where the collector would cut them), each header class, the URL and both
// lines, then every written form of what parsed.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "msrp/msrp_message.h"
#include "sip/base/Log.h"

namespace {

// Failed parses log; the lines are formatted and dropped so the log path runs too.
class Discard : public sip::ExternalLogger {
 public:
  bool operator()(sip::Log::Level, const sip::Subsystem&, const std::string&, const char*, int, const std::string&,
                  const std::string&, const std::string&) override {
    return false;
  }
};

void Touch(const sip::Data& d) {
  volatile size_t n = d.size();
  (void)n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Discard discard;
  static const bool once = (sip::Log::initialize(sip::Log::OnlyExternal, sip::Log::Debug, "", &discard), true);
  (void)once;

  const std::string text(reinterpret_cast<const char*>(data), size);
  // The collector hands the head up to and with the blank line, the body, and the end line.
  std::string head = text, body, endLine;
  const size_t blank = text.find("\r\n\r\n");
  if (blank != std::string::npos) {
    head = text.substr(0, blank + 4);
    body = text.substr(blank + 4);
    const size_t marker = body.rfind("\r\n-------");
    if (marker != std::string::npos) {
      endLine = body.substr(marker + 2);
      body.resize(marker);
    }
  }

  msrp::CMsrpMessage m(head, body, endLine);
  Touch(m.ToData());
  Touch(m.ToDataWithoutEndLine());
  Touch(m.ToLogData());
  msrp::CMsrpMessage piece(m, body, endLine);
  Touch(piece.ToData());
  msrp::CMsrpMessage copy;
  copy = piece;
  Touch(copy.ToData());

  const sip::Data value(text);
  for (int type = 0; type < msrp::HT_Count; ++type) {
    auto h = msrp::CreateHeader(type, msrp::HeaderName(type), value);
    Touch(h->ToData());
    Touch(h->Clone()->ToData());
  }
  const msrp::MsrpUrl url(value);
  Touch(url.ToData());
  (void)(url == msrp::MsrpUrl(url.ToData()));
  Touch(msrp::StartLine(value).ToData());
  Touch(msrp::EndLine(value).ToData());
  (void)msrp::MsrpHeaderHash::Lookup(value);
  (void)msrp::MsrpMethodHash::Lookup(value);
  return 0;
}
