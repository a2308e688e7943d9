// VP8 decoding: frames are gathered by timestamp and sequence number, cut at the marker or at
// the start of the next frame, and decoded with post-processing.
#include "engine/codec/vp8/vp8_decoder.h"

#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <atomic>
#include <cstring>

#include "utils/base/logger.h"

namespace vp8 {

// Turns received payloads into pictures for the consumer, all within the caller's ProcessPacket
// call. Init must succeed first; calling it again closes the old codec and forgets what was
// gathered. ProcessPacket filters by timestamp and sequence, Append collects the VP8 data in
// frame_, and DecodeFrame hands that buffer to libvpx and packs the result into picture_. The
// gathering state in gathered_, current_timestamp_, last_sequence_ and discarding_ carries over
// from one packet to the next.
VP8Decoder::VP8Decoder(VP8Consumer* consumer) : consumer_(consumer), frame_(new uint8_t[4096]) {}

VP8Decoder::~VP8Decoder() {
  if (codec_open_) vpx_codec_destroy(codec_.get());
}

bool VP8Decoder::Init(int threads) {
  if (!codec_) codec_ = std::make_unique<vpx_codec_ctx>();
  if (codec_open_) {
    vpx_codec_destroy(codec_.get());
    codec_open_ = false;
  }
  // Stays false on the failure return below, so DecodeFrame answers an error instead of using a
  // codec that did not open.
  initialised_ = false;
  vpx_codec_dec_cfg_t cfg;
  std::memset(&cfg, 0, sizeof(cfg));
  cfg.threads = threads > 0 ? static_cast<unsigned>(threads) : 1;
  // Asking for a capability the library lacks fails the whole initialisation (Debian's libvpx
  // has no error concealment), and then no picture is ever shown.
  const vpx_codec_caps_t caps = vpx_codec_get_caps(vpx_codec_vp8_dx());
  vpx_codec_flags_t flags = 0;
  if ((caps & VPX_CODEC_CAP_POSTPROC) != 0) flags |= VPX_CODEC_USE_POSTPROC;
  if ((caps & VPX_CODEC_CAP_ERROR_CONCEALMENT) != 0) {
    flags |= VPX_CODEC_USE_ERROR_CONCEALMENT;
  } else {
    // Shared by all decoders in the process: exchange lets exactly one of them log.
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true)) {
      QTX_LOG("WRAPPER", qtx::utils::logger::kWarning, "VP8Decoder: error concealment is not available in libvpx");
    }
  }
  if (vpx_codec_dec_init(codec_.get(), vpx_codec_vp8_dx(), &cfg, flags) != VPX_CODEC_OK) return false;
  codec_open_ = true;
  if ((flags & VPX_CODEC_USE_POSTPROC) != 0) {
    vp8_postproc_cfg_t pp;
    pp.post_proc_flag = VP8_DEBLOCK | VP8_DEMACROBLOCK;
    pp.deblocking_level = 5;
    pp.noise_level = 0;
    vpx_codec_control(codec_.get(), VP8_SET_POSTPROC, &pp);
  }
  gathered_ = 0;
  discarding_ = false;
  last_sequence_ = 0;
  // No 32-bit timestamp equals -1 in 64 bits, so the first packet always counts as a new frame,
  // even with timestamp 0.
  current_timestamp_ = -1;
  initialised_ = true;
  return true;
}

bool VP8Decoder::Append(const uint8_t* data, int length) {
  if (length <= 0) return true;
  // Compared by subtraction so that the sum cannot overflow: with 4194000 bytes gathered 304 are
  // left, and a piece of 400 drops the whole frame.
  if (length > kMaxFrameBytes - gathered_) {
    QTX_LOG("WRAPPER", qtx::utils::logger::kWarning,
            "VP8Decoder " << static_cast<const void*>(this) << ": frame above " << kMaxFrameBytes << " bytes dropped");
    gathered_ = 0;
    discarding_ = true;
    return false;
  }
  if (gathered_ + length > capacity_) {
    // Doubles until the piece fits: 4000 bytes held plus 1200 new need 5200, so 4096 becomes 8192.
    // The check above keeps this at or below kMaxFrameBytes.
    int capacity = capacity_;
    while (capacity < gathered_ + length) capacity *= 2;
    std::unique_ptr<uint8_t[]> bigger(new uint8_t[static_cast<size_t>(capacity)]);
    std::memcpy(bigger.get(), frame_.get(), static_cast<size_t>(gathered_));
    frame_ = std::move(bigger);
    capacity_ = capacity;
  }
  std::memcpy(frame_.get() + gathered_, data, static_cast<size_t>(length));
  gathered_ += length;
  return true;
}

