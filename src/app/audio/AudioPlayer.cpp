// The audio players and their list (AudioPlayer.h).
#include "app/audio/AudioPlayer.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include "app/audio/AudioOptions.h"
#include "app/framework/APIProviderManager.h"
#include "app/framework/KeptForConsumer.h"
#include "app/glue/GlueFunctions.h"

namespace {
// Numbers are never reused within the process.
std::atomic<int> g_playersCreated{0};
}  // namespace

CAudioPlayer::CAudioPlayer(CPhone* phone, IAudioPlayerPhone* host, int number)
    : CPhoneAwareClass(phone), CAPIObject(GetAudioPlayerClass(APITypeKey<CAudioPlayer>())), id(number), host_(host) {
  // Called in the body, when id and device are already constructed, since the listeners need those
  // properties to exist.
  AttachModifiedListeners();
}

CAudioPlayer::~CAudioPlayer() {
  // Stop comes first because it still needs the tone and the recording to decide which devices to
  // select again. After it both are normally gone, so the next two lines find nothing to do; both
  // accept that.
  Stop();
  DropRecording();
  tone_.Reset();
}

void CAudioPlayer::Fire(const char16_t* state) {
  // The player is not counted: the argument carries its identity only.
  CAPIProviderManager::GetInstance().FireCallback(eAPICallbackAudioPlayer,
                                                  {CVariant(state), CVariant::ScriptHandle(GetIdentity())});
}

void CAudioPlayer::UseDevice(const std::u16string& name, bool output) {
  // The name is stored before the lookup, so "device" shows what was asked for even when no device
  // of that name exists and the engine stays on its current one.
  device = CPropertyString(name);
  const int32_t index = FindAudioDeviceIndex(name, output ? 1 : 0);
  if (index < 0) return;  // the engine keeps its device
  if (output) {
    XWrapperImp::SetOutputDevice(index);
  } else {
    XWrapperImp::SetInputDevice(index);
  }
}

void CAudioPlayer::DropRecording() {
  if (recording_ == nullptr) return;
  // Release also unregisters the control: a late "finished" of it is dropped.
  XWrapperImp::IRecordControl* recording = recording_;
  // Cleared before the release, so a "finished" report arriving during Release finds no recording
  // and fires nothing.
  recording_ = nullptr;
  recording->Release();
}

int CAudioPlayer::PlaySound(const std::u16string& name, const std::u16string& sound) {
  tone_.Reset();  // the only reference: the old tone stops with it
  // Only an empty sound name is accepted, and it means the test tone. Any other name answers 1
  // before a device is selected or a state is fired, but the previous tone has already been
  // dropped by then.
  if (!sound.empty()) return 1;
  auto* tone = new CSound(GetPhone(), CSound::kRingtone, 8000, 2, 1.2, 0.4);
  tone->AddRef();
  // Adopt takes over the reference added on the line before instead of adding a second one. That
  // keeps tone_ the sole owner, which is what lets a plain Reset end the tone.
  tone_ = TRefCountPtr<CSound>::Adopt(tone);
  tone_->CreateControl(8000, true, 5000);
  // The device is selected before Play, so that the tone starts on the named output and not on the
  // one used before.
  UseDevice(name, true);
  tone_->Play(CSound::kNormalOutput);
  Fire(u"sound_playing");
  return 0;
}

int CAudioPlayer::RecordSound(const std::u16string& name, int32_t lengthMs) {
  // The old sample goes before the new one is created. If creation then fails, the player holds no
  // recording at all and PlayRecording answers 1.
  DropRecording();
  XWrapperImp::IRecordControl* recording = nullptr;
  if (XWrapperImp::CreateRecording(lengthMs, this, &recording) != 0 || recording == nullptr) return 1;
  // Stored before Start, because OnRecordingFinished reports only while recording_ is set.
  recording_ = recording;
  UseDevice(name, false);
  const int64_t started = recording_->Start();
  Fire(u"record_started");
  // Whatever Start answers is reduced to the method's two codes: 0 stays 0, and 5 or -1 becomes 1.
  // The control is kept either way, until the next RecordSound or Stop releases it.
  return started == 0 ? 0 : 1;
}

