// The engine's codec identifiers, as the feature catalogue's codec entries carry them and
// the codec lists hand them to the engine; the values are those of the phone API's ECODEC_
// constants.
#pragma once

enum CodecEnum_tag : int {
  ECODEC_UNKNOWN = -1,
  ECODEC_PCMU = 0,
  ECODEC_GSM = 1,
  ECODEC_PCMA = 6,
  ECODEC_G722 = 7,
  ECODEC_G729 = 16,
  ECODEC_JPEG = 18,
  ECODEC_SPEEX_NARROW = 24,
  ECODEC_SPEEX_WIDE = 25,
  ECODEC_SPEEX_ULTRA = 26,
  ECODEC_iLBC_20 = 28,
  ECODEC_G726 = 29,
  ECODEC_VP8 = 31,
  ECODEC_H264 = 32,
  ECODEC_TEL_EVENT = 33,  // telephone-event (RFC 4733), added after every codec list
  ECODEC_OPUS_NARROW = 34,
  ECODEC_OPUS_WIDE = 35,
  ECODEC_OPUS_SUPER = 36,
  ECODEC_OPUS_FULL = 37,
  ECODEC_AMR = 38,
  ECODEC_AMR_WB = 39,
};
