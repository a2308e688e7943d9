// VP8 encoding: libvpx writes each frame into our output area behind 16 bytes of headroom, and
// the frame is cut into payloads in place.
#include "engine/codec/vp8/vp8_encoder.h"

#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include <cstring>

namespace vp8 {

// Compresses pictures and sends them as payloads before Encode returns. Init takes its settings
// from RealTimeConfig, then prepares the input image, the output area and the codec; it must
// succeed before Encode, and may be repeated to change size or rate. Encode copies the picture in,
// lets libvpx compress it and passes the frame to Packetize, which overwrites bytes of the output
// area as it goes. The output area therefore has to be registered with libvpx again whenever it is
// replaced or used up.
bool RealTimeConfig(vpx_codec_enc_cfg* config, int width, int height, int kbps, int frame_rate, int threads,
                    bool periodic_key_frames) {
  vpx_codec_enc_cfg_t& cfg = *config;
  // Must come first: it overwrites the whole structure.
  if (vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &cfg, 0) != VPX_CODEC_OK) return false;
  cfg.g_w = static_cast<unsigned>(width);
  cfg.g_h = static_cast<unsigned>(height);
  cfg.rc_target_bitrate = kbps > 0 ? static_cast<unsigned>(kbps) : 1;
  cfg.g_timebase.num = 1;
  // One tick is one frame, matching the counter and the duration of 1 that Encode passes: at 30
  // frames per second, picture 60 stands at 2 seconds.
  cfg.g_timebase.den = frame_rate;
  cfg.g_threads = threads > 0 ? static_cast<unsigned>(threads) : 1;
  cfg.rc_end_usage = VPX_CBR;
  cfg.g_error_resilient = VPX_ERROR_RESILIENT_DEFAULT;
  cfg.g_pass = VPX_RC_ONE_PASS;
  // With no look-ahead, a picture's data is ready right after its own encode call, which the loop
  // in Encode relies on.
  cfg.g_lag_in_frames = 0;
  cfg.rc_dropframe_thresh = 0;
  cfg.rc_resize_allowed = 0;
  cfg.rc_min_quantizer = 4;
  cfg.rc_max_quantizer = 56;
  cfg.rc_undershoot_pct = 98;
  // The three buffer sizes are in milliseconds of data at the target rate: at 500 kbit/s, 1000
  // stands for 500 kbit.
  cfg.rc_buf_sz = 1000;
  cfg.rc_buf_initial_sz = 500;
  cfg.rc_buf_optimal_sz = 600;
  if (periodic_key_frames) {
    cfg.kf_mode = VPX_KF_DISABLED;  // the encoder places them itself
  } else {
    cfg.kf_mode = VPX_KF_AUTO;
    cfg.kf_max_dist = 300;
  }
  return true;
}

VP8Encoder::VP8Encoder(VP8Sender* sender, int max_payload) : sender_(sender), max_payload_(max_payload) {}

VP8Encoder::~VP8Encoder() {
  if (codec_open_) vpx_codec_destroy(codec_.get());
  if (image_ != nullptr) vpx_img_free(image_);
}

// Makes libvpx place the next frame after kHeadroom bytes at the start of output_. libvpx moves
// the registered area past each frame it writes, so Encode calls this for every picture; skipping
// it after output_ is replaced would leave libvpx with a freed pointer.
void VP8Encoder::RegisterOutput() {
  vpx_fixed_buf_t buf;
  buf.buf = output_.get();
  buf.sz = output_size_;
  vpx_codec_set_cx_data_buf(codec_.get(), &buf, kHeadroom, 0);
}

bool VP8Encoder::Init(int width, int height, int kbps, int frame_rate, int threads, int cpu_used,
                      bool periodic_key_frames) {
  if (width <= 0 || height <= 0 || frame_rate <= 0) return false;
  if (!config_) config_ = std::make_unique<vpx_codec_enc_cfg>();
  if (!codec_) codec_ = std::make_unique<vpx_codec_ctx>();
  if (codec_open_) {
    vpx_codec_destroy(codec_.get());
    codec_open_ = false;
  }
  initialised_ = false;
  width_ = width;
  height_ = height;
  cpu_used_ = cpu_used;
  output_size_ = static_cast<size_t>(width) * static_cast<size_t>(height);
  output_.reset(new uint8_t[output_size_]);
  frame_counter_ = 0;
  last_forced_key_frame_ = 0;
  // Five seconds counted in pictures, 150 at 30 frames per second.
  key_frame_interval_ = 5 * frame_rate;
  if (image_ != nullptr) vpx_img_free(image_);
  image_ = vpx_img_alloc(nullptr, VPX_IMG_FMT_I420, static_cast<unsigned>(width), static_cast<unsigned>(height), 1);
  if (image_ == nullptr) return false;

  if (!RealTimeConfig(config_.get(), width, height, kbps, frame_rate, threads, periodic_key_frames)) return false;
  periodic_key_frames_ = periodic_key_frames;
  if (vpx_codec_enc_init(codec_.get(), vpx_codec_vp8_cx(), config_.get(), 0) != VPX_CODEC_OK) return false;
  codec_open_ = true;
  vpx_codec_control(codec_.get(), VP8E_SET_CPUUSED, cpu_used_);
  RegisterOutput();
  initialised_ = true;
  return true;
}