// Needs an earlier RecordSound on this player. The sample stays held afterwards, so it can be
// played repeatedly; Stop discards it, after which this answers 1.
int CAudioPlayer::PlayRecording(const std::u16string& name) {
  if (recording_ == nullptr) return 1;
  UseDevice(name, true);
  recording_->Play();
  Fire(u"record_playing");
  return 0;
}

// Each half runs only for what the player holds, and selects the configured device before it stops
// the sound. Without a host the selection is skipped and the stopping still happens. An idle
// player changes no device but still fires "stopped".
void CAudioPlayer::Stop() {
  if (tone_) {
    if (host_ != nullptr) host_->GetAudioOptions().ApplyOutputDevice();
    tone_->Stop();
    tone_.Reset();
  }
  if (recording_ != nullptr) {
    if (host_ != nullptr) host_->GetAudioOptions().ApplyInputDevice();
    recording_->Stop();
    DropRecording();
  }
  Fire(u"stopped");
}

void CAudioPlayer::OnLevel(double level) {
  // The cast drops the fraction, so 41.9 is passed on as 41. The second level is always 0 here.
  if (host_ != nullptr) host_->GetAudioOptions().SetAudioLevels(static_cast<int32_t>(level), 0);
}

void CAudioPlayer::OnRecordingFinished() {
  if (recording_ != nullptr) Fire(u"record_finished");
}

void CAudioPlayer::OnPlaybackFinished() { Fire(u"sound_finished"); }

CAPIClass* GetAudioPlayerClass(uint64_t typeKey) {
  static const std::unique_ptr<CAPIClass> apiClass = [typeKey] {
    using C = CAudioPlayer;
    auto c = std::make_unique<CAPIClass>(typeKey);
    c->AddProperty(u"id", new CAccessorBasic<C, CPropertyIntegerBase<int>>(&C::id));
    c->AddProperty(u"device", new CAccessorBasic<C, CPropertyString>(&C::device));
    c->AddMethod(u"playSound", new CMethod<C>([](C& p, TAPIMethodContext& context) {
                   if (!context.CheckArgumentsOrFail(2, {CVariant::STRING, CVariant::STRING})) return;
                   context.result =
                       CVariant(p.PlaySound(context.arguments[0].GetText(), context.arguments[1].GetText()));
                 }));
    c->AddMethod(u"recordSound", new CMethod<C>([](C& p, TAPIMethodContext& context) {
                   int32_t length = 0;
                   // The argument types are checked before the length is read, and RecordSound
                   // runs only when both steps succeed, so the initial 0 is never used as a
                   // length.
                   if (!context.CheckArgumentsOrFail(2, {CVariant::STRING, CVariant::LONG}) ||
                       !context.IntegerArgument(1, length))
                     return;
                   context.result = CVariant(p.RecordSound(context.arguments[0].GetText(), length));
                 }), {IntegerAt<int32_t>(1)});
    c->AddMethod(u"playRecording", new CMethod<C>([](C& p, TAPIMethodContext& context) {
                   if (!context.CheckArgumentsOrFail(1, {CVariant::STRING})) return;
                   context.result = CVariant(p.PlayRecording(context.arguments[0].GetText()));
                 }));
    c->AddMethod(u"stop", new CMethod<C>([](C& p, TAPIMethodContext&) { p.Stop(); }));
    AddCommonMethods<C>(c.get());
    return c;
  }();
  return apiClass.get();
}

CAudioPlayers::CAudioPlayers(CPhone* phone, IAudioPlayerPhone* host)
    : TPhoneAwarePropertyArray<CAudioPlayer>(phone), CAPIObject(GetAudioPlayersClass(APITypeKey<CAudioPlayers>())),
      host_(host) {}

// The players go while the list is whole: each one's stop may still reach the options.
CAudioPlayers::~CAudioPlayers() { DeleteAll(); }

