// CodecList insertion rules: payload-type clashes merge, telephone events follow the audio
// codecs, dynamic payload types come from the free pool.
#include "engine/codec/codec_list.h"

#include <algorithm>

#include "engine/codec/codec_manager.h"
#include "engine/codec/codec_table.h"

namespace qtx {
namespace {

void ResetPool(std::vector<int>& pool) {
  pool.clear();
  // Every call's set-up copies lists several times: one block for the pool, not a node per value.
  pool.reserve(32);
  for (int pt = 96; pt <= 125; ++pt) pool.push_back(pt);
}

}  // namespace

CodecList::CodecList() { ResetPool(free_payload_types_); }

CodecList::CodecList(uint64_t iax2_mask) : CodecList() {
  for (int bit = 0; bit < 64; ++bit) {
    const uint64_t format = uint64_t{1} << bit;
    if ((iax2_mask & format) == 0) continue;
    const int id = CodecManager::GetInstance().GetCodecIdByIax2Format(format);
    if (id >= 0) AddCodec(id, false);
  }
}

CodecList::CodecList(const CodecList& o) : Object(), ClonableObject(), BaseObject() {
  ResetPool(free_payload_types_);
  // A call's set-up copies lists several times: one block each, not one per doubling.
  profiles_.reserve(o.profiles_.size());
  telephone_events_.reserve(o.telephone_events_.size());
  for (const auto& p : o.profiles_) {
    CodecProfile* clone = nullptr;
    if (CloneAs(p.get(), kIidCodecProfile, &clone) != 0 || clone == nullptr) continue;
    profiles_.emplace_back(clone);
    clone->Release();  // the AutoPtr holds it now
    TakePayloadType(clone->PayloadType());
  }
  // The events list refers to this list's own clones, never to the source's objects: a copy
  // handed to another thread would otherwise renumber the source's events under its owner.
  for (const auto& t : o.telephone_events_) {
    auto it = std::find_if(profiles_.begin(), profiles_.end(),
                           [&](const AutoPtr<CodecProfile>& p) { return p->CodecId() == t->CodecId(); });
    if (it != profiles_.end()) {
      telephone_events_.push_back(*it);
      continue;
    }
    CodecProfile* clone = nullptr;
    if (CloneAs(t.get(), kIidCodecProfile, &clone) != 0 || clone == nullptr) continue;
    telephone_events_.emplace_back(clone);
    clone->Release();
  }
}

int CodecList::QueryInterface(int id, void** out) {
  if (id == kIidCodecList && out != nullptr) {
    *out = this;
    AddRef();
    return 0;
  }
  return BaseObject::QueryInterface(id, out);
}

int CodecList::Clone(ClonableObject** out) {
  return HandOut<ClonableObject>(static_cast<ClonableObject*>(new CodecList(*this)), out);
}

void CodecList::TakePayloadType(int pt) {
  free_payload_types_.erase(std::remove(free_payload_types_.begin(), free_payload_types_.end(), pt),
                            free_payload_types_.end());
}

int CodecList::AddProfile(CodecProfile* profile, bool front) {
  if (profile == nullptr) return -1;
  AutoPtr<CodecProfile> p(profile);
  if (IsTelephoneEventId(p->CodecId())) return 0;
  auto clash = std::find_if(profiles_.begin(), profiles_.end(),
                            [&](const AutoPtr<CodecProfile>& e) { return e->PayloadType() == p->PayloadType(); });
  if (clash != profiles_.end()) {
    AutoPtr<CodecProfile> e = *clash;
    if (front) {
      p->Merge(e.get());
      RemoveCodec(e->CodecId());
    } else {
      e->Merge(p.get());
      if (p->IsAudio()) AddTelephoneEvent(p->ClockRate(), false);
      return 0;
    }
  }
  RemoveCodec(p->CodecId());
  if (front) {
    profiles_.insert(profiles_.begin(), p);
  } else {
    profiles_.push_back(p);
  }
  TakePayloadType(p->PayloadType());
  if (p->IsAudio()) AddTelephoneEvent(p->ClockRate(), front);
  return 0;
}

void CodecList::AddTelephoneEvent(int clock_rate, bool front) {
  CodecProfile* raw = nullptr;
  if (CodecManager::GetInstance().CreateProfileByName("telephone-event", clock_rate, sip::Data(), &raw) != 0 ||
      raw == nullptr) {
    return;
  }
  AutoPtr<CodecProfile> event(raw);
  raw->Release();
  auto same_rate = [&](const AutoPtr<CodecProfile>& t) { return t->ClockRate() == event->ClockRate(); };
  if (front) {
    auto it = std::find_if(telephone_events_.begin(), telephone_events_.end(), same_rate);
    if (it != telephone_events_.end()) {
      event->SetPayloadType((*it)->PayloadType());
      AutoPtr<CodecProfile> old = *it;
      telephone_events_.erase(std::remove(telephone_events_.begin(), telephone_events_.end(), old),
                              telephone_events_.end());
    }
    telephone_events_.insert(telephone_events_.begin(), event);
  } else {
    if (std::any_of(telephone_events_.begin(), telephone_events_.end(), same_rate)) return;
    telephone_events_.push_back(event);
  }
  for (const auto& t : telephone_events_) {
    RemoveCodec(t->CodecId());
    profiles_.push_back(t);
    TakePayloadType(t->PayloadType());
  }
}

int CodecList::AddProfileCopy(CodecProfile* profile, bool front) {
  if (profile == nullptr) return -1;
  CodecProfile* clone = nullptr;
  const int r = CloneAs(profile, kIidCodecProfile, &clone);
  if (r != 0) return r;
  const int result = AddProfile(clone, front);
  clone->Release();
  return result;
}

int CodecList::AddCodec(int codec_id, bool front) {
  CodecProfile* p = nullptr;
  const int r = CodecManager::GetInstance().CreateDefaultProfile(codec_id, &p);
  if (r != 0 || p == nullptr) return r != 0 ? r : -2;
  const int result = AddProfile(p, front);
  p->Release();
  return result;
}

int CodecList::RemoveCodec(int codec_id) {
  for (auto it = profiles_.begin(); it != profiles_.end();) {
    if ((*it)->CodecId() == codec_id) {
      if ((*it)->PayloadType() > 95) free_payload_types_.push_back((*it)->PayloadType());
      it = profiles_.erase(it);
    } else {
      ++it;
    }
  }
  return 0;
}

int CodecList::SetCodecParameters(int codec_id, int bitrate, bool dtx_on, bool vbr_on) {
  for (const auto& p : profiles_) {
    if (p->CodecId() != codec_id) continue;
    int r = p->SetBitrate(bitrate);
    if (r == 0) r = p->SetDtx(dtx_on);
    if (r == 0) r = p->SetVbr(vbr_on);
    return r;
  }
  return 0;
}

int CodecList::ChangePayloadType(int old_pt, int new_pt) {
  if (static_cast<unsigned>(new_pt) > 127u) return -1;
  // Renumbering onto itself would otherwise push the entry off its own payload type.
  if (old_pt == new_pt) return 0;
  auto in_use = [&](int pt) {
    return std::any_of(profiles_.begin(), profiles_.end(), [pt](const auto& p) { return p->PayloadType() == pt; });
  };
  int moved_to = -1;
  for (const auto& p : profiles_) {
    if (p->PayloadType() != new_pt) continue;
    if (moved_to < 0) {
      // The first free payload type that no entry carries: an earlier renumbering may have
      // used a pool value without taking it out, and two entries must never share one.
      auto it = std::find_if(free_payload_types_.begin(), free_payload_types_.end(),
                             [&](int pt) { return pt != new_pt && !in_use(pt); });
      if (it == free_payload_types_.end()) return -2;
      moved_to = *it;
      free_payload_types_.erase(it);
    }
    p->SetPayloadType(moved_to);
  }
  for (const auto& p : profiles_) {
    if (p->PayloadType() == old_pt) p->SetPayloadType(new_pt);
  }
  TakePayloadType(new_pt);
  return 0;
}

CodecProfile* CodecList::FindTelephoneEvent(int clock_rate) const {
  for (const auto& p : profiles_) {
    if (IsTelephoneEventId(p->CodecId()) && p->ClockRate() == clock_rate) {
      p->AddRef();
      return p.get();
    }
  }
  return nullptr;
}

int CodecList::GetMaxAudioRate() const {
  int rate = 8000;
  for (const auto& p : profiles_) {
    if (p->IsAudio()) rate = std::max(rate, p->AudioRate());
  }
  return rate;
}

bool CodecList::HasAudio() const {
  return std::any_of(profiles_.begin(), profiles_.end(), [](const auto& p) { return p->IsAudio(); });
}

bool CodecList::HasVideo() const {
  return std::any_of(profiles_.begin(), profiles_.end(), [](const auto& p) { return p->IsVideo(); });
}

void CodecList::Clear() {
  profiles_.clear();
  telephone_events_.clear();
}

std::ostream& operator<<(std::ostream& os, const CodecList& list) {
  os << "[CodecList: ";
  bool first = true;
  for (const auto& p : list.Profiles()) {
    if (!first) os << ", ";
    os << p->LongName().str();
    first = false;
  }
  return os << "]";
}

}  // namespace qtx
