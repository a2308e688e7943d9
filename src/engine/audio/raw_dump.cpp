// Recording writers: raw, WAV and MP3 (LAME); see raw_dump.h.
#include "engine/audio/raw_dump.h"

#include <lame/lame.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <utility>

#include "engine/audio/audio_log.h"

namespace qtx::audio {

// Frames reach the output by two routes: callers push them through Write, or the thread loop pulls
// them from source_. Both take lock_ and end in the virtual WriteFrame, which each writer replaces
// to send the bytes to its own output. The first I/O failure is kept in failure_, and from then on
// WriteFrame refuses frames. Start and Stop move state_ between 0 and 1 around the life of the
// thread. WavDump and MP3Dump give the base an empty path, so file_ stays closed and they open an
// output of their own.
const char* RawDump::StateName(int state) {
  switch (state) {
    case 0: return "Stopped";
    case 1: return "Running";
    default: return "Unknown";
  }
}

RawDump::RawDump(const std::string& path, const Format& format) : format_(format), frame_(format) {
  if (!path.empty()) {
    // Mode "w" empties a file that already exists, which is why success here sets madeFile_.
    madeFile_ = file_.Open(path.c_str(), "w");
    if (!madeFile_) NoteFailure("Error opening file");
  }
  AUDIO_LOG_DEBUG("RawDump " << Addr(this));
}

RawDump::~RawDump() {
  // A derived writer has already stopped the thread, so this call then finds state 0 and returns.
  // For a plain RawDump it joins the thread here, before file_ closes under it.
  Stop();
  AUDIO_LOG_DEBUG("~RawDump " << Addr(this));
  file_.Close();
}

int RawDump::QueryInterface(int id, void** out) {
  if (id == kIidConnectionPoint) return Answer<ConnectionPoint>(this, out);
  if (id == kIidSink) return Answer<Sink>(this, out);
  return BaseObject::QueryInterface(id, out);
}

// The frame length is not compared, so formats that differ only in frameSamples both pass. WavDump
// and MP3Dump check the size of each frame again when writing.
int RawDump::IsFormatSupported(const Format& f) {
  return (f.type == format_.type && f.sampleRate == format_.sampleRate && f.channels == format_.channels) ? kOk
                                                                                                          : kFail;
}

int RawDump::GetFormat(Format& out) {
  out.CopyFrom(format_);
  return kOk;
}

int RawDump::Write(Buffer* buffer) {
  if (buffer == nullptr) return kFail;
  std::lock_guard<std::mutex> lock(lock_);
  return WriteFrame(buffer);
}

void RawDump::SwapSource(AutoPtr<Source>& source) {
  std::lock_guard<std::mutex> lock(lock_);
  // The caller's pointer receives the old source, so that reference is dropped by the caller,
  // after the lock is released.
  std::swap(source, source_);
}

void RawDump::SetState(int state) {
  AUDIO_LOG_DEBUG("State " << Addr(this) << ": " << StateName(state_) << " -> " << StateName(state));
  state_ = state;
}

int RawDump::Start() {
  AUDIO_LOG_DEBUG("Start " << Addr(this));
  std::lock_guard<std::mutex> lock(lock_);
  if (state_ == 1) {
    AUDIO_LOG_DEBUG("Start: Already running");
    return kOk;
  }
  AUDIO_LOG_DEBUG("Start: Starting thread");
  // The state is set before the thread starts and under the lock, so a second Start sees 1 and
  // does not launch another thread.
  SetState(1);
  run("RawDump");
  return kOk;
}

int RawDump::Stop() {
  AUDIO_LOG_DEBUG("Stop " << Addr(this));
  {
    // The lock covers only the state change. The thread takes lock_ in each round, so joining it
    // with the lock held could deadlock.
    std::lock_guard<std::mutex> lock(lock_);
    if (state_ != 1) {
      AUDIO_LOG_DEBUG("Stop: Already stopped");
      return kOk;
    }
    AUDIO_LOG_DEBUG("Stop: Shutting down thread");
    SetState(0);
  }
  // The shutdown request has to come before join: it makes waitForShutdown return true and ends
  // the loop that join waits for.
  shutdown();
  join();
  return kOk;
}

std::string RawDump::Failure() {
  std::lock_guard<std::mutex> lock(lock_);
  return failure_;
}

void RawDump::SetFailureHandler(std::function<void(const std::string&)> handler) {
  std::lock_guard<std::mutex> lock(lock_);
  onFailure_ = std::move(handler);
}

void RawDump::NoteFailure(const char* what, const char* reason) {
  // errno is saved first, because the string and logging work below may change it.
  const int error = errno;
  // Later failures are dropped here, so the handler runs at most once. During a write it runs with
  // lock_ held, and since the mutex is not recursive, it must not call Failure, SetFailureHandler
  // or Stop.
  if (!failure_.empty()) return;
  if (reason == nullptr) reason = error != 0 ? std::strerror(error) : "unknown reason";
  failure_ = std::string(what) + ": " + reason;
  AUDIO_LOG_ERROR("RawDump " << Addr(this) << ": " << failure_);
  if (onFailure_) onFailure_(failure_);
}

StreamInfo RawDump::GetInfo() {
  StreamInfo info;
  info.outputName = "Raw Dump";
  info.direction = StreamDirection::kOutput;
  info.type = EndpointType::kVirtual;
  return info;
}

int RawDump::WriteFrame(Buffer* buffer) {
  // After a noted failure nothing more is written. A frame refused below for being empty or having
  // no data does not set failure_, so the next frame is still tried.
  if (!file_.IsOpen() || !failure_.empty()) return kFail;
  const int bytes = BufferFrameBytes(buffer);
  if (bytes <= 0 || buffer->GetConstData() == nullptr) return kFail;
  // Clearing errno keeps a stale value from an earlier call out of the failure text; if it is
  // still 0 afterwards, the text says "unknown reason".
  errno = 0;
  if (file_.Write(buffer->GetConstData(), static_cast<size_t>(bytes)) != static_cast<size_t>(bytes)) {
    NoteFailure("Error writing to file");
    return kFail;
  }
  return kOk;
}

void RawDump::thread() {
  // The period is one frame in milliseconds: 960 samples at 48000 Hz give 20. The product is
  // formed in 64 bits so it cannot overflow. Frames shorter than 1 ms, such as 16 samples at 48000
  // Hz, round down to 0 and are raised to 1 below, so the loop still pauses.
  const int64_t period = format_.sampleRate > 0 ? int64_t{format_.frameSamples} * 1000 / format_.sampleRate : 20;
  while (!waitForShutdown(static_cast<uint64_t>(period > 0 ? period : 1))) {
    std::lock_guard<std::mutex> lock(lock_);
    // With no source the loop goes back to its timed wait, so it does not spin.
    if (!source_) continue;
    // Bounded: a source that never runs dry must not keep this thread from its shutdown.
    for (int i = 0; i < 1000 && source_->Read(&frame_) == 0; ++i) WriteFrame(&frame_);
  }
}

WavDump::WavDump(const std::string& path, const Format& format) : RawDump(std::string(), format), wav_(path, "wb+") {
  AUDIO_LOG_DEBUG("WavDump " << Addr(this));
  if (!wav_.IsValid()) {
    NoteFailure("Error opening file");
    return;
  }
  madeFile_ = true;
  const int bytes = GetSampleBytes(format);
  // The ranges are checked before the narrowing casts: 65537 channels would otherwise become 1 in
  // the header.
  if (bytes > 0 && format.channels > 0 && format.channels <= 0xFFFF && format.sampleRate > 0 &&
      wav_.GetFormat().InitPCM(static_cast<uint32_t>(format.sampleRate), static_cast<uint16_t>(format.channels),
                               static_cast<uint16_t>(8 * bytes))) {
    // Flushed at once: on a full disk the header is what fails, not a later frame.
    errno = 0;
    if (!wav_.SaveHeaders() || !wav_.Flush()) NoteFailure("Error writing to file");
  }
}

WavDump::~WavDump() {
  // The thread must end here, while wav_ and this class's WriteFrame still exist. Once this body
  // is done, wav_ is destroyed and virtual calls resolve to the base.
  StopThread();
  AUDIO_LOG_DEBUG("~WavDump " << Addr(this));
}

int WavDump::WriteFrame(Buffer* buffer) {
  if (!wav_.IsValid() || !failure_.empty()) return kFail;
  const int bytes = BufferFrameBytes(buffer);
  // The frame must be exactly one frame of format_, for example 960 x 2 x 2 = 3840 bytes for 960
  // samples of 16-bit stereo.
  if (bytes != GetFrameBytes(format_) || bytes <= 0 || buffer->GetConstData() == nullptr) return kFail;
  errno = 0;
  if (wav_.WriteData(buffer->GetConstData(), static_cast<size_t>(bytes), true) != static_cast<size_t>(bytes)) {
    NoteFailure("Error writing to file");
    return kFail;
  }
  return kOk;
}

namespace {
// LAME's default message callbacks print to stderr; this empty one silences them.
void Quiet(const char*, va_list) {}
}  // namespace

MP3Dump::MP3Dump(const std::string& path, const Format& format) : RawDump(std::string(), format) {
  madeFile_ = mp3_.Open(path.c_str(), "wb");
  if (!madeFile_) NoteFailure("Error opening file");
  AUDIO_LOG_DEBUG("MP3Dump " << Addr(this));
  encoder_ = lame_init();
  if (encoder_ != nullptr) {
    lame_set_errorf(encoder_, Quiet);
    lame_set_debugf(encoder_, Quiet);
    lame_set_msgf(encoder_, Quiet);
    lame_set_in_samplerate(encoder_, format.sampleRate);
    lame_set_num_channels(encoder_, format.channels);
    if (format.channels == 1) lame_set_mode(encoder_, MONO);
    lame_set_quality(encoder_, 5);
    // The ID3v2 tag (the encoder's name) is the file's header, written here and not by the
    // encoder's first frame.
    id3tag_init(encoder_);
    id3tag_v2_only(encoder_);
    lame_set_write_id3tag_automatic(encoder_, 0);
    // This must follow all the settings above, as it checks and applies them together. On refusal
    // encoder_ becomes null, which WriteFrame and the destructor test.
    if (lame_init_params(encoder_) < 0) {
      AUDIO_LOG_ERROR("MP3Dump: the encoder refused " << format);
      lame_close(encoder_);
      encoder_ = nullptr;
    }
  }
  // LAME's worst case for one call is 1.25 x samples + 7200 bytes: 960 samples need 960 + 240 +
  // 7200 = 8400. The same buffer also serves the tag and the final flush.
  outSize_ = format.frameSamples + format.frameSamples / 4 + 7200;
  out_.reset(new uint8_t[static_cast<size_t>(outSize_ > 0 ? outSize_ : 7200)]);
  if (!madeFile_) return;
  // Nothing could ever be encoded into the file: no recording, rather than an empty one.
  if (encoder_ == nullptr) {
    NoteFailure("Error opening the MP3 encoder", "it is not installed or refused the format");
    return;
  }
  // Written and flushed at once, as WAV's header: a disk with no room for the file fails its
  // open, not a frame after the recording was told as started (the first frames give the
  // encoder nothing to write).
  const size_t tag = lame_get_id3v2_tag(encoder_, out_.get(), static_cast<size_t>(outSize_));
  errno = 0;
  // LAME returns the size it needs, and writes nothing, when the buffer is too small; the size
  // test keeps out_ from being written out in that case.
  if (tag > 0 && (tag > static_cast<size_t>(outSize_) || mp3_.Write(out_.get(), tag) != tag || mp3_.Flush() != 0))
    NoteFailure("Error writing to file");
  AUDIO_LOG_DEBUG("Created mp3 dump");
}

MP3Dump::~MP3Dump() {
  // Order matters here: the thread stops first so that nothing encodes any more, then the samples
  // LAME still holds are flushed to the file, and only then are the encoder and the file closed.
  StopThread();
  AUDIO_LOG_DEBUG("~MP3Dump " << Addr(this));
  if (encoder_ != nullptr) {
    const int result = lame_encode_flush(encoder_, out_.get(), outSize_);
    if (result <= 0) {
      AUDIO_LOG_ERROR("~MP3Dump: Failed to flush mp3 stream, result=" << result);
    } else {
      mp3_.Write(out_.get(), static_cast<size_t>(result));
    }
    lame_close(encoder_);
  }
  AUDIO_LOG_DEBUG("~MP3Dump: Destroyed mp3 dump");
  mp3_.Close();
}

int MP3Dump::WriteFrame(Buffer* buffer) {
  const int bytes = BufferFrameBytes(buffer);
  // The encoder is told to read format_.frameSamples samples whatever the buffer holds, so a
  // shorter buffer must be refused before the call.
  if (bytes != GetFrameBytes(format_) || bytes <= 0 || encoder_ == nullptr || !failure_.empty()) return kFail;
  // The const is cast away because LAME's interleaved call takes a non-const pointer.
  auto* samples = const_cast<short*>(static_cast<const short*>(buffer->GetConstData()));
  if (samples == nullptr) return kFail;
  int result;
  if (format_.channels == 1) {
    result = lame_encode_buffer(encoder_, samples, nullptr, format_.frameSamples, out_.get(), outSize_);
  } else {
    result = lame_encode_buffer_interleaved(encoder_, samples, format_.frameSamples, out_.get(), outSize_);
  }
  // An encoding error drops this frame but leaves failure_ empty, so later frames are still tried.
  if (result < 0) {
    AUDIO_LOG_ERROR("Write: Failed to encode mp3 stream, result=" << result);
    return kFail;
  }
  errno = 0;
  // A result of 0 is normal: LAME keeps the samples until it has enough for an MP3 frame.
  if (result > 0 && mp3_.Write(out_.get(), static_cast<size_t>(result)) != static_cast<size_t>(result)) {
    NoteFailure("Error writing to file");
    return kFail;
  }
  return kOk;
}

}  // namespace qtx::audio