void VP8Decoder::ProcessPacket(int marker, uint16_t sequence, uint32_t timestamp, const uint8_t* payload, int length,
                               int& result) {
  bool new_frame = false;
  if (static_cast<int64_t>(timestamp) == current_timestamp_) {
    // The cast makes the number wrap, so 0 follows 65535. last_sequence_ stays put on a gap: after
    // 10, both 12 and 13 are refused, while a late 11 still fits.
    if (sequence != static_cast<uint16_t>(last_sequence_ + 1)) return;  // a gap: drop the rest of the frame
  } else {
    current_timestamp_ = timestamp;
    new_frame = true;
  }
  // Recorded before the empty-payload check, so a packet without data does not look like a gap to
  // the next one.
  last_sequence_ = sequence;
  if (length <= 0 || payload == nullptr) return;

  Descriptor d;
  const bool parsed = ParseDescriptor(payload, length, d);
  // A new frame begins at S with partition 0; S alone also marks later partitions of the
  // same frame, and cutting there would decode half a picture.
  const bool frame_start = (payload[0] & kStart) != 0 && (payload[0] & kPartitionMask) == 0;
  // Reached with data left over when the earlier frame's marker never came. If this packet also
  // carries a marker, the decode below overwrites result with the later status.
  if (frame_start && gathered_ > 0) {
    result = DecodeFrame(timestamp);
    gathered_ = 0;
  }
  if (!parsed) return;
  // The first packet of a new timestamp must start a partition and hold at least 3 bytes of VP8
  // data, the size of the frame tag.
  if (new_frame) {
    if (!d.start || length - d.offset < 3) return;
    gathered_ = 0;
  }
  if (discarding_) {
    if (!frame_start) return;
    discarding_ = false;
  }
  // An oversized frame leaves here, so its marker cannot trigger a decode of the emptied buffer.
  if (!Append(payload + d.offset, length - d.offset)) return;
  if (marker != 0) {
    result = DecodeFrame(timestamp);
    gathered_ = 0;
  }
}

// Runs the picture loop whatever status libvpx gave, and returns that status. picture_ is
// overwritten by the next picture, so a consumer that wants to keep one must copy it.
int VP8Decoder::DecodeFrame(uint32_t timestamp) {
  if (!initialised_) return VPX_CODEC_ERROR;
  const int status = vpx_codec_decode(codec_.get(), frame_.get(), static_cast<unsigned>(gathered_), nullptr, 0);
  vpx_codec_iter_t iter = nullptr;
  while (vpx_image_t* img = vpx_codec_get_frame(codec_.get(), &iter)) {
    // Sized from the stored dimensions, which are no smaller than the displayed ones copied below.
    // The buffer only grows, so a smaller picture reuses it.
    const int full = static_cast<int>(img->w * img->h * 3 / 2);
    if (full > picture_capacity_) {
      picture_.reset(new uint8_t[static_cast<size_t>(full)]);
      picture_capacity_ = full;
    }
    const int w = static_cast<int>(img->d_w);
    const int h = static_cast<int>(img->d_h);
    uint8_t* out = picture_.get();
    // Copied row by row because libvpx's stride may exceed the width. A 176x144 picture packs to
    // 25344 luma bytes and two chroma planes of 6336, 38016 in all.
    for (int row = 0; row < h; ++row, out += w) {
      std::memcpy(out, img->planes[VPX_PLANE_Y] + static_cast<ptrdiff_t>(row) * img->stride[VPX_PLANE_Y],
                  static_cast<size_t>(w));
    }
    if (h >= 2) {
      for (int plane : {VPX_PLANE_U, VPX_PLANE_V}) {
        for (int row = 0; row < h / 2; ++row, out += w / 2) {
          std::memcpy(out, img->planes[plane] + static_cast<ptrdiff_t>(row) * img->stride[plane],
                      static_cast<size_t>(w / 2));
        }
      }
    }
    width_ = w;
    height_ = h;
    picture_size_ = w * h * 3 / 2;
    picture_timestamp_ = timestamp;
    if (consumer_ != nullptr) {
      VP8Frame frame;
      frame.timestamp = timestamp;
      frame.data = picture_.get();
      frame.width = w;
      frame.height = h;
      consumer_->OnFrame(frame);
    }
  }
  return status;
}

}  // namespace vp8
