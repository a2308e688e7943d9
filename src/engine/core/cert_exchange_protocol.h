// Wire format and settings of the LAN certificate exchange, shared by CertServer and
// CertClient. A client finds a server by a UDP datagram (broadcast, or sent to a given
// address) and then sends one certificate request over TCP; the server's host answers it.
// Every message carries an HMAC-SHA-256 made with the pre-shared key, so a peer without
// the key can neither find the server nor inject requests or responses.
//
//   discovery:  "VCX1 DISCOVER <nonce>" " " <mac>                    (UDP, client -> server)
//   offer:      "VCX1 OFFER <nonce> <tcp port>" " " <mac>           (UDP, server -> client)
//   frame:      "VCX1" <type 'Q' or 'R'> <length, 4 bytes big-endian> <payload> <mac, 32 bytes>
// nonce: 32 hex digits; text macs: 64 hex digits over the text before the blank. A
// response frame's mac also covers the mac of the request it answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qtx::certx {

constexpr std::size_t kMacSize = 32;
constexpr std::size_t kFrameHeaderSize = 9;          // "VCX1" + type + length
constexpr std::uint32_t kMaxPayload = 1024 * 1024;   // a request or certificate, with room
constexpr char kRequestFrame = 'Q';
constexpr char kResponseFrame = 'R';

// The key used when a caller passes none. Was a key fixed in the code; it stays the
// default so existing peers keep understanding each other, but a deployment can choose
// its own (SetDefaultPreSharedKey, or the environment variable VORLAN_CERT_EXCHANGE_KEY
// read on first use).
constexpr const char* kBuiltInPreSharedKey = "Vorlan5-LAN-Cert-Exchange-Key-01";

std::string GetDefaultPreSharedKey();
// An empty key restores the built-in one.
void SetDefaultPreSharedKey(const std::string& key);

// Address the server binds its sockets to ("" = every interface, the default).
std::string GetBindAddress();
void SetBindAddress(const std::string& address);

// HMAC-SHA-256 of data with key.
std::string Mac(const std::string& key, std::string_view data);
bool MacEquals(std::string_view a, std::string_view b);  // constant time
std::string ToHex(std::string_view bytes);

std::string MakeDiscover(const std::string& key, const std::string& nonce);
// The nonce of a genuine discovery datagram.
std::optional<std::string> ParseDiscover(const std::string& key, std::string_view datagram);
std::string MakeOffer(const std::string& key, const std::string& nonce, int tcpPort);
// The TCP port of a genuine offer for this nonce.
std::optional<int> ParseOffer(const std::string& key, const std::string& nonce,
                              std::string_view datagram);

// A request frame; boundMac is empty. A response frame is bound to the request's mac.
std::string MakeFrame(const std::string& key, char type, std::string_view payload,
                      std::string_view boundMac);

struct Frame {
  char type = 0;
  std::string payload;
  std::string mac;
};
enum class FrameStatus { kIncomplete, kComplete, kInvalid };
// Looks at the bytes received so far. kComplete fills frame (and consumed, the frame's
// size); kInvalid for a wrong magic, an unknown type, a length above kMaxPayload or a
// mac that does not verify.
FrameStatus ParseFrame(const std::string& key, std::string_view buffer, std::string_view boundMac,
                       Frame& frame, std::size_t& consumed);

// 16 random bytes as 32 hex digits.
std::string NewNonce();

}  // namespace qtx::certx
