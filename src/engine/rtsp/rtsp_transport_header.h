// The Transport header of RFC 2326 §12.39, for RTP over AVP only: the RTSP call builds one
// for each SETUP and the client sends its printed form; it also parses a header text.
// Errors are sip::ParseExceptions with the context "Transport". A value type; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

#include "engine/rtsp/rtsp_header.h"
#include "sip/base/Data.h"

namespace qtx::rtsp {

struct PortRange {
  int from = 0;
  int to = 0;
};

enum LowerTransport : int { kUdp = 0, kTcp = 1 };

// One comma-separated element of the header.
struct TransportSpec {
  LowerTransport lowerTransport = kUdp;
  bool multicast = false;
  bool hasDestination = false;
  sip::Data destination;
  bool hasInterleaved = false;
  PortRange interleaved;
  bool append = false;
  bool hasTtl = false;
  int ttl = 0;
  bool hasLayers = false;
  int layers = 0;
  bool hasPort = false;
  PortRange port;
  bool hasClientPort = false;
  PortRange clientPort;
  bool hasServerPort = false;
  PortRange serverPort;
  bool hasSsrc = false;
  uint64_t ssrc = 0;
  bool hasMode = false;
  int mode = kRtspPlay;
};

class TransportHeader : public RtspHeader {
 public:
  TransportHeader() : RtspHeader(kRtspTransport, "Transport", sip::Data()) {}
  explicit TransportHeader(const sip::Data& value) : RtspHeader(kRtspTransport, "Transport", value) {}
  TransportHeader(const TransportHeader&) = default;
  TransportHeader& operator=(const TransportHeader&) = default;

  std::unique_ptr<RtspHeader> Clone() const override { return std::make_unique<TransportHeader>(*this); }
  // Appends one spec per element of the value; an element that fails leaves those before it.
  void Parse() override;

  void Append(const TransportSpec& spec) { specs_.push_back(spec); }
  const std::vector<TransportSpec>& Specs() const { return specs_; }

  static TransportSpec ParseSpec(const sip::Data& element);
  static PortRange ParseRange(const sip::Data& text);

 private:
  std::vector<TransportSpec> specs_;
};

std::ostream& operator<<(std::ostream& out, const TransportSpec& spec);
// The specs separated by ", "; nothing for an empty list.
std::ostream& operator<<(std::ostream& out, const TransportHeader& header);

}  // namespace qtx::rtsp
