// The server's check of a WebSocket opening handshake request (RFC 6455 section 4.2.1) and
// the HTTP refusal it answers one that does not pass. Pure functions over the header block,
// called on the handshake's thread.
#pragma once

#include <string>

namespace webSocketTools {

struct UpgradeRequest {
  int status = 400;    // 101 when the upgrade may go ahead, otherwise the status to refuse with
  std::string reason;  // why it was refused, for the reply's body and the log
  std::string key;     // Sec-WebSocket-Key, without surrounding white space
  std::string origin;  // the Origin header a browser sends (logged, not checked); empty when none
};

// Checks the request line (GET, HTTP/1.1 or a later 1.x), the header syntax, Host, the
// "websocket" token in Upgrade, the "Upgrade" token in Connection, a key of 16 bytes in
// base64 and version 13 (426 otherwise).
UpgradeRequest CheckUpgradeRequest(const std::string& block);

// The whole reply refusing request: status line, a plain-text body saying why, and for 426
// the version this server speaks.
std::string RefusalResponse(const UpgradeRequest& request);

// Whether a comma-separated list (the values of every header of that name, joined) holds the
// token (given in lower case), in any case.
bool HasToken(const std::string& list, const std::string& token);

// The value of the first header called name (in any case), trimmed; empty when none.
std::string FindHeader(const std::string& block, const std::string& name);

}  // namespace webSocketTools
