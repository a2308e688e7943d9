// Static filter base and gain filter; see static_filter.h.
#include "engine/audio/static_filter.h"

#include <cmath>
#include <cstring>

namespace qtx::audio {

StaticFilterBase::~StaticFilterBase() {
  writeBuffer_.reset();
  source_.reset();
  sink_.reset();
}

int StaticFilterBase::QueryInterface(int id, void** out) {
  if (id == kIidConnectionPoint) return Answer<ConnectionPoint>(this, out);
  if (id == kIidSource) return Answer<Source>(this, out);
  if (id == kIidSink) return Answer<Sink>(this, out);
  return BaseObject::QueryInterface(id, out);
}

int StaticFilterBase::SourceIsFormatSupported(const Format& f) {
  return source_ ? source_->IsFormatSupported(f) : kFail;
}
int StaticFilterBase::SourceGetFormat(Format& out) { return source_ ? source_->GetFormat(out) : kFail; }
int StaticFilterBase::GetMixType(int& out) { return source_ ? source_->GetMixType(out) : kFail; }
int StaticFilterBase::SinkIsFormatSupported(const Format& f) { return sink_ ? sink_->IsFormatSupported(f) : kFail; }
int StaticFilterBase::SinkGetFormat(Format& out) { return sink_ ? sink_->GetFormat(out) : kFail; }

int StaticFilterBase::Read(Buffer* buffer) {
  if (!source_ || buffer == nullptr) return kFail;
  const int result = source_->Read(buffer);
  if (result != 0) return result;
  Buffer* out = buffer;
  return Process(buffer, buffer, out);
}

int StaticFilterBase::Write(Buffer* buffer) {
  if (buffer == nullptr || buffer->GetFormat() == nullptr) return kFail;
  if (!writeBuffer_) {
    writeBuffer_ = AutoPtr<AutoBuffer>(new AutoBuffer(*buffer->GetFormat()));
    writeBuffer_->SetThreadControl(buffer->GetThreadControl());
  }
  if (!sink_) return kFail;
  Buffer* out = nullptr;
  const int result = Process(buffer, writeBuffer_.get(), out);
  if (result != 0) return result;
  if (out == nullptr) return kFail;
  return sink_->Write(out);
}

void StaticFilterBase::PrepareScratch(Buffer* scratch, Buffer* like) {
  const int bytes = BufferFrameBytes(like);
  if (scratch == like) return;
  auto* owned = dynamic_cast<AutoBuffer*>(scratch);
  if (scratch->GetData() != nullptr && BufferFrameBytes(scratch) == bytes &&
      (owned == nullptr || owned->Capacity() >= bytes))
    return;
  if (owned != nullptr) {
    owned->Reallocate(*like->GetFormat(), bytes);
  } else {
    scratch->SetData(bytes > 0 ? new uint8_t[static_cast<size_t>(bytes)]() : nullptr);
    scratch->SetFormat(*like->GetFormat());
  }
}

void SimpleGainFilter::SetGain(int32_t percent) {
  gainPercent_.store(percent, std::memory_order_relaxed);
  gainFactor_.store(static_cast<int32_t>(static_cast<int64_t>(percent) * 1024 / 100), std::memory_order_relaxed);
}

void SimpleGainFilter::SetGainDb(double db) {
  const int32_t factor = static_cast<int32_t>(std::pow(10.0, db / 20.0) * 1024.0);
  gainFactor_.store(factor, std::memory_order_relaxed);
  gainPercent_.store((factor * 100) >> 10, std::memory_order_relaxed);
}

int SimpleGainFilter::Process(Buffer* in, Buffer* scratch, Buffer*& out) {
  if (gainPercent_.load(std::memory_order_relaxed) == 100) {
    out = in;
    return kOk;
  }
  if (in->GetFormat()->type != kPcm16) {
    out = in;
    return kFail;
  }
  PrepareScratch(scratch, in);
  const int bytes = BufferFrameBytes(in);
  const auto* src = static_cast<const int16_t*>(in->GetConstData());
  auto* dst = static_cast<int16_t*>(scratch->GetData());
  if (src == nullptr || dst == nullptr || BufferFrameBytes(scratch) < bytes) {
    out = in;
    return kFail;
  }
  // 64-bit product: very large factors cannot overflow before the saturation test.
  const int64_t factor = gainFactor_.load(std::memory_order_relaxed);
  const int n = bytes / 2;
  for (int i = 0; i < n; ++i) {
    const int64_t v = factor * src[i];
    if (v >= 33554432) {
      dst[i] = 32767;
    } else if (v < -33554432) {
      dst[i] = -32768;
    } else {
      dst[i] = static_cast<int16_t>(v >> 10);
    }
  }
  out = scratch;
  return kOk;
}

}  // namespace qtx::audio
