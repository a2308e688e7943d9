// The protocol manager of RTSP accounts. It owns no socket, thread or stack (every RTSP
// account and call brings its own client connection), only the protocol's master user, the
// parent of every RTSP account it creates. Fields are set by the constructor and only read
// afterwards: any thread.
#pragma once

#include <memory>

#include "engine/call/call_manager.h"

namespace qtx {

class RtspUser;

class RtspManager : public ProtocolManager {
 public:
  RtspManager(ObjectManager* objects, std::shared_ptr<User> parent);
  ~RtspManager() override;

  // Empty without a name or a proxy (the proxy is never read, but required).
  std::shared_ptr<User> CreateUser(const sip::Data& name, const sip::Data& password, const sip::Data& proxy,
                                   const sip::Data& realm, const sip::Data& callerId,
                                   const sip::Data& callerNumber) override;
  std::shared_ptr<User> GetMasterUser() override;
  void Shutdown() override;
  void Destroy() override;
  int GetPort() override { return 0; }

  ObjectManager* Objects() const { return objects_; }

 private:
  ObjectManager* objects_;  // the owning call manager
  std::shared_ptr<RtspUser> master_;
};

}  // namespace qtx
