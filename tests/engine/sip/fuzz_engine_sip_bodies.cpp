// Fuzz target: the same bytes as a KPML digit map from a subscriber (translated, compiled
// within the limits, matched against collected keys) and as a received feature-event body
// (parsed and written again). Refusals are expected; crashes and runaway expressions are not.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "engine/sip/contents/feature_event_contents.h"
#include "engine/sip/kpml/kpml_process.h"

namespace {

class Quiet : public qtx::KpmlHandler {
 public:
  void OnMatch(const char*, const char*, bool) override {}
  void OnTimeout(const char*) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  // A digit map is NUL-terminated text in the request.
  const std::string digitMap = bytes.substr(0, bytes.find('\0'));
  std::string expression;
  const int count = qtx::regex::KpmlDregex::Translate(digitMap.c_str(), expression, qtx::regex::KpmlDigitMapLimits{});
  if (count > static_cast<int>(digitMap.size())) __builtin_trap();
  qtx::KpmlProcess process(0, "", 4000, 500, 1000, 300, false);
  Quiet quiet;
  process.SetHandler(&quiet);
  if (process.AddPattern(nullptr, digitMap.c_str(), "t", nullptr, nullptr)) {
    int64_t now = 1000;
    for (const char key : std::string("123#*ABCD5R0")) process.KeyDown(key, true, now += 50);
    process.Poll(now + 1000);
  }

  const qtx::FeatureEventContents body(sip::HeaderFieldValue(bytes.data(), bytes.size()),
                                       qtx::FeatureEventContents::getStaticType());
  if (body.isWellFormed()) {
    for (const auto& record : body.Records()) (void)record.Destination();
    std::ostringstream os;
    body.encodeParsed(os);
  }
  return 0;
}
