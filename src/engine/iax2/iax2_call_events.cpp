// What the IAX2 library reports about a call (iax2_call.h), on the dispatcher thread, one
// datum at a time under the call mutex: voice frames go to the media, control events change
// the state and reach the application as call events. The datum is borrowed: whatever is
// kept is copied before the handler returns.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/codec/codec_manager.h"
#include "engine/core/engine_events.h"
#include "engine/core/sip_events.h"
#include "engine/iax2/iax2_audio_media.h"
#include "engine/iax2/iax2_call.h"
#include "engine/iax2/iax2_client.h"
#include "utils/base/logger.h"

// Turns what the library reports about a call into media input, state changes and application
// events. HandleIax2Event takes the mutex and passes voice to HandleFrame and commands to
// HandleControl, which tests m_State before most handlers that depend on it, so a late or repeated
// event is logged and dropped. An outgoing call goes from CALL2_DIAL through CALL2_ACCEPTED to
// CALL2_ANSWERED, with CALL2_EARLY between them if voice comes before the answer. DoFailTransfer
// reports a failed transfer, while DoFail and HangupClose are used where the call itself cannot go
// on. The two legs of an optimized transfer meet in OnTxReady, where the master also locks the
// slave.
#define EVENT_LOG(level, expr) QTX_LOG("WRAPPER", ::qtx::utils::logger::level, "Iax2Call::HandleIax2Event: " << expr)

