// Receive -> jitter buffer -> decode for G.711 and Opus through the jitter-buffer source:
// packets per second of one core, the core share of one real-time stream, and the delay the
// buffer adds at zero jitter.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "engine/audio/audio_buffer.h"
#include "engine/codec/codec_descriptor.h"
#include "engine/codec/codec_manager.h"
#include "engine/codec/codec_table.h"
#include "engine/rtp/neteq_source.h"

namespace {

using qtx::audio::NetEqSource;

void Run(int codecId, int pt, const char* name) {
  qtx::CodecProfile* profile = nullptr;
  if (qtx::CodecManager::GetInstance().CreateDefaultProfile(codecId, &profile) != 0 || profile == nullptr) {
    std::printf("%s: no profile\n", name);
    return;
  }
  qtx::AudioEncoder* enc = nullptr;
  profile->CreateAudioEncoder(&enc);
  const int rate = profile->EncoderRate(), n = rate / 50;
  std::vector<std::vector<uint8_t>> packets;
  std::vector<int16_t> pcm(static_cast<size_t>(n));
  int64_t t = 0;
  while (enc != nullptr && packets.size() < 500) {
    for (int i = 0; i < n; ++i, ++t) pcm[static_cast<size_t>(i)] = static_cast<int16_t>(8000 * std::sin(t * 0.05));
    std::vector<uint8_t> buf(4000);
    int samples = n, capacity = 4000;
    if (enc->Encode(&samples, pcm.data(), &capacity, buf.data()) < 0) break;
    const int written = 4000 - capacity;   // the encoders report through the room left
    if (written > 0) {
      buf.resize(static_cast<size_t>(written));
      packets.push_back(buf);
    }
  }
  if (enc) enc->Release();
  auto* src = new NetEqSource;
  src->AddRef();
  src->AddDecoder(profile, pt);
  src->Create();
  qtx::audio::Format f;
  src->GetFormat(f);
  qtx::audio::AutoBuffer frame(f);
  const int rounds = 20;
  const uint32_t step = static_cast<uint32_t>(profile->ClockRate() / 50);
  const auto start = std::chrono::steady_clock::now();
  uint32_t seq = 0;
  for (int r = 0; r < rounds; ++r) {
    for (const auto& p : packets) {
      NetEqSource::Packet* rec = nullptr;
      src->AllocPacket(p.size(), &rec);
      std::copy(p.begin(), p.end(), rec->payload.get());
      rec->header.payloadType = static_cast<uint8_t>(pt);
      rec->header.sequenceNumber = static_cast<uint16_t>(seq);
      rec->header.timestamp = seq * step;
      ++seq;
      if (src->EnqueuePacket(rec, nullptr) != 0) src->FreePacket(rec);
      src->Read(&frame);   // one 20 ms frame per 20 ms packet: zero jitter
    }
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto stats = src->GetLifetimeStatistics();
  const double pps = seq / secs;
  std::printf("%-6s packets/s %.0f, one 50 packet/s stream = %.3f %% of a core, avg buffer delay %.1f ms\n",
              name, pps, 100.0 * 50 / pps,
              stats.jitter_buffer_emitted_count ? static_cast<double>(stats.jitter_buffer_delay_ms) / stats.jitter_buffer_emitted_count : 0.0);
  src->Release();
  profile->Release();
}

}  // namespace

int main() {
  Run(qtx::kCodecPcmu, 0, "PCMU");
  Run(qtx::kCodecOpus48, 111, "Opus");
  return 0;
}
