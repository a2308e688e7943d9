// SDES-SRTP of a SIP call (RFC 4568, with RFC 6188's AES-192 and AES-256 suites): the crypto
// lines of each media line offered or answered, and the peer's chosen or offered attribute
// with the SRTP parameters derived from it. SIP thread or an engine entry, under the SIP call
// manager's mutex; the streams read the parameters when UpdateStream re-keys them.
#include <algorithm>
#include <cstring>

#include "engine/sip/sdp_keywords.h"
#include "engine/sip/sip_call.h"
#include "engine/sip/sip_log.h"

namespace qtx {

namespace {

constexpr int32_t kSuiteF8 = 1;  // parsed but never keyed: the RTP layer has no F8 mode

// The offer's lines: AES-256, then AES-192, then AES-128; each cipher's 80-bit tag before its
// 32-bit tag, the RFC 6188 names (suites 3 to 6) before the other names of the same ciphers.
struct OfferLine {
  int tag;
  int suite;
};
constexpr OfferLine kOffer[] = {
    {5, 6}, {6, 5}, {9, 10}, {10, 9}, {3, 4}, {4, 3}, {7, 8}, {8, 7}, {1, 2}, {2, 0},
};

bool Keyable(int suite) { return suite >= 0 && suite < SdpCryptoAttr::kSuiteCount && suite != kSuiteF8; }

}  // namespace

namespace {

void WriteCryptoValues(std::vector<sip::Data>& out, const SdpCryptoAttr& remote, const uint8_t* localKey) {
  out.clear();
  if (remote.valid) {
    // The answer: the peer's tag and suite with our key cut to the length of theirs.
    const size_t length = std::min<size_t>(remote.keyLength, SipCall::kSrtpKeyLength);
    out.emplace_back(SdpCryptoAttr(remote.tag, remote.suite, localKey, length).ToString().c_str());
    return;
  }
  for (const OfferLine& line : kOffer) {
    const size_t length = static_cast<size_t>(SdpCryptoAttr::Suite(line.suite).keyBytes);
    out.emplace_back(SdpCryptoAttr(line.tag, line.suite, localKey, length).ToString().c_str());
  }
}

}  // namespace

const std::vector<sip::Data>& SipCall::CryptoValues(SrtpParams& srtp) {
  // Two invalid attributes never compare equal; for the cache they are the same (an offer).
  const bool sameRemote = srtp.cryptoRemote.valid == srtp.remoteAttr.valid &&
                          (!srtp.remoteAttr.valid || srtp.cryptoRemote == srtp.remoteAttr);
  if (!srtp.cryptoFilled || !sameRemote || std::memcmp(srtp.cryptoKey, srtp.localKey, kSrtpKeyLength) != 0) {
    WriteCryptoValues(srtp.cryptoValues, srtp.remoteAttr, srtp.localKey);
    std::memcpy(srtp.cryptoKey, srtp.localKey, kSrtpKeyLength);
    srtp.cryptoRemote = srtp.remoteAttr;
    srtp.cryptoFilled = true;
  }
  return srtp.cryptoValues;
}

void SipCall::SetRemoteCryptoAttr(const SdpCryptoAttr& attr, bool video) {
  SrtpParams& srtp = video ? m_VideoSrtp : m_AudioSrtp;
  if (!srtp.remoteAttr.valid && !attr.valid) return;
  if (attr == srtp.remoteAttr) return;
  if (attr.valid && !Keyable(attr.suite)) {
    // Storing it would re-key the stream with a suite it cannot run: the media would fail to
    // authenticate. The keys in use stay.
    SCM_LOG(kError, "SetRemoteCryptoAttr: unsupported suite");
    return;
  }
  srtp.remoteAttr = attr;
  m_UpdateFlags |= video ? kUpdateVideoKeys : kUpdateAudioKeys;
  if (!attr.valid) return;
  srtp.tagLength = SdpCryptoAttr::Suite(attr.suite).tagBytes;
  const size_t length = std::min<size_t>(attr.key.size(), kSrtpKeyLength);
  std::memcpy(srtp.remoteKey, attr.key.data(), length);
}

}  // namespace qtx
