// The RTSP Transport header (rtsp_transport_header.h).
#include "engine/rtsp/rtsp_transport_header.h"

#include <cstdio>

#include "sip/base/ParseBuffer.h"
#include "sip/base/ParseException.h"

namespace qtx::rtsp {
namespace {

[[noreturn]] void Fail(const char* message, int line) {
  throw sip::ParseException(message, "Transport", __FILE__, line);
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

void PrintRange(std::ostream& out, const char* name, const PortRange& r) {
  out << ';' << name << '=' << r.from;
  if (r.to != r.from) out << '-' << r.to;
}

}  // namespace

void TransportHeader::Parse() {
  const char* p = value_.data();
  const size_t n = value_.size();
  for (size_t at = 0; at <= n;) {
    size_t end = at;
    while (end < n && p[end] != ',') ++end;
    size_t b = at, e = end;
    while (b < e && IsBlank(p[b])) ++b;
    while (e > b && IsBlank(p[e - 1])) --e;
    if (e > b) specs_.push_back(ParseSpec(sip::Data(p + b, e - b)));
    at = end + 1;
  }
}

TransportSpec TransportHeader::ParseSpec(const sip::Data& element) {
  TransportSpec spec;
  sip::ParseBuffer pb(element, "Transport");
  const char* start = pb.position();
  pb.skipToChar('/');
  if (pb.eof()) Fail("unexpected eof", __LINE__);
  if (!pb.data(start).isEqualNoCase("RTP")) Fail("Unsupported transport-protocol", __LINE__);
  pb.skipChar();
  start = pb.position();
  pb.skipToOneOf("/;");
  if (!pb.data(start).isEqualNoCase("AVP")) Fail("Unsupported RTP profile", __LINE__);
  if (!pb.eof() && *pb == '/') {
    pb.skipChar();
    start = pb.position();
    pb.skipToChar(';');
    const sip::Data lower = pb.data(start);
    if (lower.isEqualNoCase("UDP")) {
      spec.lowerTransport = kUdp;
    } else if (lower.isEqualNoCase("TCP")) {
      spec.lowerTransport = kTcp;
    } else {
      Fail("Unknown lower-layer protocol for RTP/AVP", __LINE__);
    }
  }
  if (pb.eof()) return spec;
  pb.skipChar();  // the ';'
  while (!pb.eof()) {
    start = pb.position();
    pb.skipToOneOf(";=");
    const sip::Data name = pb.data(start);
    sip::Data value;
    if (!pb.eof() && *pb == '=') {
      pb.skipChar();
      start = pb.position();
      pb.skipToChar(';');
      value = pb.data(start);
    }
    if (!pb.eof()) pb.skipChar();
    const auto param = RtspParamHash::hash(name.data(), name.size());
    if (!param) continue;
    switch (param->value) {
      case kParamUnicast: spec.multicast = false; break;
      case kParamMulticast: spec.multicast = true; break;
      case kParamDestination:
        spec.hasDestination = true;
        spec.destination = value;
        break;
      case kParamInterleaved:
        spec.interleaved = ParseRange(value);
        spec.hasInterleaved = true;
        break;
      case kParamPort:
        spec.port = ParseRange(value);
        spec.hasPort = true;
        break;
      case kParamClientPort:
        spec.clientPort = ParseRange(value);
        spec.hasClientPort = true;
        break;
      case kParamServerPort:
        spec.serverPort = ParseRange(value);
        spec.hasServerPort = true;
        break;
      case kParamAppend: spec.append = true; break;
      case kParamTtl:
        spec.hasTtl = true;
        spec.ttl = RtspDecimal(value.view());
        break;
      case kParamLayers:
        spec.hasLayers = true;
        spec.layers = RtspDecimal(value.view());
        break;
      case kParamSsrc: {
        uint64_t ssrc = 0;
        for (const char c : value) {
          const int d = RtspHexDigit(c);
          if (d < 0) Fail("Invalid SSRC", __LINE__);
          ssrc = (ssrc << 4) | static_cast<uint64_t>(d);
        }
        spec.hasSsrc = true;
        spec.ssrc = ssrc;
        break;
      }
      case kParamMode: {
        const auto method = RtspMethodHash::hash(value.data(), value.size());
        if (!method || (method->value != kRtspPlay && method->value != kRtspRecord))
          Fail("Invalid method in mode parameter", __LINE__);
        spec.hasMode = true;
        spec.mode = method->value;
        break;
      }
      default: break;
    }
  }
  return spec;
}

PortRange TransportHeader::ParseRange(const sip::Data& text) {
  sip::ParseBuffer pb(text, "Transport");
  const char* start = pb.position();
  pb.skipToChar('-');
  PortRange r;
  r.from = r.to = RtspDecimal(pb.data(start).view());
  if (pb.eof()) return r;
  pb.skipChar();
  if (pb.eof()) Fail("unexpected eof", __LINE__);
  start = pb.position();
  pb.skipToEnd();
  r.to = RtspDecimal(pb.data(start).view());
  return r;
}

std::ostream& operator<<(std::ostream& out, const TransportSpec& spec) {
  out << "RTP/AVP";
  if (spec.lowerTransport == kTcp) out << "/TCP";
  out << (spec.multicast ? ";multicast" : ";unicast");
  if (spec.hasDestination) out << ";destination=" << spec.destination.c_str();
  if (spec.hasInterleaved) PrintRange(out, "interleaved", spec.interleaved);
  if (spec.append) out << ";append";
  if (spec.hasTtl) out << ";ttl=" << spec.ttl;
  if (spec.hasLayers) out << ";layers=" << spec.layers;
  if (spec.hasPort) PrintRange(out, "port", spec.port);
  if (spec.hasClientPort) PrintRange(out, "client_port", spec.clientPort);
  if (spec.hasServerPort) PrintRange(out, "server_port", spec.serverPort);
  if (spec.hasSsrc) {
    char hex[24];
    std::snprintf(hex, sizeof hex, "%08llX", static_cast<unsigned long long>(spec.ssrc));
    out << ";ssrc=" << hex;
  }
  return out;
}

std::ostream& operator<<(std::ostream& out, const TransportHeader& header) {
  const char* separator = "";
  for (const TransportSpec& spec : header.Specs()) {
    out << separator << spec;
    separator = ", ";
  }
  return out;
}

}  // namespace qtx::rtsp
