// RFC 3550 section 6.3 interval computation and NTP conversions.
#include "rtp/rtcp_timing.h"

#include <chrono>
#include <cmath>

namespace rtp {

double RtcpDeterministicInterval(const RtcpIntervalParams& p, int members, int senders, bool weSent,
                                 double avgRtcpSize, bool initial) {
  double tMin = p.minInterval;
  if (initial) tMin /= 2;   // section 6.3.1: half the minimum before the first report
  double bw = p.sessionBandwidth * p.rtcpFraction;
  double n = members < 1 ? 1 : members;
  if (senders > 0 && senders <= members * p.senderFraction) {
    if (weSent) {
      bw *= p.senderFraction;
      n = senders;
    } else {
      bw *= 1 - p.senderFraction;
      n -= senders;
    }
  }
  if (bw <= 0) return tMin;
  double t = avgRtcpSize * n / bw;
  if (t < tMin) t = tMin;
  return t;
}

double RtcpRandomizedInterval(double deterministic, double random01) {
  constexpr double kCompensation = 2.71828 - 1.5;
  return deterministic * (random01 + 0.5) / kCompensation;
}

double NowSeconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

void ToNtp(double unixSeconds, uint32_t& msw, uint32_t& lsw) {
  constexpr double kNtpOffset = 2208988800.0;
  double whole = std::floor(unixSeconds);
  const double frac = unixSeconds - whole;
  msw = static_cast<uint32_t>(static_cast<uint64_t>(whole + kNtpOffset));
  lsw = static_cast<uint32_t>(frac * 4294967296.0);
}

uint32_t NtpMiddle(double unixSeconds) {
  uint32_t msw, lsw;
  ToNtp(unixSeconds, msw, lsw);
  return (msw << 16) | (lsw >> 16);
}

}  // namespace rtp