namespace qtx {
namespace {

// eDtmfCode_tag of an FTDTMF character; 17 (DTMF_UNKNOWN) for anything else.
int32_t DtmfCode(uint64_t value) {
  // Tested on the full value, because the cast below keeps only the low byte: 0x131 would
  // otherwise pass as '1' (0x31).
  if (value > 0xFF) return 17;
  const char c = static_cast<char>(value);
  if (c >= '0' && c <= '9') return c - '0';
  if (c == '*') return 10;
  if (c == '#') return 11;
  // 'C' gives 12 + 2 = 14. Lower-case letters are not matched and end as 17.
  if (c >= 'A' && c <= 'D') return 12 + (c - 'A');
  return 17;
}

}  // namespace

// Walks the 64 bits one at a time and skips formats for which the codec manager gives a negative
// id. For 0xA it looks up 0x2 and then 0x8. The event is posted even when the list ends up empty.
void Iax2Call::PostRemoteCodecList(uint64_t capability) {
  std::vector<int32_t> ids;
  for (int bit = 0; bit < 64; ++bit) {
    // The one must be 64 bits wide: shifting a plain int would be undefined for the upper formats.
    const uint64_t format = uint64_t{1} << bit;
    if ((capability & format) == 0) continue;
    const int id = CodecManager::GetInstance().GetCodecIdByIax2Format(format);
    if (id >= 0) ids.push_back(id);
  }
  PostEvent(new CCallRemoteCodecList(GetCallId(), ids));
}

void Iax2Call::HandleIax2Event(iax2::datum* datum) {
  if (datum == nullptr) return;
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  if (datum->kind == iax2::DATUM_FRAME) {
    HandleFrame(datum);
  } else if (datum->kind == iax2::DATUM_COMMAND) {
    EVENT_LOG(kDebug, "CTRL " << iax2::event_name(datum->event));
    HandleControl(datum);
  } else {
    EVENT_LOG(kError, "unhandled type " << datum->kind);
    DoFail(21, nullptr, __FILE__, __LINE__, "HandleIax2Event");
  }
}

// The first voice frame after the ACCEPT moves the call to CALL2_EARLY and then goes on to the
// switch, so that same frame reaches the media if they are streaming by then. Voice in states not
// listed there is dropped.
void Iax2Call::HandleFrame(iax2::datum* datum) {
  if (m_State == CALL2_ACCEPTED) {
    EVENT_LOG(kDebug, "early media detected");
    if (!m_Media) {
      EVENT_LOG(kError, "media went away");
      DoFail(14, nullptr, __FILE__, __LINE__, "HandleIax2Event");
      return;
    }
    // A hold asked while the call rings keeps the media stopped, early media too.
    if (!m_LocalHold && !m_RemoteHold) StartMedia();
    PostEvent(new CCallEarlyMedia(GetCallId(), m_Media->GetSelectedCodec()));
    // Entered even when a hold kept the media stopped: DoUnhold starts them before the answer only
    // if it finds CALL2_EARLY.
    SetState(CALL2_EARLY);
  }
  switch (m_State) {
    case CALL2_EARLY:
    case CALL2_ANSWERED:
    case CALL2_TRANSFER:
    case CALL2_INCOMING_TRANSFER:
    case CALL2_OPTIMIZE:
    case CALL2_OPTIMIZE_SLAVE:
      // Stopped media get no voice, so frames still arriving after a hold are discarded here.
      if (m_Media && m_Media->GetState() == Iax2AudioMedia::MEDIA_STREAMING) {
        m_Media->ReceiveVoice(datum->data, datum->length, datum->timestamp);
      }
      return;
    default: return;
  }
}

void Iax2Call::HandleControl(iax2::datum* datum) {
  Iax2FailureRecord record;
  switch (datum->event) {
    case iax2::HANGUP:
      EVENT_LOG(kDebug, "HANGUP");
      CopyIax2FailureRecord(record, datum);
      // No return follows the transfer failure: a HANGUP ends the leg itself, so the call is
      // closed as well. A TXREJ fails only the transfer.
      if (m_State == CALL2_OPTIMIZE || m_State == CALL2_OPTIMIZE_SLAVE) {
        DoFailTransfer(0, &record, __FILE__, __LINE__, "HandleIax2Event");
      }
      HangupClose(0, &record, __FILE__, __LINE__);
      return;
    case iax2::REJECT:
      EVENT_LOG(kDebug, "rejected");
      CopyIax2FailureRecord(record, datum);
      DoFail(0, &record, __FILE__, __LINE__, "HandleIax2Event");
      return;
    case iax2::BUSY:
      EVENT_LOG(kDebug, "BUSY");
      HangupClose(23, nullptr, __FILE__, __LINE__);
      return;
    case iax2::ACCEPT:
      // Only the first ACCEPT counts: once OnAccept has moved the call to CALL2_ACCEPTED, a repeat
      // cannot select the codec again.
      if (m_State != CALL2_DIAL) {
        EVENT_LOG(kError, "invalid state (ignore)");
        return;
      }
      OnAccept(datum);
      return;
    case iax2::ANSWER:
      // Both states imply a selected codec, since OnAccept enters CALL2_ACCEPTED only with one. A
      // repeated ANSWER finds CALL2_ANSWERED and does not post CCallAccepted twice.
      if (m_State != CALL2_ACCEPTED && m_State != CALL2_EARLY) {
        EVENT_LOG(kError, "invalid state (ignore)");
        return;
      }
      OnAnswer();
      return;
    case iax2::PROCEEDING: EVENT_LOG(kDebug, "proceeding"); return;
    case iax2::RINGING:
      EVENT_LOG(kDebug, "ringing");
      if (m_State != CALL2_DIAL && m_State != CALL2_ACCEPTED && m_State != CALL2_EARLY) {
        EVENT_LOG(kError, "invalid state");
        return;
      }
      PostEvent(new CCallRinging(GetCallId()));
      return;
    case iax2::QUELCH:
      EVENT_LOG(kDebug, "remote QUELCH request");
      PostEvent(new CCallHold(GetCallId()));
      m_RemoteHold = true;
      // With both sides holding, our QUELCH is owed again once the peer resumes. Example: we hold,
      // the peer sends QUELCH and later UNQUELCH; DoRemoteUnhold clears m_RemoteHold, leaves the
      // media stopped, and CheckQuelch sends our QUELCH in an answered call. If the first hold was
      // already completed, no second completion is posted.
      if (m_LocalHold) {
        EVENT_LOG(kDebug, "scheduling QUELCH on remote UNQUELCH");
        m_QuelchPostponed = true;
      }
      if (m_Media) m_Media->Stop();
      return;
    case iax2::UNQUELCH:
      EVENT_LOG(kDebug, "remote unquelch request");
      DoRemoteUnhold();
      return;
    case iax2::TRANSFER: OnTransfer(datum); return;
    case iax2::TXREADY:
      if (m_State == CALL2_OPTIMIZE || m_State == CALL2_OPTIMIZE_SLAVE) {
        OnTxReady();
      } else if (m_State == CALL2_CLOSING || m_State == CALL2_CLOSED) {
        EVENT_LOG(kDebug, "TXREADY: ignoring in state " << static_cast<int>(m_State));
      } else {
        EVENT_LOG(kError, "TXREADY: invalid state: " << static_cast<int>(m_State));
      }
      return;
    case iax2::TXREJ:
      if (m_State == CALL2_OPTIMIZE || m_State == CALL2_OPTIMIZE_SLAVE) {
        EVENT_LOG(kDebug, "TXREJ");
        DoFailTransfer(24, nullptr, __FILE__, __LINE__, "HandleIax2Event");
      } else if (m_State == CALL2_ANSWERED) {
        EVENT_LOG(kDebug, "TXREJ: ignoring late reject in state " << static_cast<int>(m_State));
      } else {
        EVENT_LOG(kError, "TXREJ: invalid state " << static_cast<int>(m_State));
      }
      return;
    case iax2::INVAL:
      EVENT_LOG(kDebug, "terminating on error");
      DoFail(20, nullptr, __FILE__, __LINE__, "HandleIax2Event");
      return;
    case iax2::FTDTMF: OnDtmf(datum); return;
    case iax2::FTHTML: OnUrl(datum); return;
    case iax2::TIMEOUTCMD:
      EVENT_LOG(kDebug, "terminating on error");
      DoFail(13, nullptr, __FILE__, __LINE__, "HandleIax2Event");
      return;
    case iax2::TXREJCMD:
      if (m_State == CALL2_OPTIMIZE) {
        EVENT_LOG(kDebug, "TXREJCMD");
        DoFailTransfer(24, nullptr, __FILE__, __LINE__, "HandleIax2Event");
      } else if (m_State == CALL2_ANSWERED) {
        EVENT_LOG(kDebug, "TXREJCMD: ignoring in state " << static_cast<int>(m_State));
      } else {
        EVENT_LOG(kError, "TXREJCMD: invalid state: " << static_cast<int>(m_State));
      }
      return;
    case iax2::TRANSFERACK:
      if (m_State != CALL2_TRANSFER) {
        EVENT_LOG(kError, "TRANSFERACK: invalid state= " << static_cast<int>(m_State));
        return;
      }
      EVENT_LOG(kDebug, "TRANSFERACK");
      PostEvent(new CCallTransferSucceeded(GetCallId()));
      // The state must change before CheckQuelch, which sends nothing outside CALL2_ANSWERED. A
      // Hold made during the transfer stopped the media and left its QUELCH postponed; it goes out
      // here.
      SetState(CALL2_ANSWERED);
      CheckQuelch();
      return;
    case iax2::RELCDSCCMD:
      EVENT_LOG(kDebug, "switching client descriptor");
      if (!m_Client) {
        EVENT_LOG(kError, "client went away");
        return;
      }
      m_Client->SetDescriptor(datum->descriptor);
      // Drops a hold set by the peer and restarts the media unless we hold the call ourselves.
      // CCallUnhold is posted even if the peer was not holding.
      DoRemoteUnhold();
      return;
    case iax2::GLARECMD:
      EVENT_LOG(kDebug, "GLARECMD(" << iax2::event_name(datum->length) << ")");
      // The library withdraws the frame that met glare and does not send it again: a TXREL
      // lost so would leave this leg of a released transfer open for good.
      if (datum->length == iax2::TXREL && m_State == CALL2_CLOSING) m_TxReleaseGlared = true;
      return;
    case iax2::GLAREENDCMD:
      EVENT_LOG(kDebug, "GLAREENDCMD");
      if (m_TxReleaseGlared && m_Client) {
        // Cleared before sending, so that if the new TXREL meets glare too, its GLARECMD can set
        // the flag again for another round.
        m_TxReleaseGlared = false;
        EVENT_LOG(kDebug, "TXREL sent again after glare");
        m_Client->DoCallTxRelease();
      }
      return;
    case iax2::UNKNOWNERRORCMD:
      EVENT_LOG(kDebug, "terminating on unhandled internal state");
      DoFail(21, nullptr, __FILE__, __LINE__, "HandleIax2Event");
      return;
    case iax2::QUITCMD: OnClientFinished(); return;
    default: EVENT_LOG(kError, "unhandled CTRL event " << iax2::event_name(datum->event)); return;
  }
}

void Iax2Call::OnAccept(const iax2::datum* datum) {
  if (!m_Media) {
    EVENT_LOG(kError, "media went away");
    DoFail(15, nullptr, __FILE__, __LINE__, "HandleIax2Event");
    return;
  }
  // The accept record carries the format only: the peer's codecs are that format's.
  if (datum->data != nullptr && datum->length == static_cast<int>(sizeof(iax2::accept_params))) {
    iax2::accept_params accept;
    std::memcpy(&accept, datum->data, sizeof(accept));
    const uint64_t bits = accept.format_present ? (accept.format & 0xFFFFFFFFull) : 0;
    if (bits != 0) PostRemoteCodecList(bits);
    if (accept.format_present) {
      EVENT_LOG(kDebug, "selected format " << accept.format);
      if (!m_Media->ProcessAnswer(accept.format)) {
        EVENT_LOG(kError, "format not present in our offer");
        DoFail(16, nullptr, __FILE__, __LINE__, "HandleIax2Event");
      }
    }
  }
  // A refused format also gets here, as DoFail above does not return from this method; the media
  // are therefore tested again. Without a selected codec the state is not advanced, and a later
  // ANSWER would not be taken in CALL2_DIAL.
  if (m_Media && m_Media->IsSelected()) {
    PostEvent(new CCallCodecInfo(GetCallId(), m_Media->GetSelectedCodec(), false));
    SetState(CALL2_ACCEPTED);
  }
}

void Iax2Call::OnAnswer() {
  if (!m_Media) {
    EVENT_LOG(kError, "media went away");
    DoFail(15, nullptr, __FILE__, __LINE__, "HandleIax2Event");
    return;
  }
  PostEvent(new CCallAccepted(GetCallId(), m_Media->GetSelectedCodec(), 1));
  // A call held before it was answered keeps its media stopped until it is resumed, and its
  // QUELCH goes now, told after the answer.
  if (!m_LocalHold && !m_RemoteHold) StartMedia();
  // Must come before CheckQuelch, which ignores any state but CALL2_ANSWERED and would leave the
  // owed QUELCH unsent.
  SetState(CALL2_ANSWERED);
  CheckQuelch();
  // Moving the pointer out empties the member, so the call this one was dialled for is hung up
  // once and is no longer kept alive from here.
  if (std::shared_ptr<Iax2Call> master = std::move(m_TransferMaster)) {
    EVENT_LOG(kDebug, "Hanging up TRANSFER master");
    master->Hangup(-1, 1);
  }
}

void Iax2Call::OnTransfer(const iax2::datum* datum) {
  EVENT_LOG(kDebug, "TRANSFER");
  if (datum->data == nullptr || datum->length != static_cast<int>(sizeof(iax2::transfer_info))) return;
  iax2::transfer_info transfer;
  std::memcpy(&transfer, datum->data, sizeof(transfer));
  // A field filled to its last byte has no terminator, and building the Data would read past it.
  // Forcing one costs at most the last character.
  transfer.called_number[sizeof(transfer.called_number) - 1] = '\0';
  transfer.called_context[sizeof(transfer.called_context) - 1] = '\0';
  const sip::Data number(transfer.called_number_present ? transfer.called_number : "");
  const sip::Data context(transfer.called_context_present ? transfer.called_context : "");
  if (number.empty()) {
    EVENT_LOG(kError, "TRANSFER: empty callnum");
    return;
  }
  EVENT_LOG(kDebug, "TRANSFER: callnum: " << number << ", ctx: " << context);
  m_TransferCallNumber = number;
  m_TransferContext = context;
  if (m_State != CALL2_ANSWERED) {
    EVENT_LOG(kError, "TRANSFER: ignoring in state " << static_cast<int>(m_State));
    return;
  }
  PostEvent(new CCallTransferStarted(GetCallId(), number.c_str(), number.c_str(), context.c_str()));
  SetState(CALL2_INCOMING_TRANSFER);
}

void Iax2Call::OnTxReady() {
  EVENT_LOG(kDebug, "TXREADY");
  if (m_State == CALL2_OPTIMIZE_SLAVE) {
    m_TxReady = true;
    if (m_OptimizeQueue) {
      // The slave does not release anything itself: it notes its peer's TXREADY and wakes the
      // master through its queue. Calling the master directly would take the two mutexes in the
      // reverse of the order used below.
      PushCommand(m_OptimizeQueue, iax2::TXREADY);
    } else {
      EVENT_LOG(kError, "TXREADY: queue went away");
    }
    return;
  }
  if (!m_Client) {
    EVENT_LOG(kDebug, "TXREADY: client went away");
    DoFail(17, nullptr, __FILE__, __LINE__, "HandleIax2Event");
    return;
  }
  if (!m_OptimizePeer) {
    EVENT_LOG(kDebug, "TXREADY: peer went away");
    DoFailTransfer(18, nullptr, __FILE__, __LINE__, "HandleIax2Event");
    return;
  }
  // The local pointer keeps the slave and its mutex alive until the lock, declared after it and so
  // destroyed first, is released, even if a failure path drops m_OptimizePeer.
  std::shared_ptr<Iax2Call> slave = m_OptimizePeer;
  std::lock_guard<std::recursive_mutex> slaveLock(slave->m_Mutex);
  if (slave->m_State != CALL2_OPTIMIZE_SLAVE) {
    EVENT_LOG(kError, "TXREADY: peer invalid state: " << static_cast<int>(slave->m_State));
    slave->DoFail(18, nullptr, __FILE__, __LINE__, "HandleIax2Event");
    DoFailTransfer(18, nullptr, __FILE__, __LINE__, "HandleIax2Event");
  } else if (!slave->m_Client) {
    EVENT_LOG(kError, "TXREADY: peer client went away");
    slave->DoFail(17, nullptr, __FILE__, __LINE__, "HandleIax2Event");
    DoFailTransfer(17, nullptr, __FILE__, __LINE__, "HandleIax2Event");
  } else if (!slave->m_TxReady) {
    EVENT_LOG(kDebug, "TXREADY: waiting for peer's TXREADY");
  } else {
    EVENT_LOG(kDebug, "TXREADY on both call legs, releasing");
    // The slave's release is not tried if the master's fails; either failure fails both legs.
    const bool released = m_Client->DoCallTxRelease() == 0 && slave->m_Client->DoCallTxRelease() == 0;
    if (released) {
      EVENT_LOG(kDebug, "TXREADY: release success");
      PostEvent(new CCallTransferSucceeded(GetCallId()));
      // Both legs turn to CALL2_CLOSING while their mutexes are still held, so a GLARECMD for the
      // TXREL just sent cannot be handled before the state it checks is set.
      slave->SetState(CALL2_CLOSING);
      SetState(CALL2_CLOSING);
    } else {
      EVENT_LOG(kError, "TXREADY: release failed");
      slave->DoFail(19, nullptr, __FILE__, __LINE__, "HandleIax2Event");
      DoFailTransfer(19, nullptr, __FILE__, __LINE__, "HandleIax2Event");
    }
  }
}

void Iax2Call::OnDtmf(const iax2::datum* datum) {
  EVENT_LOG(kDebug, "DTMF");
  EVENT_LOG(kDebug, "DTMF char: " << static_cast<char>(datum->value & 0xFF));
  const int32_t code = DtmfCode(datum->value);
  EVENT_LOG(kDebug, "DTMF code: " << code);
  // An unknown character is still reported, as code 17.
  PostEvent(new CCallDtmfReceived(GetCallId(), code));
}

void Iax2Call::OnUrl(const iax2::datum* datum) {
  EVENT_LOG(kDebug, "HTML");
  if (datum->length <= 0 || datum->data == nullptr) return;
  const size_t size = static_cast<size_t>(std::min(datum->length, kMaxUrl));
  // The data need not end in a zero byte, so the copy goes by length: 5000 bytes are cut to 4096.
  // The text then stops at the first zero byte, if there is one: "ab", zero, "cd" becomes "ab".
  std::string url(reinterpret_cast<const char*>(datum->data), size);
  EVENT_LOG(kDebug, "URL: " << url);
  const size_t nul = url.find('\0');
  if (nul != std::string::npos) url.resize(nul);
  PostEvent(new CCallRecvURL(GetCallId(), std::move(url)));
}

// Chooses the ending by how far the call had come. An idle or closed call is only torn down; one
// already in CALL2_CLOSING is closed with 22, while a client that stops under a live call gives
// 17.
void Iax2Call::OnClientFinished() {
  EVENT_LOG(kDebug, "client thread finished");
  switch (m_State) {
    case CALL2_IDLE:
    case CALL2_CLOSED:
      DoTerminate();
      SetState(CALL2_CLOSED);
      return;
    case CALL2_OPTIMIZE:
    case CALL2_OPTIMIZE_SLAVE:
      DoFailTransfer(17, nullptr, __FILE__, __LINE__, "HandleIax2Event");
      // The transfer failure alone is not enough here: with its client finished, the leg cannot
      // carry on as an ordinary call.
      HangupClose(17, nullptr, __FILE__, __LINE__);
      return;
    case CALL2_CLOSING: HangupClose(22, nullptr, __FILE__, __LINE__); return;
    default: HangupClose(17, nullptr, __FILE__, __LINE__); return;
  }
}

}  // namespace qtx
