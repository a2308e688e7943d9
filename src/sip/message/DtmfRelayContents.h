// application/dtmf-relay body: one DTMF key in a SIP INFO request, as "Signal=" and
// "Duration=" lines. Written by calls that send their keys by INFO, read from every INFO a
// peer sends inside a call. One thread per object.
#pragma once

#include "sip/message/Contents.h"

namespace sip {

class DtmfRelayContents : public Contents {
 public:
  // Key codes: 0-9 the digits, 10 "*", 11 "#", 12-15 "A"-"D".
  static constexpr int kStar = 10;
  static constexpr int kPound = 11;
  static constexpr int kKeyA = 12;
  static constexpr int kBackspace = 16;
  static constexpr int kUnknown = 17;

  DtmfRelayContents() : Contents(getStaticType()) {}
  DtmfRelayContents(int signal, int duration, bool symbolic)
      : Contents(getStaticType()), symbolic_(symbolic), signal_(signal), duration_(duration) {}
  DtmfRelayContents(const HeaderFieldValue& hfv, const Mime& type) : Contents(hfv, type) {}
  // Takes the fields only: the copy has this class's own MIME type, whatever the source
  // was received under (a received source is parsed first).
  DtmfRelayContents(const DtmfRelayContents& other);
  DtmfRelayContents& operator=(const DtmfRelayContents& other) = default;

  static const Mime& getStaticType();
  static bool init();
  std::unique_ptr<Contents> clone() const override { return std::make_unique<DtmfRelayContents>(*this); }
  const char* errorContext() const override { return "DtmfRelayContents"; }

  int signal() const { checkParsed(); return signal_; }
  int duration() const { checkParsed(); return duration_; }
  bool symbolic() const { return symbolic_; }

  // Never fails: unknown lines are skipped, missing keys keep their defaults.
  void parse(ParseBuffer& pb) override;
  void encodeParsed(std::ostream& os) const override;

 private:
  bool symbolic_ = false;  // write A-D, * and # as characters and no duration
  int signal_ = 0;
  int duration_ = 0;
};

}  // namespace sip
