// RTCP timing: the report interval of RFC 3550 section 6.3.1 / appendix A.7 and NTP time
// helpers for sender reports, LSR and DLSR. Used by the session's poll thread. No state.
#pragma once

#include <cstdint>

namespace rtp {

struct RtcpIntervalParams {
  double sessionBandwidth = 10000;   // bytes per second
  double rtcpFraction = 0.05;
  double senderFraction = 0.25;
  double minInterval = 5;            // seconds
};

// Deterministic interval before the random factor: members, senders, whether we sent,
// average compound size in bytes (with UDP/IP overhead) and whether this is the first report.
double RtcpDeterministicInterval(const RtcpIntervalParams& p, int members, int senders, bool weSent,
                                 double avgRtcpSize, bool initial);
// The interval with the random factor [0.5, 1.5) and the e - 3/2 compensation applied.
double RtcpRandomizedInterval(double deterministic, double random01);

// Seconds since 1970 now (wall clock).
double NowSeconds();
// NTP timestamp (seconds since 1900, 32.32 fixed point) of a time in seconds since 1970.
void ToNtp(double unixSeconds, uint32_t& msw, uint32_t& lsw);
// Middle 32 bits of the NTP timestamp, as LSR carries it.
uint32_t NtpMiddle(double unixSeconds);

}  // namespace rtp
