// qtx::Call2: the base of the calls whose audio runs through one media object of their own
// (IAX2 and RTSP). It mutes through that media and keeps the mute state in the call's mute
// flags, so that a mute asked for before the media exists is applied once the protocol call
// attaches it (it calls MuteLocal / MuteRemote (true) when the requested bit is set).
// Entered from the host's thread and the protocol call's thread.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/call/call.h"
#include "engine/call/media.h"

namespace qtx {

class Call2 : public Call {
 public:
  Call2(ProtoType_tag protocol, std::shared_ptr<User> user, int32_t direction);

  // 0, the media's own non-zero result, or -2 without media. The requested bit follows the
  // last request whatever the result; the in-force bit only a successful one.
  int MuteLocal(int32_t mute) override;
  int MuteRemote(int32_t mute) override;

  // Attaches the media object and sets up its streams.
  virtual int AddMedia(const std::shared_ptr<Media>& media) = 0;
  // Starts an outgoing call to the destination.
  virtual int Dial(const char* destination) = 0;
  // Answer a transfer request the call received; accepting gives the id of the call that
  // dials the transfer target.
  virtual int TransferAccept(qtx_id& newCall) = 0;
  virtual int TransferReject() = 0;
  // Empty while the call has no media.
  virtual std::shared_ptr<Media> GetMedia() = 0;

 private:
  int Mute(bool mute, int direction, uint32_t inForce, uint32_t requested, const char* failure);
};

}  // namespace qtx
