// WAV loader jobs and thread; see wav_loader.h.
#include "engine/audio/wav_loader.h"

#include <chrono>
#include <cstring>
#include <vector>

#include "engine/audio/audio_log.h"
#include "engine/audio/format_converter.h"
#include "engine/core/error_msg.h"

namespace qtx::audio {

namespace {
// Counted in frames, so a full read buffer holds whole frames only: 8192 frames of 16-bit stereo
// are 32768 bytes.
constexpr int kReadFrames = 8192;

// 8-bit WAV samples are unsigned around 128: 0 becomes -32768, 128 becomes 0 and 255 becomes
// 32512. The strides count elements of each side's own type.
void U8ToPcm16(void* dst, int ds, const void* src, int ss, unsigned n, void*) {
  auto* d = static_cast<int16_t*>(dst);
  const auto* s = static_cast<const uint8_t*>(src);
  for (unsigned i = 0; i < n; ++i, d += ds, s += ss) *d = static_cast<int16_t>((static_cast<int>(*s) - 128) * 256);
}

// Has to agree with SampleWidth on each width, or Load would step through a frame by the wrong
// number of bytes. Both treat widths they do not list as 16-bit.
SampleConverter ConverterFor(int bits) {
  switch (bits) {
    case 8: return U8ToPcm16;
    case 24: return FormatConverter::GetConverter(kPcm24, kPcm16);
    case 32: return FormatConverter::GetConverter(kPcm32, kPcm16);
    default: return FormatConverter::GetConverter(kPcm16, kPcm16);
  }
}

int SampleWidth(int bits) {
  switch (bits) {
    case 8: return 1;
    case 24: return 3;
    case 32: return 4;
    default: return 2;
  }
}
}  // namespace

// Does everything but reading samples: opens the file, checks the headers and creates the sound,
// so its id and format are known before Load runs. result_ becomes 0 only on the last line; each
// early return leaves an error code.
WavLoader::Job::Job(const std::string& name, bool repeat, uint64_t pauseMs, JobHandler* handler)
    : file_(name, "rb"), handler_(handler) {
  AUDIO_LOG_DEBUG("Job " << Addr(this) << " file= " << name << " handler= " << Addr(handler));
  if (!file_.IsValid()) {
    AUDIO_LOG_ERROR("Wav file not valid");
    errorCode_ = 37;
    return;
  }
  if (!file_.LoadHeaders()) {
    AUDIO_LOG_ERROR("Wav file: invalid header");
    errorCode_ = 38;
    return;
  }
  if (!file_.SeekToData()) {
    AUDIO_LOG_ERROR("Wav file: could not seek to data chunk");
    errorCode_ = 39;
    return;
  }
  const WavFile::Format& wf = file_.GetFormat();
  // The two tags InitPCM also writes: plain PCM and the extensible header.
  if (wf.formatTag != 1 && wf.formatTag != 0xFFFE) {
    AUDIO_LOG_ERROR("Wav file: unrecognized format (is it PCM?) type " << wf.formatTag);
    errorCode_ = 40;
    return;
  }
  // A frame layout the converters would read past must not size the sound.
  if (wf.blockAlign == 0 || wf.blockAlign < wf.channels * SampleWidth(wf.bitsPerSample)) {
    AUDIO_LOG_ERROR("Wav file: block alignment " << wf.blockAlign << " too small for " << wf.channels
                                                 << " channels of " << wf.bitsPerSample << " bits");
    errorCode_ = 41;
    return;
  }
  // The size is cast to int32_t below, and a larger one would turn negative.
  if (file_.DataHeader().size > 0x7FFFFFFFu) {
    AUDIO_LOG_ERROR("Wav file: data chunk too large: " << file_.DataHeader().size);
    errorCode_ = 39;
    return;
  }
  // A trailing partial frame is dropped: 1003 bytes of 4-byte frames give 250.
  const int32_t frames = static_cast<int32_t>(file_.DataHeader().size) / wf.blockAlign;
  // The sound is 16-bit mono whatever the file holds, at the file's own rate; Load converts and
  // mixes down.
  Format f(kPcm16, static_cast<int32_t>(wf.sampleRate), 1, frames);
  AUDIO_LOG_DEBUG("Creating SoundBuffer with format: " << f);
  if (frames > 0 && !IsUsableFormat(f)) {
    AUDIO_LOG_ERROR("Wav file: sound of " << frames << " samples at " << wf.sampleRate << " Hz cannot be held");
    errorCode_ = 39;
    return;
  }
  sound_ = AutoPtr<SoundBuffer>(new SoundBuffer(f, nullptr, repeat, pauseMs));
  soundId_ = static_cast<int64_t>(sound_->GetId());
  result_ = 0;
}

WavLoader::Job::~Job() {
  AUDIO_LOG_DEBUG("~Job " << Addr(this));
  handler_.reset();
  sound_.reset();
}

// Fills the sound block by block, on the loader's thread or on the caller's for LoadSync. A job
// whose preparation failed returns its result at once, since it has no sound to fill.
int WavLoader::Job::Load() {
  if (result_ != 0) return result_;
  const WavFile::Format& wf = file_.GetFormat();
  const SampleConverter convert = ConverterFor(wf.bitsPerSample);
  const int channels = wf.channels;
  const int align = wf.blockAlign;
  const int width = SampleWidth(wf.bitsPerSample);
  std::vector<uint8_t> read(static_cast<size_t>(align) * kReadFrames);
  std::vector<int16_t> scratch(static_cast<size_t>(channels));
  auto* out = static_cast<int16_t*>(sound_->GetData());
  const int32_t capacity = sound_->GetFormat()->frameSamples;
  int32_t written = 0;
  int64_t remaining = file_.DataHeader().size;
  // Cancellation is looked at once per block, so it takes effect after at most 8192 more frames.
  while (remaining > 0 && !cancelled_) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(remaining, static_cast<int64_t>(read.size())));
    const size_t got = file_.Read(read.data(), want);
    if (got == 0) break;
    int32_t frames = static_cast<int32_t>(got / static_cast<size_t>(align));
    // Keeps the writes inside the sound buffer, whatever the reads deliver.
    frames = std::min(frames, capacity - written);
    for (int32_t i = 0; i < frames; ++i) {
      const uint8_t* frame = read.data() + static_cast<size_t>(i) * align;
      if (channels < 2) {
        convert(out + written + i, 1, frame, 1, 1, nullptr);
        continue;
      }
      // Channels are averaged in a wide sum: 20000 and 30000 add up to 50000, too much for 16
      // bits, while the mean of 25000 fits again.
      int64_t sum = 0;
      for (int c = 0; c < channels; ++c) {
        // Channel samples lie side by side in a frame: in 24-bit stereo the second starts at byte
        // 3.
        convert(&scratch[static_cast<size_t>(c)], 1, frame + c * width, 1, 1, nullptr);
        sum += scratch[static_cast<size_t>(c)];
      }
      out[written + i] = static_cast<int16_t>(sum / channels);
    }
    written += frames;
    remaining -= static_cast<int64_t>(got);
  }
  if (cancelled_) {
    AUDIO_LOG_DEBUG("Job::Load cancelled " << Addr(this));
    errorCode_ = 42;
    result_ = -2;
    return result_;
  }
  result_ = 0;
  return 0;
}

