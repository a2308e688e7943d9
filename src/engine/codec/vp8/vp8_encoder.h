// VP8 encoder: I420 pictures to RFC 7741 payloads with libvpx, real-time and constant bit rate.
// Used by the VP8 codec's encoder on its video stream's encoder thread; no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/codec/vp8/vp8_payload.h"

struct vpx_codec_ctx;
struct vpx_codec_enc_cfg;
struct vpx_image;

namespace vp8 {

// Fills cfg with libvpx's VP8 defaults and the real-time, constant-bit-rate settings the
// encoder runs with; false when libvpx gives no defaults.
bool RealTimeConfig(vpx_codec_enc_cfg* cfg, int width, int height, int kbps, int frame_rate, int threads,
                    bool periodic_key_frames);

class VP8Encoder {
 public:
  VP8Encoder(VP8Sender* sender, int max_payload);
  virtual ~VP8Encoder();
  VP8Encoder(const VP8Encoder&) = delete;
  VP8Encoder& operator=(const VP8Encoder&) = delete;

  bool Init(int width, int height, int kbps, int frame_rate, int threads, int cpu_used, bool periodic_key_frames);
  // Encodes one packed I420 picture of the size given to Init and sends its payloads before
  // returning; false when not initialised or when libvpx refuses the picture.
  virtual bool Encode(const VP8Frame& frame);
  void RequestKeyFrame() { key_frame_requested_ = true; }
  bool Initialised() const { return initialised_; }

 private:
  // Headroom libvpx leaves before each frame, where the descriptor is written.
  static constexpr unsigned kHeadroom = 16;

  void RegisterOutput();

  VP8Sender* sender_;  // not owned
  int max_payload_;
  bool periodic_key_frames_ = false;
  std::unique_ptr<uint8_t[]> output_;  // where libvpx writes a frame, behind the headroom
  size_t output_size_ = 0;
  int width_ = 0;
  int height_ = 0;
  bool initialised_ = false;
  uint32_t frame_counter_ = 0;  // presentation time of the next picture
  uint32_t last_forced_key_frame_ = 0;
  int key_frame_interval_ = 0;
  int cpu_used_ = 0;
  bool key_frame_requested_ = false;
  std::unique_ptr<vpx_codec_ctx> codec_;
  bool codec_open_ = false;  // codec_ holds an initialised encoder
  std::unique_ptr<vpx_codec_enc_cfg> config_;
  vpx_image* image_ = nullptr;
};

}  // namespace vp8
