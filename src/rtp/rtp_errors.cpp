// Texts of the RTP library's result codes, including the libsrtp2 statuses carried as
// -330 - status.
#include "rtp/rtp_errors.h"

namespace rtp {

namespace {
// Maps result codes to fixed English texts. ErrorText treats codes of 0 and above as success,
// looks up libsrtp2 statuses in this table and sends the remaining codes through a switch. Entry i
// holds the text of status i + 1, so the order of the strings matters.
const char* const kSrtpTexts[] = {
    "SRTP 1: unspecified failure",
    "SRTP 2: unsupported parameter",
    "SRTP 3: couldn't allocate memory",
    "SRTP 4: couldn't deallocate properly",
    "SRTP 5: couldn't initialize",
    "SRTP 6: can't process as much data as requested",
    "SRTP 7: authentication failure",
    "SRTP 8: cipher failure",
    "SRTP 9: replay check failed (bad index)",
    "SRTP 10: replay check failed (index too old)",
    "SRTP 11: algorithm failed test routine",
    "SRTP 12: unsupported operation",
    "SRTP 13: no appropriate context found",
    "SRTP 14: unable to perform desired validation",
    "SRTP 15: can't use key any more",
    "SRTP 16: error in use of socket",
    "SRTP 17: error in use POSIX signals",
    "SRTP 18: nonce check failed",
    "SRTP 19: couldn't read data",
    "SRTP 20: couldn't write data",
    "SRTP 21: error pasring data",
    "SRTP 22: error encoding data",
    "SRTP 23: error while using semaphores",
    "SRTP 24: error while using pfkey",
    "SRTP 25: error MKI present in packet is invalid",
    "SRTP 26: packet index is too old to consider",
    "SRTP 27: packet index advanced, reset needed",
};
}  // namespace

std::string ErrorText(int code) {
  // Several calls return a byte count on success, such as SendRtcpReport, so every non-negative
  // value counts as no error.
  if (code >= 0) return "No error";
  // The bounds admit statuses 1 to 27, one for each table entry, and must change along with the
  // table. For -343 the index is -330 + 343 - 1 = 12, the text of status 13, so
  // kSrtpNotInitialized needs no case below. A bare -330 and codes below -357 fall through to the
  // default.
  if (code <= kSrtpBase - 1 && code >= kSrtpBase - 27) return kSrtpTexts[kSrtpBase - code - 1];
  switch (code) {
    case kOutOfMemory: return "Out of memory";
    case kBadPacket: return "Invalid packet format";
    case kNotRtp: return "Not an RTP packet (wrong version)";
    case kAlreadyCreated: return "The RTP session was already created";
    case kNoTransmissionParams: return "No transmission parameters were given";
    case kBadSocket: return "The socket is not usable";
    case kTooBig: return "The data exceed the maximum packet size";
    case kDestinationExists: return "The destination is already in the list";
    case kDestinationMissing: return "The destination is not in the list";
    case kNoDestination: return "No destination";
    case kSendFailed: return "Sending the datagram failed";
    case kBadTimestampUnit: return "The timestamp unit must be positive";
    case kPayloadTypeRange: return "The payload type is out of range";
    case kBadAddress: return "Unsupported address";
    case kAppDataLengthTooBig:
      return "The specified APP data length for the RTCP compound packet is too big";
    case kAppDataLengthNotMultipleOfFour: return "The APP data length must be a multiple of four";
    case kInvalidItemType: return "Invalid SDES item type specified for the RTCP compound packet";
    case kBuilderNotInitialized: return "The RTCP compound packet builder is not initialized";
    case kCompoundTooBig:
      return "Adding this data would exceed the specified maximum RTCP compound packet size";
    case kSessionNotCreated: return "The RTP session was not created";
    // The number is kept in the text so that a logged code without a case, such as -15, can still
    // be identified.
    default: return "Unknown error code (" + std::to_string(code) + ")";
  }
}

}  // namespace rtp
