// The WebSocket transport: SHA-1 and base64 against references, the accept value of RFC 6455
// section 1.3, frame headers at the length-form borders, raw frames the server must refuse
// (nothing allocated for an oversized or unfitting length), the opening handshake's key
// variants and bounds, the listener, and our client against our server over loopback.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "app/framework/AppLog.h"
#include "app/framework/TestSupport.h"
#include "app/rpc/WebSocketCases.h"
#include "app/rpc/WsTestClient.h"
#include "app/rpc/websocket/Base64.h"
#include "app/rpc/websocket/SHA1.h"
#include "app/rpc/websocket/WebSocketClient.h"
#include "app/rpc/websocket/WebSocketListener.h"
#include "app/rpc/websocket/WebSocketServer.h"
#include "app/rpc/websocket/WebSocketTools.h"
#include "peer/peer_port.h"

namespace {

std::string Hex(const uint8_t* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

TEST(SHA1, MatchesOpenSSLAndTheFipsVectors) {
  const std::string rows[] = {"", "abc", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                              std::string(1000, 'a'), std::string("\0\xff\x01", 3),
                              // the padding's edges: the length fits the last block or needs another
                              std::string(55, 'x'), std::string(63, 'x'), std::string(64, 'x'),
                              std::string(65, 'x'), std::string(119, 'x'), std::string(128, '\x80')};
  for (const std::string& text : rows) {
    uint8_t reference[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    ASSERT_EQ(EVP_Digest(text.data(), text.size(), reference, &length, EVP_sha1(), nullptr), 1);
    const SHA1::Digest ours = SHA1::Of(text);
    EXPECT_EQ(Hex(ours.data(), ours.size()), Hex(reference, length)) << text.size();
  }
  const SHA1::Digest abc = SHA1::Of("abc");
  EXPECT_EQ(Hex(abc.data(), abc.size()), "a9993e364706816aba3e25717850c26c9cd0d89d");
  SHA1 pieces;  // fed in pieces, and reusable after Final
  pieces.Update("a");
  pieces.Update("bc");
  EXPECT_EQ(pieces.Final(), abc);
  pieces.Update("abc");
  EXPECT_EQ(pieces.Final(), abc);
}

TEST(Base64, Rfc4648RowsAndLooseDecoding) {
  const std::pair<std::string, std::string> rows[] = {{"", ""},
                                                      {"f", "Zg=="},
                                                      {"fo", "Zm8="},
                                                      {"foo", "Zm9v"},
                                                      {"foob", "Zm9vYg=="},
                                                      {"fooba", "Zm9vYmE="},
                                                      {"foobar", "Zm9vYmFy"},
                                                      {"\xff\xfe", "//4="}};
  for (const auto& [plain, coded] : rows) {
    EXPECT_EQ(base64_encode(std::vector<uint8_t>(plain.begin(), plain.end())), coded);
    const std::vector<uint8_t> back = base64_decode(coded);
    EXPECT_EQ(std::string(back.begin(), back.end()), plain);
  }
  EXPECT_TRUE(base64_decode("Zm9").empty());                     // not a multiple of 4
  EXPECT_EQ(base64_decode("Z!=="), std::vector<uint8_t>{0x64});  // outside the alphabet: 0
}

TEST(WebSocketTools, AcceptValueOfTheRfcExample) {
  EXPECT_EQ(webSocketTools::GenerateServerKey("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WebSocketCommunication, LineScanner) {
  struct Row {
    std::string buffer;
    int offset;
    int headerEnd;
  } rows[] = {{"Host: x\r\nNext", 9, 0}, {"Host: x\r\n\r\n", 9, 1}, {"no line end", 0, 0},
              {"\r\n\r\n", 2, 1},        {"bare\nLF\r\n", 9, 0},    {"a\r\n\r", 3, 0}};
  for (const Row& r : rows) {
    int end = -1;
    EXPECT_EQ(CWebSocketCommunication::ReadToCarrigeReturn(r.buffer.data(), static_cast<int>(r.buffer.size()), end),
              r.offset)
        << r.buffer;
    EXPECT_EQ(end, r.headerEnd) << r.buffer;
  }
}

TEST(WebSocketHeader, LengthFormsAtTheirBorders) {
  struct Row {
    size_t length;
    size_t headerSize;
    std::string bytes;
  } rows[] = {
      {0, 2, std::string("\x81\x00", 2)},
      {125, 2, "\x81\x7d"},
      {126, 4, std::string("\x81\x7e\x00\x7e", 4)},
      {65535, 4, "\x81\x7e\xff\xff"},
      {65536, 10, std::string("\x81\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
  };
  for (const Row& r : rows) {
    WebSocketHeader header;
    header.PrepareForMessage(std::string(r.length, 'x'), true, false, webSocketTools::OpCode::Text);
    ASSERT_EQ(header.GetHeaderSize(), r.headerSize) << r.length;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(header.GetBytes()), r.headerSize), r.bytes) << r.length;
  }
  WebSocketHeader masked;
  masked.PrepareForMessage("hi", false, true, webSocketTools::OpCode::Text);
  EXPECT_EQ(masked.GetBytes()[0], 0x01);  // FIN clear, RSV clear, text
  EXPECT_EQ(masked.GetBytes()[1], 0x82);
  EXPECT_EQ(WebSocketHeader::GetBaseSize(), 2u);
}

// A server connection over one end of a socket pair; the test plays the client on the other.
struct ServerPair {
  ServerPair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    server = std::make_unique<CWebSocketServer>(fds[0]);
    peer = fds[1];
  }
  ~ServerPair() {
    server.reset();
    ::close(peer);
  }
  void Write(const std::string& bytes) {
    ASSERT_EQ(::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  bool Upgrade(const std::string& request) {
    Write(request);
    return server->Initialize("", 0, CWebSocketCommunication::kProtocolText);
  }
  // Everything the server wrote so far (it has finished writing when this is called).
  std::string Pending() {
    std::string out;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::recv(peer, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) return out;
      out.append(buffer, static_cast<size_t>(n));
    }
  }
  std::unique_ptr<CWebSocketServer> server;
  int peer = -1;
};

const std::string kUpgrade =
    "GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

std::string ReplyFor(const std::string& key) {
  return "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: WebSocket\r\nSec-WebSocket-Accept: " +
         webSocketTools::GenerateServerKey(key) + "\r\nSec-WebSocket-Protocol: text\r\n\r\n";
}

// The table of bad upgrades: each is refused with its status and a body saying why, 426
// names the version this server speaks, and the connection does not open.
TEST(WebSocketServer, BadUpgrades) {
  for (const wscases::UpgradeCase& r : wscases::BadUpgradeCases()) {
    ServerPair pair;
    pair.Write(r.request);
    ::shutdown(pair.peer, SHUT_WR);  // the server's wait for the client's end is over at once
    EXPECT_FALSE(pair.server->Initialize("", 0, CWebSocketCommunication::kProtocolText)) << r.name;
    EXPECT_FALSE(pair.server->IsConnected()) << r.name;
    EXPECT_EQ(wscases::CheckRefusal(pair.Pending(), r.status), "") << r.name;
  }
}

// Upgrades that pass: a browser's from a page of any origin, and the header syntax HTTP allows.
TEST(WebSocketServer, GoodUpgrades) {
  struct Row {
    const char* name;
    std::string request;
    std::string key;  // whose accept value the reply carries
  } rows[] = {
      {"browser from a page", wscases::Upgrade("GET /?x=1 HTTP/1.1", "", "Origin: https://pages.example\r\n"),
       "dGhlIHNhbXBsZSBub25jZQ=="},
      {"file page", wscases::Upgrade("GET / HTTP/1.1", "", "Origin: null\r\n"), "dGhlIHNhbXBsZSBub25jZQ=="},
      {"with extensions offered",
       wscases::Upgrade("GET / HTTP/1.1", "", "Sec-WebSocket-Extensions: permessage-deflate\r\n"),
       "dGhlIHNhbXBsZSBub25jZQ=="},
      {"names in any case, no space, trailing blanks",
       wscases::Upgrade("GET / HTTP/1.1", "Sec-WebSocket-Key", "SEC-WEBSOCKET-KEY:AAECAwQFBgcICQoLDA0ODw==  \r\n"),
       "AAECAwQFBgcICQoLDA0ODw=="},
      {"tokens in any case",
       "GET / HTTP/1.1\r\nHost: x\r\nUpgrade: WebSocket\r\nConnection: UPGRADE\r\n"
       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
       "dGhlIHNhbXBsZSBub25jZQ=="},
      {"Connection over two headers",
       wscases::Upgrade("GET / HTTP/1.1", "Connection", "Connection: keep-alive\r\nConnection: Upgrade\r\n"),
       "dGhlIHNhbXBsZSBub25jZQ=="},
      {"HTTP/1.2", wscases::Upgrade("GET / HTTP/1.2"), "dGhlIHNhbXBsZSBub25jZQ=="},
  };
  for (const Row& r : rows) {
    ServerPair pair;
    EXPECT_TRUE(pair.Upgrade(r.request)) << r.name;
    EXPECT_EQ(pair.Pending(), ReplyFor(r.key)) << r.name;  // "text" answered whatever was asked
    EXPECT_TRUE(pair.server->IsConnected()) << r.name;
  }
}

// The upgrade keeps a browser's origin, fit for a log line, for the connection's opening line
// (which its provider writes), and writes no line of its own.
TEST(WebSocketServer, TheOriginIsKeptPrintableForTheConnectionsLine) {
  std::vector<std::string> lines;
  std::mutex mutex;
  auto target = std::make_shared<AppLogTarget>();
  target->level = eLogLevelDebug;
  target->sink = [&](const char*, int, int, const std::u16string& message, const std::u16string&) {
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(U16ToUTF8(message));
  };
  SetAppLogTarget(target);
  {
    ServerPair pair;
    EXPECT_TRUE(pair.Upgrade(wscases::Upgrade("GET / HTTP/1.1", "", "Origin: https://pages.example\x01\r\n")));
    EXPECT_EQ(pair.server->GetOrigin(), "https://pages.example?");
    ServerPair without;
    EXPECT_TRUE(without.Upgrade(wscases::Upgrade("GET / HTTP/1.1", "", "")));
    EXPECT_EQ(without.server->GetOrigin(), "");
  }
  SetAppLogTarget(nullptr);
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_TRUE(lines.empty()) << lines[0];
}

TEST(WebSocketServer, HandshakeBounds) {
  {  // an endless header block is refused at 8 KiB, without a reply
    ServerPair pair;
    std::string request = "GET / HTTP/1.1\r\n";
    while (request.size() < 9000) request += "X-Filler: 0123456789012345678901234567890123456789\r\n";
    EXPECT_FALSE(pair.Upgrade(request + "\r\n"));
    EXPECT_EQ(pair.Pending(), "");
  }
  {  // a line longer than the line buffer
    ServerPair pair;
    EXPECT_FALSE(pair.Upgrade("GET /" + std::string(3000, 'a') + " HTTP/1.1\r\n\r\n"));
  }
  {  // the peer goes before the request is complete
    ServerPair pair;
    pair.Write("GET / HTTP/1.1\r\nHost: x\r\n");
    ::shutdown(pair.peer, SHUT_WR);
    EXPECT_FALSE(pair.server->Initialize("", 0, CWebSocketCommunication::kProtocolText));
    EXPECT_FALSE(pair.server->IsConnected());
  }
  {  // a silent peer is given up after the first-byte limit
    ServerPair pair;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(pair.server->Initialize("", 0, CWebSocketCommunication::kProtocolText));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, webSocketTools::kHandshakeFirstByteLimit - std::chrono::milliseconds(100));
    EXPECT_LT(took, std::chrono::seconds(30));
  }
  {  // one that started but never ends its request, after the whole limit
    ServerPair pair;
    pair.Write("GET / HTTP/1.1\r\n");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(pair.server->Initialize("", 0, CWebSocketCommunication::kProtocolText));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, webSocketTools::kHandshakeTimeLimit - std::chrono::milliseconds(100));
    EXPECT_LT(took, std::chrono::seconds(30));
  }
}

TEST(WebSocketServer, StateRules) {
  ServerPair pair;
  std::ostringstream out;
  EXPECT_FALSE(pair.server->Read(out));  // not connected yet
  EXPECT_FALSE(pair.server->Write("x"));
  EXPECT_FALSE(pair.server->Finalize());
  ASSERT_TRUE(pair.Upgrade(kUpgrade));
  pair.Pending();
  EXPECT_FALSE(pair.server->Initialize("", 0, CWebSocketCommunication::kProtocolText));  // already connected
  EXPECT_EQ(pair.Pending(), "");                                                         // socket untouched
  EXPECT_TRUE(pair.server->Write("hello"));
  EXPECT_EQ(pair.Pending(), "\x81\x05hello");  // unmasked, one final text frame
  pair.Write(WsTestClient::Frame("hi there"));
  ASSERT_TRUE(pair.server->Read(out));
  EXPECT_EQ(out.str(), "hi there");
  EXPECT_TRUE(pair.server->Finalize());
  EXPECT_FALSE(pair.server->IsConnected());
  EXPECT_FALSE(pair.server->Write("x"));
}

TEST(WebSocketServer, FinalizeEndsABlockedRead) {
  ServerPair pair;
  ASSERT_TRUE(pair.Upgrade(kUpgrade));
  std::promise<bool> read;
  std::thread reader([&] {
    std::ostringstream out;
    read.set_value(pair.server->Read(out));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let it block (not needed for correctness)
  EXPECT_TRUE(pair.server->Finalize());
  auto done = read.get_future();
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(done.get());
  reader.join();
}

// The table of frames: what a client sends after the upgrade, the messages the server's
// Read hands on, and every byte the server writes back (pongs, close frames). The peer's
// write side is shut after the bytes, so a reader that waited for more (such as a payload
// it should have refused) sees the end of the stream instead of hanging. Each row is read
// into a stream per message, and into one string kept from message to message, as the
// RPC channel reads (nothing of an earlier message may stay in it).
TEST(WebSocketFrames, Table) {
  static_assert(webSocketTools::kMaxPayloadBytes == 1024 * 1024, "the shared table's limit rows assume 1 MiB");
  std::vector<wscases::FrameCase> rows = wscases::FrameCases("a text message", "another");
  rows.push_back({"empty text", WsTestClient::Frame(""), {""}, ""});
  rows.push_back({"200 zero bytes", wscases::Frame64(std::string(200, '\0')), {std::string(200, '\0')}, ""});
  rows.push_back({"UTF-8 of two, three and four bytes",
                  WsTestClient::Frame("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"),
                  {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
                  ""});
  rows.push_back({"a character split between fragments",
                  WsTestClient::Frame("a\xE2", 0x01) + WsTestClient::Frame("\x82\xAC", 0x80),
                  {"a\xE2\x82\xAC"},
                  ""});
  rows.push_back({"long, then short, then empty",
                  WsTestClient::Frame("a longer message") + WsTestClient::Frame("short") + WsTestClient::Frame(""),
                  {"a longer message", "short", ""},
                  ""});
  for (const bool intoString : {false, true}) {
    for (const wscases::FrameCase& r : rows) {
      SCOPED_TRACE(intoString ? "into one string" : "into a stream each");
      ServerPair pair;
      ASSERT_TRUE(pair.Upgrade(kUpgrade));
      pair.Pending();
      pair.Write(r.bytes);
      ::shutdown(pair.peer, SHUT_WR);
      std::vector<std::string> messages;
      std::string kept = "left from before";
      for (;;) {
        std::ostringstream out;
        if (!(intoString ? pair.server->Read(kept) : pair.server->Read(out))) break;
        messages.push_back(intoString ? kept : out.str());
        ASSERT_LE(messages.size(), 10u) << r.name;
      }
      EXPECT_EQ(messages, r.messages) << r.name;
      EXPECT_EQ(pair.Pending(), r.written) << r.name;
      EXPECT_TRUE(pair.server->IsConnected()) << r.name;  // the owner decides to finalize
    }
  }
}

TEST(WebSocketFrames, MessagesUpToTheLimit) {
  // Exactly the limit, whole and in fragments, is taken; one byte more in fragments is not.
  struct Row {
    std::string bytes;
    bool taken;
  } rows[] = {
      {WsTestClient::Frame(std::string(webSocketTools::kMaxPayloadBytes, 'z')), true},
      {WsTestClient::Fragments(std::string(webSocketTools::kMaxPayloadBytes, 'z'), {1000, 500000}), true},
      {WsTestClient::Fragments(std::string(webSocketTools::kMaxPayloadBytes + 1, 'z'), {1000, 500000}), false},
  };
  for (const Row& r : rows) {
    ServerPair pair;
    ASSERT_TRUE(pair.Upgrade(kUpgrade));
    pair.Pending();
    std::thread writer([&] {
      webSocketTools::SendAll(pair.peer, r.bytes.data(), r.bytes.size());
      ::shutdown(pair.peer, SHUT_WR);
    });
    std::ostringstream out;
    EXPECT_EQ(pair.server->Read(out), r.taken);
    writer.join();
    EXPECT_EQ(out.str().size(), r.taken ? webSocketTools::kMaxPayloadBytes : 0u);
    if (!r.taken) {
      EXPECT_EQ(pair.Pending(), wscases::ServerClose(1009));
    }
  }
}

TEST(WebSocketFrames, PeerClosesInsideAFrame) {
  ServerPair pair;
  ASSERT_TRUE(pair.Upgrade(kUpgrade));
  pair.Pending();
  pair.Write(std::string("\x81\x85\x01", 3));
  ::shutdown(pair.peer, SHUT_WR);
  std::ostringstream out;
  EXPECT_FALSE(pair.server->Read(out));
  EXPECT_EQ(pair.Pending(), "");
}

// What the waiting room asks before handing a connection on: a frame counts as waiting only
// once it has come whole, in each of the three length forms, cut anywhere before its end;
// one longer than the limit as soon as its header is whole; an ended peer at once.
TEST(WebSocketConnection, AFrameIsWaitingOnlyOnceWhole) {
  constexpr size_t kLimit = 64 * 1024;
  struct Row {
    size_t payload;
    size_t needed;  // bytes after which the frame counts as waiting
  };
  const Row rows[] = {
      {0, 6},          {10, 16}, {125, 131}, {126, 134}, {200, 208}, {0xFFFF, 0xFFFF + 8}, {kLimit, kLimit + 14},
      {kLimit + 1, 10}};
  for (const Row& row : rows) {
    const std::string frame = WsTestClient::Frame(std::string(row.payload, 'x'));
    std::vector<size_t> cuts = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 13, 14, row.needed - 1, row.needed, frame.size()};
    for (size_t cut : cuts) {
      if (cut > frame.size()) continue;
      SCOPED_TRACE("payload " + std::to_string(row.payload) + ", first " + std::to_string(cut) + " bytes");
      ServerPair pair;
      ASSERT_TRUE(pair.Upgrade(kUpgrade));
      pair.Pending();
      if (cut > 0) pair.Write(frame.substr(0, cut));
      EXPECT_EQ(pair.server->HasFrameWaiting(kLimit), cut >= row.needed);
    }
  }
  ServerPair ended;
  ASSERT_TRUE(ended.Upgrade(kUpgrade));
  ::shutdown(ended.peer, SHUT_WR);
  EXPECT_TRUE(ended.server->HasFrameWaiting(kLimit));
  ended.server->Finalize();
  EXPECT_TRUE(ended.server->HasFrameWaiting(kLimit));
}

// A server connection accepted from a real TCP listener on loopback, with the tests' client
// on the other end.
struct TcpPair {
  // sendBuffer: the server socket's send buffer, when not the system's.
  explicit TcpPair(int sendBuffer = 0) {
    int port = 0;
    const int listening = ListenOnLoopback(&port);
    EXPECT_GE(listening, 0);
    EXPECT_TRUE(client.ConnectTcp(port));
    const int accepted = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listening);
    if (sendBuffer > 0) ::setsockopt(accepted, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    server = std::make_unique<CWebSocketServer>(accepted);
    EXPECT_TRUE(client.SendRaw(kUpgrade));
    EXPECT_TRUE(server->Initialize("", 0, CWebSocketCommunication::kProtocolText));
    std::string reply;  // the 101 reply's header block, read byte by byte to leave the frames
    char c;
    while (reply.size() < 4 || reply.compare(reply.size() - 4, 4, "\r\n\r\n") != 0) {
      if (::recv(client.Fd(), &c, 1, 0) != 1) break;
      reply += c;
    }
  }
  WsTestClient client;
  std::unique_ptr<CWebSocketServer> server;
};

TEST(WebSocketConnection, PeerAddressOfAnAcceptedConnection) {
  TcpPair pair;
  EXPECT_EQ(pair.server->GetPeerAddress(), "127.0.0.1");
  ServerPair unix;
  EXPECT_EQ(unix.server->GetPeerAddress(), "");
}

// Two threads write at once while the client pings and the server's reader answers: every
// frame the client sees is whole, each writer's messages arrive in order, and each ping gets
// its pong.
TEST(WebSocketConnection, WritesFromTwoThreadsNeverInterleave) {
  TcpPair pair;
  constexpr int kMessages = 40;
  constexpr int kPings = 30;
  std::thread reader([&] {
    std::ostringstream out;
    while (pair.server->Read(out)) {
    }
  });
  auto message = [](char writer, int i) {
    // Large enough that a frame takes several sends, so an interleaving would show.
    return std::string(1, writer) + std::to_string(i) + ":" + std::string(20000 + 997 * i, writer);
  };
  std::thread writers[2];
  for (int w = 0; w < 2; ++w) {
    writers[w] = std::thread([&, w] {
      for (int i = 0; i < kMessages; ++i) EXPECT_TRUE(pair.server->Write(message(static_cast<char>('A' + w), i)));
    });
  }
  std::thread pinger([&] {
    for (int i = 0; i < kPings; ++i) EXPECT_TRUE(pair.client.SendPing("ping " + std::to_string(i)));
  });
  int next[2] = {0, 0};
  int pongs = 0;
  while (next[0] < kMessages || next[1] < kMessages || pongs < kPings) {
    uint8_t first = 0;
    std::string payload;
    ASSERT_TRUE(pair.client.ReceiveFrame(first, payload, 30000));
    if (first == 0x8A) {
      EXPECT_EQ(payload, "ping " + std::to_string(pongs));
      ++pongs;
      continue;
    }
    ASSERT_EQ(first, 0x81);
    ASSERT_FALSE(payload.empty());
    const int w = payload[0] - 'A';
    ASSERT_TRUE(w == 0 || w == 1) << payload.substr(0, 20);
    ASSERT_LT(next[w], kMessages);
    EXPECT_EQ(payload, message(payload[0], next[w]));
    ++next[w];
  }
  for (std::thread& t : writers) t.join();
  pinger.join();
  ASSERT_TRUE(pair.client.SendClose(1000));
  uint16_t code = 0;
  EXPECT_TRUE(pair.client.ReceiveClose(code));
  EXPECT_EQ(code, 1000);
  reader.join();
  EXPECT_FALSE(pair.server->Write("after close"));
}

// The peer answers the close and ends its side as RFC 6455 section 7.1.1 asks, or stays
// silent and keeps its socket open: either way the close ends, bounded, and the Read with it.
TEST(WebSocketConnection, CloseWithStatusEndsABlockedRead) {
  for (const bool peerAnswers : {true, false}) {
    TcpPair pair;
    std::promise<bool> read;
    std::thread reader([&] {
      std::ostringstream out;
      read.set_value(pair.server->Read(out));
    });
    std::thread peer([&] {
      uint16_t code = 0;
      std::string reason;
      EXPECT_TRUE(pair.client.ReceiveClose(code, &reason));
      EXPECT_EQ(code, 4000);
      EXPECT_EQ(reason, "going");
      if (peerAnswers) pair.client.SendClose(code);
      EXPECT_TRUE(pair.client.WaitClosed());
      if (peerAnswers) pair.client.Close();
    });
    EXPECT_TRUE(pair.server->CloseWithStatus(4000, "going"));
    EXPECT_FALSE(pair.server->IsConnected());
    EXPECT_FALSE(pair.server->CloseWithStatus(1000, "again"));  // once per connection
    EXPECT_FALSE(pair.server->Write("late"));
    auto done = read.get_future();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready) << peerAnswers;
    EXPECT_FALSE(done.get());
    reader.join();
    peer.join();
  }
}

TEST(WebSocketConnection, CloseWithStatusWithoutAReader) {
  TcpPair pair;
  std::thread peer([&] {
    uint16_t code = 0;
    EXPECT_TRUE(pair.client.ReceiveClose(code));
    EXPECT_EQ(code, 1001);
    pair.client.SendClose(code);
    EXPECT_TRUE(pair.client.WaitClosed());
    pair.client.Close();
  });
  EXPECT_TRUE(pair.server->CloseWithStatus(1001, std::string(200, 'r')));  // the reason is cut to fit
  peer.join();
  std::ostringstream out;
  EXPECT_FALSE(pair.server->Read(out));
}

TEST(WebSocketConnection, WriteToAPeerThatTakesNothingFails) {
  TcpPair pair;
  int small = 4096;
  ::setsockopt(pair.client.Fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  const std::string big(256 * 1024, 'w');
  bool written = true;
  for (int i = 0; i < 1000 && written; ++i) {
    const auto start = std::chrono::steady_clock::now();
    written = pair.server->Write(big);
    EXPECT_LT(std::chrono::steady_clock::now() - start, webSocketTools::kSendTimeLimit + std::chrono::seconds(10));
  }
  EXPECT_FALSE(written);
  EXPECT_FALSE(pair.server->Write("x"));  // the connection is ended: a frame may be half out
  std::ostringstream out;
  EXPECT_FALSE(pair.server->Read(out));
}

// A write that must not wait: the socket takes part of a large frame and the rest waits in
// the connection; a further one is refused until the rest is out, and every frame after it
// (the reader's pong among them) follows the whole of it.
TEST(WebSocketConnection, AWriteThatDoesNotWaitLeavesNoFrameHalfWritten) {
  using Attempt = CWebSocketCommunication::WriteAttempt;
  TcpPair pair(4096);
  int small = 4096;
  ::setsockopt(pair.client.Fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  const std::string big(512 * 1024, 'b');
  ASSERT_EQ(pair.server->TryWrite(big), Attempt::kPartial);
  EXPECT_EQ(pair.server->TryWrite("small"), Attempt::kNotNow);
  std::thread reader([&] {
    std::ostringstream out;
    while (pair.server->Read(out)) {
    }
  });
  ASSERT_TRUE(pair.client.SendPing("p"));
  std::promise<bool> flushed;
  std::thread writer([&] { flushed.set_value(pair.server->FlushPendingWrite()); });
  uint8_t first = 0;
  std::string payload;
  ASSERT_TRUE(pair.client.ReceiveFrame(first, payload, 30000));
  EXPECT_EQ(first, 0x81);
  EXPECT_EQ(payload.size(), big.size());
  EXPECT_TRUE(payload == big);
  ASSERT_TRUE(pair.client.ReceiveFrame(first, payload, 30000));
  EXPECT_EQ(first, 0x8A);
  EXPECT_EQ(payload, "p");
  EXPECT_TRUE(flushed.get_future().get());
  writer.join();
  EXPECT_EQ(pair.server->TryWrite("small"), Attempt::kSent);
  ASSERT_TRUE(pair.client.ReceiveFrame(first, payload, 30000));
  EXPECT_EQ(payload, "small");
  pair.server->Finalize();
  reader.join();
  EXPECT_EQ(pair.server->TryWrite("late"), Attempt::kFailed);
}

TEST(WebSocketClient, ResponseCheck) {
  const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
  const std::string good = "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n";
  const std::string upgrade = "Upgrade: websocket\r\nConnection: Upgrade\r\n";
  struct Row {
    std::string response;
    bool accepted;
  };
  const Row rows[] = {
      {"HTTP/1.1 101 x\r\n" + upgrade + good + "\r\n", true},
      {"HTTP/1.1 101 Switching Protocols\r\nupgrade:  WebSocket \r\nCONNECTION: keep-alive, upGRADE\r\n" + good +
           "\r\n",
       true},
      {"HTTP/1.1 101\r\n" + upgrade + good + "\r\n", true},
      {"HTTP/1.1 101 x\r\nConnection: Upgrade\r\n" + good + "\r\n", false},  // no Upgrade
      {"HTTP/1.1 101 x\r\nUpgrade: websocket\r\n" + good + "\r\n", false},   // no Connection
      {"HTTP/1.1 101 x\r\n" + good + "\r\n", false},
      {"HTTP/1.1 200 OK\r\n" + upgrade + good + "\r\n", false},
      {"HTTP/1.1 1010 x\r\n" + upgrade + good + "\r\n", false},
      {"HTTP/1.1 101 x\r\nUpgrade: h2c\r\nConnection: Upgrade\r\n" + good + "\r\n", false},
      {"HTTP/1.1 101 x\r\nUpgrade: websocket\r\nConnection: Upgraded\r\n" + good + "\r\n", false},
      {"HTTP/1.1 101 x\r\n" + upgrade + "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo_\r\n\r\n", false},
      {"HTTP/1.1 101 x\r\n" + upgrade + "sec-websocket-accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n", false},
      {"HTTP/1.1 101 x\r\n" + upgrade + "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=", false},  // no line end
      {"Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n", false},
  };
  for (const Row& row : rows)
    EXPECT_EQ(CWebSocketClient::CheckResponse(row.response, key), row.accepted) << row.response;
}

// A client whose service is not running (a headset plug-in's, at every window start) says
// so in the log at debug level and leaves the terminal alone.
TEST(WebSocketClient, ARefusedConnectGoesToTheDebugLogNotToStandardError) {
  // Bound, never listening: a connect to it is refused, and no other program can take it.
  const int bound = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(bound, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(bound, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(bound, reinterpret_cast<sockaddr*>(&address), &length), 0);
  LogCapture log;
  ::testing::internal::CaptureStderr();
  std::unique_ptr<CWebSocketCommunication> client(MakeWebSocketClient());
  EXPECT_FALSE(client->Initialize("127.0.0.1", ntohs(address.sin_port), CWebSocketCommunication::kProtocolText));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  bool logged = false;
  for (const LogCapture::Line& line : log.Lines())
    logged = logged || (line.level == eLogLevelDebug && line.text == "connect: Connection refused");
  EXPECT_TRUE(logged);
  ::close(bound);
}

TEST(WebSocketClient, FramesAreMaskedWithAFreshKeyEach) {
  int port = 0;
  const int listening = ListenOnLoopback(&port);
  ASSERT_GE(listening, 0);

  std::unique_ptr<CWebSocketCommunication> client(MakeWebSocketClient());
  std::promise<bool> opened;
  std::thread opener([&] {
    opened.set_value(
        client->Initialize("127.0.0.1", static_cast<unsigned short>(port), CWebSocketCommunication::kProtocolText));
  });
  const int peer = ::accept(listening, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  std::string request;
  ASSERT_EQ(webSocketTools::ReadHeaderBlock(peer, request), webSocketTools::kHeaderComplete);
  EXPECT_NE(request.find("Sec-Websocket-Protocol: text\r\n"), std::string::npos);
  const std::string key = CWebSocketServer::FindKey(request);
  EXPECT_EQ(key.size(), 24u);
  const std::string reply =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
      webSocketTools::GenerateServerKey(key) + "\r\n\r\n";
  ASSERT_TRUE(webSocketTools::SendAll(peer, reply.data(), reply.size()));
  opener.join();
  ASSERT_TRUE(opened.get_future().get());

  std::string keys[2];
  for (std::string& k : keys) {
    ASSERT_TRUE(client->Write("payload"));
    uint8_t frame[2 + 4 + 7];
    ASSERT_TRUE(webSocketTools::RecvExact(peer, frame, sizeof frame));
    EXPECT_EQ(frame[0], 0x81);
    EXPECT_EQ(frame[1], 0x80 | 7);
    k.assign(reinterpret_cast<char*>(frame + 2), 4);
    std::string text;
    for (int i = 0; i < 7; ++i) text += static_cast<char>(frame[6 + i] ^ frame[2 + i % 4]);
    EXPECT_EQ(text, "payload");
  }
  EXPECT_NE(keys[0], keys[1]);
  // A masked frame from the server is refused by the client.
  const std::string masked = WsTestClient::Frame("no");
  ASSERT_TRUE(webSocketTools::SendAll(peer, masked.data(), masked.size()));
  ::shutdown(peer, SHUT_WR);
  std::ostringstream out;
  EXPECT_FALSE(client->Read(out));
  uint8_t close[2 + 4 + 2];  // a close frame of 1002, masked as a client's
  ASSERT_TRUE(webSocketTools::RecvExact(peer, close, sizeof close));
  EXPECT_EQ(close[0], 0x88);
  EXPECT_EQ(close[1], 0x82);
  EXPECT_EQ((close[6] ^ close[2]) << 8 | (close[7] ^ close[3]), 1002);
  EXPECT_TRUE(client->Finalize());
  ::close(peer);
  ::close(listening);
}

// The listener bound on a port probed free; another one is tried when a test running at the
// same time took it first. The port, or 0.
int BindOnAFreePort(CWebSocketListener& listener, const std::string& address) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    const int port = peertest::FreeLoopbackPort();
    if (port > 0 && listener.Initialize(address, static_cast<unsigned short>(port))) return port;
  }
  return 0;
}

TEST(WebSocketListener, BindRules) {
  std::unique_ptr<CWebSocketListener> listener(MakeWebSocketListener());
  EXPECT_FALSE(listener->Initialize("127.0.0.1", 0));
  EXPECT_FALSE(listener->Finalize());
  EXPECT_EQ(listener->Accept(), nullptr);           // not bound
  const int port = BindOnAFreePort(*listener, "");  // every local address
  ASSERT_GT(port, 0);
  EXPECT_FALSE(listener->Initialize("", static_cast<unsigned short>(port)));  // already bound
  std::unique_ptr<CWebSocketListener> second(MakeWebSocketListener());
  EXPECT_FALSE(second->Initialize("127.0.0.1", static_cast<unsigned short>(port)));
  EXPECT_FALSE(second->GetLastError().empty());

  std::promise<CWebSocketCommunication*> accepted;
  std::thread blocked([&] { accepted.set_value(listener->Accept()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let it block (not needed for correctness)
  EXPECT_TRUE(listener->Finalize());
  auto result = accepted.get_future();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(result.get(), nullptr);
  blocked.join();
}

// An accepted socket probes a silent peer, so a half-open connection (a peer gone without a
// FIN) ends within about a minute instead of holding its threads for ever.
TEST(WebSocketListener, AcceptedSocketsKeepAlive) {
  std::unique_ptr<CWebSocketListener> listener(MakeWebSocketListener());
  const int port = BindOnAFreePort(*listener, "127.0.0.1");
  ASSERT_GT(port, 0);
  WsTestClient client;
  ASSERT_TRUE(client.ConnectTcp(port));
  std::unique_ptr<CWebSocketCommunication> accepted(listener->Accept());
  ASSERT_TRUE(accepted);
  sockaddr_in ours{};
  socklen_t length = sizeof ours;
  ASSERT_EQ(::getsockname(client.Fd(), reinterpret_cast<sockaddr*>(&ours), &length), 0);
  int found = -1;  // the accepted descriptor: the one whose peer is our client
  for (int fd = 0; fd < 4096 && found < 0; ++fd) {
    sockaddr_in peer{};
    length = sizeof peer;
    if (fd != client.Fd() && ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
        peer.sin_family == AF_INET && peer.sin_port == ours.sin_port)
      found = fd;
  }
  ASSERT_GE(found, 0);
  auto option = [&](int level, int name) {
    int value = 0;
    socklen_t size = sizeof value;
    EXPECT_EQ(::getsockopt(found, level, name, &value, &size), 0);
    return value;
  };
  EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_LE(option(IPPROTO_TCP, TCP_KEEPIDLE) + option(IPPROTO_TCP, TCP_KEEPINTVL) * option(IPPROTO_TCP, TCP_KEEPCNT),
            120);
  listener->Finalize();
}

TEST(WebSocketConnection, OurClientWithOurServer) {
  std::unique_ptr<CWebSocketListener> listener(MakeWebSocketListener());
  const int port = BindOnAFreePort(*listener, "127.0.0.1");
  ASSERT_GT(port, 0);
  std::promise<CWebSocketCommunication*> accepted;
  std::thread server([&] {
    CWebSocketCommunication* c = listener->Accept();
    if (c && !c->Initialize("", 0, CWebSocketCommunication::kProtocolText)) {
      delete c;
      c = nullptr;
    }
    accepted.set_value(c);
  });
  std::unique_ptr<CWebSocketCommunication> client(MakeWebSocketClient());
  ASSERT_TRUE(
      client->Initialize("127.0.0.1", static_cast<unsigned short>(port), CWebSocketCommunication::kProtocolBinary));
  server.join();
  std::unique_ptr<CWebSocketCommunication> connection(accepted.get_future().get());
  ASSERT_TRUE(connection);
  for (size_t size : {0u, 5u, 126u, 70000u}) {
    const std::string text(size, 'q');
    ASSERT_TRUE(client->Write(text));
    std::ostringstream in;
    ASSERT_TRUE(connection->Read(in));
    EXPECT_EQ(in.str(), text);
    ASSERT_TRUE(connection->Write(text + "!"));
    std::ostringstream back;
    ASSERT_TRUE(client->Read(back));
    EXPECT_EQ(back.str(), text + "!");
  }
  EXPECT_TRUE(client->Finalize());
  std::ostringstream end;
  EXPECT_FALSE(connection->Read(end));  // the peer closed
  EXPECT_TRUE(connection->Finalize());
  listener->Finalize();
}

}  // namespace
