// CHubDevice: the hub's device session (a 32-character id), its commands, and the recovery
// of a session the hub no longer knows. Construction attaches, destruction releases.
#pragma once

#include <cstdint>
#include <string>

#include "plugins/headlink-rest/HubBasic.h"

class CHubDevice : public virtual CHubBasic {
 public:
  CHubDevice();
  ~CHubDevice();

  bool Attach();
  bool Release();
  bool Reset();
  // Sends; on "Invalid session id" re-attaches once and sends again with the new id.
  bool SendCommandWithSession(const std::string& command);
  const std::string& Session() const { return session_; }

  bool Events(uint16_t queue);
  bool HeadsetEvents();
  bool BaseEvents();
  bool Proximity(bool enable);
  bool ATDMobileCallerId();
  bool GetRegistry();
  bool SetRegistry(uint16_t queue);
  bool AddRegistry(uint16_t queue);
  bool RemoveRegistry(uint16_t queue);
  bool GlobalTTL(int ttl);
  bool GlobalMaxCount(int max);
  bool TTL(uint16_t queue, int ttl);
  bool MaxCount(uint16_t queue, int max);

 private:
  static constexpr size_t kSessionLength = 32;
  // path + "?sess=" + id + rest; false without a session (no request).
  bool WithSession(const std::string& path, const std::string& rest = std::string());

  std::string session_;  // empty: none
};
