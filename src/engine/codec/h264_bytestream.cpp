// RFC 6184 packetisation (sections 5.6, 5.7.1, 5.8) and depacketisation for the H.264 codec.
#include "engine/codec/h264_bytestream.h"

#include <algorithm>
#include <cstring>

#include "utils/base/logger.h"

namespace qtx {
namespace {

constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};
constexpr int kStapA = 24;
constexpr int kFuA = 28;

#define H264_LOG_ERROR(expr) QTX_LOG("WRAPPER", ::qtx::utils::logger::kError, expr)

// Every aggregation unit is checked first so a unit running past the payload refuses the
// packet before anything of it is appended.
bool StapAUnitsFit(const uint8_t* payload, int length) {
  if (length <= 8) return false;
  for (int pos = 1; pos < length;) {
    if (pos + 2 > length) return false;
    const int s = (payload[pos] << 8) | payload[pos + 1];
    if (pos + 2 + s > length) return false;
    pos += 2 + s;
  }
  return true;
}

}  // namespace

const char* ToString(H264RTPToAnnexB::State state) {
  switch (state) {
    case H264RTPToAnnexB::SYNC: return "SYNC";
    case H264RTPToAnnexB::NALU: return "NALU";
    case H264RTPToAnnexB::FU_A: return "FU_A";
  }
  return "UNKNOWN";
}

// ---- packetiser ----

H264AnnexBToRTP::H264AnnexBToRTP(int max_payload_size, int packetization_mode,
                                 H264RTPHandler* handler)
    : max_payload_size_(max_payload_size), handler_(handler), packetization_mode_(packetization_mode) {
  frame_.reserve(16384);
  units_.reserve(kMaxNalUnits);
}

int H264AnnexBToRTP::AddData(const uint8_t* bytes, int length) {
  if (bytes != nullptr && length > 0) frame_.insert(frame_.end(), bytes, bytes + length);
  return 0;
}

int H264AnnexBToRTP::AddNALU(const uint8_t* bytes, int length) {
  frame_.insert(frame_.end(), kStartCode, kStartCode + 4);
  return AddData(bytes, length);
}

void H264AnnexBToRTP::Reset() {
  state_ = 0;
  frame_.clear();
}

int H264AnnexBToRTP::Split() {
  units_.clear();
  const int size = static_cast<int>(frame_.size());
  const uint8_t* b = frame_.data();
  int i = 0;
  while (i < size && static_cast<int>(units_.size()) < kMaxNalUnits) {
    int start;
    if (i + 4 < size && b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 0 && b[i + 3] == 1) {
      start = i + 4;
    } else if (i + 3 < size && b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
      start = i + 3;
    } else {
      ++i;
      continue;
    }
    int end = size;
    for (int j = start; j + 3 < size; ++j) {
      if (b[j] == 0 && b[j + 1] == 0 && (b[j + 2] == 0 || b[j + 2] == 1)) {
        end = j;
        break;
      }
    }
    if (end > start) units_.push_back({start, end - start});
    i = end;
  }
  return static_cast<int>(units_.size());
}

void H264AnnexBToRTP::Send(const uint8_t* payload, size_t length, bool marker) {
  if (handler_ != nullptr) handler_->OnRTPPacket(payload, static_cast<unsigned>(length), marker);
}

void H264AnnexBToRTP::SendStapA(int first, int count) {
  packet_.clear();
  packet_.push_back(kStapA);
  uint8_t f = 0;
  uint8_t nri = 0;
  for (int d = first; d < count; ++d) {
    const NalUnit& u = units_[static_cast<size_t>(d)];
    const uint8_t* nal = frame_.data() + u.offset;
    f |= nal[0] & 0x80;
    nri = std::max<uint8_t>(nri, nal[0] & 0x60);
    packet_.push_back(static_cast<uint8_t>(u.length >> 8));
    packet_.push_back(static_cast<uint8_t>(u.length & 0xFF));
    packet_.insert(packet_.end(), nal, nal + u.length);
  }
  packet_[0] = static_cast<uint8_t>(kStapA | f | nri);
  Send(packet_.data(), packet_.size(), true);
}

