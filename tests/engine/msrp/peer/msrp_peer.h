// A remote MSRP party for end-to-end tests: a SIP stack with its dialog usage manager on
// 127.0.0.1 UDP and an MSRP stack listening on 127.0.0.1 TCP, both on ports the system picks,
// driven by one thread of its own. It answers or rejects INVITEs that offer an MSRP medium,
// sends INVITEs with one, and sends and collects chat messages and files over the session.
// Every public member may be called from any thread; the peer's thread and the callers are
// serialised by one mutex, and what the peer saw is read through With().
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace msrptest {

// A complete message the peer received over its MSRP session (a chat message, a composing
// notice or a file): the chunks of one Message-ID put together by their byte ranges.
struct ReceivedMessage {
  std::string messageId;
  std::string contentType;
  std::string body;
};

// One message the peer sent and its outcome as the stack delivers it once: the status of the
// final chunk response or of the REPORT (byReport), 0 while none has arrived.
struct SentMessage {
  std::string contentType;
  std::string body;
  int outcome = 0;
  bool byReport = false;
};

// The file of an offer, as the a=file-selector and a=file-transfer-id attributes name it.
struct FileOffer {
  std::string name;
  std::string type = "application/octet-stream";
  std::uint64_t size = 0;
  std::string transferId;
  // The offerer's direction: true when the offerer sends the file (a=sendonly).
  bool offererSends = true;
};

// What the peer has seen, in the order it happened.
struct PeerState {
  std::vector<std::string> events;  // "offer", "answered 200", "rejected 486", "connected", "terminated", ...
  // The MSRP medium of the last offer or answer received from the other side.
  std::string remotePath;
  std::string remoteAcceptTypes;
  std::string remoteAcceptWrappedTypes;
  std::string remoteProtocol;
  bool remoteFile = false;  // the medium carried a=file-selector
  FileOffer remoteFileOffer;
  int finalStatus = 0;      // status of the final response to the peer's own INVITE
  bool connected = false;   // the INVITE dialog is up
  bool terminated = false;  // and has ended since
  int emptySends = 0;       // SENDs without a body (the session's first message)
  std::vector<ReceivedMessage> received;
  std::vector<SentMessage> sent;
  std::vector<int> reportsReceived;  // Status codes of REPORTs no sent message claimed
  // Over TLS, one entry per connection the peer opened: the names of the certificate the
  // other side's listener showed, comma-separated.
  std::vector<std::string> listenerCertNames;

  bool Saw(const std::string& event) const;
};

class MsrpPeer {
 public:
  // tlsName not empty: MSRP over TLS (msrps, TCP/TLS/MSRP), the peer's certificate naming
  // tlsName (an address as an iPAddress entry) and signed by a CA made here (CaPem()).
  explicit MsrpPeer(const std::string& user, const std::string& tlsName = std::string());
  ~MsrpPeer();
  MsrpPeer(const MsrpPeer&) = delete;
  MsrpPeer& operator=(const MsrpPeer&) = delete;

  // sip:user@127.0.0.1:port of the peer's UDP transport.
  std::string Aor() const;
  int SipPort() const { return sipPort_; }
  int MsrpPort() const { return msrpPort_; }
  // The CA of the TLS peer's certificate; empty without TLS.
  std::string CaPem() const;

  // How an offer is answered: 200 accepts, any other status rejects the INVITE with it.
  void SetAnswerStatus(int status);
  // The a=accept-types value of the peer's offers and answers.
  void SetAcceptTypes(const std::string& types);
  // When on, every chat message received (not composing notices or files) is sent back.
  void SetEcho(bool on);
  // When set, complete messages are answered with a REPORT of this status instead of 200.
  void SetReportStatus(int status);

  // Sends an INVITE to target (a SIP URI) offering a chat, or the file when one is given; a file
  // the peer sends is taken from fileBytes.
  void InviteChat(const std::string& target);
  void InviteFile(const std::string& target, const FileOffer& offer, const std::string& fileBytes = std::string());
  // Sends one message over the session; false when there is none yet.
  bool Send(const std::string& contentType, const std::string& body);
  // Ends the INVITE dialog (BYE, or CANCEL before the answer).
  void HangUp();

  // Calls f with the state under the peer's mutex and answers what it answers.
  template <class F>
  auto With(F&& f) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return f(static_cast<const PeerState&>(state_));
  }
  // Waits until done holds on the state, up to seconds; answers whether it did.
  bool WaitFor(const std::function<bool(const PeerState&)>& done, int seconds = 30) const;

 private:
  class Impl;
  void Run();

  mutable std::mutex mutex_;  // guards state_ and everything in impl_
  PeerState state_;
  std::unique_ptr<Impl> impl_;
  int sipPort_ = 0;
  int msrpPort_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace msrptest
