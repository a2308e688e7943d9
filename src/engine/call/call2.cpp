// Mute of the media calls (call2.h).
#include "engine/call/call2.h"

#include <utility>

#include "utils/base/logger.h"

#define CALL2_LOG(level, expr) QTX_LOG("WRAPPER", ::qtx::utils::logger::level, expr)

namespace qtx {

Call2::Call2(ProtoType_tag protocol, std::shared_ptr<User> user, int32_t direction)
    : Call(protocol, std::move(user), direction) {}

int Call2::MuteLocal(int32_t mute) {
  CALL2_LOG(kInfo, "MuteLocal: mute=" << (mute != 0 ? 1 : 0));
  return Mute(mute != 0, Media::kSending, kMuteLocal, kMuteLocalRequested, "MuteLocal: Failed");
}

int Call2::MuteRemote(int32_t mute) {
  CALL2_LOG(kInfo, "RemoteMute: mute=" << (mute != 0 ? 1 : 0));
  return Mute(mute != 0, Media::kReceiving, kMuteRemote, kMuteRemoteRequested, "MuteRemote: Failed");
}

int Call2::Mute(bool mute, int direction, uint32_t inForce, uint32_t requested, const char* failure) {
  const std::shared_ptr<Media> media = GetMedia();
  int result = -2;
  if (mute) {
    if (media) result = media->Mute(direction);
    // Each bit on its own: the two sides may change at once from different threads.
    if (result == 0) SetMuteFlags(inForce);
    SetMuteFlags(requested);
  } else {
    if (media) result = media->Unmute(direction);
    ClearMuteFlags(result == 0 ? (inForce | requested) : requested);
  }
  if (result != 0) CALL2_LOG(kError, failure << " (" << result << (media ? ")" : ", no media)"));
  return result;
}

}  // namespace qtx