WavLoader::WavLoader() { AUDIO_LOG_DEBUG("WavLoader " << Addr(this)); }

WavLoader::~WavLoader() {
  AUDIO_LOG_DEBUG("~WavLoader " << Addr(this));
  Stop();
  // Stop returns early if the loader is not running; this join makes sure no thread still uses the
  // members about to go.
  join();
  jobs_.clear();
}

// The job is prepared on the calling thread, so a missing file or bad header comes back as the
// return value, with no handler call. Only the samples are read on the loader's thread.
int WavLoader::Load(const std::string& name, bool repeat, uint64_t pauseMs, AutoPtr<Job>& job, JobHandler* handler) {
  AUDIO_LOG_DEBUG("Load (async) " << Addr(this) << ", name= " << name << ", repeat= " << (repeat ? 1 : 0)
                                  << ", pauseMs= " << pauseMs << ", handler= " << Addr(handler));
  AutoPtr<Job> j(new Job(name, repeat, pauseMs, handler));
  if (j->GetResult() != 0) {
    AUDIO_LOG_ERROR("Preparation error " << j->GetErrorCode() << ", " << ErrorMap::GetText(j->GetErrorCode()));
    // Handed out on failure too, so the caller can read the error code.
    job = j;
    return j->GetResult();
  }
  AUDIO_LOG_DEBUG("Job prepated: " << Addr(j.get()) << ", sound Id= " << j->GetSoundId()
                                   << ", format= " << *j->GetSound()->GetFormat());
  bool start = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Keyed by sound id; the thread takes the lowest id first.
    jobs_.try_emplace(j->GetSoundId(), j);
    if (running_) {
      AUDIO_LOG_DEBUG("Signaling thread " << Addr(this));
      wake_.notify_one();
    } else {
      AUDIO_LOG_DEBUG("Starting thread " << Addr(this));
      // Set under the lock, so another Load arriving now signals the thread and does not start a
      // second one.
      running_ = true;
      start = true;
    }
  }
  // Outside the lock, because a thread that is still ending may need mutex_ before it can be
  // joined.
  if (start) {
    join();  // a thread from before a Stop has ended; make room for the new one
    run("WavLoader");
  }
  // By now the thread may have finished the job and called its handler, so a handler must use the
  // job it is given, not this output.
  job = j;
  return 0;
}

