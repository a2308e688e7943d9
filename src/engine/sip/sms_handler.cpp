// One SMS exchange (sms_handler.h).
#include "engine/sip/sms_handler.h"

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/api_types.h"
#include "engine/core/error_msg.h"
#include "engine/core/message_waiting_event.h"
#include "engine/core/sms_events.h"
#include "engine/sip/common_command.h"
#include "engine/sip/handled_dialog_set.h"
#include "engine/sip/sip_error_report.h"
#include "engine/sip/sip_log.h"
#include "engine/sip/sip_user.h"
#include "engine/sip/sms/sms_splitter.h"
#include "engine/sip/sms_manager.h"
#include "sip/dum/DialogUsageManager.h"
#include "sip/dum/NonDialogUsage.h"
#include "sip/message/SipMessage.h"
#include "utils/base/object_id_counter.h"

namespace qtx {

namespace {

using PagerDialogSet = HandledDialogSet<sip::ClientPagerMessageHandler>;

// Sends the body through the pager usage and ends the usage with its answer: each MESSAGE of
// an SMS is one request in a dialog set of its own.
class SmsPageCommand : public CommonCommand {
 public:
  SmsPageCommand(sip::ClientPagerMessageHandle handle, std::unique_ptr<sip::Contents> body)
      : m_Handle(std::move(handle)), m_Body(std::move(body)) {}
  void executeCommand() override {
    if (!m_Handle.isValid() || !m_Body) return;
    m_Handle->page(std::move(m_Body));
    m_Handle->end();
  }

