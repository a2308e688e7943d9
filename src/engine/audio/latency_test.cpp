// Latency test; see latency_test.h.
#include "engine/audio/latency_test.h"

#include <portaudio.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "engine/audio/audio_log.h"
#include "engine/audio/pa_manager.h"
#include "engine/core/appl_event_queue.h"
#include "engine/core/result_codes.h"

namespace qtx {

namespace {
// Never destroyed, as the builder's: a job still queued at the program's end may read them.
std::mutex& DumpMutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::string& DumpFolder() {
  static auto* folder = new std::string;
  return *folder;
}
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
int InCb(const void* in, void*, unsigned long n, const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void* u) {
  return static_cast<LatencyTest*>(u)->OnInput(static_cast<const int16_t*>(in), n);
}
int OutCb(const void*, void* out, unsigned long n, const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void* u) {
  return static_cast<LatencyTest*>(u)->OnOutput(static_cast<int16_t*>(out), n);
}
void Post(int32_t r, int32_t inv, int32_t lat, int32_t peak) {
  ApplEventQueue::GetInstance().Notify(new CLatencyResult(r, inv, lat, peak));
}
}  // namespace

void CLatencyResult::Invoke(const qtx_slot* table) {
  RaiseSlot<kSlotLatencyResult>(table, static_cast<int32_t>(ToApiResult(result_)), inverted_,
                                                     latency_, peak_);
}

void LatencyTest::SetDumpFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(DumpMutex());
  DumpFolder() = folder;
}

LatencyTest::~LatencyTest() = default;

int LatencyTest::Start(uint64_t rate, uint64_t framesPerBuffer, uint64_t durationMs, bool stereo) {
  if (durationMs < 100) return -1;
  // Sizes from the C interface: bounded so that the buffers stay reasonable (at most 60 s).
  if (rate == 0 || rate > 192000 || framesPerBuffer > 65536 || durationMs > 60000) return -1;
  rate_ = rate;
  framesPerBuffer_ = framesPerBuffer;
  stereo_ = stereo;
  totalSamples_ = rate * durationMs / 1000;
  sweepSamples_ = rate * 50 / 1000;
  window_ = 2 * sweepSamples_;
  try {
    inSamples_.assign(totalSamples_, 0);
    outSamples_.assign(totalSamples_, 0);
  } catch (const std::bad_alloc&) {
    inSamples_.clear();
    return -3;
  }
  return run("LatencyTest") ? 0 : -3;
}

int LatencyTest::OnInput(const int16_t* in, unsigned long n) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (inputStarted_ == 0) {
    clock_ = NowMs();
    inputStarted_ = 1;
  }
  const uint64_t room = totalSamples_ - inPos_;
  const uint64_t k = std::min<uint64_t>(n, room);
  const unsigned step = stereo_ ? 2 : 1;
  for (uint64_t i = 0; in != nullptr && i < k; ++i) inSamples_[inPos_ + i] = in[i * step];
  inPos_ += k;
  if (n >= room) inputFull_ = 1;
  return paContinue;
}

int LatencyTest::OnOutput(int16_t* out, unsigned long n) {
  if (outputStarted_ == 0) {
    clock_ = NowMs() - clock_;
    outputStarted_ = 1;
  }
  const uint64_t room = totalSamples_ - outPos_;
  const uint64_t k = std::min<uint64_t>(n, room);
  const unsigned step = stereo_ ? 2 : 1;
  for (uint64_t i = 0; i < n; ++i) {
    const int16_t v = i < k ? outSamples_[outPos_ + i] : 0;
    for (unsigned c = 0; c < step; ++c) out[i * step + c] = v;
  }
  outPos_ += k;
  if (n >= room) outputDone_ = 1;
  return paContinue;
}

