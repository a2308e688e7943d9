// The opening handshake request's check and the refusal reply.
#include "app/rpc/websocket/UpgradeRequest.h"

#include <cctype>
#include <vector>

#include "app/rpc/websocket/Base64.h"

namespace webSocketTools {

namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Trim(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// RFC 7230 section 3.2.6: the characters of a token (a header name among them).
bool IsToken(const std::string& text) {
  if (text.empty()) return false;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 32 || u >= 127 || std::string("\"(),/:;<=>?@[\\]{}").find(c) != std::string::npos) return false;
  }
  return true;
}

struct Header {
  std::string name;  // lower case
  std::string value;
};

// The header lines after the request line; false on a line that is not "name: value" (an
// obsolete folded line among them).
bool ParseHeaders(const std::string& block, size_t from, std::vector<Header>& headers) {
  while (from < block.size()) {
    const size_t end = block.find("\r\n", from);
    if (end == std::string::npos || end == from) return true;  // the empty line ends the block
    const std::string line = block.substr(from, end - from);
    from = end + 2;
    const size_t colon = line.find(':');
    if (colon == std::string::npos || !IsToken(line.substr(0, colon))) return false;
    headers.push_back({Lower(line.substr(0, colon)), Trim(line.substr(colon + 1))});
  }
  return true;
}

UpgradeRequest Refuse(int status, const std::string& reason) {
  UpgradeRequest refused;
  refused.status = status;
  refused.reason = reason;
  return refused;
}

// "HTTP/1.1" or a later 1.x (RFC 6455 section 4.1 asks for 1.1 at least).
bool IsHttp11OrLater(const std::string& version) {
  if (version.size() < 8 || version.compare(0, 7, "HTTP/1.") != 0) return false;
  const std::string minor = version.substr(7);
  for (const char c : minor)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return minor.find_first_not_of('0') != std::string::npos;
}

// 16 bytes in canonical base64: decoding is loose, so the text must also be what encoding
// the bytes gives back.
bool IsValidKey(const std::string& key) {
  if (key.size() != 24) return false;
  const std::vector<uint8_t> bytes = base64_decode(key);
  return bytes.size() == 16 && base64_encode(bytes) == key;
}

}  // namespace

UpgradeRequest CheckUpgradeRequest(const std::string& block) {
  const size_t lineEnd = block.find("\r\n");
  if (lineEnd == std::string::npos) return Refuse(400, "The request line is missing.");
  const std::string requestLine = block.substr(0, lineEnd);
  const size_t firstSpace = requestLine.find(' ');
  const size_t secondSpace = firstSpace == std::string::npos ? firstSpace : requestLine.find(' ', firstSpace + 1);
  if (secondSpace == std::string::npos || secondSpace == firstSpace + 1 ||
      requestLine.find(' ', secondSpace + 1) != std::string::npos)
    return Refuse(400, "The request line is not \"GET <path> HTTP/1.1\".");
  if (requestLine.substr(0, firstSpace) != "GET") return Refuse(400, "A WebSocket upgrade must use the GET method.");
  if (!IsHttp11OrLater(requestLine.substr(secondSpace + 1)))
    return Refuse(400, "A WebSocket upgrade needs HTTP/1.1 or later.");

  std::vector<Header> headers;
  if (!ParseHeaders(block, lineEnd + 2, headers)) return Refuse(400, "A header line is not \"name: value\".");
  std::string upgrade, connection, key, version, origin;
  int hosts = 0, keys = 0, versions = 0;
  for (const Header& h : headers) {
    if (h.name == "host") ++hosts;
    if (h.name == "upgrade") upgrade += "," + h.value;
    if (h.name == "connection") connection += "," + h.value;
    if (h.name == "sec-websocket-key") ++keys, key = h.value;
    if (h.name == "sec-websocket-version") ++versions, version = h.value;
    if (h.name == "origin" && origin.empty()) origin = h.value;
  }
  if (hosts != 1) return Refuse(400, "The request needs exactly one Host header.");
  if (!HasToken(upgrade, "websocket")) return Refuse(400, "The Upgrade header must name \"websocket\".");
  if (!HasToken(connection, "upgrade")) return Refuse(400, "The Connection header must hold \"Upgrade\".");
  if (keys != 1 || !IsValidKey(key))
    return Refuse(400, "The request needs one Sec-WebSocket-Key of 16 bytes in base64.");
  if (versions != 1 || version != "13") return Refuse(426, "This server speaks WebSocket version 13 only.");

  UpgradeRequest accepted;
  accepted.status = 101;
  accepted.key = key;
  accepted.origin = origin;
  return accepted;
}

std::string RefusalResponse(const UpgradeRequest& request) {
  const bool version = request.status == 426;
  const std::string body = request.reason + "\n";
  return "HTTP/1.1 " + std::to_string(request.status) + (version ? " Upgrade Required" : " Bad Request") +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n" + (version ? "Sec-WebSocket-Version: 13\r\n" : "") + "\r\n" + body;
}

bool HasToken(const std::string& list, const std::string& token) {
  size_t at = 0;
  while (at <= list.size()) {
    size_t end = list.find(',', at);
    if (end == std::string::npos) end = list.size();
    if (Lower(Trim(list.substr(at, end - at))) == token) return true;
    at = end + 1;
  }
  return false;
}

std::string FindHeader(const std::string& block, const std::string& name) {
  std::vector<Header> headers;
  const size_t lineEnd = block.find("\r\n");
  if (lineEnd == std::string::npos) return {};
  ParseHeaders(block, lineEnd + 2, headers);
  const std::string wanted = Lower(name);
  for (const Header& h : headers)
    if (h.name == wanted) return h.value;
  return {};
}

}  // namespace webSocketTools
