// Byte-stream collector of one MSRP connection: the connection reads its socket straight
// into the collector's buffer, and the collector cuts the bytes into start line, header
// lines, body pieces and end line (RFC 4975 section 7), handing out CMsrpMessage objects
// as they complete or as body pieces arrive, so that a large body never has to fit in
// memory. Runs on the thread that polls the stack's connections; takes no lock.
#pragma once

#include <cstdint>
#include <list>
#include <memory>

#include "sip/base/Data.h"

namespace msrp {

class CMsrpMessage;

// Messages travel between collector, connections, stack and sessions as shared pointers;
// the stack's inbound list holds them oldest first.
using MsrpMessagePtr = std::shared_ptr<CMsrpMessage>;
using MsrpMessageList = std::list<MsrpMessagePtr>;

class CMsrpCollector {
 public:
  enum State {
    Collect_Startline = 0,
    Process_Startline = 1,
    Header = 2,
    Body = 3,
    Error = 4,
  };

  // "Collect_Startline" ... "Error"; "Unknown" for any other value.
  static const char* StateName(int state);

  // connectionKey and keyState belong to the connection and outlive the collector: while
  // *keyState is 1 (accepted, session unknown) the first delivered message's To-Path
  // session id is written to *connectionKey and *keyState becomes 2. Either may be null.
  CMsrpCollector(sip::Data* connectionKey, int* keyState);
  virtual ~CMsrpCollector();

  CMsrpCollector(const CMsrpCollector&) = delete;
  CMsrpCollector& operator=(const CMsrpCollector&) = delete;

  // Where delivered messages are appended (not owned).
  void SetMessageQueue(MsrpMessageList* queue);

  // The free space after the bytes held. False (and Error) when the buffer is full.
  bool GetBuffer(char*& start, int& length);

  // Accounts for count bytes just written at the free space and parses them. False when
  // the collector is or goes in Error.
  bool Process(int count);

  const char* GetStateName() const { return StateName(state_); }
  bool IsValid() const { return state_ != Error; }
  State GetState() const { return state_; }
  int Capacity() const { return capacity_; }

  void Transition(State newState);

 private:
  enum class Step { Continue, Stop, Fail };

  Step CollectStartline();
  Step ProcessStartline();
  Step CollectHeader();
  Step CollectBody();
  void EmitPiece(bool end);
  void Deliver();
  // Moves the unexamined bytes to the buffer's start.
  void Compact();
  void Fail(const char* what);

  State state_ = Collect_Startline;
  std::unique_ptr<char[]> buffer_;
  const int capacity_;             // ReceiveLimit + 64, fixed at construction
  int scanPos_ = 0;                // first byte not yet examined
  int writePos_ = 0;               // bytes held
  sip::Data transactionId_;        // of the message being collected
  sip::Data endMarker_;            // "-------" + transaction id
  int endLineLength_ = 0;          // end marker + flag + CRLF
  int lineStart_ = 0;              // start of the header line being collected
  int bodyStart_ = 0;              // start of the body bytes held
  MsrpMessageList* queue_ = nullptr;
  MsrpMessagePtr current_;         // the message whose body is still arriving
  sip::Data* connectionKey_;       // owned by the connection
  int* keyState_;                  // owned by the connection
};

}  // namespace msrp