void LatencyTest::thread() {
  for (uint64_t i = 0; i < sweepSamples_ && sweepSamples_ + i < totalSamples_; ++i) {
    const double f = 880.0 + 880.0 * static_cast<double>(i) / static_cast<double>(sweepSamples_);
    outSamples_[sweepSamples_ + i] =
        static_cast<int16_t>(32767.0 * std::sin(static_cast<double>(i) * 6.2831853 / (static_cast<double>(rate_) / f)));
  }
  PaStreamParameters ip{}, op{};
  ip.device = Pa_GetDefaultInputDevice();
  op.device = Pa_GetDefaultOutputDevice();
  ip.channelCount = op.channelCount = stereo_ ? 2 : 1;
  ip.sampleFormat = op.sampleFormat = paInt16;
  ip.suggestedLatency = op.suggestedLatency = 0.05;
  // The device manager must not re-initialise PortAudio under these streams: they count as
  // open from just before they are opened until they are closed.
  audio::PaManager& pa = audio::PaManager::GetInstance();
  auto open = [&pa](PaStream** stream, const PaStreamParameters* in, const PaStreamParameters* out, double rate,
                    uint64_t frames, PaStreamCallback* cb, void* self) {
    pa.StreamOpened();
    if (Pa_OpenStream(stream, in, out, rate, frames, paClipOff, cb, self) == paNoError) return true;
    *stream = nullptr;
    pa.StreamClosed();
    return false;
  };
  bool ok = ip.device != paNoDevice && op.device != paNoDevice &&
            open(&inStream_, &ip, nullptr, static_cast<double>(rate_), framesPerBuffer_, InCb, this);
  if (ok) ok = open(&outStream_, nullptr, &op, static_cast<double>(rate_), framesPerBuffer_, OutCb, this);
  if (ok) ok = Pa_StartStream(inStream_) == paNoError;
  if (ok) {
    for (int i = 0; i < 500 && inputStarted_ == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ok = inputStarted_ != 0 && Pa_StartStream(outStream_) == paNoError;
  }
  if (ok) {
    // Bounded: a device that stops delivering must not keep the test alive forever.
    const int64_t deadline = NowMs() + static_cast<int64_t>(totalSamples_ * 1000 / rate_) + 5000;
    while ((Pa_IsStreamActive(inStream_) == 1 || Pa_IsStreamActive(outStream_) == 1) && NowMs() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (inputFull_ == 1 && Pa_IsStreamStopped(inStream_) == 0) Pa_StopStream(inStream_);
      if (outputDone_ == 1 && Pa_IsStreamStopped(outStream_) == 0) Pa_StopStream(outStream_);
    }
  }
  if (outStream_ != nullptr) {
    Pa_CloseStream(outStream_);
    outStream_ = nullptr;
    pa.StreamClosed();
  }
  if (inStream_ != nullptr) {
    Pa_CloseStream(inStream_);
    inStream_ = nullptr;
    pa.StreamClosed();
  }
  if (ok) {
    Analyse();
  } else {
    AUDIO_LOG_ERROR("LatencyTest: the default devices cannot be opened or started");
    Post(-2, 0, 0, 0);
  }
  detach();
  delete this;
}

void LatencyTest::Analyse() {
  const uint64_t total = totalSamples_;
  const uint64_t w = window_;
  if (total <= w) {
    Post(0, 0, 0, 0);
    return;
  }
  std::vector<double> x(total), y(total), r(total - w);
  for (uint64_t k = 0; k < total; ++k) {
    x[k] = inSamples_[k] / 32768.0;
    y[k] = outSamples_[k] / 32768.0;
  }
  double sy = 0, syy = 0;
  for (uint64_t k = 0; k < w; ++k) {
    sy += y[k];
    syy += y[k] * y[k];
  }
  const double my = sy / static_cast<double>(w);
  for (uint64_t j = 0; j < total - w; ++j) {
    double sx = 0, sxx = 0, sxy = 0;
    for (uint64_t k = 0; k < w; ++k) {
      sx += x[j + k];
      sxx += x[j + k] * x[j + k];
      sxy += x[j + k] * y[k];
    }
    const double mx = sx / static_cast<double>(w);
    r[j] = (sxy - static_cast<double>(w) * mx * my) /
           std::sqrt((sxx - static_cast<double>(w) * mx * mx) * (syy - static_cast<double>(w) * my * my));
  }
  double mn = 0, mxv = 0;
  uint64_t minLag = 0, maxLag = 0;
  for (uint64_t j = 0; j < r.size(); ++j) {
    if (r[j] < mn) {
      mn = r[j];
      minLag = j;
    }
    if (r[j] > mxv) {
      mxv = r[j];
      maxLag = j;
    }
  }
  const int64_t clock = clock_.load();
  const int64_t minMs = static_cast<int64_t>(minLag * 1000 / rate_);
  const int64_t maxMs = static_cast<int64_t>(maxLag * 1000 / rate_);
  const int32_t latency = maxMs - clock > 0 ? static_cast<int32_t>(maxMs - clock) : 0;
  const int32_t inverted = minMs - clock > 0 ? static_cast<int32_t>(minMs - clock) : 0;
  int peak = 0;
  for (int16_t s : inSamples_) peak = std::max(peak, std::abs(static_cast<int>(s)));
  std::string folder;
  {
    std::lock_guard<std::mutex> lock(DumpMutex());
    folder = DumpFolder();
  }
  if (!folder.empty()) {
    for (const auto& [name, data] : {std::pair{"/latency_in.raw", &x}, std::pair{"/latency_out.raw", &y}}) {
      FILE* f = std::fopen((folder + name).c_str(), "wb");
      if (f == nullptr) continue;
      std::fwrite(data->data(), sizeof(double), data->size(), f);
      std::fclose(f);
    }
  }
  Post(0, inverted, latency, peak);
}

}  // namespace qtx
