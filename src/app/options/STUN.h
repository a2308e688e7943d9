// CSTUN: the discovery handler of one engine STUN server. The glue calls it on the
// application thread when the engine reports the network type it found; it writes the
// result to the application log and keeps nothing.
#pragma once

#include <cstdint>
#include <string>

#include "app/glue/HandlerInterfaces.h"

class CSTUN : public XWrapperImp::ISTUNHandler {
 public:
  // host: the STUN options' host when the server was made; not updated afterwards.
  explicit CSTUN(const std::u16string& host) : host_(host) {}
  ~CSTUN() override = default;

  void OnNetworkDiscovered(int32_t networkType) override;
  // The log text of a network type.
  static const char16_t* NetworkTypeText(uint32_t networkType);

 private:
  std::u16string host_;
};
