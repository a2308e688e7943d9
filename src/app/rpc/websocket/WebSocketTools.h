// The RFC 6455 pieces the connections share: the frame header (section 5.2), the frame
// reader, the accept value of the opening handshake (section 4.2.2) and the socket reads and
// writes beneath them. Called by whichever thread owns the socket at the time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <ostream>
#include <string>

namespace webSocketTools {

enum class OpCode : uint8_t {
  Continuation = 0x0,
  Text = 0x1,
  Binary = 0x2,
  Close = 0x8,
  Ping = 0x9,
  Pong = 0xA,
};

// A peer's payload above this size is refused before anything is allocated for it: the
// length field comes from the wire, and a client could otherwise make the server reserve
// up to 4 GiB per frame.
constexpr uint64_t kMaxPayloadBytes = 1024 * 1024;
// The opening handshake: a request or response above this size, a line above the line
// buffer, or one not complete within the time limit is refused, so a silent or endless
// peer holds no thread for long.
constexpr size_t kMaxHandshakeBytes = 8 * 1024;
constexpr size_t kHandshakeLineBytes = 2048;
constexpr std::chrono::milliseconds kHandshakeTimeLimit{5000};

// Results of RecieveWebSocketFrame.
enum FrameResult : int {
  kFrameOk = 0,
  kFrameClose = 1,
  kFrameShortRead = -1,
  kFrameNotFinal = -2,
  kFrameBadBits = -3,
  kFrameBadOpCode = -4,
  kFrameTooLarge = -5,
};

// Thrown whenever a receive returns 0 bytes: the peer closed the TCP connection. It never
// leaves the WebSocket layer.
class connectionClosed : public std::exception {
 public:
  const char* what() const noexcept override { return "Connection terminated by remote end"; }
};

// Accept value for a Sec-WebSocket-Key: base64 of SHA-1 over the key and the RFC's GUID.
std::string GenerateServerKey(const std::string& key);

// One final text frame holding message, masked with mask (RFC 6455 section 5.3: the key
// follows the header, least significant byte first) when masked is true.
std::string BuildTextFrame(const std::string& message, bool masked, uint32_t mask = 0);

// Reads one frame: FIN must be set, RSV clear, MASK as `masked` says, opcode text (1) or
// close (8). The payload (unmasked) is appended to out. See FrameResult.
int RecieveWebSocketFrame(int socket, std::ostream& out, bool masked);

// Exactly length bytes, however many receives they take: true when all came; throws
// connectionClosed when the peer closed first.
bool RecvExact(int socket, void* buffer, size_t length);
// The whole buffer, however many sends it takes; never raises SIGPIPE.
bool SendAll(int socket, const void* buffer, size_t length);

enum HeaderBlockResult : int {
  kHeaderComplete = 0,
  kHeaderClosed = -1,
  kHeaderTooLarge = -2,
  kHeaderTimedOut = -3,
  kHeaderFailed = -4,
};
// Reads an HTTP header block (request or response) up to and with the CR LF CR LF that ends
// it, one byte per receive so that nothing after it is taken from the socket, bounded by
// kMaxHandshakeBytes and the time limit.
int ReadHeaderBlock(int socket, std::string& block, std::chrono::milliseconds timeLimit = kHandshakeTimeLimit);

}  // namespace webSocketTools

// A frame header of RFC 6455 section 5.2, at most 10 bytes (without the masking key).
class WebSocketHeader {
 public:
  const uint8_t* GetBytes() const { return bytes_; }
  static constexpr size_t GetBaseSize() { return 2; }
  size_t GetHeaderSize() const;
  void PrepareForMessage(const std::string& message, bool fin, bool masked, webSocketTools::OpCode opCode);

 private:
  uint8_t bytes_[10] = {};
};
