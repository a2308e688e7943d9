// RTCP compound packet building (RFC 3550 section 6.4-6.6, RFC 4585 section 6.1). Every
// addition checks the size the finished packet would have, so a refused part changes nothing.
#include "rtp/rtcp_builder.h"

#include <algorithm>

#include "rtp/rtp_errors.h"
#include "rtp/rtp_packet.h"

namespace rtp {

namespace {
constexpr size_t kMaxFci = 262135;   // keeps the 16-bit length field in range
}

int RtcpCompoundBuilder::InitBuild(size_t maxSize) {
  // Cleared, not replaced: the lists keep their room for the next packet.
  reports_.clear();
  blocks_.clear();
  chunks_.clear();
  items_.clear();
  sdesText_.clear();
  apps_.clear();
  rtpfb_.clear();
  psfb_.clear();
  byes_.clear();
  out_.clear();
  parsedValid_ = false;
  started_ = true;
  maxSize_ = maxSize;
  return kOk;
}

void RtcpCompoundBuilder::Reserve(size_t maxSize) {
  reports_.reserve(2);
  blocks_.reserve(31);
  chunks_.reserve(4);
  items_.reserve(16);
  sdesText_.reserve(std::min<size_t>(maxSize, 4 * 255));
  out_.reserve(maxSize);
}

size_t RtcpCompoundBuilder::ChunkSize(const Chunk& c) const {
  size_t n = 4;
  for (size_t i = c.firstItem; i < c.firstItem + c.items; ++i) n += 2 + items_[i].length;
  n += 1;   // the terminating zero item
  return PaddedChunkSize(n);
}

size_t RtcpCompoundBuilder::SdesSize() const {
  if (chunks_.empty()) return 0;
  size_t n = 4;
  for (const auto& c : chunks_) n += ChunkSize(c);
  return n;
}

size_t RtcpCompoundBuilder::CurrentSize() const {
  size_t n = 0;
  for (const auto& r : reports_) n += (r.sender ? 28 : 8) + 24 * r.blocks;
  n += SdesSize();
  for (const auto& a : apps_) n += a.size();
  for (const auto& f : rtpfb_) n += f.bytes.size();
  for (const auto& f : psfb_) n += f.bytes.size();
  for (const auto& b : byes_) n += b.size();
  return n;
}

int RtcpCompoundBuilder::StartSenderReport(uint32_t ssrc, const SenderInfo& info) {
  if (!started_) return kBuilderNotInitialized;
  if (CurrentSize() + 28 > maxSize_) return kCompoundTooBig;
  reports_.push_back({true, ssrc, info, blocks_.size(), 0});
  return kOk;
}

int RtcpCompoundBuilder::StartReceiverReport(uint32_t ssrc) {
  if (!started_) return kBuilderNotInitialized;
  if (CurrentSize() + 8 > maxSize_) return kCompoundTooBig;
  reports_.push_back({false, ssrc, {}, blocks_.size(), 0});
  return kOk;
}

int RtcpCompoundBuilder::AddReportBlock(const ReportBlock& block) {
  if (!started_) return kBuilderNotInitialized;
  if (reports_.empty() || reports_.back().blocks >= 31) return kInvalidItemType;
  if (CurrentSize() + 24 > maxSize_) return kCompoundTooBig;
  blocks_.push_back(block);
  ++reports_.back().blocks;
  return kOk;
}

int RtcpCompoundBuilder::AddSdesChunk(uint32_t ssrc) {
  if (!started_) return kBuilderNotInitialized;
  if (chunks_.size() >= 31) return kInvalidItemType;
  const size_t extra = (chunks_.empty() ? 4 : 0) + 8;
  if (CurrentSize() + extra > maxSize_) return kCompoundTooBig;
  chunks_.push_back({ssrc, items_.size(), 0});
  return kOk;
}

int RtcpCompoundBuilder::AddSdesItem(uint8_t type, const std::string& text) {
  if (!started_) return kBuilderNotInitialized;
  if (chunks_.empty() || type == 0 || type > 8) return kInvalidItemType;
  if (text.size() > 255) return kAppDataLengthTooBig;
  // The chunk with the item: 4 octets of SSRC, its items, one more and the zero item.
  const Chunk& last = chunks_.back();
  size_t unpadded = 4 + 1 + 2 + text.size();
  for (size_t i = last.firstItem; i < last.firstItem + last.items; ++i) unpadded += 2 + items_[i].length;
  const size_t grow = PaddedChunkSize(unpadded) - ChunkSize(last);
  if (CurrentSize() + grow > maxSize_) return kCompoundTooBig;
  items_.push_back({type, sdesText_.size(), text.size()});
  sdesText_ += text;
  ++chunks_.back().items;
  return kOk;
}

int RtcpCompoundBuilder::AddAppPacket(uint8_t subtype, uint32_t ssrc, const char name[4],
                                      const uint8_t* data, size_t len) {
  if (!started_) return kBuilderNotInitialized;
  if (subtype > 31) return kInvalidItemType;
  if (len % 4 != 0) return kAppDataLengthNotMultipleOfFour;
  if (len > kMaxFci) return kAppDataLengthTooBig;
  if (len > 0 && data == nullptr) return kBadPacket;
  if (CurrentSize() + 12 + len > maxSize_) return kCompoundTooBig;
  std::vector<uint8_t> p(12 + len);
  p[0] = static_cast<uint8_t>(0x80 | subtype);
  p[1] = kRtcpApp;
  WriteU16(&p[2], static_cast<uint16_t>((12 + len) / 4 - 1));
  WriteU32(&p[4], ssrc);
  for (int i = 0; i < 4; ++i) p[8 + i] = static_cast<uint8_t>(name[i]);
  std::copy(data, data + len, p.begin() + 12);
  apps_.push_back(std::move(p));
  return kOk;
}

int RtcpCompoundBuilder::AddByePacket(const std::vector<uint32_t>& ssrcs, const std::string& reason) {
  if (!started_) return kBuilderNotInitialized;
  if (ssrcs.size() > 31) return kInvalidItemType;
  if (reason.size() > 255) return kAppDataLengthTooBig;
  size_t n = 4 + 4 * ssrcs.size();
  if (!reason.empty()) n += (1 + reason.size() + 3) & ~static_cast<size_t>(3);
  if (CurrentSize() + n > maxSize_) return kCompoundTooBig;
  std::vector<uint8_t> p(n, 0);
  p[0] = static_cast<uint8_t>(0x80 | ssrcs.size());
  p[1] = kRtcpBye;
  WriteU16(&p[2], static_cast<uint16_t>(n / 4 - 1));
  for (size_t i = 0; i < ssrcs.size(); ++i) WriteU32(&p[4 + 4 * i], ssrcs[i]);
  if (!reason.empty()) {
    const size_t off = 4 + 4 * ssrcs.size();
    p[off] = static_cast<uint8_t>(reason.size());
    std::copy(reason.begin(), reason.end(), p.begin() + off + 1);
  }
  byes_.push_back(std::move(p));
  return kOk;
}

int RtcpCompoundBuilder::AddFeedback(std::vector<Feedback>& list, uint8_t pt, int fmt,
                                     bool mergeable, uint32_t senderSsrc, uint32_t mediaSsrc,
                                     const uint8_t* fci, size_t fciLen) {
  if (fciLen > 0 && fci == nullptr) return kBadPacket;
  if (mergeable && fciLen > 0) {
    for (size_t i = 0; i < list.size(); ++i) {
      if (list[i].fmt != fmt) continue;
      Feedback f = list[i];
      if (f.bytes.size() - 12 + fciLen > kMaxFci) return kAppDataLengthTooBig;
      if (CurrentSize() + fciLen > maxSize_) return kCompoundTooBig;
      f.bytes.insert(f.bytes.end(), fci, fci + fciLen);
      WriteU16(&f.bytes[2], static_cast<uint16_t>(f.bytes.size() / 4 - 1));
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
      list.push_back(std::move(f));
      return kOk;
    }
  }
  if (CurrentSize() + 12 + fciLen > maxSize_) return kCompoundTooBig;
  Feedback f;
  f.fmt = fmt;
  f.bytes.resize(12 + fciLen);
  f.bytes[0] = static_cast<uint8_t>(0x80 | fmt);
  f.bytes[1] = pt;
  WriteU16(&f.bytes[2], static_cast<uint16_t>(fciLen / 4 + 2));
  WriteU32(&f.bytes[4], senderSsrc);
  WriteU32(&f.bytes[8], mediaSsrc);
  std::copy(fci, fci + fciLen, f.bytes.begin() + 12);
  list.push_back(std::move(f));
  return kOk;
}

int RtcpCompoundBuilder::AddRTPFBPacket(int kind, uint32_t senderSsrc, uint32_t mediaSsrc,
                                        const uint8_t* fci, size_t fciLen) {
  if (!started_) return kBuilderNotInitialized;
  const int fmt = RTCPRTPFBPacket::FmtOfKind(kind);
  if (fmt < 0) return kInvalidItemType;
  if (fciLen % 4 != 0) return kAppDataLengthNotMultipleOfFour;
  if (fciLen > kMaxFci) return kAppDataLengthTooBig;
  return AddFeedback(rtpfb_, kRtcpRtpfb, fmt, true, senderSsrc, mediaSsrc, fci, fciLen);
}

int RtcpCompoundBuilder::AddPSFBPacket(int kind, uint32_t senderSsrc, uint32_t mediaSsrc,
                                       const uint8_t* fci, size_t fciLen) {
  if (!started_) return kBuilderNotInitialized;
  const int fmt = RTCPPSFBPacket::FmtOfKind(kind);
  if (fmt < 0) return kInvalidItemType;
  if (fciLen % 4 != 0) return kAppDataLengthNotMultipleOfFour;
  if (fciLen > kMaxFci) return kAppDataLengthTooBig;
  const bool mergeable = kind != RTCPPSFBPacket::RPSI && kind != RTCPPSFBPacket::PLI;
  return AddFeedback(psfb_, kRtcpPsfb, fmt, mergeable, senderSsrc, mediaSsrc, fci, fciLen);
}

int RtcpCompoundBuilder::EndBuild() {
  if (!started_) return kBuilderNotInitialized;
  out_.clear();
  for (const auto& r : reports_) {
    const size_t n = (r.sender ? 28 : 8) + 24 * r.blocks;
    const size_t at = out_.size();
    out_.resize(at + n);
    uint8_t* p = &out_[at];
    p[0] = static_cast<uint8_t>(0x80 | r.blocks);
    p[1] = r.sender ? kRtcpSr : kRtcpRr;
    WriteU16(p + 2, static_cast<uint16_t>(n / 4 - 1));
    WriteU32(p + 4, r.ssrc);
    size_t off = 8;
    if (r.sender) {
      WriteU32(p + 8, r.info.ntpMsw);
      WriteU32(p + 12, r.info.ntpLsw);
      WriteU32(p + 16, r.info.rtpTimestamp);
      WriteU32(p + 20, r.info.packetCount);
      WriteU32(p + 24, r.info.octetCount);
      off = 28;
    }
    for (size_t i = r.firstBlock; i < r.firstBlock + r.blocks; ++i) {
      const ReportBlock& b = blocks_[i];
      WriteU32(p + off, b.ssrc);
      int32_t lost = std::clamp<int32_t>(b.cumulativeLost, -0x800000, 0x7fffff);
      const uint32_t l = static_cast<uint32_t>(lost) & 0xffffff;
      p[off + 4] = b.fractionLost;
      p[off + 5] = static_cast<uint8_t>(l >> 16);
      p[off + 6] = static_cast<uint8_t>(l >> 8);
      p[off + 7] = static_cast<uint8_t>(l);
      WriteU32(p + off + 8, b.extendedHighestSequence);
      WriteU32(p + off + 12, b.jitter);
      WriteU32(p + off + 16, b.lsr);
      WriteU32(p + off + 20, b.dlsr);
      off += 24;
    }
  }
  if (!chunks_.empty()) {
    const size_t at = out_.size();
    const size_t n = SdesSize();
    out_.resize(at + n, 0);
    uint8_t* p = &out_[at];
    p[0] = static_cast<uint8_t>(0x80 | chunks_.size());
    p[1] = kRtcpSdes;
    WriteU16(p + 2, static_cast<uint16_t>(n / 4 - 1));
    size_t off = 4;
    for (const auto& c : chunks_) {
      const size_t start = off;
      WriteU32(p + off, c.ssrc);
      off += 4;
      for (size_t i = c.firstItem; i < c.firstItem + c.items; ++i) {
        const Item& it = items_[i];
        p[off] = it.type;
        p[off + 1] = static_cast<uint8_t>(it.length);
        std::copy_n(sdesText_.data() + it.offset, it.length, p + off + 2);
        off += 2 + it.length;
      }
      off = start + ChunkSize(c);   // zero item and padding are already zero
    }
  }
  for (const auto& a : apps_) out_.insert(out_.end(), a.begin(), a.end());
  for (const auto& f : rtpfb_) out_.insert(out_.end(), f.bytes.begin(), f.bytes.end());
  for (const auto& f : psfb_) out_.insert(out_.end(), f.bytes.begin(), f.bytes.end());
  for (const auto& b : byes_) out_.insert(out_.end(), b.begin(), b.end());
  parsedValid_ = false;
  return kOk;
}

const RtcpCompoundPacket& RtcpCompoundBuilder::Parsed() const {
  if (!parsedValid_) {
    parsed_ = RtcpCompoundPacket();
    if (!out_.empty()) parsed_.Parse(out_.data(), out_.size());
    parsedValid_ = true;
  }
  return parsed_;
}

}  // namespace rtp
