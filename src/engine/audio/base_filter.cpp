// Base filter and filter adapter; see base_filter.h.
#include "engine/audio/base_filter.h"

namespace qtx::audio {

BaseFilter::BaseFilter(const Format& input, const Format& output, int32_t delay, int32_t mixType)
    : inputFormat(input), outputFormat(output), delay(delay), mixType(mixType) {}

int BaseFilter::QueryInterface(int id, void** out) {
  if (id == kIidFilter) return Answer<Filter>(this, out);
  return BaseObject::QueryInterface(id, out);
}

int BaseFilter::GetMixType(int& out) {
  if (mixType == -1) return kFail;
  out = mixType;
  return kOk;
}

namespace {
const Format& InputOf(BaseFilter* f) {
  static const Format kNone(-1, 0, 0, 0);
  return f != nullptr ? f->GetInputFormat() : kNone;
}
const Format& OutputOf(BaseFilter* f) {
  static const Format kNone(-1, 0, 0, 0);
  return f != nullptr ? f->GetOutputFormat() : kNone;
}
}  // namespace

FilterAdapter::FilterAdapter(BaseFilter* filter)
    : filter_(filter), inputBuffer_(InputOf(filter)), outputBuffer_(OutputOf(filter)) {
  const int64_t a = InputOf(filter).sampleRate;
  const int64_t b = OutputOf(filter).sampleRate;
  const int64_t g = Gcd(a, b);
  if (a > 0 && b > 0 && g > 0) {
    const int64_t l = a * b / g;
    outRateUnits_ = static_cast<int32_t>(static_cast<int32_t>(l) / static_cast<int32_t>(a));
    inRateUnits_ = static_cast<int32_t>(static_cast<int32_t>(l) / static_cast<int32_t>(b));
  }
}

FilterAdapter::~FilterAdapter() {
  source_.reset();
  sink_.reset();
  filter_.reset();
}

int FilterAdapter::QueryInterface(int id, void** out) {
  if (id == kIidConnectionPoint) return Answer<ConnectionPoint>(this, out);
  if (id == kIidSource) return Answer<Source>(this, out);
  if (id == kIidSink) return Answer<Sink>(this, out);
  return BaseObject::QueryInterface(id, out);
}

int FilterAdapter::SinkIsFormatSupported(const Format& format) {
  if (!filter_) return kFail;
  return format.Matches(filter_->GetInputFormat()) ? kOk : kFail;
}

int FilterAdapter::SinkGetFormat(Format& out) {
  if (!filter_) return kFail;
  out.CopyFrom(filter_->GetInputFormat());
  return kOk;
}

int FilterAdapter::SourceIsFormatSupported(const Format& format) {
  if (!filter_) return kFail;
  return format.Matches(filter_->GetOutputFormat()) ? kOk : kFail;
}

int FilterAdapter::SourceGetFormat(Format& out) {
  if (!filter_) return kFail;
  out.CopyFrom(filter_->GetOutputFormat());
  return kOk;
}

int FilterAdapter::Write(Buffer* buffer) {
  if (!sink_ || !filter_ || buffer == nullptr) return kFail;
  const int result = filter_->Process(buffer, &outputBuffer_);
  if (result != 0) return result;
  outputBuffer_.SetDelay(buffer->GetDelay() * outRateUnits_ / inRateUnits_ + filter_->GetDelay());
  outputBuffer_.SetThreadControl(buffer->GetThreadControl());
  return sink_->Write(&outputBuffer_);
}

int FilterAdapter::GetMixType(int& out) {
  if (filter_ && filter_->GetMixType(out) == 0) return kOk;
  if (!source_) return kFail;
  return source_->GetMixType(out);
}

int FilterAdapter::Read(Buffer* buffer) {
  if (!source_ || !filter_ || buffer == nullptr) return kFail;
  inputBuffer_.SetDelay((buffer->GetDelay() + filter_->GetDelay()) * inRateUnits_ / outRateUnits_);
  inputBuffer_.SetThreadControl(buffer->GetThreadControl());
  const int result = source_->Read(&inputBuffer_);
  if (result != 0) return result;
  return filter_->Process(&inputBuffer_, buffer);
}

}  // namespace qtx::audio
