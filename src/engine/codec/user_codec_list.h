// UserCodecList: an account's codec list with its lock and video-fmtp flag, as accounts and
// the default user keep it (add by codec id, clear, hand out clones, set codec parameters).
// Any thread; every operation takes the list's own mutex.
#pragma once

#include <mutex>

#include "engine/codec/codec_list.h"

namespace qtx {

class UserCodecList {
 public:
  UserCodecList();

  // Adds the codec's default profile at the end (codec 32 brings codec 44 first). 0, or -2
  // for a codec without a registered default profile or without a coder in this build.
  int AddCodec(int codec_id);
  void Clear();
  // A clone of the list for a call or the SIP layer, with one reference for the caller.
  CodecList* GetCopy();
  // Whether the list holds at least one codec profile.
  bool HasProfiles();
  int SetCodecParameters(int codec_id, int bitrate, bool dtx_on, bool vbr_on);
  void SetVideoFmtpEnabled(bool on);
  bool VideoFmtpEnabled();

  // The list of the default user: calls and sessions that belong to no configured account.
  static UserCodecList& Default();

 private:
  int AddCodecLocked(int codec_id);

  std::mutex lock_;
  AutoPtr<CodecList> list_;
  bool video_fmtp_enabled_ = false;
};

}  // namespace qtx
