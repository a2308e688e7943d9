// Parsing of received RTCP compound packets. Every length comes from the datagram and is
// checked against what was received before it is used.
#include "rtp/rtcp_packets.h"

#include "rtp/rtp_errors.h"
#include "rtp/rtp_packet.h"

namespace rtp {

bool LooksLikeRtcp(const uint8_t* data, size_t len) {
  return data != nullptr && len >= 5 && data[1] >= kRtcpSr && data[1] <= kRtcpPsfb;
}

uint32_t RtcpPacket::SenderSsrc() const { return len_ >= 8 ? ReadU32(data_ + 4) : 0; }

SenderInfo RtcpPacket::GetSenderInfo() const {
  SenderInfo si;
  if (type_ != RtcpType::SR || !known_) return si;
  si.ntpMsw = ReadU32(data_ + 8);
  si.ntpLsw = ReadU32(data_ + 12);
  si.rtpTimestamp = ReadU32(data_ + 16);
  si.packetCount = ReadU32(data_ + 20);
  si.octetCount = ReadU32(data_ + 24);
  return si;
}

ReportBlock RtcpPacket::GetReportBlock(int i) const {
  ReportBlock rb;
  if (i < 0 || i >= ReportBlockCount()) return rb;
  const size_t base = (type_ == RtcpType::SR ? 28 : 8) + 24 * static_cast<size_t>(i);
  const uint8_t* p = data_ + base;
  rb.ssrc = ReadU32(p);
  rb.fractionLost = p[4];
  uint32_t lost = (static_cast<uint32_t>(p[5]) << 16) | (p[6] << 8) | p[7];
  if (lost & 0x800000) lost |= 0xff000000u;   // sign-extend the 24-bit value
  rb.cumulativeLost = static_cast<int32_t>(lost);
  rb.extendedHighestSequence = ReadU32(p + 8);
  rb.jitter = ReadU32(p + 12);
  rb.lsr = ReadU32(p + 16);
  rb.dlsr = ReadU32(p + 20);
  return rb;
}

uint32_t RtcpPacket::AppSsrc() const { return len_ >= 8 ? ReadU32(data_ + 4) : 0; }

std::string RtcpPacket::AppName() const {
  if (len_ < 12) return std::string();
  return std::string(reinterpret_cast<const char*>(data_ + 8), 4);
}

void RtcpPacket::ParseBody() {
  const size_t rc = Count();
  switch (type_) {
    case RtcpType::SR:
      known_ = len_ >= 28 + 24 * rc;
      break;
    case RtcpType::RR:
      known_ = len_ >= 8 + 24 * rc;
      break;
    case RtcpType::SDES: {
      // Chunks: SSRC, items (type, length, text), ended by a zero byte and padded to 4.
      size_t off = 4;
      for (size_t c = 0; c < rc; ++c) {
        if (off + 4 > len_) return;
        const uint32_t ssrc = ReadU32(data_ + off);
        off += 4;
        bool ended = false;
        while (off < len_) {
          const uint8_t itemType = data_[off];
          if (itemType == 0) {
            ended = true;
            off = (off + 4) & ~static_cast<size_t>(3);
            break;
          }
          if (off + 2 > len_) return;
          const size_t itemLen = data_[off + 1];
          if (off + 2 + itemLen > len_) return;
          if (itemType == kSdesCname)
            cnames_.push_back({ssrc, std::string(reinterpret_cast<const char*>(data_ + off + 2),
                                                 itemLen)});
          off += 2 + itemLen;
        }
        if (!ended) return;
      }
      known_ = true;
      break;
    }
    case RtcpType::BYE: {
      if (len_ < 4 + 4 * rc) return;
      for (size_t i = 0; i < rc; ++i) byeSources_.push_back(ReadU32(data_ + 4 + 4 * i));
      const size_t off = 4 + 4 * rc;
      if (off < len_) {
        const size_t rl = data_[off];
        if (off + 1 + rl > len_) return;
        byeReason_.assign(reinterpret_cast<const char*>(data_ + off + 1), rl);
      }
      known_ = true;
      break;
    }
    case RtcpType::APP:
      known_ = len_ >= 12;
      break;
    default:
      break;
  }
}

RTCPFBPacket::RTCPFBPacket(RtcpType type, const uint8_t* data, size_t len)
    : RtcpPacket(type, data, len) {
  // RFC 4585 section 6.1: with the padding bit the last byte counts padding bytes; it must be
  // a multiple of four and leave the packet, else the packet is of unknown format.
  if (data_[0] & 0x20) {
    const size_t pad = data_[len_ - 1];
    if (pad % 4 != 0 || pad >= len_) return;
    len_ -= pad;
  }
  known_ = len_ >= 12;
}

uint32_t RTCPFBPacket::GetSenderSsrc() const { return known_ ? ReadU32(data_ + 4) : 0; }
uint32_t RTCPFBPacket::GetMediaSsrc() const { return known_ ? ReadU32(data_ + 8) : 0; }

int RTCPRTPFBPacket::GetFeedbackType() const {
  if (!known_) return UnknownRTPFB;
  switch (Fmt()) {
    case 4: return TMMBN;
    case 3: return TMMBR;
    case 1: return GenericNACK;
    default: return UnknownRTPFB;
  }
}

int RTCPRTPFBPacket::FmtOfKind(int kind) {
  static const int kFmt[] = {4, 3, 1};
  return kind >= 0 && kind <= 2 ? kFmt[kind] : -1;
}

int RTCPPSFBPacket::GetFeedbackType() const {
  if (!known_) return UnknownPSFB;
  switch (Fmt()) {
    case 3: return RPSI;
    case 2: return SLI;
    case 1: return PLI;
    case 4: return FIR;
    case 7: return VBCM;
    case 6: return TSTN;
    case 5: return TSTR;
    case 15: return AFB;
    default: return UnknownPSFB;
  }
}

int RTCPPSFBPacket::FmtOfKind(int kind) {
  static const int kFmt[] = {3, 2, 1, 4, 7, 6, 5, 15};
  return kind >= 0 && kind <= 7 ? kFmt[kind] : -1;
}

int RtcpCompoundPacket::Parse(const uint8_t* data, size_t len) {
  bytes_.clear();
  packets_.clear();
  if (data == nullptr || len < 4) return kBadPacket;
  // Check the whole chain of headers first so that a bad one leaves nothing half parsed.
  for (size_t off = 0; off < len;) {
    if (len - off < 4 || (data[off] >> 6) != 2) return kBadPacket;
    const size_t plen = 4 * (static_cast<size_t>(ReadU16(data + off + 2)) + 1);
    if (plen > len - off) return kBadPacket;
    off += plen;
  }
  bytes_.assign(data, data + len);
  const uint8_t* b = bytes_.data();
  for (size_t off = 0; off < len;) {
    const uint8_t* p = b + off;
    const size_t plen = 4 * (static_cast<size_t>(ReadU16(p + 2)) + 1);
    std::unique_ptr<RtcpPacket> pkt;
    switch (p[1]) {
      case kRtcpRtpfb: pkt = std::make_unique<RTCPRTPFBPacket>(p, plen); break;
      case kRtcpPsfb: pkt = std::make_unique<RTCPPSFBPacket>(p, plen); break;
      default: {
        RtcpType t = RtcpType::Unknown;
        if (p[1] >= kRtcpSr && p[1] <= kRtcpApp) t = static_cast<RtcpType>(p[1] - kRtcpSr);
        size_t body = plen;
        if (p[0] & 0x20) {
          const size_t pad = p[plen - 1];
          body = (pad == 0 || pad > plen - 4) ? 0 : plen - pad;
        }
        pkt = std::make_unique<RtcpPacket>(t, p, body == 0 ? plen : body);
        if (body != 0) pkt->ParseBody();
        break;
      }
    }
    packets_.push_back(std::move(pkt));
    off += plen;
  }
  return kOk;
}

}  // namespace rtp