void H264AnnexBToRTP::SendFragments(const NalUnit& unit, bool last) {
  const int chunk = max_payload_size_ - 2;
  if (chunk <= 0) return;
  const uint8_t* nal = frame_.data() + unit.offset;
  const uint8_t header = nal[0];
  int remaining = unit.length - 1;
  const uint8_t* p = nal + 1;
  bool first = true;
  while (remaining > 0) {
    const int n = std::min(remaining, chunk);
    remaining -= n;
    packet_.clear();
    packet_.push_back(static_cast<uint8_t>((header & 0xE0) | kFuA));
    uint8_t fu = header & 0x1F;
    if (first) fu |= 0x80;
    if (remaining == 0) fu |= 0x40;
    packet_.push_back(fu);
    packet_.insert(packet_.end(), p, p + n);
    p += n;
    first = false;
    Send(packet_.data(), packet_.size(), remaining == 0 && last);
  }
}

int H264AnnexBToRTP::EndFrame() {
  if (frame_.size() < 5) {
    H264_LOG_ERROR("EndFrame: frame too small: " << frame_.size() << " bytes");
    Reset();
    return -2;
  }
  const int count = Split();
  for (int d = 0; d < count; ++d) {
    long rest = 0;
    for (int k = d; k < count; ++k) rest += units_[static_cast<size_t>(k)].length;
    if (packetization_mode_ == 1 && rest + 2L * count < max_payload_size_) {
      SendStapA(d, count);
      break;
    }
    const NalUnit& u = units_[static_cast<size_t>(d)];
    if (u.length > max_payload_size_) {
      SendFragments(u, d == count - 1);
    } else {
      Send(frame_.data() + u.offset, static_cast<size_t>(u.length), d == count - 1);
    }
  }
  Reset();
  return 0;
}

// ---- depacketiser ----

H264RTPToAnnexB::H264RTPToAnnexB(int packetization_mode) : packetization_mode_(packetization_mode) {
  buffer_.reserve(16384);
}

void H264RTPToAnnexB::SetState(State state) { state_ = state; }

int H264RTPToAnnexB::Refuse() {
  SetState(SYNC);
  return -2;
}

// A payload that would take the access unit past the limit drops what was gathered of it.
bool H264RTPToAnnexB::DropsOversized(int length) {
  if (buffer_.size() + static_cast<size_t>(length) + 64 <= kMaxAccessUnitBytes) return false;
  H264_LOG_ERROR("PushPacket: access unit over " << kMaxAccessUnitBytes << " bytes dropped");
  buffer_.clear();
  nalu_ready_ = false;
  return true;
}

void H264RTPToAnnexB::Append(const uint8_t* bytes, size_t length) {
  buffer_.insert(buffer_.end(), bytes, bytes + length);
}

void H264RTPToAnnexB::AppendStartCode() {
  last_nalu_offset_ = static_cast<int>(buffer_.size());
  Append(kStartCode, 4);
}

