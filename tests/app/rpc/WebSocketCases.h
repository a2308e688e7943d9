// The tables the WebSocket server is held to, shared by the transport's own suite (over a
// socket pair) and the headless program's (over TCP to the real program): the frames a
// client sends after the upgrade with what the server must answer, and the upgrade requests
// it must refuse with their status.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/rpc/WsTestClient.h"

namespace wscases {

// A frame as the server writes it: unmasked.
inline std::string ServerFrame(uint8_t first, const std::string& payload) {
  return WsTestClient::Frame(payload, first, false);
}
inline std::string ServerClose(uint16_t code) { return ServerFrame(0x88, WsTestClient::ClosePayload(code)); }

inline std::string Len64(uint64_t n) {
  std::string s;
  for (int i = 7; i >= 0; --i) s += static_cast<char>((n >> (8 * i)) & 0xFF);
  return s;
}

// A masked text frame of payload in the 64-bit length form, whatever its size.
inline std::string Frame64(const std::string& payload) {
  const std::string mask = "\x01\x02\x03\x04";
  std::string frame = "\x81\xff" + Len64(payload.size()) + mask;
  for (size_t i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ mask[i % 4]);
  return frame;
}

struct FrameCase {
  const char* name;
  std::string bytes;                  // sent by the client after the upgrade
  std::vector<std::string> messages;  // the messages the server reads from them, in order
  std::string written;                // every control frame the server writes back, in order
  // Whether the server ends the connection: written ends with its close frame.
  bool EndsWithClose() const {
    for (size_t at = 0; at + 2 <= written.size();) {
      const size_t length = static_cast<uint8_t>(written[at + 1]) & 0x7F;  // control frames: 7-bit lengths
      if (at + 2 + length == written.size()) return static_cast<uint8_t>(written[at]) == 0x88;
      at += 2 + length;
    }
    return false;
  }
};

// The frame table, carrying message and other (two different texts of at least 6 bytes)
// where a row needs a message.
inline std::vector<FrameCase> FrameCases(const std::string& message, const std::string& other) {
  const std::string& m = message;
  const std::string k1002 = ServerClose(1002);
  const std::string k1009 = ServerClose(1009);
  const std::string k1007 = ServerClose(1007);
  const std::string mask = "\x01\x02\x03\x04";
  return {
      {"text", WsTestClient::Frame(m), {m}, ""},
      {"64-bit length form", Frame64(m), {m}, ""},
      {"ping gets a pong with its payload",
       WsTestClient::Frame("hi!", 0x89) + WsTestClient::Frame(m),
       {m},
       ServerFrame(0x8A, "hi!")},
      {"empty ping", WsTestClient::Frame("", 0x89), {}, ServerFrame(0x8A, "")},
      {"ping of 125 bytes",
       WsTestClient::Frame(std::string(125, 'p'), 0x89),
       {},
       ServerFrame(0x8A, std::string(125, 'p'))},
      {"pong ignored", WsTestClient::Frame("x", 0x8A) + WsTestClient::Frame(m), {m}, ""},
      {"close echoed with its code",
       WsTestClient::Frame(WsTestClient::ClosePayload(1000, "bye"), 0x88),
       {},
       ServerClose(1000)},
      {"close with an application code",
       WsTestClient::Frame(WsTestClient::ClosePayload(4001), 0x88),
       {},
       ServerClose(4001)},
      {"close without a code", WsTestClient::Frame("", 0x88), {}, ServerFrame(0x88, "")},
      {"nothing read after close", WsTestClient::Frame("", 0x88) + WsTestClient::Frame(m), {}, ServerFrame(0x88, "")},
      {"three fragments", WsTestClient::Fragments(m, {3, 2}), {m}, ""},
      {"ping between fragments",
       WsTestClient::Frame(m.substr(0, 2), 0x01) + WsTestClient::Frame("p", 0x89) +
           WsTestClient::Frame(m.substr(2, 2), 0x00) + WsTestClient::Frame(m.substr(4), 0x80),
       {m},
       ServerFrame(0x8A, "p")},
      {"pong between fragments",
       WsTestClient::Frame(m.substr(0, 2), 0x01) + WsTestClient::Frame("", 0x8A) +
           WsTestClient::Frame(m.substr(2), 0x80),
       {m},
       ""},
      {"two messages, fragmented and whole",
       WsTestClient::Fragments(m, {1}) + WsTestClient::Frame(other),
       {m, other},
       ""},
      {"continuation without a start", WsTestClient::Frame("x", 0x80), {}, k1002},
      {"continuation after a whole message", WsTestClient::Frame(m) + WsTestClient::Frame("x", 0x80), {m}, k1002},
      {"new start inside a message", WsTestClient::Frame("a", 0x01) + WsTestClient::Frame(m), {}, k1002},
      {"new fragmented start inside a message",
       WsTestClient::Frame("a", 0x01) + WsTestClient::Frame("b", 0x01),
       {},
       k1002},
      {"ping of 126 bytes", WsTestClient::Frame(std::string(126, 'p'), 0x89), {}, k1002},
      {"close of 126 bytes",
       WsTestClient::Frame(WsTestClient::ClosePayload(1000, std::string(124, 'r')), 0x88),
       {},
       k1002},
      {"fragmented ping", WsTestClient::Frame("p", 0x09), {}, k1002},
      {"close of one byte", WsTestClient::Frame("\x03", 0x88), {}, k1002},
      {"close with a reserved code", WsTestClient::Frame(WsTestClient::ClosePayload(1005), 0x88), {}, k1002},
      {"RSV1", WsTestClient::Frame(m, 0xC1), {}, k1002},
      {"RSV3", WsTestClient::Frame(m, 0x91), {}, k1002},
      {"unmasked", WsTestClient::Frame(m, 0x81, false), {}, k1002},
      {"reserved data opcode", WsTestClient::Frame(m, 0x83), {}, k1002},
      {"reserved control opcode", WsTestClient::Frame("x", 0x8B), {}, k1002},
      {"binary", WsTestClient::Frame(m, 0x82), {}, ServerClose(1003)},
      {"not UTF-8", WsTestClient::Frame("ab\xFF"), {}, k1007},
      {"a cut character", WsTestClient::Frame("ab\xE2\x82"), {}, k1007},
      {"an overlong form", WsTestClient::Frame("\xC0\xAF"), {}, k1007},
      {"a surrogate", WsTestClient::Frame("\xED\xA0\x80"), {}, k1007},
      {"above U+10FFFF", WsTestClient::Frame("\xF4\x90\x80\x80"), {}, k1007},
      {"not UTF-8 in the last fragment",
       WsTestClient::Frame("ok", 0x01) + WsTestClient::Frame("\x80", 0x80),
       {},
       k1007},
      {"1 MiB + 1", "\x81\xff" + Len64(1024 * 1024 + 1) + mask, {}, k1009},
      {"2^32 + 5 (would wrap to 5)", "\x81\xff" + Len64((1ull << 32) + 5) + mask + "hello", {}, k1009},
      {"top bit set", "\x81\xff" + Len64(~0ull) + mask, {}, k1009},
      {"fragments above the limit together",
       WsTestClient::Frame("a", 0x01) + "\x80\xff" + Len64(1024 * 1024) + mask,
       {},
       k1009},
  };
}

// A browser's upgrade request, with one header dropped (by name) and lines added.
inline std::string Upgrade(const std::string& requestLine = "GET /?x=1 HTTP/1.1", const std::string& drop = "",
                           const std::string& add = "") {
  const std::pair<const char*, const char*> headers[] = {
      {"Host", "127.0.0.1:25000"},
      {"User-Agent", "Mozilla/5.0"},
      {"Upgrade", "websocket"},
      {"Connection", "keep-alive, Upgrade"},
      {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
      {"Sec-WebSocket-Version", "13"},
      {"Sec-WebSocket-Protocol", "text"},
  };
  std::string request = requestLine + "\r\n";
  for (const auto& [name, value] : headers)
    if (drop != name) request += std::string(name) + ": " + value + "\r\n";
  return request + add + "\r\n";
}

struct UpgradeCase {
  const char* name;
  std::string request;
  int status;
};

inline std::vector<UpgradeCase> BadUpgradeCases() {
  const std::string line = "GET / HTTP/1.1";
  const std::string key = "Sec-WebSocket-Key";
  const std::string version = "Sec-WebSocket-Version";
  return {
      {"no key", Upgrade(line, key), 400},
      {"empty key", Upgrade(line, key, "Sec-WebSocket-Key: \r\n"), 400},
      {"key of 15 bytes", Upgrade(line, key, "Sec-WebSocket-Key: YWJjZGVmZ2hpamtsbW5v\r\n"), 400},
      {"key of 17 bytes", Upgrade(line, key, "Sec-WebSocket-Key: YWJjZGVmZ2hpamtsbW5vcHE=\r\n"), 400},
      {"key not base64", Upgrade(line, key, "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25j!Q==\r\n"), 400},
      {"key with stray bits", Upgrade(line, key, "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZR==\r\n"), 400},
      {"two keys", Upgrade(line, "", "Sec-WebSocket-Key: AAAAAAAAAAAAAAAAAAAAAA==\r\n"), 400},
      {"no Upgrade", Upgrade(line, "Upgrade"), 400},
      {"Upgrade not websocket", Upgrade(line, "Upgrade", "Upgrade: h2c\r\n"), 400},
      {"Upgrade only like websocket", Upgrade(line, "Upgrade", "Upgrade: websockets\r\n"), 400},
      {"no Connection", Upgrade(line, "Connection"), 400},
      {"Connection without Upgrade", Upgrade(line, "Connection", "Connection: keep-alive\r\n"), 400},
      {"version 8", Upgrade(line, version, "Sec-WebSocket-Version: 8\r\n"), 426},
      {"no version", Upgrade(line, version), 426},
      {"two versions", Upgrade(line, "", "Sec-WebSocket-Version: 8\r\n"), 426},
      {"POST", Upgrade("POST / HTTP/1.1"), 400},
      {"lower-case get", Upgrade("get / HTTP/1.1"), 400},
      {"HTTP/1.0", Upgrade("GET / HTTP/1.0"), 400},
      {"not HTTP", Upgrade("GET / FTP/1.1"), 400},
      {"request line of two parts", Upgrade("GET /"), 400},
      {"request line with two spaces", Upgrade("GET  / HTTP/1.1"), 400},
      {"no Host", Upgrade(line, "Host"), 400},
      {"two Hosts", Upgrade(line, "", "Host: other\r\n"), 400},
      {"header line without a colon", Upgrade(line, "", "Broken header\r\n"), 400},
      {"folded header line", Upgrade(line, "", " folded: on\r\n"), 400},
      {"space before the colon", Upgrade(line, "", "X-Name : value\r\n"), 400},
  };
}

// Empty when reply is a proper refusal with status: the status line, no accept value, 426
// naming version 13, and a body saying why whose length the header gives; else what is wrong.
inline std::string CheckRefusal(const std::string& reply, int status) {
  const std::string statusLine = status == 426 ? "HTTP/1.1 426 Upgrade Required\r\n" : "HTTP/1.1 400 Bad Request\r\n";
  if (reply.compare(0, statusLine.size(), statusLine) != 0) return "status line of " + reply;
  if ((reply.find("Sec-WebSocket-Version: 13\r\n") != std::string::npos) != (status == 426))
    return "Sec-WebSocket-Version in " + reply;
  if (reply.find("Sec-WebSocket-Accept") != std::string::npos) return "an accept value in " + reply;
  const size_t body = reply.find("\r\n\r\n");
  if (body == std::string::npos || reply.size() <= body + 5) return "no body saying why in " + reply;
  if (reply.find("Content-Length: " + std::to_string(reply.size() - body - 4) + "\r\n") == std::string::npos)
    return "Content-Length of " + reply;
  return "";
}

}  // namespace wscases
