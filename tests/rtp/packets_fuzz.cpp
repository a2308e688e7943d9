// Fuzz target: RTP header and RTCP compound parsing of arbitrary datagrams, reading every
// accessor of what parsed, and the SDES crypto-free report-block reads.
#include <cstddef>
#include <cstdint>

#include "rtp/rtcp_packets.h"
#include "rtp/rtp_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rtp::RtpPacket p;
  if (p.Parse(data, size) == 0) {
    volatile size_t n = p.PayloadLength();
    if (n > 0) {
      volatile uint8_t last = p.Payload()[n - 1];
      (void)last;
    }
  }
  rtp::RtcpCompoundPacket c;
  if (c.Parse(data, size) == 0) {
    for (const auto& pkt : c.Packets()) {
      volatile uint32_t s = pkt->SenderSsrc();
      (void)s;
      for (int i = 0; i < pkt->ReportBlockCount(); ++i) {
        volatile uint32_t j = pkt->GetReportBlock(i).jitter;
        (void)j;
      }
      (void)pkt->GetSenderInfo();
      for (const auto& cn : pkt->Cnames()) {
        volatile size_t l = cn.cname.size();
        (void)l;
      }
      if (pkt->AppDataLength() > 0) {
        volatile uint8_t a = pkt->AppData()[pkt->AppDataLength() - 1];
        (void)a;
      }
      if (pkt->Type() == rtp::RtcpType::RTPFB || pkt->Type() == rtp::RtcpType::PSFB) {
        const auto& fb = static_cast<const rtp::RTCPFBPacket&>(*pkt);
        volatile int k = fb.GetFeedbackType();
        (void)k;
        if (fb.GetFCILength() > 0) {
          volatile uint8_t f = fb.GetFCI()[fb.GetFCILength() - 1];
          (void)f;
        }
      }
    }
  }
  return 0;
}
