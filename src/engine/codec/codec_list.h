// CodecList: an ordered set of profiles (an account's offer, a call's negotiated set, an IAX2
// format mask) with one telephone-event profile per clock rate and the pool of free dynamic
// payload types 96..125. No lock: the owner serialises access; other threads get clones.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "engine/codec/codec_profile.h"

namespace qtx {

class CodecList : public BaseObject, public virtual ClonableObject {
 public:
  CodecList();
  explicit CodecList(uint64_t iax2_mask);
  CodecList(const CodecList& o);

  int QueryInterface(int id, void** out) override;
  int Clone(ClonableObject** out) override;

  int AddProfile(CodecProfile* profile, bool front);
  int AddProfileCopy(CodecProfile* profile, bool front);
  int AddCodec(int codec_id, bool front);
  int RemoveCodec(int codec_id);
  int SetCodecParameters(int codec_id, int bitrate, bool dtx_on, bool vbr_on);
  int ChangePayloadType(int old_pt, int new_pt);
  // The telephone event of that clock rate with a reference for the caller, or null.
  CodecProfile* FindTelephoneEvent(int clock_rate) const;
  int GetMaxAudioRate() const;
  bool HasAudio() const;
  bool HasVideo() const;
  // Empties both profile lists; the free payload types stay as they are.
  void Clear();

  const std::vector<AutoPtr<CodecProfile>>& Profiles() const { return profiles_; }
  const std::vector<AutoPtr<CodecProfile>>& TelephoneEvents() const { return telephone_events_; }
  const std::vector<int>& FreePayloadTypes() const { return free_payload_types_; }

 protected:
  ~CodecList() override = default;

 private:
  void TakePayloadType(int pt);
  void AddTelephoneEvent(int clock_rate, bool front);

  std::vector<AutoPtr<CodecProfile>> profiles_;
  std::vector<AutoPtr<CodecProfile>> telephone_events_;
  std::vector<int> free_payload_types_;
};

std::ostream& operator<<(std::ostream& os, const CodecList& list);

}  // namespace qtx
