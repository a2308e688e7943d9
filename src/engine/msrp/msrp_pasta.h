// One received MSRP chat message put back together from its SEND chunks, and unwrapped when
// it came as message/CPIM. A chat MsrpCall keeps one per Message-ID from the first chunk
// until the message is complete, on the thread that delivers the session's messages (the
// SIP call manager's thread). Not thread-safe; file transfers do not use it.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>

#include "sip/base/Data.h"
#include "sip/message/CpimContents.h"

namespace msrp {
class CMsrpMessage;
}

namespace qtx {

class MsrpPasta {
 public:
  enum State : int {
    idle = 0,      // no chunk yet
    running = 1,   // collecting chunks
    complete = 2,  // "$" chunk seen, or a chunk past the size limit
  };
  // The state's name for the log; "unknown" for any other value.
  static const char* StateName(int state);

  // No message grows beyond this; bytes past it are dropped.
  static constexpr uint64_t kMaximumSize = 1048576;

  MsrpPasta();
  virtual ~MsrpPasta();
  MsrpPasta(const MsrpPasta&) = delete;
  MsrpPasta& operator=(const MsrpPasta&) = delete;

  // Copies the chunk's bytes to their place in the message (chunks may come in any order,
  // repeated or overlapping); the first chunk gives the Message-ID and Content-Type. A "$"
  // end line completes the message. Always 0.
  int AddChunk(const msrp::CMsrpMessage& chunk);
  bool IsComplete() const { return m_state == complete; }

  // When the content type is message/CPIM (any letter case), parses the body as CPIM so
  // that the readers below give the wrapped message. Once only; a body that is no valid
  // CPIM is logged and the message stays plain.
  void ParseCpim();
  bool IsCpim() const { return m_cpim != nullptr; }

  // The wrapped message's content type for CPIM, else the first chunk's Content-Type.
  sip::Data GetContentType() const;
  // The wrapped body for CPIM, else the reassembled body.
  const sip::Data& GetBody() const;
  // The wrapped body's length for CPIM, else the message's total; never more than the
  // bytes GetBody holds.
  uint64_t GetBodyLength() const;
  // The CPIM wrapper with its From, To and DateTime headers, or null.
  const sip::CpimContents* GetCpim() const { return m_cpim.get(); }

  void SetState(int state) { m_state = state; }
  int GetState() const { return m_state; }
  const sip::Data& GetMessageId() const { return m_messageId; }
  bool IsTotalKnown() const { return m_totalKnown; }
  uint64_t GetTotal() const { return m_total; }
  // The highest byte position written so far, the size of the reassembled body.
  uint64_t GetLength() const { return m_length; }

 private:
  // Writes count bytes at position p (0-based), growing the body as far as needed.
  void Write(uint64_t p, const char* bytes, uint64_t count);
  // The message is done: from now on its total is what was collected.
  void Complete();

  int m_state = idle;
  sip::Data m_messageId;    // Message-ID of the first chunk
  sip::Data m_contentType;  // Content-Type of the first chunk
  sip::Data m_body;         // the reassembly buffer; its size is m_length
  bool m_totalKnown = true;
  uint64_t m_total = 0;   // bytes of the whole message, at most kMaximumSize
  uint64_t m_length = 0;  // highest byte position written so far
  std::unique_ptr<sip::CpimContents> m_cpim;  // set by a successful ParseCpim
  sip::Data m_wrappedBody;                    // the body inside the CPIM wrapper
};

std::ostream& operator<<(std::ostream& os, const MsrpPasta& pasta);

}  // namespace qtx
