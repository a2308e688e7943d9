// One outgoing MSRP message of a call: its bytes, its CPIM envelope and its one outcome
// (MsrpCall::MsrpMessageHandler in msrp_call.h). Runs under the MSRP manager's lock on the thread that entered
// the call or polls the stack.
#include "engine/msrp/msrp_call.h"

#include <algorithm>
#include <sstream>
#include <vector>

#include "engine/core/appl_event_queue.h"
#include "engine/core/engine_events.h"
#include "engine/core/error_msg.h"
#include "engine/msrp/msrp_call_events.h"
#include "engine/msrp/msrp_manager_log.h"
#include "engine/sip/sip_error_report.h"
#include "msrp/msrp_limits.h"
#include "msrp/msrp_lines.h"
#include "msrp/msrp_message.h"
#include "sip/message/SipMessage.h"
#include "utils/base/object_id_counter.h"

namespace qtx {
namespace {

constexpr int kMessageCancelled = 45;

// What GetData answers once a chunked message has failed: the stack stops cutting chunks.
constexpr int kAbortData = -1;

// The address of record (scheme, user and host) with the display name: the envelope names
// the parties, not the instance or transport they happen to use.
std::unique_ptr<sip::NameAddr> AorOf(const sip::NameAddr* address) {
  if (address == nullptr) return nullptr;
  sip::Uri uri;
  uri.scheme() = address->uri().scheme();
  uri.user() = address->uri().user();
  uri.host() = address->uri().host();
  return std::make_unique<sip::NameAddr>(address->displayName(), uri);
}

std::string Encoded(const sip::NameAddr& address) {
  std::ostringstream os;
  address.encode(os);
  return os.str();
}

std::vector<uint8_t> BytesOf(const sip::Data& data) {
  const auto* begin = reinterpret_cast<const uint8_t*>(data.data());
  return std::vector<uint8_t>(begin, begin + data.size());
}

void Post(IEvent* event) { ApplEventQueue::GetInstance().Notify(event); }

}  // namespace

MsrpCall::MsrpMessageHandler::MsrpMessageHandler(qtx_id chat, qtx_id user, qtx_id contact,
                                                 const sip::NameAddr* from, const sip::NameAddr* to,
                                                 const char* contentType, const void* body, uint64_t size,
                                                 uint32_t flags)
    : m_Chat(chat),
      m_Contact(contact),
      m_MessageId(utils::GetObjectIdCounter().NextId()),
      m_User(user),
      m_From(AorOf(from)),
      m_To(AorOf(to)),
      m_ContentType(contentType != nullptr ? contentType : ""),
      m_Body(body != nullptr ? sip::Data(static_cast<const char*>(body), static_cast<size_t>(size)) : sip::Data()),
      m_Length(m_Body.size()),
      m_MessageFlags(flags) {
  MSRPM_LOG(kDebug, "MsrpMessageHandler " << static_cast<const void*>(this) << " id= " << Hex(m_MessageId)
                                          << " len= " << m_Body.size() << " flags= " << m_MessageFlags);
}

MsrpCall::MsrpMessageHandler::~MsrpMessageHandler() {
  MSRPM_LOG(kDebug, "~MsrpMessageHandler " << static_cast<const void*>(this) << " id= " << Hex(m_MessageId));
  // The host holds the handle of this message: without an outcome it would wait for one
  // for ever.
  if (!m_Done) Fail(kMessageCancelled);
}

int MsrpCall::MsrpMessageHandler::GetData(sip::Data& bytes, uint64_t first, uint64_t last) {
  bytes.clear();
  // After a failure the stack would otherwise go on cutting chunks of a message the host
  // has already been told is lost.
  if (m_Done && m_Chunked) return kAbortData;
  if (first < 1 || last < first || last > m_Length) return 0;
  const uint64_t header = m_Wrapped ? m_CpimHeader.size() : 0;
  bytes.reserve(static_cast<size_t>(last - first + 1));
  if (first <= header) {
    const uint64_t end = std::min(last, header);
    bytes.append(m_CpimHeader.data() + (first - 1), static_cast<size_t>(end - first + 1));
  }
  if (last > header) {
    const uint64_t start = std::max(first, header + 1) - header;  // 1-based in the body
    bytes.append(m_Body.data() + (start - 1), static_cast<size_t>(last - header - start + 1));
  }
  return 0;
}

void MsrpCall::MsrpMessageHandler::OnResponse(const msrp::CMsrpMessage& message, int statusCode,
                                              const sip::Data& statusText) {
  MSRPM_LOG(kDebug, "OnResponse " << static_cast<const void*>(this) << " id= " << Hex(m_MessageId) << " code= " << statusCode
                                  << " " << statusText);
  // A chunked message stays with the stack until its REPORT: deleting on the response to
  // one chunk would leave the stack asking a freed handler for the next chunk.
  if (m_Transmitted && m_Chunked && message.methodType() == msrp::RESPONSE) {
    if (statusCode != 200) Fail(statusCode, statusText);
    return;
  }
  if (statusCode == 200) {
    Sent();
  } else {
    Fail(statusCode, statusText);
  }
  delete this;
}

void MsrpCall::MsrpMessageHandler::WrapCpim() {
  std::ostringstream os;
  if (m_From) os << "From: " << Encoded(*m_From) << "\r\n";
  if (m_To) os << "To: " << Encoded(*m_To) << "\r\n";
  os << "\r\n";
  os << "MIME-Version: 1.0\r\n";
  os << "Content-Type: " << m_ContentType << "\r\n";
  os << "Content-Length: " << m_Body.size() << "\r\n";
  os << "\r\n";
  m_CpimHeader = os.str();
  m_Wrapped = true;
  m_Length = m_CpimHeader.size() + m_Body.size();
}

sip::Data MsrpCall::MsrpMessageHandler::GetContentType() const {
  return m_Wrapped ? MsrpAcceptTypeConfig::CpimType() : m_ContentType;
}

void MsrpCall::MsrpMessageHandler::SetTransmitted() {
  m_Transmitted = true;
  // The stack's own rule: a message longer than one chunk is kept until its REPORT.
  m_Chunked = m_Length > msrp::SendLimit.load();
}

void MsrpCall::MsrpMessageHandler::OnLocalError(int error) {
  MSRPM_LOG(kDebug, "OnLocalError " << static_cast<const void*>(this) << " id= " << Hex(m_MessageId) << " "
                                    << ErrorMap::GetText(error));
  Fail(error);
}

void MsrpCall::MsrpMessageHandler::OnSipError(const sip::SipMessage& response) {
  MSRPM_LOG(kDebug, "OnSipError " << static_cast<const void*>(this) << " id= " << Hex(m_MessageId) << " "
                                  << response.brief());
  Fail(response);
}

void MsrpCall::MsrpMessageHandler::Sent() {
  if (m_Done) return;
  m_Done = true;
  if ((m_MessageFlags & eChatSessionContactMessages) != 0) {
    MSRPM_LOG(kDebug, "Notifying onMessageSent id= " << Hex(m_MessageId) << " user= " << Hex(m_User)
                                                     << " contact= " << Hex(m_Contact));
    Post(new CMessageSent(m_User, m_Contact, m_MessageId, BytesOf(m_Body)));
    return;
  }
  MSRPM_LOG(kDebug, "Notifying onChatSessionMessageSent id= " << Hex(m_MessageId) << " user= " << Hex(m_User)
                                                              << " contact= " << Hex(m_Contact)
                                                              << " chat= " << Hex(m_Chat));
  Post(new CChatSessionMessageSent(m_User, m_Contact, m_Chat, m_MessageId, m_ContentType, m_Body));
}

void MsrpCall::MsrpMessageHandler::PostFailed(bool withId, int code) {
  if ((m_MessageFlags & eChatSessionContactMessages) != 0) {
    if (withId) {
      MSRPM_LOG(kDebug, "Notifying onMessageFailed id= " << Hex(m_MessageId) << " user= " << Hex(m_User)
                                                         << " contact= " << Hex(m_Contact));
    } else {
      MSRPM_LOG(kDebug, "Notifying onMessageFailed user= " << Hex(m_User) << " contact= " << Hex(m_Contact));
    }
    Post(new CMessageFailed(m_User, m_Contact, m_MessageId, BytesOf(m_Body), code));
    return;
  }
  if (withId) {
    MSRPM_LOG(kDebug, "Notifying onChatSessionMessageFailed id= " << Hex(m_MessageId) << " user= " << Hex(m_User)
                                                                  << " contact= " << Hex(m_Contact)
                                                                  << " chat= " << Hex(m_Chat));
  } else {
    MSRPM_LOG(kDebug, "Notifying onChatSessionMessageFailed user= " << Hex(m_User) << " contact= " << Hex(m_Contact)
                                                                    << " chat= " << Hex(m_Chat));
  }
  Post(new CChatSessionMessageFailed(m_User, m_Contact, m_Chat, m_MessageId, m_ContentType, m_Body, code));
}

// Each failure's error record is made only for the outcome that is posted: a second report
// of the same message would leave the host a record no event names.
void MsrpCall::MsrpMessageHandler::Fail(int localError) {
  MSRPM_LOG(kDebug, "Fail " << static_cast<const void*>(this) << " local error= " << localError << ", "
                            << ErrorMap::GetText(localError));
  if (m_Done) return;
  m_Done = true;
  PostFailed(false, ErrorMap::GetInstance().Report(localError, kNoProtocol, kOwnerMessage,
                                                   static_cast<std::intptr_t>(m_MessageId), __FILE__, __LINE__,
                                                   "Fail", nullptr));
}

void MsrpCall::MsrpMessageHandler::Fail(int msrpStatus, const sip::Data& comment) {
  MSRPM_LOG(kDebug, "Fail " << static_cast<const void*>(this) << " msrp error= " << msrpStatus << " " << comment);
  if (m_Done) return;
  m_Done = true;
  PostFailed(true, ErrorMsg::ReportMsrpResponse(msrpStatus, comment.c_str(), kOwnerMessage,
                                                static_cast<std::intptr_t>(m_MessageId), __FILE__, __LINE__, "Fail",
                                                nullptr));
}

void MsrpCall::MsrpMessageHandler::Fail(const sip::SipMessage& response) {
  MSRPM_LOG(kDebug, "Fail " << static_cast<const void*>(this) << " SIP error= " << response.brief());
  if (m_Done) return;
  m_Done = true;
  PostFailed(true, ReportSipFailure(response, kOwnerMessage, static_cast<std::intptr_t>(m_MessageId), __FILE__,
                                    __LINE__, "Fail"));
}

}  // namespace qtx