int H264RTPToAnnexB::PushPacket(bool marker, uint16_t sequence, uint32_t timestamp,
                                const uint8_t* payload, int length) {
  if (payload == nullptr || length <= 0) return Refuse();
  const int t = payload[0] & 0x1F;
  if (state_ != SYNC) {
    // Serial-number comparison (RFC 1982): a plain unsigned compare would take every packet
    // after a timestamp wrap as old and stall video until the next marker.
    const int32_t diff = static_cast<int32_t>(timestamp - timestamp_);
    if (diff < 0) return 0;
    if (diff > 0) {
      if (has_picture_data_) {
        // A newer access unit began: the marker of the one in progress was lost. Drop it
        // instead of gluing two pictures together or collecting without end.
        H264_LOG_ERROR("PushPacket: access unit ts= " << timestamp_ << " dropped without marker");
        SetState(SYNC);
      } else {
        // Only parameter sets so far: they belong to the picture that follows.
        timestamp_ = timestamp;
      }
    }
  }
  if (state_ == FU_A) {
    if (t != kFuA) {
      H264_LOG_ERROR("Invalid use of NALU type " << t << " inside a FU-A chain");
      return Refuse();
    }
    return PushFuA(marker, payload, length);
  }
  if (state_ == SYNC) {
    buffer_.clear();
    nalu_ready_ = false;
    frame_ready_ = false;
    has_picture_data_ = false;
    last_nalu_offset_ = 0;
    first_sequence_ = sequence;
    timestamp_ = timestamp;
    SetState(NALU);
  } else if (state_ != NALU) {
    H264_LOG_ERROR("Unhandled state " << ToString(state_));
    return Refuse();
  }
  if (DropsOversized(length)) return Refuse();
  if (t >= 1 && t <= 23) return AddNALU(marker, payload, length);
  if (t == kStapA) {
    if (!StapAUnitsFit(payload, length)) {
      H264_LOG_ERROR("Invalid STAP-A packet len= " << length);
      return Refuse();
    }
    for (int pos = 1; pos < length;) {
      const int s = (payload[pos] << 8) | payload[pos + 1];
      if (s > 0) {
        AppendStartCode();
        const uint8_t header =
            static_cast<uint8_t>((payload[pos + 2] & 0x1F) | (payload[0] & 0xE0));
        NoteType(header & 0x1F);
        buffer_.push_back(header);
        Append(payload + pos + 3, static_cast<size_t>(s - 1));
        nalu_ready_ = true;
      }
      pos += 2 + s;
    }
    if (marker) {
      frame_ready_ = true;
      SetState(SYNC);
    }
    return 0;
  }
  if (t == kFuA) {
    SetState(FU_A);
    return PushFuA(marker, payload, length);
  }
  if (t == 25 || t == 26 || t == 27 || t == 29) {
    H264_LOG_ERROR("RFC6184 NALU Type " << t << " not implemented");
    return -2;
  }
  H264_LOG_ERROR("Invalid NALU type " << t);
  return Refuse();
}

int H264RTPToAnnexB::PushFuA(bool marker, const uint8_t* payload, int length) {
  if (length <= 2) {
    H264_LOG_ERROR("Invalid FU-A packet len= " << length);
    return Refuse();
  }
  if (DropsOversized(length)) return Refuse();
  const uint8_t header = static_cast<uint8_t>((payload[0] & 0xE0) | (payload[1] & 0x1F));
  if (payload[1] & 0x80) {
    AppendStartCode();
    buffer_.push_back(header);
  }
  NoteType(header & 0x1F);
  Append(payload + 2, static_cast<size_t>(length - 2));
  if (payload[1] & 0x40) {
    nalu_ready_ = true;
    SetState(NALU);
    if (marker) {
      frame_ready_ = true;
      SetState(SYNC);
    }
  }
  return 0;
}

int H264RTPToAnnexB::AddNALU(bool marker, const uint8_t* bytes, int length) {
  AppendStartCode();
  if (bytes != nullptr && length > 0) NoteType(bytes[0] & 0x1F);
  if (bytes != nullptr && length > 0) Append(bytes, static_cast<size_t>(length));
  nalu_ready_ = true;
  if (marker) {
    frame_ready_ = true;
    SetState(SYNC);
  }
  return 0;
}

const uint8_t* H264RTPToAnnexB::GetFrame() const { return frame_ready_ ? buffer_.data() : nullptr; }
int H264RTPToAnnexB::GetFrameLength() const {
  return frame_ready_ ? static_cast<int>(buffer_.size()) : 0;
}
const uint8_t* H264RTPToAnnexB::GetFramePayload() const {
  return frame_ready_ && buffer_.size() >= 4 ? buffer_.data() + 4 : nullptr;
}
int H264RTPToAnnexB::GetFramePayloadLength() const {
  return frame_ready_ && buffer_.size() >= 4 ? static_cast<int>(buffer_.size()) - 4 : 0;
}
const uint8_t* H264RTPToAnnexB::GetNALU() const {
  return nalu_ready_ ? buffer_.data() + last_nalu_offset_ : nullptr;
}
int H264RTPToAnnexB::GetNALULength() const {
  return nalu_ready_ ? static_cast<int>(buffer_.size()) - last_nalu_offset_ : 0;
}
const uint8_t* H264RTPToAnnexB::GetNALUPayload() const {
  return nalu_ready_ ? buffer_.data() + last_nalu_offset_ + 4 : nullptr;
}
int H264RTPToAnnexB::GetNALUPayloadLength() const {
  return nalu_ready_ ? static_cast<int>(buffer_.size()) - last_nalu_offset_ - 4 : 0;
}

}  // namespace qtx
