// Recording writers: RawDump writes frames of one PCM format to a file, pushed through its
// Sink face or drained from an upstream Source by its own thread once per frame period;
// WavDump and MP3Dump replace the output. Frame writes and source swaps hold the writer lock.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "engine/audio/audio_buffer.h"
#include "engine/audio/audio_interfaces.h"
#include "engine/audio/wav_file.h"
#include "sip/base/ThreadIf.h"
#include "utils/base/file.h"

typedef struct lame_global_struct lame_global_flags;

namespace qtx::audio {

class RawDump : public virtual Sink, public virtual ConnectionPoint, public virtual StreamControl,
                public BaseObject, private sip::ThreadIf {
 public:
  RawDump(const std::string& path, const Format& format);
  ~RawDump() override;

  int QueryInterface(int id, void** out) override;
  int IsFormatSupported(const Format& format) override;
  int GetFormat(Format& out) override;
  int Write(Buffer* buffer) override;
  void SwapSink(AutoPtr<Sink>&) override {}
  void SwapSource(AutoPtr<Source>& source) override;
  int Start() override;
  int Stop() override;
  StreamInfo GetInfo() override;

  // Why the file could not be made or written, with the system's reason ("" while every
  // write reached it); the first failure stays, and nothing more is written after it.
  std::string Failure();
  // Whether this writer made (or emptied) the file, which then holds only what it wrote.
  bool MadeFile() const { return madeFile_; }
  // Told once of a write that failed later, on the writing thread under the writer's lock;
  // an empty handler stops that (set before the handler's owner goes).
  void SetFailureHandler(std::function<void(const std::string&)> handler);

 protected:
  // Called with the lock held.
  virtual int WriteFrame(Buffer* buffer);
  void thread() override;
  // Derived writers stop the thread in their own destructor, before their output goes.
  void StopThread() { Stop(); }
  static const char* StateName(int state);
  void SetState(int state);
  // Notes reason (errno's when null) after what ("Error opening file"); in a constructor or
  // under the lock.
  void NoteFailure(const char* what, const char* reason = nullptr);

  int32_t state_ = 0;
  Format format_;
  AutoBuffer frame_;
  std::mutex lock_;
  AutoPtr<Source> source_;
  utils::File file_;
  std::string failure_;
  bool madeFile_ = false;
  std::function<void(const std::string&)> onFailure_;
};

class WavDump : public RawDump {
 public:
  WavDump(const std::string& path, const Format& format);
  ~WavDump() override;

 protected:
  int WriteFrame(Buffer* buffer) override;

 private:
  WavFile wav_;
};

class MP3Dump : public RawDump {
 public:
  MP3Dump(const std::string& path, const Format& format);
  ~MP3Dump() override;
  int32_t OutSize() const { return outSize_; }

 protected:
  int WriteFrame(Buffer* buffer) override;

 private:
  lame_global_flags* encoder_ = nullptr;
  std::unique_ptr<uint8_t[]> out_;
  int32_t outSize_ = 0;
  utils::File mp3_;
};

}  // namespace qtx::audio
