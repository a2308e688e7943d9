// The RTSP Transport header: texts parsed into specs and printed back, the texts refused
// (with the error's text), and the specs the call builds printed for SETUP.
#include "engine/rtsp/rtsp_transport_header.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "sip/base/ParseException.h"

namespace {

using qtx::rtsp::TransportHeader;
using qtx::rtsp::TransportSpec;

std::string Printed(const TransportHeader& h) {
  std::ostringstream out;
  out << h;
  return out.str();
}

TEST(RtspTransport, ParsedAndPrinted) {
  struct Row {
    const char* text;
    const char* printed;
    size_t specs;
  };
  const Row rows[] = {
      {"RTP/AVP;unicast;client_port=5000-5001", "RTP/AVP;unicast;client_port=5000-5001", 1},
      {"RTP/AVP/TCP;interleaved=0-1", "RTP/AVP/TCP;unicast;interleaved=0-1", 1},
      {"RTP/AVP/UDP;unicast", "RTP/AVP;unicast", 1},
      {"rtp/avp;unicast", "RTP/AVP;unicast", 1},
      {"RTP/AVP", "RTP/AVP;unicast", 1},
      {"RTP/AVP;unicast;client_port=5000", "RTP/AVP;unicast;client_port=5000", 1},
      {"RTP/AVP;unicast;client_port=5000, RTP/AVP/TCP;interleaved=2-3",
       "RTP/AVP;unicast;client_port=5000, RTP/AVP/TCP;unicast;interleaved=2-3", 2},
      {" RTP/AVP;multicast ,, ", "RTP/AVP;multicast", 1},
      {"", "", 0},
      {"RTP/AVP;unicast; client_port=5000", "RTP/AVP;unicast", 1},
      {"RTP/AVP;multicast;destination=224.2.0.1;ttl=16;layers=2;port=3456-3457",
       "RTP/AVP;multicast;destination=224.2.0.1;ttl=16;layers=2;port=3456-3457", 1},
      {"RTP/AVP;unicast;server_port=6970-6971;ssrc=1A2b3C4d;mode=PLAY",
       "RTP/AVP;unicast;server_port=6970-6971;ssrc=1A2B3C4D", 1},
      {"RTP/AVP;unicast;ssrc=1F;append;mode=RECORD", "RTP/AVP;unicast;append;ssrc=0000001F", 1},
      {"RTP/AVP;multicast;unicast;foo=bar;CLIENT_PORT=7", "RTP/AVP;unicast;client_port=7", 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    TransportHeader h{sip::Data(r.text)};
    ASSERT_NO_THROW(h.Parse());
    EXPECT_EQ(h.Specs().size(), r.specs);
    EXPECT_EQ(Printed(h), r.printed);
    EXPECT_EQ(Printed(TransportHeader(h)), r.printed) << "a copy holds the same specs";
  }
}

TEST(RtspTransport, FieldsOfOneSpec) {
  const TransportSpec s =
      TransportHeader::ParseSpec("RTP/AVP/TCP;interleaved=0-1;ssrc=1A2b3C4d;mode=RECORD;destination");
  EXPECT_EQ(s.lowerTransport, qtx::rtsp::kTcp);
  EXPECT_FALSE(s.multicast);
  EXPECT_TRUE(s.hasInterleaved);
  EXPECT_EQ(s.interleaved.from, 0);
  EXPECT_EQ(s.interleaved.to, 1);
  EXPECT_TRUE(s.hasSsrc);
  EXPECT_EQ(s.ssrc, 0x1A2B3C4Du);
  EXPECT_TRUE(s.hasMode);
  EXPECT_EQ(s.mode, qtx::kRtspRecord);
  EXPECT_TRUE(s.hasDestination);
  EXPECT_TRUE(s.destination.empty());
  const TransportSpec plain = TransportHeader::ParseSpec("RTP/AVP");
  EXPECT_FALSE(plain.hasMode);
  EXPECT_EQ(plain.mode, qtx::kRtspPlay) << "the default mode";
  const auto single = TransportHeader::ParseRange("5000");
  EXPECT_EQ(single.from, 5000);
  EXPECT_EQ(single.to, 5000);
}

TEST(RtspTransport, RefusedTexts) {
  struct Row {
    const char* text;
    const char* error;
  };
  const Row rows[] = {
      {"RTP", "unexpected eof"},
      {"UDP/AVP", "Unsupported transport-protocol"},
      {"RTP/SAVP;unicast", "Unsupported RTP profile"},
      {"RTP/AVPF", "Unsupported RTP profile"},
      {"RTP/AVP/SCTP", "Unknown lower-layer protocol for RTP/AVP"},
      {"RTP/AVP;ssrc=12G4", "Invalid SSRC"},
      {"RTP/AVP;mode=play", "Invalid method in mode parameter"},
      {"RTP/AVP;mode=PAUSE", "Invalid method in mode parameter"},
      {"RTP/AVP;mode=\"PLAY\"", "Invalid method in mode parameter"},
      {"RTP/AVP;client_port=5000-", "unexpected eof"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    try {
      TransportHeader::ParseSpec(r.text);
      ADD_FAILURE() << "accepted";
    } catch (const sip::ParseException& e) {
      EXPECT_EQ(e.getMessage(), r.error);
      EXPECT_EQ(e.getContext(), "Transport");
    }
  }
  // The specs before a failing element stay.
  TransportHeader h{sip::Data("RTP/AVP;unicast, RTP/SAVP")};
  EXPECT_THROW(h.Parse(), sip::ParseException);
  EXPECT_EQ(Printed(h), "RTP/AVP;unicast");
}

TEST(RtspTransport, BuiltSpecsPrintForSetup) {
  TransportHeader h;
  TransportSpec rtp;
  rtp.hasClientPort = true;
  rtp.clientPort = {40000, 40001};
  h.Append(rtp);
  EXPECT_EQ(Printed(h), "RTP/AVP;unicast;client_port=40000-40001");
  std::unique_ptr<qtx::RtspHeader> clone = h.Clone();
  EXPECT_EQ(clone->Kind(), qtx::kRtspTransport);
  EXPECT_EQ(clone->Name(), "Transport");
  EXPECT_EQ(Printed(*static_cast<TransportHeader*>(clone.get())), "RTP/AVP;unicast;client_port=40000-40001");
}

}  // namespace
