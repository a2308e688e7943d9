// CHandleRegistry: the one handle registry of the running engine. It maps every engine handle
// to the control that owns it, one map per kind, and holds for every kind a default handler
// whose operations are the interface defaults. The registry owns no control: controls enter
// at construction and leave at destruction. It exists from engine start to engine stop;
// creating it starts the engine's call manager and deleting it stops it. Application thread,
// except the file-transfer map, which the data callbacks read on the SIP thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>

#include "app/glue/HandlerInterfaces.h"

namespace XWrapperImp {

class CUserControl;
class CCallControl;
class CSTUNControl;
class CPeerControl;
class CProbeControl;
class CSoundControl;
class CRecordControl;
class CConferenceControl;
class CSubsControl;
class CRemoteCall;
class CMessageControl;
class CFileTransferControl;
class CChatSessionControl;
class CFetchControl;
class CNarvioCallControl;
class CNarvioCallRecording;
class CNarvioRequestControl;
class CNarvioContactControl;
class CNarvioServiceControl;

// Handle → control, ordered by the handle as an unsigned integer.
template <typename Control>
class THandleMap {
 public:
  // A later control under the same handle replaces the earlier one's entry.
  void Enter(uint64_t handle, Control* control) { entries_[handle] = control; }
  // Erases the entry under the handle, whichever control it names.
  void Remove(uint64_t handle) { entries_.erase(handle); }
  // Erases the entry only when it names `control`: a control that leaves must not take the
  // entry of a newer control registered under the same handle.
  void RemoveIfNames(uint64_t handle, const Control* control) {
    auto it = entries_.find(handle);
    if (it != entries_.end() && it->second == control) entries_.erase(it);
  }
  Control* Find(uint64_t handle) const {
    auto it = entries_.find(handle);
    return it != entries_.end() ? it->second : nullptr;
  }
  // The key of the first entry (ascending) that names the control; 0 when none does.
  uint64_t FindHandle(const Control* control) const {
    if (control == nullptr) return 0;
    for (const auto& [handle, c] : entries_) {
      if (c == control) return handle;
    }
    return 0;
  }
  template <typename F>
  void ForEach(F f) const {
    for (const auto& [handle, c] : entries_) f(handle, c);
  }
  size_t Size() const { return entries_.size(); }

 private:
  std::map<uint64_t, Control*> entries_;
};

// The handler that receives an event of `handle`: the registered control's handler, or the
// kind's default when there is no entry, no control or no handler.
template <typename Handler, typename Control>
Handler* ResolveHandler(const THandleMap<Control>& map, uint64_t handle, Handler& fallback) {
  Control* control = map.Find(handle);
  Handler* handler = control != nullptr ? control->GetHandler() : nullptr;
  return handler != nullptr ? handler : &fallback;
}

// The file-transfer map: the data callbacks (slots 111, 112) look transfers up on the SIP
// thread while the application thread registers and destroys them. The handler runs under
// the lock, so a control is not destroyed, nor its entry changed, in the middle of a call.
class CFileTransferMap {
 public:
  void Enter(uint64_t handle, CFileTransferControl* control);
  void RemoveIfNames(uint64_t handle, const CFileTransferControl* control);
  CFileTransferControl* Find(uint64_t handle) const;
  // Calls f with the transfer's handler (the default when none) under the map's lock.
  template <typename F>
  void WithHandler(uint64_t handle, IFileTransferHandler& fallback, F f) const;

 private:
  mutable std::recursive_mutex mutex_;
  THandleMap<CFileTransferControl> map_;
};

class CHandleRegistry {
 public:
  // Starts the engine's call manager on the SIP UDP port (IAX2 not started); its answer is
  // not looked at: an engine that refuses leaves every later entry answering -7.
  explicit CHandleRegistry(uint16_t sipUdpPort);
  // Stops the engine's call manager first, then frees the maps; controls are not touched.
  ~CHandleRegistry();
  CHandleRegistry(const CHandleRegistry&) = delete;
  CHandleRegistry& operator=(const CHandleRegistry&) = delete;

  THandleMap<CUserControl> users;
  IUserHandler defaultUser;
  THandleMap<CCallControl> calls;
  THandleMap<CCallControl> pendingCalls;
  ICallHandler defaultCall;
  THandleMap<CSTUNControl> stuns;
  ISTUNHandler defaultStun;
  THandleMap<CPeerControl> peers;
  IPeerHandler defaultPeer;
  THandleMap<CProbeControl> probes;
  IProbeHandler defaultProbe;
  THandleMap<CSoundControl> sounds;
  ISoundHandler defaultSound;
  THandleMap<CRecordControl> recordings;
  IRecordHandler defaultRecord;
  THandleMap<CConferenceControl> conferences;
  IConferenceHandler defaultConference;
  THandleMap<CSubsControl> subscriptions;
  IHandler defaultSubscription;
  THandleMap<CRemoteCall> remoteCalls;
  IHandler defaultRemoteCall;
  THandleMap<CMessageControl> messages;
  IMessageHandler defaultMessage;
  CFileTransferMap fileTransfers;
  IFileTransferHandler defaultFileTransfer;
  THandleMap<CChatSessionControl> chatSessions;
  IChatSessionHandler defaultChatSession;
  THandleMap<CFetchControl> fetches;
  IFetchHandler defaultFetch;
  THandleMap<CNarvioCallControl> narvioCalls;
  INarvioCallHandler defaultNarvioCall;
  THandleMap<CNarvioCallRecording> narvioRecordings;
  THandleMap<CNarvioRequestControl> narvioRequests;
  INarvioRequestHandler defaultNarvioRequest;
  THandleMap<CNarvioContactControl> narvioContacts;
  INarvioContactHandler defaultNarvioContact;
  CNarvioServiceControl* narvioService = nullptr;  // the one service control, not owned
  // Handlers waiting for one completion of callback slot 32, by pointer value.
  std::set<uint64_t> oneShot;
};

// The running engine's registry; null while the engine's call manager does not run.
CHandleRegistry* Registry();

// A control enters its kind's map under a nonzero handle (no registry: nothing).
template <typename Map, typename Control>
void EnterRegistry(Map CHandleRegistry::*map, uint64_t handle, Control* control) {
  if (CHandleRegistry* registry = Registry(); registry != nullptr && handle != 0) (registry->*map).Enter(handle, control);
}

// A control leaves its kind's map when the entry under its handle still names it.
template <typename Map, typename Control>
void LeaveRegistry(Map CHandleRegistry::*map, uint64_t handle, const Control* control) {
  if (CHandleRegistry* registry = Registry(); registry != nullptr && handle != 0) {
    (registry->*map).RemoveIfNames(handle, control);
  }
}

}  // namespace XWrapperImp
