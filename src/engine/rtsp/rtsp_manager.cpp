// The RTSP protocol manager (rtsp_manager.h).
#include "engine/rtsp/rtsp_manager.h"

#include "engine/rtsp/rtsp_user.h"
#include "utils/base/logger.h"

namespace qtx {

// Builds the RTSP user tree: the constructor makes one master user below the parent it is given,
// and CreateUser hangs accounts below that master once a name and a proxy are present. Shutdown
// and Destroy just log; the master is let go in the destructor.
#define MGR_LOG(level, expr) QTX_LOG("WRAPPER", utils::logger::level, expr)

// objects_ is set before the body runs, since the master receives this manager while it is still
// being constructed.
RtspManager::RtspManager(ObjectManager* objects, std::shared_ptr<User> parent) : objects_(objects) {
  master_ = std::make_shared<RtspUser>("anonymous", "", "", "localhost", "", "", this, std::move(parent), true);
  MGR_LOG(kDebug, "RtspManager");
}

RtspManager::~RtspManager() {
  MGR_LOG(kDebug, "~RtspManager");
  // Drops this manager's reference; a caller still holding the pointer from GetMasterUser keeps
  // the master alive.
  master_.reset();
}

std::shared_ptr<User> RtspManager::CreateUser(const sip::Data& name, const sip::Data& password, const sip::Data& proxy,
                                              const sip::Data& realm, const sip::Data& callerId,
                                              const sip::Data& callerNumber) {
  // The password is the one argument kept out of this line.
  MGR_LOG(kInfo, "CreateUser: name=" << name << ", proxy= " << proxy << ", realm= " << realm
                                     << ", callerid= " << callerId << ", callernum= " << callerNumber);
  if (name.empty()) {
    MGR_LOG(kError, "CreateUser: No username!");
    return nullptr;
  }
  if (proxy.empty()) {
    MGR_LOG(kError, "CreateUser " << name << ": no outboundProxy/server!");
    return nullptr;
  }
  return std::make_shared<RtspUser>(name, password, proxy, realm, callerId, callerNumber, this, master_, false);
}

std::shared_ptr<User> RtspManager::GetMasterUser() { return master_; }

void RtspManager::Shutdown() { MGR_LOG(kDebug, "Shutdown"); }

void RtspManager::Destroy() { MGR_LOG(kDebug, "Destroy"); }

}  // namespace qtx
