// Result codes of the RTP library and their texts. Used by every unit of src/rtp and by the
// engine's media streams when they log a failure. Any thread.
#pragma once

#include <string>

namespace rtp {

enum Error : int {
  kOk = 0,
  kOutOfMemory = -1,
  kBadPacket = -2,                 // datagram too short or malformed
  kNotRtp = -3,                    // wrong RTP version
  kAlreadyCreated = -4,
  kNoTransmissionParams = -5,
  kBadSocket = -6,
  kTooBig = -7,                    // data exceed the maximum packet size
  kDestinationExists = -8,
  kDestinationMissing = -9,
  kNoDestination = -10,
  kSendFailed = -11,
  kBadTimestampUnit = -12,
  kPayloadTypeRange = -13,
  kBadAddress = -14,
  kAppDataLengthTooBig = -34,
  kAppDataLengthNotMultipleOfFour = -36,
  kInvalidItemType = -38,
  kBuilderNotInitialized = -42,
  kCompoundTooBig = -43,
  kSessionNotCreated = -62,
  kSrtpBase = -330,                // -330 - libsrtp2 status
  kSrtpNotInitialized = -343,      // libsrtp2 status 13: no appropriate context
};

// Text of a code: "No error" for codes of 0 and above.
std::string ErrorText(int code);

inline int SrtpError(int status) { return kSrtpBase - status; }

}  // namespace rtp
