// A headset plug-in library opened by the test with dlopen, its exports bound by name as the
// plug-in process binds them, and a recorder of the device events it reports.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "plugins/OwnNetwork.h"
#include "plugins/interface/HeadsetPlugin.h"

namespace plugintest {

const std::vector<std::string> kExports = {
    "OpenDevice",    "CloseDevice",     "Poll",       "SetOnHook",       "Dial",         "Hangup",
    "Flash",         "SetHold",         "SelectLine", "SetSpeakerPhone", "SetRing",      "SetDialTone",
    "CallPickup",    "SetMute",         "SetMsg",     "SetCallerMsg",    "SetFailedMsg", "SetWaitforAnswerMsg",
    "SetTalkingMsg", "SetAccountState", "GetName",    "qtxGetVersion"};

class PluginLibrary {
 public:
  explicit PluginLibrary(const std::string& path) : path_(path), handle_(::dlopen(path.c_str(), RTLD_LAZY)) {}
  ~PluginLibrary() { Close(); }
  bool Loaded() const { return handle_ != nullptr; }
  void Close() {
    if (handle_ != nullptr) ::dlclose(handle_);
    handle_ = nullptr;
  }
  template <class F>
  F Get(const char* name) const {
    return reinterpret_cast<F>(::dlsym(handle_, name));
  }
  void* Symbol(const std::string& name) const { return ::dlsym(handle_, name.c_str()); }

  int Open(DeviceEventCallback callback, void* context) const {
    return Get<int (*)(DeviceEventCallback, void*)>("OpenDevice")(callback, context);
  }
  int CloseDevice() const { return Get<int (*)()>("CloseDevice")(); }
  int SetOnHook(int v) const { return Get<int (*)(int)>("SetOnHook")(v); }
  int SetRing(int v) const { return Get<int (*)(int)>("SetRing")(v); }
  int SetHold(int v) const { return Get<int (*)(int, intptr_t)>("SetHold")(v, 0); }
  int SetMute(int v) const { return Get<int (*)(int)>("SetMute")(v); }
  int Hangup() const { return Get<int (*)()>("Hangup")(); }
  int CallPickup() const { return Get<int (*)()>("CallPickup")(); }

  // The names the library's dynamic symbol table defines (nm of binutils).
  std::set<std::string> DefinedSymbols() const {
    std::set<std::string> names;
    FILE* nm = ::popen(("nm -D --defined-only '" + path_ + "'").c_str(), "r");
    if (nm == nullptr) return names;
    char line[1024];
    while (std::fgets(line, sizeof line, nm) != nullptr) {
      std::string text(line);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      const size_t blank = text.rfind(' ');
      if (blank != std::string::npos) names.insert(text.substr(blank + 1));
    }
    ::pclose(nm);
    return names;
  }

 private:
  std::string path_;
  void* handle_;
};

// The answers of a library that no device changes, and of the device functions before any
// OpenDevice: 1 for each, GetName 0, qtxGetVersion 1.0, Poll and CloseDevice 0.
inline void ExpectAnswersWithoutDevice(const PluginLibrary& library) {
  EXPECT_EQ(library.Get<const char* (*)()>("GetName")(), nullptr);
  EXPECT_EQ(library.Get<float (*)()>("qtxGetVersion")(), 1.0f);
  EXPECT_EQ(library.Get<int (*)()>("Poll")(), 0);
  EXPECT_EQ(library.CloseDevice(), 0);
  EXPECT_EQ(library.Get<int (*)(const char*)>("Dial")("1"), 1);
  EXPECT_EQ(library.Get<int (*)()>("Flash")(), 1);
  for (const char* name : {"SelectLine", "SetSpeakerPhone", "SetDialTone", "SetAccountState"})
    EXPECT_EQ(library.Get<int (*)(int)>(name)(1), 1) << name;
  for (const char* name : {"SetMsg", "SetCallerMsg", "SetFailedMsg", "SetWaitforAnswerMsg", "SetTalkingMsg"})
    EXPECT_EQ(library.Get<int (*)(const char*)>(name)("x"), 1) << name;
  EXPECT_EQ(library.SetOnHook(1), 1);
  EXPECT_EQ(library.SetOnHook(0), 1);
  EXPECT_EQ(library.SetRing(1), 1);
  EXPECT_EQ(library.SetHold(1), 1);
  EXPECT_EQ(library.SetMute(1), 1);
  EXPECT_EQ(library.Hangup(), 1);
  EXPECT_EQ(library.CallPickup(), 1);
}

// The library at path exports exactly the interface's names, with the answers above.
inline void ExpectTheInterfaceAlone(const std::string& path) {
  PluginLibrary library(path);
  ASSERT_TRUE(library.Loaded()) << ::dlerror();
  EXPECT_EQ(library.DefinedSymbols(), std::set<std::string>(kExports.begin(), kExports.end()));
  ExpectAnswersWithoutDevice(library);
}

// Device events as "context:event:wParam:lParam".
class EventRecorder {
 public:
  static void Callback(int32_t event, uint32_t wParam, uint32_t lParam, void* context) {
    Instance().Add(context, event, wParam, lParam);
  }
  static EventRecorder& Instance() {
    static EventRecorder recorder;
    return recorder;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  // Waits until at least count events came.
  std::vector<std::string> WaitFor(size_t count, std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return events_.size() >= count; });
    return events_;
  }
  static std::string Context(void* context) { return context == nullptr ? "null" : static_cast<const char*>(context); }

 private:
  void Add(void* context, int32_t event, uint32_t wParam, uint32_t lParam) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(Context(context) + ":" + std::to_string(event) + ":" + std::to_string(wParam) + ":" +
                        std::to_string(lParam));
    }
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

// A case with the library loaded, in this program's own network, events cleared; the
// device closed at the end.
class PluginCase : public ::testing::Test {
 protected:
  explicit PluginCase(const std::string& path) : library_(path) {}
  void SetUp() override {
    REQUIRE_OWN_NETWORK();
    ASSERT_TRUE(library_.Loaded()) << ::dlerror();
    EventRecorder::Instance().Clear();
  }
  void TearDown() override {
    if (library_.Loaded()) library_.CloseDevice();
  }
  PluginLibrary library_;
};

}  // namespace plugintest