 private:
  sip::ClientPagerMessageHandle m_Handle;
  std::unique_ptr<sip::Contents> m_Body;
};

// The record of a body for the log, one field a line; the text by its length only, since
// SMS carry one-time codes.
void LogRecord(const char* what, const SmsHandler& handler, const SmsContents& body, bool received) {
  std::ostringstream os;
  os << what << " " << handler << "\r\nflags= " << body.GetFlags() << "\r\ntype= " << body.GetTypeName()
     << "\r\nreferenceId= " << body.GetReferenceId() << "\r\nsmsCenter= " << body.GetSmsCenter()
     << "\r\nphoneNumber= " << body.GetPhoneNumber() << "\r\nMessageIdentifier= " << body.GetMessageIdentifier()
     << "\r\nMessageParts= " << body.GetMessageParts() << "\r\nMessagePartNumber= " << body.GetMessagePartNumber();
  if (received) os << "\r\nStatusReport= " << body.GetStatusReport() << "\r\nErrorCode= " << body.GetErrorCode();
  os << "\r\ntext= " << body.GetText().size() << " octets\r\n";
  SCM_LOG(kDebug, os.str());
}

}  // namespace

SmsHandler::SmsHandler(SmsManager& owner)
    : m_Owner(owner), m_Id(utils::GetObjectIdCounter().NextId()), m_UserId(kNoId),
      m_LifeToken(std::make_shared<const int>(0)) {
  SCM_LOG(kDebug, "SmsHandler " << this << " id= " << m_Id);
}

SmsHandler::~SmsHandler() {
  SCM_LOG(kDebug, "~SmsHandler " << this << " id= " << m_Id);
  DetachDialogSet();
}

const char* SmsHandler::GetStateName(int32_t state) {
  switch (state) {
    case kInit: return "Init";
    case kError: return "Error";
    case kSubmit: return "Submit";
    default: return "Unknown";
  }
}

std::ostream& operator<<(std::ostream& os, const SmsHandler& h) {
  return os << "SmsHandler id= " << h.m_Id << " userId= " << static_cast<int64_t>(h.m_UserId)
            << " state= " << SmsHandler::GetStateName(h.m_State) << " waiting= " << h.m_PartsWaiting;
}

void SmsHandler::Transition(State next) {
  SCM_LOG(kDebug,
          "Transition " << this << "  id= " << m_Id << ": " << GetStateName(m_State) << " -> " << GetStateName(next));
  m_State = next;
}

void SmsHandler::DetachDialogSet() {
  m_LifeToken.reset();
  m_Pagers.clear();
}

bool SmsHandler::Send(const std::shared_ptr<SipUser>& user, const sip::NameAddr& target, const SmsContents& body) {
  sip::DialogUsageManager* dum = m_Owner.GetDialogUsageManager();
  if (dum == nullptr || !user->GetProfile() || !m_LifeToken) return false;
  SCM_LOG(kDebug, "Using target " << target);
  try {
    auto set = std::make_unique<PagerDialogSet>(*dum, user->GetProfile(), this, m_LifeToken);
    sip::ClientPagerMessageHandle pager = dum->makePagerMessage(target, user->GetProfile(), std::move(set));
    if (!pager.isValid()) return false;
    m_Pagers.insert(pager.getId());
    // Posted: the usage is the SIP thread's, and the parts leave in the order they were made.
    dum->post(std::make_unique<SmsPageCommand>(pager, body.clone()));
  } catch (const std::exception& e) {
    SCM_LOG(kError, "SendSMS: no MESSAGE towards " << target << ": " << e.what());
    return false;
  }
  return true;
}

int SmsHandler::SendSMS(const std::shared_ptr<SipUser>& user, const char* phoneNumber, uint32_t referenceId,
                        const char* textUtf8, int32_t flags) {
  SCM_LOG(kDebug, "SendSMS " << this << " Id= " << m_Id << " phoneNumber= " << phoneNumber << " referenceId= "
                             << referenceId << " dataUtf8= " << std::strlen(textUtf8) << " octets flags= " << flags);
  if (m_State != kInit) {
    SCM_LOG(kDebug, "Invalid state " << GetStateName(m_State));
    return -2;
  }
  // The split is examined before anything goes out: a text the splitter could not cut
  // whole would otherwise leave with parts missing, or with none.
  SmsSplitter splitter;
  const bool multipart = (flags & SmsContents::kFlagConcatenated) != 0;
  if (splitter.Split(textUtf8, std::strlen(textUtf8), multipart, false) != 0) {
    SCM_LOG(kError, "SendSMS: the text is no valid UTF-8 from byte " << splitter.GetConsumedBytes());
    return -2;
  }
  if (splitter.GetOverflowCharacters() > 0 || splitter.GetParts().empty()) {
    SCM_LOG(kError, "SendSMS: the text needs more than " << (multipart ? SmsSplitter::kMaxParts : 1) << " parts, "
                                                         << splitter.GetOverflowCharacters()
                                                         << " characters left over");
    return -2;
  }
  const std::vector<sip::Data>& parts = splitter.GetParts();
  if (splitter.IsUcs2()) flags |= SmsContents::kFlagUcs2;
  // A text that fits one part was cut to the size of a whole part: a concatenation header
  // would no longer fit beside it, so it goes as a plain SMS.
  if (parts.size() == 1) flags &= ~SmsContents::kFlagConcatenated;

  sip::NameAddr target;
  sip::Data smsCenter;
  if (user->GetUseSMSCenter()) {
    target = sip::NameAddr(user->GetSMSCenterUri());
    smsCenter = target.uri().user();
  } else {
    target = user->GetAor();
    target.displayName() = sip::Data();
    target.uri().user() = sip::Data(phoneNumber);
    smsCenter = sip::Data(phoneNumber);
  }
  m_UserId = user->GetId();
  m_Reference = referenceId;
  for (size_t k = 0; k < parts.size(); ++k) {
    SmsContents body;
    body.SetType(SmsContents::kSmsSubmit);
    body.SetSmsCenter(smsCenter);
    body.SetPhoneNumber(sip::Data(phoneNumber));
    body.SetText(parts[k]);
    body.SetReferenceId(static_cast<int32_t>(referenceId + k));
    body.SetMessageIdentifier(static_cast<int32_t>(referenceId));
    body.SetMessageParts(static_cast<int32_t>(parts.size()));
    body.SetMessagePartNumber(static_cast<int32_t>(k + 1));
    body.SetFlags(flags);
    LogRecord("SendSMS", *this, body, false);
    Transition(kSubmit);
    if (!Send(user, target, body)) {
      // Parts already handed over still go; their answers no longer reach anyone.
      DetachDialogSet();
      return -2;
    }
    m_Owner.RecordSent(m_UserId, body.GetReferenceId(), {m_Id, 0, std::string(phoneNumber), 0});
  }
  m_PartsWaiting = parts.size();
  return 0;
}

void SmsHandler::ReportTarget(int32_t wireReference, uint64_t& handlerId, int32_t& reference,
                              std::string& number) const {
  SmsManager::SentPart part;
  if (m_Owner.FindSent(m_UserId, wireReference, part)) {
    handlerId = part.handlerId;
    reference = part.reference;
    number = part.number;
    return;
  }
  handlerId = kNoId;
  reference = wireReference;
}

int SmsHandler::onMessageArrived(const std::shared_ptr<SipUser>& user, sip::ServerPagerMessageHandle h,
                                 const sip::SipMessage& message, const SmsContents& body) {
  h->accept(200);
  m_UserId = user->GetId();
  LogRecord("onMessageArrived", *this, body, true);
  switch (body.GetType()) {
    case SmsContents::kSmsDeliver: {
      const std::string sender(body.GetPhoneNumber().c_str());
      if (body.IsMessageWaiting()) {
        m_Owner.Post(new CMessagesWaiting(m_UserId, body.IsMessageWaitingActive() ? 1 : 0, -1, -1, -1, -1, ""));
      } else if ((body.GetFlags() & SmsContents::kFlagConcatenated) != 0) {
        const SmsReassembly::Key key{m_UserId, sender, static_cast<uint32_t>(body.GetMessageIdentifier()),
                                     static_cast<uint32_t>(body.GetMessageParts())};
        const SmsReassembly::Result r = m_Owner.AddPart(key, static_cast<uint32_t>(body.GetMessagePartNumber()),
                                                        std::string(body.GetText().c_str(), body.GetText().size()));
        SCM_LOG(kDebug, "onMessageArrived: part " << body.GetMessagePartNumber() << "/" << body.GetMessageParts()
                                                  << " of " << body.GetMessageIdentifier() << ": "
                                                  << SmsReassembly::OutcomeName(r.outcome));
        if (r.outcome == SmsReassembly::Outcome::kCompleted) {
          m_Owner.Post(new CSMSReceived(m_UserId, body.GetReferenceId(), sender.c_str(), r.text.c_str()));
        }
      } else {
        m_Owner.Post(new CSMSReceived(m_UserId, body.GetReferenceId(), sender.c_str(), body.GetText().c_str()));
      }
      Acknowledge(user, message, SmsContents::kSmsDeliverReportForRpAck, body.GetReferenceId());
      return 0;
    }
    case SmsContents::kSmsSubmitReportForRpAck: {
      uint64_t handlerId = kNoId;
      int32_t reference = 0;
      std::string number(body.GetPhoneNumber().c_str());
      ReportTarget(body.GetReferenceId(), handlerId, reference, number);
      m_Owner.Post(new CSMSDelivered(m_UserId, handlerId, reference, number.c_str()));
      m_Done = true;
      return 0;
    }
    case SmsContents::kSmsSubmitReportForRpError: {
      uint64_t handlerId = kNoId;
      int32_t reference = 0;
      std::string number;
      ReportTarget(body.GetReferenceId(), handlerId, reference, number);
      const int code = ErrorMsg::ReportSms(body.GetErrorCode(), 3, static_cast<std::intptr_t>(handlerId), __FILE__,
                                           __LINE__, "onMessageArrived");
      m_Owner.Post(new CSMSFailed(m_UserId, handlerId, reference, code));
      m_Done = true;
      return 0;
    }
    case SmsContents::kSmsStatusReport: {
      if (body.GetStatusReport() == kTpFailed) {
        uint64_t handlerId = kNoId;
        int32_t reference = 0;
        std::string number;
        ReportTarget(static_cast<int32_t>(body.GetReceivedDeliver().tpMr), handlerId, reference, number);
        const int code = ErrorMsg::ReportSms(body.GetErrorCode(), 3, static_cast<std::intptr_t>(handlerId), __FILE__,
                                             __LINE__, "onMessageArrived");
        m_Owner.Post(new CSMSFailed(m_UserId, handlerId, reference, code));
      }
      Acknowledge(user, message, SmsContents::kSmsStatusReportForRpAck, body.GetReferenceId());
      return 0;
    }
    default:
      SCM_LOG(kDebug, "onMessageArrived: Invalid state= " << static_cast<int>(body.GetType()) << ", ignoring!");
      return -2;
  }
}

void SmsHandler::Acknowledge(const std::shared_ptr<SipUser>& user, const sip::SipMessage& message,
                             SmsContents::SmsType type, int32_t referenceId) {
  SmsContents ack;
  ack.SetType(type);
  ack.SetReferenceId(referenceId);
  if (type == SmsContents::kSmsDeliverReportForRpAck) LogRecord("onMessageArrived: acknowledging", *this, ack, false);
  Transition(kAcknowledging);
  sip::NameAddr target;
  target.uri() = message.header(sip::h_From).uri();
  if (!Send(user, target, ack)) {
    m_Done = true;
    return;
  }
  m_PartsWaiting = 1;
}

bool SmsHandler::IsOurs(const sip::ClientPagerMessageHandle& h) const {
  return !m_Done && m_Pagers.count(h.getId()) != 0;
}

void SmsHandler::Finish() {
  m_Done = true;
  DetachDialogSet();
  m_Owner.ScheduleRemoval(*this);
}

void SmsHandler::onSuccess(sip::ClientPagerMessageHandle h, const sip::SipMessage& status) {
  SCM_LOG(kDebug, "onSuccess " << this << " id= " << m_Id << ": " << status.brief());
  if (!IsOurs(h)) return;
  m_Pagers.erase(h.getId());
  if (m_PartsWaiting > 0) --m_PartsWaiting;
  switch (m_State) {
    case kSubmit:
      // Accepted only once the network took every part.
      if (m_PartsWaiting > 0) return;
      m_Owner.Post(new CSMSAccepted(m_Id));
      Finish();
      return;
    case kAcknowledging: Finish(); return;
    default: SCM_LOG(kDebug, "Invalid state " << GetStateName(m_State)); return;
  }
}

void SmsHandler::onFailure(sip::ClientPagerMessageHandle h, const sip::SipMessage& status,
                           std::unique_ptr<sip::Contents>) {
  SCM_LOG(kDebug, "onFailure " << this << " id= " << m_Id << ": " << status.brief());
  if (!IsOurs(h)) return;
  m_Pagers.erase(h.getId());
  switch (m_State) {
    case kSubmit: {
      // The first part that fails fails the text; the answers to the others change nothing.
      const int code = ReportSipFailure(status, 3, static_cast<std::intptr_t>(m_Id), __FILE__, __LINE__, "onFailure");
      m_Owner.Post(new CSMSFailed(m_UserId, m_Id, static_cast<int32_t>(m_Reference), code));
      Transition(kInit);
      Finish();
      return;
    }
    case kAcknowledging:
      // The sender repeats an unacknowledged text; nothing more is ours to do.
      SCM_LOG(kInfo, "onFailure: the acknowledgement " << m_Id << " was refused: " << status.brief());
      Finish();
      return;
    default: SCM_LOG(kDebug, "Invalid state " << GetStateName(m_State)); return;
  }
}

}  // namespace qtx
