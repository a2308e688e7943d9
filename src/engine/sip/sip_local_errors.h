// The engine's local error numbers (ErrorMsg::Report) the SIP call manager's call handling
// reports; their texts and Q.850 causes are in the engine's error table.
#pragma once

namespace qtx::sip_errors {

constexpr int kUnspecified = 0;       // "Unspecified error"
constexpr int kNoMedia = 1;           // "Can't match media or invalid port in SDP"
constexpr int kNoCodec = 2;           // "Can't find matching codec in SDP"
constexpr int kNoCrypto = 3;          // "Required crypto missing in SDP"
constexpr int kReplacedGone = 5;      // "Replaced call went away"
constexpr int kInvalidState = 6;      // "Incoming call in invalid state"
constexpr int kStale = 7;             // "Giving up on outoing call"
constexpr int kOfferless = 9;         // "Failed to complete offerless incoming call"
constexpr int kTimedOut = 13;         // "Request timed out"
constexpr int kLocalHangup = 22;      // "Normal local hang up"
constexpr int kRemoteHangup = 25;     // "Normal remote hang up"
constexpr int kBadSdp = 28;           // "Unparsable SDP"
constexpr int kMediaStreams = 29;     // "Failed to create media streams"
constexpr int kPrecondition = 43;     // "Precondition Failed"
constexpr int kRegistrationRevoked = 44;  // "Registration revoked by server"
constexpr int kConnectionLost = 52;   // "Network connection lost"
constexpr int kRemoteCancel = 55;     // "Call canceled by the remote"
constexpr int kStun = 57;             // "Failed due to STUN server (DNS resolving or connection) error"

}  // namespace qtx::sip_errors
