// The recording operations of qtx::Call (call.h) and their vocabulary (call_recording.h). The
// base creates the writer at the call's highest audio rate, keeps the state under the call
// mutex and reports the recording to the transcription service; the protocol call only
// connects and disconnects the writer through its two hooks.
#include "engine/call/call_recording.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "engine/call/call.h"
#include "engine/codec/codec_list.h"
#include "engine/codec/codec_profile.h"
#include "engine/core/error_msg.h"
#include "engine/core/event.h"
#include "engine/core/result_codes.h"
#include "engine/core/sip_events.h"
#include "engine/narvio/narvio_service.h"
#include "utils/base/dynamic_library.h"
#include "utils/base/logger.h"
#include "utils/base/utc_timestamp.h"

#define REC_LOG(level, expr) QTX_LOG("WRAPPER", ::qtx::utils::logger::level, expr)

namespace qtx {

namespace {

constexpr int kVideoClockRate = 90000;
constexpr int kLowestRecordingRate = 8000;
constexpr int kCauseTemporaryFailure = 41;   // Q.850
constexpr int kErrorWritingToFile = 48;      // the local error "Error writing to file"

bool ServiceListens() {
  return narvio::Service::GetInstance().GetState() != narvio::Service::Initial;
}

}  // namespace

const char* RecordingTypeName(int32_t type) {
  switch (type) {
    case audio::E_RECORDING_MIXED: return "E_RECORDING_MIXED";
    case audio::E_RECORDING_LOCAL: return "E_RECORDING_LOCAL";
    case audio::E_RECORDING_REMOTE: return "E_RECORDING_REMOTE";
    case audio::E_RECORDING_STEREO: return "E_RECORDING_STEREO";
    default: return "";
  }
}

const char* RecordingFormatName(int32_t format) {
  switch (format) {
    case E_RECORDING_FMT_WAV: return "E_RECORDING_FMT_WAV";
    case E_RECORDING_FMT_MP3: return "E_RECORDING_FMT_MP3";
    default: return "";
  }
}

bool IsAcceptableRecordingName(const std::string& name) {
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  size_t start = 0;
  while (start <= name.size()) {
    const size_t end = std::min(name.find_first_of("/\\", start), name.size());
    if (name.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

std::string RecordingBaseName(const std::string& name) {
  const size_t slash = name.find_last_of("/\\");
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

int Call::OpenRecording(const std::string& fileName, audio::eCallRecording_tag type) {
  REC_LOG(kInfo, "OpenRecording: callId= " << AsHandle(callId_) << ", filename= " << fileName
                                           << ", type= " << RecordingTypeName(type));
  if (!IsAcceptableRecordingName(fileName)) {
    REC_LOG(kError, "OpenRecording: refused file name with a \"..\" component or a control character");
    return -2;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (!HasCodecList() || recorder_) {
    REC_LOG(kError, "OpenRecording: Missing codecs and/or file already opened!");
    return -2;
  }
  recordingFileName_ = fileName;
  recordingType_ = type;
  recordingStarted_ = false;

  int rate = kLowestRecordingRate;
  for (const auto& profile : codecList_->Profiles()) {
    if (profile && profile->ClockRate() != kVideoClockRate) rate = std::max(rate, profile->AudioRate());
  }
  const AutoPtr<audio::StreamMixer> mixer = GetStreamMixer();
  // Without a mixer (no audio engine) a 20 ms frame, the engine's own.
  const int frameSamples = mixer ? mixer->GetFrameSamples(rate) : rate / 50;
  const audio::Format format(0, rate, type == audio::E_RECORDING_STEREO ? 2 : 1, frameSamples);
  try {
    if (recordingFormat_ == E_RECORDING_FMT_WAV) {
      recorder_ = AutoPtr<audio::RawDump>(new audio::WavDump(fileName, format));
    } else if (recordingFormat_ == E_RECORDING_FMT_MP3) {
      recorder_ = AutoPtr<audio::RawDump>(new audio::MP3Dump(fileName, format));
    }
  } catch (const DLLLoadException& e) {
    REC_LOG(kError, "OpenRecording: DLLLoadException caught: " << e.what());
    return -2;
  } catch (const DLLFunctionLoadException& e) {
    REC_LOG(kError, "OpenRecording: DLLFunctionLoadException caught: " << e.what());
    return -2;
  }
  // A file that cannot be made, or whose header a full disk refuses, is no recording: the
  // host is told why (a bad argument now, the reason as an event), and an empty file of
  // ours does not stay behind as if it were one.
  const std::string failure = recorder_ ? recorder_->Failure() : std::string();
  if (!failure.empty()) {
    const bool made = recorder_->MadeFile();
    recorder_.reset();
    // Only an empty regular file: a device or a file that holds anything is never removed.
    struct stat st {};
    if (made && ::lstat(fileName.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
      ::unlink(fileName.c_str());
    REC_LOG(kError, "OpenRecording: " << failure);
    recordingFileName_.clear();
    recordingType_ = 255;
    ReportRecordingFailure(failure, "OpenRecording");
    return kApiBadArgument;
  }
  // A write the disk refuses later (full, say) cuts the file there; the host hears why.
  if (recorder_) recorder_->SetFailureHandler([this](const std::string& why) { ReportRecordingFailure(why, "Write"); });
  if (ServiceListens()) {
    narvio::RecordingData data(callId_, static_cast<narvio::eCallRecording_tag>(type), utils::GetUTCTimestamp(),
                               RecordingBaseName(fileName));
    narvio::Service::GetInstance().RecordingUpdate(data, nullptr);
  }
  return 0;
}

int Call::CloseRecording() {
  REC_LOG(kInfo, "CloseRecording: callId= " << AsHandle(callId_));
  bool open = false;
  bool started = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    open = static_cast<bool>(recorder_);
    started = recordingStarted_;
  }
  if (!open) {
    REC_LOG(kError, "CloseRecording: Missing sink!");
    return -2;
  }
  // Before the mutex, which is not recursive: the protocol call's stop hook runs.
  if (started) StopRecording();
  AutoPtr<audio::RawDump> writer;  // finishes the file once released, after the mutex
  std::lock_guard<std::mutex> lock(mutex_);
  recordingType_ = 255;
  recordingFileName_.clear();
  writer = recorder_;
  recorder_.reset();
  // The writer may outlive the call in the audio graph: it tells this call nothing more.
  if (writer) writer->SetFailureHandler(nullptr);
  if (ServiceListens()) {
    narvio::RecordingData data(callId_);
    data.finishedAt.Set(utils::GetUTCTimestamp());
    narvio::Service::GetInstance().RecordingUpdate(data, nullptr);
  }
  return 0;
}

void Call::ReportRecordingFailure(const std::string& failure, const char* function) {
  const int code = ErrorMap::GetInstance().AddFromHost(kCauseTemporaryFailure, kNoProtocol, kErrorLayerLocal,
                                                       kErrorWritingToFile, failure.c_str(), kOwnerCall,
                                                       static_cast<std::intptr_t>(callId_), __FILE__, __LINE__,
                                                       function, 0);
  PostEvent(new CCallRecordingFailure(callId_, code));
}

int Call::StartRecording() {
  REC_LOG(kInfo, "StartRecording: callId= " << AsHandle(callId_));
  std::lock_guard<std::mutex> lock(mutex_);
  if (!recorder_ || recordingStarted_) {
    REC_LOG(kError, "StartRecording: Missing sink and/or already started!");
    return -2;
  }
  recordingStarted_ = true;
  onRecordingStarted();
  return 0;
}

int Call::StopRecording() {
  REC_LOG(kInfo, "StopRecording: callId= " << AsHandle(callId_));
  std::lock_guard<std::mutex> lock(mutex_);
  if (!recordingStarted_) {
    REC_LOG(kError, "StopRecording: Not started!");
    return -2;
  }
  recordingStarted_ = false;
  onRecordingStopped();
  return 0;
}

int Call::SetRecordingFormat(eCallRecordingFormat_tag format) {
  REC_LOG(kInfo, "SetRecordingFormat: callId= " << AsHandle(callId_) << ", format= " << RecordingFormatName(format));
  std::lock_guard<std::mutex> lock(mutex_);
  recordingFormat_ = format;
  return 0;
}

}  // namespace qtx
