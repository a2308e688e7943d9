// WAV loader: turns a WAV file into a PCM16 mono SoundBuffer at the file's rate. A job is
// prepared on the caller's thread (file, header, silent sound); the samples are converted on
// the loader's own thread in sound-id order and the job's handler hears the outcome there.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "engine/audio/sound_buffer.h"
#include "engine/audio/wav_file.h"
#include "sip/base/ThreadIf.h"

namespace qtx::audio {

class WavLoader : public BaseObject, private sip::ThreadIf {
 public:
  class Job;
  class JobHandler : public virtual Object {
   public:
    virtual void onJobCompleted(Job* job) = 0;
    virtual void onJobFailed(Job* job) = 0;
  };

  class Job : public BaseObject {
   public:
    Job(const std::string& name, bool repeat, uint64_t pauseMs, JobHandler* handler);
    ~Job() override;
    int Load();
    void Cancel() { cancelled_ = true; }
    int64_t GetSoundId() const { return soundId_; }
    SoundBuffer* GetSound() const { return sound_.get(); }
    int GetResult() const { return result_; }
    int GetErrorCode() const { return errorCode_; }
    JobHandler* GetHandler() const { return handler_.get(); }

   private:
    int64_t soundId_ = -1;
    AutoPtr<SoundBuffer> sound_;
    WavFile file_;
    int32_t errorCode_ = 39;
    int32_t result_ = -2;
    std::atomic<bool> cancelled_{false};
    AutoPtr<JobHandler> handler_;
  };

  WavLoader();
  ~WavLoader() override;

  int Load(const std::string& name, bool repeat, uint64_t pauseMs, AutoPtr<Job>& job, JobHandler* handler);
  int LoadSync(const std::string& name, bool repeat, uint64_t pauseMs, AutoPtr<SoundBuffer>& sound,
               int32_t& errorCode);
  void Stop();

 protected:
  void thread() override;

 private:
  bool running_ = false;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<int64_t, AutoPtr<Job>> jobs_;
};

}  // namespace qtx::audio
