// Fuzz target: SDP parsing, the accessors the call code uses, and re-encoding of the
// parsed form (which must parse again).
#include <cstddef>
#include <cstdint>
#include <sstream>

#include "sip/message/SdpContents.h"

using namespace sip;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const SdpContents sdp(HeaderFieldValue(reinterpret_cast<const char*>(data), size), SdpContents::getStaticType());
  if (!sdp.isWellFormed()) return 0;
  const auto& s = sdp.session();
  for (const auto& m : s.media()) {
    (void)m.getConnections();
    (void)m.getValues("crypto");
    for (const auto& c : m.codecs()) (void)c.parameters();
  }
  SdpContents copy(sdp);
  for (auto& m : copy.session().media()) m.setWriteAllRtpmap(false);
  std::ostringstream os;
  copy.encodeParsed(os);
  const std::string text = os.str();
  const SdpContents again(HeaderFieldValue(text.data(), text.size()), SdpContents::getStaticType());
  if (!again.isWellFormed()) __builtin_trap();  // our own output must parse
  return 0;
}
