// Video application events (video_events.h).
#include "engine/video/video_events.h"

#include "engine/core/callback_slots.h"

namespace qtx {

void CVideoStarted::Invoke(const qtx_slot* table) {
  RaiseSlot<kSlotVideoStarted>(table, owner_, endpoint_, static_cast<int32_t>(codec_));
}

void CVideoStarted::Print(std::ostream& out) const {
  out << "onVideoStarted(" << AsHandle(owner_) << ", " << AsHandle(endpoint_) << ", " << codec_ << ")";
}

void CVideoStopped::Invoke(const qtx_slot* table) { RaiseSlot<kSlotVideoStopped>(table, owner_, endpoint_); }

void CVideoStopped::Print(std::ostream& out) const {
  out << "onVideoStopped(" << AsHandle(owner_) << ", " << AsHandle(endpoint_) << ")";
}

void CVideoFormatSelected::Invoke(const qtx_slot* table) {
  // The host reads (call, 0, width, height, rate): the glue hands the three integers on in this
  // order as direction, width and height, so a swap here starts no incoming picture.
  RaiseSlot<kSlotVideoFormatSelected>(table, call_, static_cast<int32_t>(format_), static_cast<int32_t>(width_),
                                      static_cast<int32_t>(height_), frameRate_);
}

void CVideoFormatSelected::Print(std::ostream& out) const {
  out << "onVideoFormatSelected(" << AsHandle(call_) << ", " << width_ << "x" << height_ << ", " << format_ << ", "
      << frameRate_ << ")";
}

}  // namespace qtx