bool VP8Encoder::Encode(const VP8Frame& frame) {
  if (!initialised_ || frame.data == nullptr) return false;
  bool force = false;
  // Several requests between two pictures yield one key frame. Init does not clear the flag, so a
  // request made before it still counts.
  if (key_frame_requested_) {
    key_frame_requested_ = false;
    force = true;
  }
  // Zero means none forced yet. At 30 frames per second, picture 0 is forced and noted as 1, so
  // the next falls at picture 152, the first above 1 + 150.
  if (periodic_key_frames_ && (last_forced_key_frame_ == 0 ||
                               frame_counter_ > last_forced_key_frame_ + static_cast<uint32_t>(key_frame_interval_))) {
    force = true;
  }
  // Requested key frames are noted too and restart the interval: one at picture 100 moves the next
  // periodic one to 251.
  if (force && periodic_key_frames_) last_forced_key_frame_ = frame_counter_ == 0 ? 1 : frame_counter_;

  // The input image was allocated with alignment 1: its planes are packed I420 of our size.
  const size_t luma = static_cast<size_t>(width_) * static_cast<size_t>(height_);
  std::memcpy(image_->img_data, frame.data, luma * 3 / 2);

  RegisterOutput();
  const vpx_enc_frame_flags_t flags = force ? VPX_EFLAG_FORCE_KF : 0;
  if (vpx_codec_encode(codec_.get(), image_, frame_counter_, 1, flags, VPX_DL_REALTIME) != VPX_CODEC_OK ||
      codec_->err != VPX_CODEC_OK) {
    return false;
  }
  // Advances only on success, so the accepted pictures get consecutive presentation times.
  ++frame_counter_;

  vpx_codec_iter_t iter = nullptr;
  while (const vpx_codec_cx_pkt_t* pkt = vpx_codec_get_cx_data(codec_.get(), &iter)) {
    if (pkt->kind != VPX_CODEC_CX_FRAME_PKT) continue;
    const auto* buf = static_cast<const uint8_t*>(pkt->data.frame.buf);
    uint8_t* data = nullptr;
    size_t length = 0;
    // A frame that libvpx placed in our area is reported from the area's start with the headroom
    // included: 1016 bytes mean 1000 bytes of data, 16 further on.
    if (buf >= output_.get() && buf < output_.get() + output_size_) {
      data = const_cast<uint8_t*>(buf) + kHeadroom;
      length = pkt->data.frame.sz >= kHeadroom ? pkt->data.frame.sz - kHeadroom : 0;
    } else {
      // A frame too big for the area stays in libvpx's own memory and is copied, since Packetize
      // needs a writable byte before it. For 176x144 the area has 25344 bytes; a frame of 30000
      // needs 30016, so it doubles to 50688.
      length = pkt->data.frame.sz;
      if (output_size_ < length + kHeadroom) {
        size_t size = output_size_ > 0 ? output_size_ : 4096;
        while (size < length + kHeadroom) size *= 2;
        output_.reset(new uint8_t[size]);
        output_size_ = size;
      }
      std::memcpy(output_.get() + kHeadroom, buf, length);
      data = output_.get() + kHeadroom;
      RegisterOutput();
    }
    if (length == 0 || sender_ == nullptr) continue;
    const bool key = (pkt->data.frame.flags & VPX_FRAME_IS_KEY) != 0;
    // With max_payload_ 1200, a frame of 3000 bytes leaves as payloads of 1200, 1200 and 603, each
    // including one descriptor byte.
    Packetize(data, static_cast<int>(length), key, max_payload_, *sender_);
  }
  return true;
}

}  // namespace vp8
