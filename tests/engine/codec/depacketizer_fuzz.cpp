// Fuzz target: hostile payloads through every depacketiser (RFC 4867 AMR, RFC 6184 H.264,
// RFC 2435 JPEG, RFC 4733 events) and the fmtp and picture-size readers. The first byte picks the target.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/codec/amr_payload.h"
#include "engine/codec/cif_resolution.h"
#include "engine/codec/codec_jpeg.h"
#include "engine/codec/codec_manager.h"
#include "engine/codec/h264_bytestream.h"
#include "engine/codec/telephone_event_payload.h"

namespace {

class NullFrames : public qtx::AmrUnpacker::Handler {
 public:
  void OnFrame(const uint8_t* frame, int, int, int, int length) override {
    for (int i = 0; i < length; ++i) sum_ += frame[i];
  }
  unsigned sum_ = 0;
};

class NullVideo : public qtx::VideoHandler {
 public:
  void SendPacket(const uint8_t*, int, bool) override {}
  void IncrementTimestamp(int) override {}
  void ProcessI420Frame(int, int, const uint8_t*, const uint8_t*, const uint8_t*, int, int, int) override {}
  void ProcessRAWFrame(int, int, const uint8_t*, int) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t which = data[0] % 7;
  // A heap copy of exactly the payload so an over-read is caught.
  std::vector<uint8_t> payload(data + 1, data + size);
  const uint8_t* p = payload.empty() ? nullptr : payload.data();
  const int n = static_cast<int>(payload.size());
  switch (which) {
    case 0:
    case 1: {
      NullFrames h;
      qtx::AmrUnpacker nb(which == 1);
      nb.UnpackBandwidthEfficient(p, n, h);
      nb.UnpackOctetAligned(p, n, h);
      nb.UnpackSerial(p, n, h);
      break;
    }
    case 2: {
      qtx::H264RTPToAnnexB d(1);
      // Split the input into packets at a length byte each.
      size_t at = 0;
      uint16_t seq = 0;
      while (at < payload.size()) {
        const size_t len = payload[at] + 1u;
        const size_t start = at + 1;
        if (start >= payload.size()) break;
        const size_t take = std::min(len, payload.size() - start);
        std::vector<uint8_t> pk(payload.begin() + static_cast<long>(start), payload.begin() + static_cast<long>(start + take));
        d.PushPacket((seq & 3) == 3, seq, 1000u + (seq / 4) * 3000u, pk.data(), static_cast<int>(pk.size()));
        ++seq;
        at = start + take;
      }
      break;
    }
    case 3: {
      NullVideo v;
      qtx::CodecJpeg::Decoder dec(&v);
      dec.Decode(false, 1, 1, p, n);
      dec.Decode(true, 2, 1, p, n);
      break;
    }
    case 4: {
      const sip::Data text(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
      for (const char* name : {"opus", "speex", "telephone-event", "AMR", "G729", "iLBC", "H264"}) {
        qtx::CodecProfile* profile = nullptr;
        if (qtx::CodecManager::GetInstance().CreateProfileByName(name, 8000, text, &profile) == 0 && profile) {
          sip::Data out;
          profile->GetFmtp(out);
          profile->Release();
        }
      }
      break;
    }
    case 5: {
      qtx::TelephoneEvent e;
      qtx::ParseTelephoneEvent(p, n, &e);
      break;
    }
    default: {
      const sip::Data text(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
      try {
        qtx::CIFResolution r("CUSTOM", text);
        qtx::CIFResolution s("QCIF", text);
      } catch (const sip::BaseException&) {
      }
      break;
    }
  }
  return 0;
}
