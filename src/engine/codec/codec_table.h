// The constant codec table: one row of codec facts per codec id (0..46), and the codec ids.
// Read by descriptors, profiles, lists and the codec manager; read-only, any thread.
#pragma once

#include <cstdint>

namespace qtx {

constexpr int kCodecIdCount = 47;

enum CodecId : int {
  kCodecPcmu = 0,
  kCodecGsm = 1,
  kCodecPcma = 6,
  kCodecG722 = 7,
  kCodecG729 = 16,
  kCodecJpeg = 18,
  kCodecSpeex8 = 24,
  kCodecSpeex16 = 25,
  kCodecSpeex32 = 26,
  kCodecIlbc = 28,
  kCodecG726 = 29,
  kCodecVp8 = 31,
  kCodecH264Pt118 = 32,
  kCodecTelEvent8 = 33,
  kCodecOpus8 = 34,
  kCodecOpus16 = 35,
  kCodecOpus24 = 36,
  kCodecOpus48 = 37,
  kCodecAmr = 38,
  kCodecAmrWb = 39,
  kCodecH264Pt127 = 40,
  kCodecTelEvent16 = 41,
  kCodecTelEvent32 = 42,
  kCodecTelEvent48 = 43,
  kCodecH264Pt119 = 44,
};

struct CodecRow {
  int payload_type;
  const char* encoding_name;
  const char* display_name;
  const char* long_name;
  int decoder_rate;
  int encoder_rate;
  int clock_rate;
  int audio_rate;
  int packet_time;
  int dynamic;
  uint64_t iax2_format;
  int bitrate_min;
  int bitrate_max;
  int bitrate_default;
  int dtx_capable;
  int vbr_capable;
};

// The row of a codec id; ids outside 0..46 answer a reserved row.
const CodecRow& GetCodecRow(int codec_id);
bool IsReservedCodecId(int codec_id);
bool IsTelephoneEventId(int codec_id);

// Codec ids chosen by clock rate for the codecs that serve several rates.
int TelEventIdForRate(int clock_rate);
int OpusIdForRate(int rate);
int SpeexIdForRate(int rate);

}  // namespace qtx