CAudioPlayer* CAudioPlayers::Add() {
  // The counter is raised first, so the first player of the process is 1. It is shared by all
  // lists and never lowered: after 1 and 2, removing 2 makes the next player 3.
  auto* player = new CAudioPlayer(GetPhone(), host_, ++g_playersCreated);
  Append(player);
  return player;
}

bool CAudioPlayers::Remove(CAudioPlayer* player) {
  // Found by comparing pointers alone; player is not dereferenced unless the list holds it.
  auto it = std::find(items_.begin(), items_.end(), player);
  if (it == items_.end()) return false;
  // Taken out before the delete, because the destructor fires "stopped": by then the list no
  // longer offers the player that is going away.
  items_.erase(it);
  // Deleted: its identity leaves the live objects, so a client's stale reference is refused
  // and never reaches freed memory.
  delete player;
  return true;
}

void CAudioPlayers::APIItemAt(TAPIMethodContext& context) {
  if (!context.CheckArgumentsOrFail(2, {CVariant::LONG, CVariant::SCRIPTOBJECT})) return;
  const uint64_t index = context.arguments[0].GetNumber();
  // Starts as the refusal, code 12 with an empty value, and is replaced when the index is in
  // range. With two players index 1 answers 0 and the player, index 2 answers 12. The index is
  // unsigned, so a negative number turns into a huge one and is refused too.
  std::vector<CVariant> answer{CVariant(12), CVariant()};
  if (index < GetCount())
    answer = {CVariant(0), CVariant::ScriptHandle(GetAt(static_cast<size_t>(index))->GetIdentity())};
  // The caller's result carries the code alone; the callback receives the code and the player's
  // identity together.
  context.result = answer[0];
  CAPIProviderManager::GetInstance().ExecuteCallback(context.provider, context.arguments[1], answer);
}

void CAudioPlayers::APIAddPlayer(TAPIMethodContext& context) {
  // Asked before Add, so a refused request creates no player and uses up no number.
  if (context.provider && context.provider->RefuseAtHoldLimit(context)) return;
  CAudioPlayer* player = Add();
  // Kept for the client that asked, and removed when it goes without "removePlayer".
  KeepForConsumer(context.provider, this, player,
                  [](CAudioPlayers& players, CAudioPlayer& kept) { players.Remove(&kept); });
  context.result = CVariant(0);
}

void CAudioPlayers::APIRemovePlayer(TAPIMethodContext& context) {
  if (!context.CheckArgumentsOrFail(1, {CVariant::SCRIPTOBJECT})) return;
  // Only a live player is looked at: a stale identity is no object at all.
  CAPIObject* object = CAPIProviderManager::GetInstance().FindLiveObject(context.arguments[0].GetNumber());
  // The cast gives null both for an identity with no live object and for a live object of another
  // class, so one test answers 3 for either.
  auto* player = dynamic_cast<CAudioPlayer*>(object);
  if (player == nullptr) {
    context.result = CVariant(3);
    return;
  }
  // Must come before Remove: the identity is read from the player, which Remove deletes. It also
  // takes back the clean-up registered by APIAddPlayer, which would otherwise be left pointing at
  // a deleted player.
  if (context.provider) context.provider->ForgetKept(player->GetIdentity());
  Remove(player);
  context.result = CVariant(0);
}

CAPIClass* GetAudioPlayersClass(uint64_t typeKey) {
  static const std::unique_ptr<CAPIClass> apiClass = [typeKey] {
    using C = CAudioPlayers;
    auto c = std::make_unique<CAPIClass>(typeKey);
    c->AddProperty(u"count", NewReadOnlyAccessor<C>([](C& list) { return CVariant::FromSize(list.GetCount()); }));
    c->AddMethod(u"itemAt", new CMethod<C>(&C::APIItemAt), {IndexAt(0)});
    c->AddMethod(u"addPlayer", new CMethod<C>(&C::APIAddPlayer));
    c->AddMethod(u"removePlayer", new CMethod<C>(&C::APIRemovePlayer));
    AddCommonMethods<C>(c.get());
    return c;
  }();
  return apiClass.get();
}
