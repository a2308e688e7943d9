// The G.729 functions this program calls, forwarded to bcg729 opened on the first (a call's
// first G.729 stream). Without the library no channel is made.
#include <cstdint>

// The headers declare no C linkage of their own.
extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}

#include "platform/lazy_library/lazy_library.h"

namespace qtx::platform {
namespace {
LazyLibrary& Bcg729() {
  static LazyLibrary library("libbcg729", {"libbcg729.so.0", "libbcg729.so"});
  return library;
}
}  // namespace
}  // namespace qtx::platform

extern "C" {

VORLAN_FORWARD(qtx::platform::Bcg729, bcg729DecoderChannelContextStruct*, initBcg729DecoderChannel, (void), (), nullptr)
VORLAN_FORWARD_VOID(qtx::platform::Bcg729, closeBcg729DecoderChannel,
                    (bcg729DecoderChannelContextStruct * decoderChannelContext), (decoderChannelContext))
VORLAN_FORWARD_VOID(qtx::platform::Bcg729, bcg729Decoder,
                    (bcg729DecoderChannelContextStruct * decoderChannelContext, const uint8_t bitStream[],
                     uint8_t bitStreamLength, uint8_t frameErasureFlag, uint8_t SIDFrameFlag,
                     uint8_t rfc3389PayloadFlag, int16_t signal[]),
                    (decoderChannelContext, bitStream, bitStreamLength, frameErasureFlag, SIDFrameFlag,
                     rfc3389PayloadFlag, signal))
VORLAN_FORWARD(qtx::platform::Bcg729, bcg729EncoderChannelContextStruct*, initBcg729EncoderChannel, (uint8_t enableVAD),
               (enableVAD), nullptr)
VORLAN_FORWARD_VOID(qtx::platform::Bcg729, closeBcg729EncoderChannel,
                    (bcg729EncoderChannelContextStruct * encoderChannelContext), (encoderChannelContext))
VORLAN_FORWARD_VOID(qtx::platform::Bcg729, bcg729Encoder,
                    (bcg729EncoderChannelContextStruct * encoderChannelContext, const int16_t inputFrame[],
                     uint8_t bitStream[], uint8_t* bitStreamLength),
                    (encoderChannelContext, inputFrame, bitStream, bitStreamLength))

}  // extern "C"
