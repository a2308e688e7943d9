// qtx::UserDefault: the fallback account the call manager creates at start. It registers
// nothing and makes no calls; it is the last parent of every account, so its codec list (the
// process list that the engine's codec entries fill) serves accounts that configured none.
#pragma once

#include <memory>

#include "engine/call/user.h"

namespace qtx {

struct UserDefault final : public User {
  static constexpr ProtoType_tag kProtocol = static_cast<ProtoType_tag>(255);

  UserDefault();
  ~UserDefault() override;

  int Register(int reason) override;
  int Unregister(int reason) override;
  int ReplaceRegistration() override;
  void NetworkChanged(bool force) override;
  void HandleNetworkChangeFailure() override;
  void ResolveServer(bool initial) override;
  int CreateCall(std::shared_ptr<Call>& out, int direction) override;
  int AddContact(std::shared_ptr<void>& out) override;
  int PublishStatus() override;
  int CancelPublication() override;
  void Shutdown() override;
  void Destroy() override;
};

}  // namespace qtx
