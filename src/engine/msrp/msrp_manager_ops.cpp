// The MSRP manager's operations behind the host's chat, contact-message and file-transfer
// entries: find or start the right MSRP call, check the manager state, register new calls
// and hand each request to the call, which does the protocol work. Host threads, with the
// SIP call manager's lock held and then this manager's (recursive) lock.
#include "engine/msrp/msrp_call.h"
#include "engine/msrp/msrp_manager.h"
#include "engine/msrp/msrp_manager_log.h"
#include "engine/sip/sip_user.h"

namespace qtx {

namespace {

// The call of a transfer for the host's data operations, with their own log lines: none
// while not running ("Invalid state ") or for an unknown id ("File not found ").
std::shared_ptr<MsrpCall> RunningTransfer(MsrpManager& manager, uint64_t fileTransferId) {
  if (manager.GetState() != MsrpManager::kRunning) {
    MSRPM_LOG(kError, "Invalid state " << MsrpManager::StateName(manager.GetState()));
    return nullptr;
  }
  std::shared_ptr<MsrpCall> call = manager.GetFileTransferCall(fileTransferId);
  if (call == nullptr) MSRPM_LOG(kError, "File not found " << Hex(fileTransferId));
  return call;
}

// Flag value 2 of a chat session created for the contact-addressed (legacy) API.
constexpr int32_t kLegacyApiFlag = 2;

}  // namespace

// ---- dispatchers ----

template <class Map, class Key>
int MsrpManager::RunOn(const Map& map, const Key& key, const CallOperation& operation) {
  std::lock_guard lock(Mutex());
  if (m_State != kRunning) {
    MSRPM_LOG(kError, "Invalid state " << StateName(m_State));
    return -2;
  }
  const auto it = map.find(key);
  if (it == map.end()) return -2;
  // A copy keeps the call alive should the operation make it leave the registries.
  const std::shared_ptr<MsrpCall> call = it->second;
  return operation(*call);
}

int MsrpManager::RunOnFileTransfer(uint64_t fileTransferId, const CallOperation& operation) {
  return RunOn(m_FileTransfers, fileTransferId, operation);
}

int MsrpManager::RunOnContactChat(int64_t contactId, const CallOperation& operation) {
  return RunOn(m_ContactChats, contactId, operation);
}

int MsrpManager::RunOnCall(uint64_t callId, const CallOperation& operation) {
  return RunOn(m_Calls, callId, operation);
}

// ---- file transfers ----

int MsrpManager::RegisterFileTransferCall(const std::shared_ptr<MsrpCall>& call, int result, const char* failure,
                                          const sip::NameAddr& target, uint64_t* fileTransferId) {
  if (result != 0) {
    MSRPM_LOG(kError, failure);
    // Never registered: the call goes when the caller's reference does.
    return result;
  }
  RegisterCall(call);
  const uint64_t transferId = call->GetFileTransferId();
  m_FileTransfers.emplace(transferId, call);
  MSRPM_LOG(kDebug, "Added MsrpCall id= " << Hex(call->GetId()) << " fileId= " << Hex(transferId) << " to "
                                          << target);
  if (fileTransferId != nullptr) *fileTransferId = transferId;
  return 0;
}

int MsrpManager::FileTransferCreate(const std::shared_ptr<User>& user, int64_t contactId, const sip::NameAddr& target,
                                    eFileTransferDirection_tag direction, const char* path, const char* name,
                                    uint64_t size, const char* type, const char* creationDate,
                                    const char* modificationDate, DigestTypeEnum_tag digestType, const char* hash,
                                    uint64_t rangeStart, uint64_t rangeEnd, eFileTransferInterface_tag interfaceType,
                                    qtx_id userData, uint64_t* fileTransferId) {
  std::lock_guard lock(Mutex());
  if (m_State != kRunning) {
    MSRPM_LOG(kError, "Invalid state: " << StateName(m_State));
    return -2;
  }
  const std::shared_ptr<MsrpCall> call = CreateCall(user, contactId, target);
  const int result = call->FileTransferCreate(direction, path, name, size, type, creationDate, modificationDate,
                                              digestType, hash, rangeStart, rangeEnd, interfaceType, userData);
  return RegisterFileTransferCall(call, result, "FileTransferCreate faield", target, fileTransferId);
}

int MsrpManager::FileTransferCreateFromFile(const std::shared_ptr<User>& user, int64_t contactId,
                                            const sip::NameAddr& target, const char* path, const char* name,
                                            const char* type, DigestTypeEnum_tag digestType, qtx_id userData,
                                            uint64_t* fileTransferId) {
  std::lock_guard lock(Mutex());
  if (m_State != kRunning) {
    MSRPM_LOG(kError, "Invalid state: " << StateName(m_State));
    return -2;
  }
  const std::shared_ptr<MsrpCall> call = CreateCall(user, contactId, target);
  const int result = call->FileTransferCreateFromFile(path, name, type, digestType, userData);
  return RegisterFileTransferCall(call, result, "FileTransferCreateFromFile failed", target, fileTransferId);
}

int MsrpManager::FileTransferAccept(uint64_t fileTransferId, eFileTransferInterface_tag interfaceType,
                                    const char* path, qtx_id userData) {
  return RunOnFileTransfer(fileTransferId, [&](MsrpCall& call) {
    return call.FileTransferAccept(interfaceType, path, userData);
  });
}

int MsrpManager::FileTransferReject(uint64_t fileTransferId) {
  return RunOnFileTransfer(fileTransferId, [](MsrpCall& call) { return call.FileTransferReject(); });
}

int MsrpManager::FileTransferCancel(uint64_t fileTransferId) {
  return RunOnFileTransfer(fileTransferId, [](MsrpCall& call) { return call.FileTransferCancel(); });
}

int MsrpManager::FileTransferComplete(uint64_t fileTransferId) {
  return RunOnFileTransfer(fileTransferId, [this, fileTransferId](MsrpCall& call) {
    MSRPM_LOG(kDebug, "FileTransferComplete " << static_cast<const void*>(this) << " id= " << Hex(fileTransferId));
    return call.Hangup();
  });
}

int MsrpManager::FileTransferRead(uint64_t fileTransferId, uint64_t length, void* destination, uint64_t* count) {
  std::lock_guard lock(Mutex());
  const std::shared_ptr<MsrpCall> call = RunningTransfer(*this, fileTransferId);
  return call != nullptr ? call->FileTransferRead(length, destination, count) : -2;
}

int MsrpManager::FileTransferWrite(uint64_t fileTransferId, int length, const void* data) {
  std::lock_guard lock(Mutex());
  const std::shared_ptr<MsrpCall> call = RunningTransfer(*this, fileTransferId);
  return call != nullptr ? call->FileTransferWrite(length, data) : -2;
}

// ---- messages to a contact ----

int MsrpManager::ObtainCall(const std::shared_ptr<User>& user, int64_t contactId, const sip::NameAddr& target) {
  std::lock_guard lock(Mutex());
  MSRPM_LOG(kDebug, "ObtainCall " << static_cast<const void*>(this) << " user= "
                                  << Hex(user != nullptr ? user->GetId() : ~uint64_t{0}) << " contact= "
                                  << Hex(contactId) << " target= " << target);
  if (m_State != kRunning) {
    MSRPM_LOG(kError, "Invalid state: " << StateName(m_State));
    return -2;
  }
  MsrpAccountSettings settings;
  const bool forced = AccountSettings(user, settings) && settings.forceForChat;
  if (IsGraylisted(contactId)) return forced ? -2 : -4;
  std::shared_ptr<MsrpCall> call = GetContactChat(contactId);
  if (call == nullptr) {
    MSRPM_LOG(kDebug, "Call not found, will try establishing it now");
    const int result = CreateOutgoingCall(user, contactId, target);
    if (result != 0) {
      if (forced) return result;
      Graylist(contactId, 0);
      return -4;
    }
    call = GetContactChat(contactId);
  }
  if (forced) return 0;
  return call != nullptr && call->IsEstablished() ? 0 : -4;
}

int MsrpManager::CreateOutgoingCall(const std::shared_ptr<User>& user, int64_t contactId,
                                    const sip::NameAddr& target) {
  if (m_State != kRunning) {
    MSRPM_LOG(kError, "Invalid state: " << StateName(m_State));
    return -2;
  }
  const std::shared_ptr<MsrpCall> call = CreateCall(user, contactId, target);
  if (MsrpAccountSettings settings; AccountSettings(user, settings)) call->SetAcceptTypes(settings.chatAcceptTypes);
  const int result = call->CreateOutgoing();
  if (result != 0) {
    MSRPM_LOG(kError, "CreateOutgoing failed");
    return result;
  }
  m_ContactChats.emplace(contactId, call);
  RegisterCall(call);
  MSRPM_LOG(kDebug, "Added MsrpCall id= " << Hex(call->GetId()) << " to " << target);
  return 0;
}

int MsrpManager::SendCustomMessage(int64_t contactId, const char* type, uint64_t length, const void* data,
                                   uint64_t* messageId) {
  MSRPM_LOG(kDebug, "SendCustomMessage " << static_cast<const void*>(this) << " contact= " << Hex(contactId)
                                         << " type= " << (type != nullptr ? type : "") << " len= " << length);
  // Flags 1: the outcome is reported with the contact's message events.
  return RunOnContactChat(contactId, [&](MsrpCall& call) {
    return call.SendCustomMessage(type, length, data, messageId, 1);
  });
}

int MsrpManager::SetLocalComposingState(int64_t contactId, bool active) {
  MSRPM_LOG(kDebug, "SetLocalComposingState " << static_cast<const void*>(this) << " contact/call= "
                                              << Hex(contactId) << " active= " << active);
  return RunOnContactChat(contactId, [active](MsrpCall& call) { return call.SetLocalComposingState(active, 1); });
}

// ---- chat sessions ----

int MsrpManager::ChatSessionCreate(const std::shared_ptr<User>& user, int64_t contactId, const sip::NameAddr& aor,
                                   int32_t flags, int32_t requiredFeatures, uint64_t* chatSessionId) {
  std::lock_guard lock(Mutex());
  MSRPM_LOG(kDebug, "ChatSessionCreate " << static_cast<const void*>(this) << " contact= " << Hex(contactId)
                                         << " flags= " << flags << " requiredFeatures= " << requiredFeatures
                                         << " aor= " << aor);
  if (m_State != kRunning) {
    MSRPM_LOG(kError, "Invalid state: " << StateName(m_State));
    return -2;
  }
  const std::shared_ptr<MsrpCall> call = CreateCall(user, contactId, aor);
  if (MsrpAccountSettings settings; AccountSettings(user, settings)) call->SetAcceptTypes(settings.chatAcceptTypes);
  call->SetFlags(flags);
  call->SetRequiredFeatures(requiredFeatures);
  const int result = call->CreateOutgoing();
  if (result != 0) {
    MSRPM_LOG(kError, "CreateOutgoing failed");
    return result;
  }
  // Only a chat made for the legacy contact-addressed API carries the contact's messages.
  if ((flags & kLegacyApiFlag) != 0 && m_ContactChats.find(contactId) == m_ContactChats.end()) {
    MSRPM_LOG(kDebug, "Using call " << Hex(call->GetId()) << " with contact " << Hex(contactId)
                                    << " for legacy API");
    m_ContactChats.emplace(contactId, call);
  }
  RegisterCall(call);
  MSRPM_LOG(kDebug, "Added MsrpCall id= " << Hex(call->GetId()) << " to " << aor);
  if (chatSessionId != nullptr) *chatSessionId = call->GetId();
  return 0;
}

int MsrpManager::ChatSessionAccept(uint64_t chatSessionId, int32_t flags) {
  std::lock_guard lock(Mutex());
  MSRPM_LOG(kDebug, "ChatSessionAccept " << static_cast<const void*>(this) << " request= " << Hex(chatSessionId)
                                         << " flags= " << flags);
  // No state check: a pending request can still be answered after Shutdown.
  const std::shared_ptr<MsrpCall> call = GetCall(chatSessionId);
  return call != nullptr ? call->ChatSessionAccept(flags) : -2;
}

int MsrpManager::ChatSessionReject(uint64_t chatSessionId) {
  std::lock_guard lock(Mutex());
  MSRPM_LOG(kDebug, "ChatSessionReject " << static_cast<const void*>(this) << " request= " << Hex(chatSessionId));
  const std::shared_ptr<MsrpCall> call = GetCall(chatSessionId);
  return call != nullptr ? call->ChatSessionReject() : -2;
}

int MsrpManager::ChatSessionSendMessage(uint64_t chatSessionId, const char* type, int length, const void* data,
                                        uint64_t* messageId) {
  MSRPM_LOG(kDebug, "ChatSessionSendMessage " << static_cast<const void*>(this) << " id= " << Hex(chatSessionId)
                                              << " type= " << (type != nullptr ? type : "") << " len= " << length);
  // A negative length from the host is no size: the call gets nothing to send.
  if (length < 0) return -2;
  return RunOnCall(chatSessionId, [&](MsrpCall& call) {
    return call.SendCustomMessage(type, static_cast<uint64_t>(length), data, messageId, 0);
  });
}

int MsrpManager::ChatSessionSetComposing(uint64_t chatSessionId, bool active) {
  MSRPM_LOG(kDebug, "ChatSessionSetComposing " << static_cast<const void*>(this) << " id= " << Hex(chatSessionId)
                                               << " active= " << active);
  return RunOnCall(chatSessionId, [active](MsrpCall& call) { return call.SetLocalComposingState(active, 0); });
}

int MsrpManager::ChatSessionEnd(int64_t id) {
  std::lock_guard lock(Mutex());
  MSRPM_LOG(kDebug, "ChatSessionEnd " << static_cast<const void*>(this) << " contact/chat session= " << Hex(id));
  if (m_State != kRunning) {
    MSRPM_LOG(kError, "Invalid state: " << StateName(m_State));
    return -2;
  }
  if (const std::shared_ptr<MsrpCall> call = GetCall(static_cast<uint64_t>(id))) {
    MSRPM_LOG(kDebug, "Matched by chat session id");
    call->Hangup();
    return 0;
  }
  std::vector<std::shared_ptr<MsrpCall>> calls;
  for (const auto& [callId, call] : m_Calls) {
    if (call->GetContactId() != id || !call->IsChat()) continue;
    MSRPM_LOG(kDebug, "Matched chat session " << Hex(callId) << " by contact id");
    calls.push_back(call);
  }
  for (const auto& call : calls) call->Hangup();
  return 0;
}

}  // namespace qtx
