// application/x-as-feature-event+xml body (ECMA-323 CSTA XML, edition 3): synchronises
// do-not-disturb and call forwarding of the user's line with the server. The feature-status
// synchronisation writes one record into its SUBSCRIBEs and reads the server's NOTIFYs.
// One thread per object.
#pragma once

#include <string>
#include <vector>

#include "sip/message/Contents.h"

namespace qtx {

class FeatureEventContents : public sip::Contents {
 public:
  enum Kind { kDoNotDisturb = 0, kForwarding = 1 };
  enum ForwardingType { kForwardImmediate = 0, kForwardBusy = 1, kForwardNoAnswer = 2 };

  struct Record {
    int kind = kDoNotDisturb;
    int enabled = 0;          // do-not-disturb on, or forwarding active
    int forwardingType = 0;   // forwarding records only
    std::string destination;  // forwarding records only
    const char* Destination() const { return destination.c_str(); }
  };

  FeatureEventContents() : Contents(getStaticType()) {}
  FeatureEventContents(const sip::HeaderFieldValue& hfv, const sip::Mime& type) : Contents(hfv, type) {}
  FeatureEventContents(const FeatureEventContents& other) = default;
  FeatureEventContents& operator=(const FeatureEventContents& other) = default;

  static const sip::Mime& getStaticType();
  static bool init();
  std::unique_ptr<sip::Contents> clone() const override { return std::make_unique<FeatureEventContents>(*this); }
  const char* errorContext() const override { return "FeatureEventContents::parse"; }

  const std::vector<Record>& Records() const { checkParsed(); return records_; }
  // The owner appends records to send.
  std::vector<Record>& Records() { writable(); return records_; }

  // Throws ParseException (context "FeatureEventContents::parse"); appends nothing then.
  void parse(sip::ParseBuffer& pb) override;
  void encodeParsed(std::ostream& os) const override;

 private:
  std::vector<Record> records_;
};

}  // namespace qtx
