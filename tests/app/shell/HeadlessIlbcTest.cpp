// iLBC end to end through the real headless program: two programs registered at a real kamailio,
// each account's codec list set through the API to iLBC alone; a call between them offers iLBC
// (and telephone events) only, is accepted, and carries 38-byte iLBC frames both ways, every one
// a frame a decoder uses (not one concealed), which ffmpeg's own iLBC decoder decodes. All on
// 127.0.0.1 in a namespace of the test's own.
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "HeadlessTwoPhones.h"
#include "engine/codec/ilbc/ilbc_decoder.h"
#include "engine/codec/ilbc_ffmpeg.h"
#include "peer/loopback_capture.h"
#include "peer/temp_folder.h"

namespace {

using namespace headless;

constexpr int kIlbcPayloadType = 97;
constexpr int kIlbcCodecId = 28;

// Selects iLBC and nothing else in the account's codec list.
bool OnlyIlbc(Phone& p) {
  std::vector<std::string> items;
  if (!p.Items(p.Object(p.account, "codecs"), items)) return false;
  // iLBC first: an account's last selected codec cannot be deselected.
  bool found = false;
  for (const bool pass : {true, false}) {
    for (const std::string& codec : items) {
      const bool ilbc = p.client.Get(codec, "id") == std::to_string(kIlbcCodecId);
      if (ilbc != pass) continue;
      found = found || ilbc;
      if (!p.Set(codec, "selected", ilbc ? "true" : "false")) return false;
    }
  }
  return found;
}

struct Direction {
  std::vector<uint8_t> frames;   // the iLBC payloads one after the other
  int ilbc = 0;                  // RTP packets of the iLBC payload type
  int other_sizes = 0;           // of those, packets whose payload is not one 38-byte frame
  int other_audio = 0;           // RTP packets of another audio payload type
};

// RTP audio datagrams by sending port (RTCP, SIP and telephone events left out).
std::map<int, Direction> RtpByDirection(const std::vector<peertest::LoopbackCapture::Datagram>& datagrams, int tel_pt) {
  std::map<int, Direction> out;
  for (const auto& d : datagrams) {
    const std::string& p = d.payload;
    if (p.size() < 12 || (static_cast<uint8_t>(p[0]) & 0xC0) != 0x80) continue;
    const int pt = static_cast<uint8_t>(p[1]) & 0x7F;
    if (pt >= 72 && pt <= 95) continue;   // RTCP packet types 200..207 seen as RTP
    if (pt == tel_pt || (p.size() > 4 && p.compare(4, 4, "ZRTP") == 0)) continue;
    const size_t header = 12 + 4 * (static_cast<uint8_t>(p[0]) & 0x0F);
    if (p.size() < header) continue;
    Direction& dir = out[d.source];
    if (pt != kIlbcPayloadType) {
      ++dir.other_audio;
      continue;
    }
    ++dir.ilbc;
    if (p.size() - header != 38) ++dir.other_sizes;
    dir.frames.insert(dir.frames.end(), p.begin() + static_cast<long>(header), p.end());
  }
  return out;
}

TEST(HeadlessIlbc, AccountsWithOnlyIlbcCallEachOtherInIlbc) {
  if (!ilbctest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg with an iLBC decoder is not installed";
  ExpectPassed(WithTwoPhones(OnlyIlbc, OnlyIlbc, [](Phone& alice, Phone& bob) {
    peertest::LoopbackCapture wire(0);
    CHILD_CHECK(wire.ok(), 30);
    const auto [ours, theirs] = Connect(alice, bob);
    CHILD_CHECK(!ours.empty() && !theirs.empty(), 31);
    CHILD_CHECK(BothUntil(alice, bob, [&] { return alice.client.Get(ours, "state") == "4"; }), 32);
    // Two seconds of the call both ways.
    std::vector<peertest::LoopbackCapture::Datagram> seen;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < until) {
      for (Phone* p : {&alice, &bob})
        AwaitCallbacks(
            p->client.ws, p->client.callbacks,
            [n = p->client.callbacks.size()](const std::vector<std::string>& c) { return c.size() > n; }, 100);
      for (auto& d : wire.DrainDatagrams()) seen.push_back(std::move(d));
    }
    for (auto& d : wire.DrainDatagrams()) seen.push_back(std::move(d));
    const std::string offered = OfferedAudioFormats(seen);
    std::fprintf(stderr, "offered audio formats: %s\n", offered.c_str());
    // iLBC first, then only the telephone-event format that follows an audio codec.
    CHILD_CHECK(offered.rfind("97 ", 0) == 0 && offered.find(' ', 3) == std::string::npos, 33);
    const int tel_pt = std::atoi(offered.substr(3).c_str());
    const std::map<int, Direction> rtp = RtpByDirection(seen, tel_pt);
    CHILD_CHECK(rtp.size() == 2, 34);
    const std::string folder = peertest::MakeTempFolder("ilbc_call");
    CHILD_CHECK(!folder.empty(), 35);
    int rc = 0;
    for (const auto& [port, dir] : rtp) {
      std::fprintf(stderr, "from port %d: %d iLBC packets (%d not 38 bytes), %d of other audio formats\n", port,
                   dir.ilbc, dir.other_sizes, dir.other_audio);
      if (dir.ilbc < 50 || dir.other_sizes != 0 || dir.other_audio != 0) rc = 36;
      // Any 38 bytes decode to 160 samples; only an encoder's frame has every field usable.
      qtx::ilbc::FrameDecoder decoder;
      int16_t samples[qtx::ilbc::kBlock20];
      for (size_t at = 0; rc == 0 && at + 38 <= dir.frames.size(); at += 38)
        if (decoder.Decode(&dir.frames[at], 38, samples) != qtx::ilbc::FrameDecoder::Outcome::kDecoded) rc = 39;
      ilbctest::WriteStorageFile(folder + "/call.lbc", dir.frames);
      const std::vector<int16_t> pcm = ilbctest::FfmpegDecode(folder + "/call.lbc", folder);
      if (rc == 0 && pcm.size() != dir.frames.size() / 38 * 160) rc = 37;
    }
    peertest::RemoveTempFolder(folder);
    CHILD_CHECK(rc == 0, rc);
    CHILD_CHECK(HangUp(alice, bob, ours, theirs), 38);
    return 0;
  }));
}

}  // namespace
