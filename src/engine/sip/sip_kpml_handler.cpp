// The "kpml" notifier: subscriptions, the call registry and key delivery (sip_kpml_handler.h).
#include "engine/sip/sip_kpml_handler.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "engine/sip/dum_commands.h"
#include "engine/sip/sip_log.h"
#include "sip/base/ParseException.h"
#include "sip/dum/Subscription.h"
#include "sip/message/SipMessage.h"
#include "sip/message/Uri.h"

namespace qtx {
namespace {

int64_t SteadyNowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A "local-tag" or "remote-tag" may be written as a SIP URI carrying the tag as its "tag"
// parameter (RFC 4730 §5.2); otherwise the value is the tag.
sip::Data TagFromUriParam(const sip::Data& value, const char* name) {
  try {
    const sip::Uri uri(value);
    if (uri.params().exists(sip::Data("tag"))) return uri.params().get(sip::Data("tag"));
    return value;
  } catch (const std::exception&) {
    SCM_LOG(kError, name << " not an uri (using it as is)");
    return value;
  }
}

sip::Data EventParam(const sip::SipMessage& m, const char* name) {
  const auto& event = m.header(sip::h_Event);
  return event.exists(sip::Data(name)) ? event.param(sip::Data(name)) : sip::Data();
}

// Ends a subscription with a KPML response in its terminating NOTIFY. Called without the
// handler's lock: the end reports back through onTerminated.
void EndWithResponse(sip::ServerSubscriptionHandle h, int code, const char* text) {
  if (!h.isValid()) return;
  const sip::KpmlResponseContents response(code, sip::Data(text));
  h->end(sip::SubscriptionEndReason::Deactivated, &response);
}

}  // namespace

char DtmfKeyToKpmlKey(int key) {
  if (key <= 9) return static_cast<char>('0' + key);
  if (key == 10) return '*';
  if (key == 11) return '#';
  if (key >= 12 && key <= 15) return static_cast<char>(key + 53);
  if (key == 16) return KpmlProcess::kBackspace;
  SCM_LOG(kError, "DtmfKeyToKpmlKey: unknown dtmf " << key);
  return '*';
}

// --- calls -------------------------------------------------------------------------------

bool SipKpmlHandler::KpmlCall::TakeBufferedDigits(std::vector<char>& out) {
  std::lock_guard lock(m_Mutex);
  if (m_Digits.empty()) return false;
  out.insert(out.end(), m_Digits.begin(), m_Digits.end());
  m_Digits.clear();
  return true;
}

bool SipKpmlHandler::KpmlCall::KeyPress(char key, int64_t nowMs) {
  std::lock_guard lock(m_Mutex);
  if (!m_Requests.empty()) {
    for (auto& [handle, request] : m_Requests) {
      const std::shared_ptr<KpmlReq> held = request;
      held->KeyDown(key, nowMs);
    }
    return true;
  }
  // Nobody watches yet: keep the keys for the first subscription, a backspace erasing the
  // newest one.
  if (key == KpmlProcess::kBackspace && !m_Digits.empty()) {
    m_Digits.pop_back();
  } else {
    m_Digits.push_back(key);
  }
  return false;
}

void SipKpmlHandler::KpmlCall::Poll(int64_t nowMs) {
  for (auto& [handle, request] : m_Requests) request->Poll(nowMs);
}

int64_t SipKpmlHandler::KpmlCall::NextDueMs() const {
  int64_t due = KpmlProcess::kNothingDue;
  for (const auto& [handle, request] : m_Requests) due = std::min(due, request->NextDueMs());
  return due;
}

void SipKpmlHandler::AddCall(CallId callId, const sip::DialogId& dialogId) {
  std::lock_guard lock(m_Mutex);
  SCM_LOG(kDebug, "Adding call " << callId << ", " << dialogId);
  if (auto found = m_Calls.find(callId); found != m_Calls.end()) {
    const std::shared_ptr<KpmlCall>& call = found->second;
    if (call->m_DialogId == dialogId) {
      SCM_LOG(kError, "Adding call failed (id/dlg are the same): " << callId << ", " << dialogId);
      return;
    }
    SCM_LOG(kDebug, "Adding call " << callId << ": updating dialog " << call->m_DialogId << " -> " << dialogId);
    if (auto old = m_Dialogs.find(call->m_DialogId); old != m_Dialogs.end() && old->second == call) {
      m_Dialogs.erase(old);
    }
    call->m_DialogId = dialogId;
    m_Dialogs.emplace(dialogId, call);
    return;
  }
  if (m_Dialogs.count(dialogId) != 0) {
    SCM_LOG(kError, "Adding call failed (dialog exists): " << callId << ", " << dialogId);
    return;
  }
  auto call = std::make_shared<KpmlCall>(callId, dialogId);
  m_Dialogs.emplace(dialogId, call);
  m_Calls.emplace(callId, std::move(call));
}

void SipKpmlHandler::RemoveCall(CallId callId) {
  std::lock_guard lock(m_Mutex);
  SCM_LOG(kDebug, "Removing call " << callId);
  auto found = m_Calls.find(callId);
  if (found == m_Calls.end()) {
    SCM_LOG(kWarning, "Removing call failed (call not found) " << callId);
    return;
  }
  const std::shared_ptr<KpmlCall> call = found->second;
  m_Calls.erase(found);
  if (auto dialog = m_Dialogs.find(call->m_DialogId); dialog != m_Dialogs.end() && dialog->second == call) {
    m_Dialogs.erase(dialog);
  }
  // The entries go when the DUM reports each end (onTerminated).
  const sip::KpmlResponseContents response(481, sip::Data("Dialog Not Found"));
  for (auto& [handle, request] : call->m_Requests) {
    SCM_LOG(kDebug, "Posting subscription end message for " << call->m_DialogId.getCallId());
    if (m_Dum == nullptr) continue;
    m_Dum->post(std::make_unique<ServerSubscriptionEndCommand>(
        handle, static_cast<int32_t>(sip::SubscriptionEndReason::Deactivated), response.clone()));
  }
}

void SipKpmlHandler::KeyPress(CallId callId, char key) {
  std::lock_guard lock(m_Mutex);
  SCM_LOG(kDebug, "Key press for " << callId << ", " << key);
  auto found = m_Calls.find(callId);
  if (found == m_Calls.end()) {
    SCM_LOG(kWarning, "Key press failed (call not found): " << callId << ", " << key);
    return;
  }
  if (found->second->KeyPress(key, SteadyNowMs()) && m_WakeUp) m_WakeUp();
}

void SipKpmlHandler::KeyRelease(CallId callId, char key) {
  SCM_LOG(kDebug, "Key release for " << callId << ", " << key);
}

void SipKpmlHandler::Poll(int64_t nowMs) {
  std::lock_guard lock(m_Mutex);
  for (auto& [callId, call] : m_Calls) call->Poll(nowMs);
}

int64_t SipKpmlHandler::NextDueMs() {
  std::lock_guard lock(m_Mutex);
  int64_t due = KpmlProcess::kNothingDue;
  for (const auto& [callId, call] : m_Calls) due = std::min(due, call->NextDueMs());
  return due;
}

// --- subscriptions -----------------------------------------------------------------------

std::shared_ptr<SipKpmlHandler::KpmlCall> SipKpmlHandler::FindDialog(const sip::Data& callId, const sip::Data& localTag,
                                                                     const sip::Data& remoteTag) {
  SCM_LOG(kDebug, "FindDialog call-id= " << callId << " local-tag= " << localTag << " remote-tag= " << remoteTag);
  // Only the whole dialog id binds: a Call-ID, or a Call-ID and one tag, can be learnt
  // without being a party to the call (a proxy's log, a forked branch).
  if (callId.empty() || localTag.empty() || remoteTag.empty()) {
    SCM_LOG(kError, "FindDialog failure");
    return nullptr;
  }
  const sip::DialogId asGiven(callId, localTag, remoteTag);
  if (auto found = m_Dialogs.find(asGiven); found != m_Dialogs.end()) return found->second;
  SCM_LOG(kWarning, "FindDialog failed with " << asGiven);
  const sip::DialogId swapped(callId, remoteTag, localTag);
  if (auto found = m_Dialogs.find(swapped); found != m_Dialogs.end()) return found->second;
  SCM_LOG(kWarning, "FindDialog failed with " << swapped);
  SCM_LOG(kError, "FindDialog failure");
  return nullptr;
}

std::shared_ptr<SipKpmlHandler::KpmlCall> SipKpmlHandler::FindCallForSubscribe(sip::ServerSubscriptionHandle h,
                                                                               const sip::SipMessage& m) {
  // The dialog the Event header names (RFC 4730 §5.2), seen from the subscriber: its local
  // tag is our remote one.
  if (!m.exists(sip::h_Event) || m.header(sip::h_Event).value().empty()) {
    SCM_LOG(kError, "Empty Event header field");
  } else if (!m.header(sip::h_Event).exists(sip::Data("call-id"))) {
    SCM_LOG(kWarning, "Dialog identification missing");
  } else {
    const sip::Data callId = EventParam(m, "call-id");
    sip::Data local = EventParam(m, "local-tag");
    local = local.empty() ? EventParam(m, "from-tag") : TagFromUriParam(local, "local-tag");
    sip::Data remote = EventParam(m, "remote-tag");
    remote = remote.empty() ? EventParam(m, "to-tag") : TagFromUriParam(remote, "remote-tag");
    const sip::DialogId wanted(callId, remote, local);
    SCM_LOG(kDebug, "kpml request for dialog id " << wanted);
    if (auto call = FindDialog(wanted)) return call;
    SCM_LOG(kDebug, "No dialog found matching the requested id " << wanted);
  }
  // An in-dialog SUBSCRIBE shares the INVITE's dialog.
  const sip::DialogId own = h->getDialogId();
  SCM_LOG(kDebug, "Dialog identification missing -- trying with subscribe's id: " << own);
  if (auto call = FindDialog(own)) return call;
  const sip::DialogId derived = sip::DialogId::fromMessage(m, false);
  SCM_LOG(kWarning, "Matching against subscription's dialog id failed -- trying with message: " << derived);
  return FindDialog(derived);
}

void SipKpmlHandler::onNewSubscription(sip::ServerSubscriptionHandle h, const sip::SipMessage& subscribe) {
  // RFC 4730 §5.3: every request is accepted; what is wrong with it is said by NOTIFY.
  h->accept(202);
  int failure = 0;
  {
    std::lock_guard lock(m_Mutex);
    std::shared_ptr<KpmlCall> call = FindCallForSubscribe(h, subscribe);
    const auto* request = dynamic_cast<const sip::KpmlRequestContents*>(subscribe.getContents());
    if (call == nullptr) {
      SCM_LOG(kError, "Dialog not found");
      failure = 481;
    } else if (request == nullptr || !request->isWellFormed() || request->regexes().empty()) {
      SCM_LOG(kError, "Empty or invalid kpml request");
      failure = 501;
    } else {
      m_Subscriptions.emplace(h, call);
      // A subscription once set up ends without the stack's terminating NOTIFY, whether the
      // subscriber withdraws, it expires or its call ends.
      h->setTerminatingNotifyEnabled(false);
      h->send(nullptr);
      const int64_t now = SteadyNowMs();
      auto created = std::make_shared<KpmlReq>(m_Dum, h, *request, now);
      auto [entry, inserted] = call->m_Requests.emplace(h, std::move(created));
      std::vector<char> buffered;
      if (call->TakeBufferedDigits(buffered) && !request->flush()) {
        for (char key : buffered) entry->second->KeyDown(key, now);
      }
    }
  }
  if (failure == 481) EndWithResponse(h, 481, "Dialog Not Found");
  if (failure == 501) EndWithResponse(h, 501, "Bad Document");
}

SipKpmlHandler::KpmlReq* SipKpmlHandler::RequestOf(sip::ServerSubscriptionHandle h, const char* unknownLine) {
  auto found = m_Subscriptions.find(h);
  if (found == m_Subscriptions.end()) {
    SCM_LOG(kWarning, unknownLine);
    return nullptr;
  }
  auto request = found->second->m_Requests.find(h);
  if (request == found->second->m_Requests.end()) {
    SCM_LOG(kError, "Request not found");
    return nullptr;
  }
  return request->second.get();
}

void SipKpmlHandler::onNotifyAccepted(sip::ServerSubscriptionHandle h, const sip::SipMessage&) {
  std::lock_guard lock(m_Mutex);
  if (KpmlReq* request = RequestOf(h, "Notification accepted (unknown subscription)")) request->onUpdateAccepted();
}

void SipKpmlHandler::onNotifyRejected(sip::ServerSubscriptionHandle h, const sip::SipMessage&) {
  std::lock_guard lock(m_Mutex);
  if (KpmlReq* request = RequestOf(h, "Notification rejected (unknown subscription)")) request->onUpdateRejected();
}

void SipKpmlHandler::onTerminated(sip::ServerSubscriptionHandle h) {
  std::shared_ptr<KpmlCall> call;
  std::shared_ptr<KpmlReq> request;  // destroyed after the lock, with the call if it was the last
  std::lock_guard lock(m_Mutex);
  auto found = m_Subscriptions.find(h);
  if (found == m_Subscriptions.end()) {
    SCM_LOG(kWarning, "Subscription terminated (unknown)");
    return;
  }
  call = found->second;
  SCM_LOG(kDebug, "Subscription terminated for call " << call->m_CallId << " dialog " << call->m_DialogId);
  if (auto entry = call->m_Requests.find(h); entry != call->m_Requests.end()) {
    request = std::move(entry->second);
    call->m_Requests.erase(entry);
  } else {
    SCM_LOG(kWarning, "Subscription not found in the request map");
  }
  m_Subscriptions.erase(found);
}

size_t SipKpmlHandler::SubscriptionCount() {
  std::lock_guard lock(m_Mutex);
  return m_Subscriptions.size();
}

bool SipKpmlHandler::HasCall(CallId callId) {
  std::lock_guard lock(m_Mutex);
  return m_Calls.count(callId) != 0;
}

std::shared_ptr<SipKpmlHandler::KpmlReq> SipKpmlHandler::FindRequest(sip::ServerSubscriptionHandle h) {
  std::lock_guard lock(m_Mutex);
  auto found = m_Subscriptions.find(h);
  if (found == m_Subscriptions.end()) return nullptr;
  auto request = found->second->m_Requests.find(h);
  return request != found->second->m_Requests.end() ? request->second : nullptr;
}

}  // namespace qtx