// Runs both stages on the calling thread, without queue or handler. `sound` is assigned only on
// success and keeps the buffer alive after the job is gone.
int WavLoader::LoadSync(const std::string& name, bool repeat, uint64_t pauseMs, AutoPtr<SoundBuffer>& sound,
                        int32_t& errorCode) {
  AutoPtr<Job> j(new Job(name, repeat, pauseMs, nullptr));
  errorCode = j->GetErrorCode();
  if (j->GetResult() != 0) return j->GetResult();
  if (j->Load() != 0) return j->GetResult();
  sound = AutoPtr<SoundBuffer>(j->GetSound());
  return 0;
}

void WavLoader::Stop() {
  AUDIO_LOG_DEBUG("Stop " << Addr(this));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_) return;
    // Cleared and the jobs cancelled in one locked step, so the thread sees both together. A
    // second Stop returns above, and jobs still queued can be dropped without a handler call.
    running_ = false;
    for (auto& [id, job] : jobs_) {
      AUDIO_LOG_DEBUG("Cancelling " << Addr(job.get()));
      job->Cancel();
    }
  }
  // shutdown() ends the thread's loop and the wake-up ends its wait. The join runs without mutex_,
  // which the thread takes after each job.
  shutdown();
  wake_.notify_all();
  join();
  // Cancelled jobs hold their handlers, which may hold this loader: drop them now (outside the
  // lock) so no reference cycle outlives the stop.
  std::map<int64_t, AutoPtr<Job>> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    dropped.swap(jobs_);
  }
}

void WavLoader::thread() {
  AUDIO_LOG_DEBUG("WavLoader::thread started " << Addr(this));
  while (!isShutdown()) {
    AutoPtr<Job> job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Asleep until a job comes or Stop (which clears running_ under the mutex before it
      // wakes us): a loader with nothing to load costs no wake-ups.
      wake_.wait(lock, [this] { return !jobs_.empty() || !running_; });
      if (jobs_.empty()) break;  // stopped; Stop joins us
      // The job stays in the map while it loads, so Stop can find and cancel it; the local
      // reference keeps it alive if the map lets go.
      job = jobs_.begin()->second;
    }
    AUDIO_LOG_DEBUG("Processing " << Addr(this) << " job " << job->GetSoundId() << ", " << Addr(job.get()));
    // Loading and the handler calls run on this thread with mutex_ free, so other threads can
    // queue jobs or stop the loader meanwhile.
    if (job->Load() != 0) {
      AUDIO_LOG_ERROR("Job " << job->GetSoundId() << " failed with error " << job->GetErrorCode() << ", "
                             << ErrorMap::GetText(job->GetErrorCode()));
      if (job->GetHandler() != nullptr) job->GetHandler()->onJobFailed(job.get());
    } else {
      AUDIO_LOG_DEBUG("Job " << job->GetSoundId() << " completed successfully");
      if (job->GetHandler() != nullptr) job->GetHandler()->onJobCompleted(job.get());
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // `job` was declared before the lock and so is released after it: if this was the last
    // reference, the job and its handler reference go with the mutex already free.
    jobs_.erase(job->GetSoundId());
  }
  AUDIO_LOG_DEBUG("WavLoader::thread finished " << Addr(this));
}

}  // namespace qtx::audio
