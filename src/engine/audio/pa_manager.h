// Process-wide owner of PortAudio: initialises and terminates it, keeps the user's input,
// output and ring device choices by name and resolves them to current indexes, and logs the
// device list. Any control thread; PortAudio's callback threads never call it.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

namespace qtx::audio {

class PaManager {
 public:
  enum State : int32_t { Closed = 0, Initialized = 1 };
  struct DeviceSelection {
    int32_t kind = 0;  // 0 input, 1 output, 2 ring
    bool followDefault = true;
    std::string deviceName;
  };
  struct DeviceState {
    int32_t followDefault = 1;
    int32_t device = -1;
    int32_t defaultDevice = -1;
  };

  // Made (and PortAudio initialised) on the first call: by the first use of a device, a
  // device list or a volume, never by the engine's start.
  static PaManager& GetInstance();
  // Whether GetInstance made the manager; makes nothing.
  static bool Exists();
  PaManager();
  ~PaManager();
  PaManager(const PaManager&) = delete;
  PaManager& operator=(const PaManager&) = delete;

  int Reset();
  int Close();
  int GetCount();
  void LogDevices();
  int SetCurrentInputDevice(int index);
  int SetCurrentOutputDevice(int index);
  int SetCurrentRingDevice(int index);
  int SetInputDevice(int64_t packed);
  int SetOutputDevice(int64_t packed);
  int SetRingDevice(int64_t packed);
  int GetCurrentInputDevice();
  int GetOutputDevice();
  int GetRingDevice();
  void GetInputDeviceState(DeviceState& out);
  void GetOutputDeviceState(DeviceState& out);
  void GetRingDeviceState(DeviceState& out);
  int GetDefaultInputDevice();
  int GetDefaultOutputDevice();
  // PortAudio's record of device `index` (owned by PortAudio until its next reset); null while
  // PortAudio is not started or for an index outside the device list.
  const void* GetDeviceInfo(int index);
  int SetHostApi(int hostApi);
  int GetHostApi();
  State GetState();

  // Streams opened by endpoints: PortAudio must not be re-initialised under them, or the
  // endpoints would later touch handles PortAudio has already closed.
  void StreamOpened() { openStreams_.fetch_add(1); }
  void StreamClosed() { openStreams_.fetch_sub(1); }
  int OpenStreams() const { return openStreams_.load(); }
  // How often PortAudio was initialised so far. Each initialisation probes every device file
  // of every host API once (on a machine without a sound card, some 340 failed opens), so
  // this counts what device probing costs.
  int Initializations() const { return initializations_.load(); }

 private:
  int Initialize();
  int Terminate();
  int InternalReset();
  int Set(DeviceSelection& sel, int index, const char* op, const char* what);
  int SetPacked(DeviceSelection& sel, int64_t packed, const char* op, const char* what);
  int Resolve(const DeviceSelection& sel);
  int DefaultOf(const DeviceSelection& sel);
  void FillState(const DeviceSelection& sel, DeviceState& out);
  void SetState(State s);
  void LogList(const char* header);

  std::mutex lock_;
  State state_ = Closed;
  DeviceSelection input_{0, true, {}};
  DeviceSelection output_{1, true, {}};
  DeviceSelection ring_{2, true, {}};
  int32_t hostApi_ = -1;
  std::atomic<int> openStreams_{0};
  std::atomic<int> initializations_{0};
};

}  // namespace qtx::audio
