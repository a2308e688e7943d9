// The parameter set of one video encoding: picture size and interval, the H.263-1998/2000
// picture-coding options of RFC 4629 and the maximum bit rate. Read from and written to fmtp
// text; the codec profiles build one per encoder they create. A value type, no lock.
#pragma once

#include "engine/codec/cif_resolution.h"
#include "sip/base/BaseException.h"
#include "sip/base/Data.h"

namespace qtx {

class VideoParams {
 public:
  class Exception : public sip::BaseException {
   public:
    Exception(const sip::Data& message, const sip::Data& file, int line) : sip::BaseException(message, file, line) {}
    const char* name() const noexcept override { return "VideoParams::Exception"; }
    const sip::Data& context() const noexcept { return context_; }

   private:
    sip::Data context_ = "VideoParams";
  };

  VideoParams() = default;
  explicit VideoParams(const CIFResolution& size) : resolution(size) {}
  // Parses fmtp parameter text; throws Exception, CIFResolution::Exception or sip::ParseException.
  explicit VideoParams(const sip::Data& fmtp);
  VideoParams(const VideoParams&) = default;
  VideoParams& operator=(const VideoParams&) = default;
  virtual ~VideoParams() = default;

  // The set as fmtp text: the size entry first, then the options not at their defaults.
  virtual sip::Data ToString() const;

  bool operator==(const VideoParams& o) const;
  bool operator!=(const VideoParams& o) const { return !(*this == o); }

  CIFResolution resolution;
  int annex_f = 0;  // advanced prediction
  int annex_i = 0;  // advanced intra coding
  int annex_j = 0;  // deblocking filter
  int annex_t = 0;  // modified quantization
  int annex_k = 0;  // slice structured mode, 0..4
  int annex_n = 0;  // reference picture selection, 0..4
  int par_width = 12;
  int par_height = 11;
  int profile = -1;  // Annex X profile 0..10, -1 for none
  int level = -1;    // Annex X level 0..100, -1 for none
  int bitrate = 0;   // MaxBR: maximum bit rate in units of 100 bit/s, 0 for none
};

}  // namespace qtx
