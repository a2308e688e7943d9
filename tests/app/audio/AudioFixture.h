// The engine's sound devices as the recording function table answers for them: a device
// list of PortAudio records (slots 49, 52, 53) and the engine's device state per type (slots
// 399, 400), with every state the options sent kept. Test thread only.
#pragma once

#include <portaudio.h>

#include <array>
#include <string>
#include <vector>

#include "../framework/RecordingProvider.h"
#include "app/framework/APIProviderManager.h"
#include "app/options/NetworkMediaFixture.h"

namespace audiotest {

struct Device {
  std::string name;
  int inputs;
  int outputs;
};

class AudioTest : public optionstest::OptionsTest {
 protected:
  void SetUp() override {
    OptionsTest::SetUp();
    CAPIProviderManager::GetInstance().AddProvider(&provider_);
    using gluetest::Script;
    Script<49>() = [this] { return static_cast<qtx_result>(records_.size()); };
    Script<52>() = [this](int index) -> const void* {
      return index >= 0 && index < static_cast<int>(records_.size()) ? &records_[static_cast<size_t>(index)] : nullptr;
    };
    Script<53>() = [](const void* info) -> qtx_result {
      const auto* d = static_cast<const PaDeviceInfo*>(info);
      if (d->maxInputChannels > 0 && d->maxOutputChannels > 0) return 2;
      if (d->maxInputChannels > 0) return 0;
      return d->maxOutputChannels > 0 ? 1 : -1;
    };
    Script<400>() = [this](int kind, qtx_audio_device_state* state) -> qtx_result {
      if (getFails_) return -1;
      *state = states_.at(static_cast<size_t>(kind));
      return 0;
    };
    Script<399>() = [this](int kind, qtx_audio_device_state state) -> qtx_result {
      if (setFails_) return -2;
      sent_.push_back({kind, state});
      // As the engine does: the flag always, the device only for a present index.
      qtx_audio_device_state& held = states_.at(static_cast<size_t>(kind));
      held.followDefault = state.followDefault;
      if (state.device >= 0) held.device = state.device;
      return 0;
    };
    SetDevices({{"null", 2, 2}, {"Mic", 1, 0}, {"Speaker", 0, 2}});
  }
  void TearDown() override {
    CAPIProviderManager::GetInstance().RemoveProvider(&provider_);
    OptionsTest::TearDown();
  }
  void SetDevices(std::vector<Device> devices) {
    devices_ = std::move(devices);
    records_.assign(devices_.size(), PaDeviceInfo{});
    for (size_t i = 0; i < devices_.size(); ++i) {
      records_[i].name = devices_[i].name.c_str();
      records_[i].maxInputChannels = devices_[i].inputs;
      records_[i].maxOutputChannels = devices_[i].outputs;
    }
  }
  // The "phone" events fired since the last call, as "text:name"; other callbacks stay.
  std::vector<std::string> TakeSelectionEvents() {
    std::vector<std::string> out;
    auto& fired = provider_.fired;
    for (auto it = fired.begin(); it != fired.end();) {
      if (it->first != eAPICallbackPhone) {
        ++it;
        continue;
      }
      if (it->second.size() == 2)
        out.push_back(U16ToUTF8(it->second[0].GetText()) + ":" + U16ToUTF8(it->second[1].GetText()));
      it = fired.erase(it);
    }
    return out;
  }
  struct Sent {
    int kind;
    qtx_audio_device_state state;
  };
  // "kind:followDefault,device" of every state sent since the last call.
  std::vector<std::string> TakeSent() {
    std::vector<std::string> out;
    for (const Sent& s : sent_)
      out.push_back(std::to_string(s.kind) + ":" + std::to_string(s.state.followDefault) + "," +
                    std::to_string(s.state.device));
    sent_.clear();
    return out;
  }

  RecordingProvider provider_;
  std::vector<Device> devices_;
  std::vector<PaDeviceInfo> records_;
  // The engine starts on device 0 for every type, following the default.
  std::array<qtx_audio_device_state, 3> states_{{{1, 0, 0}, {1, 0, 0}, {1, 0, 0}}};
  std::vector<Sent> sent_;
  bool getFails_ = false;
  bool setFails_ = false;
};

}  // namespace audiotest
