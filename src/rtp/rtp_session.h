// RTP/RTCP session (RFC 3550): own SSRC, sequence numbers and timestamps, destinations and
// receive filtering on a UdpTransmitter, the source table with reception statistics, RTCP
// reports (SR/RR with report blocks, SDES CNAME, BYE, APP) on the section 6.3 interval, and
// immediate RFC 4585 feedback. The poll thread (one per session), or an owner's thread through
// PollFor, reads the socket, keeps the source table and calls the virtual hooks; subclasses
// (the engine's SmartRtpSession) override them. Hooks run on that thread with the source lock
// held: they may change the transmitter's lists and the source records but must not call
// BeginDataAccess or Destroy.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "rtp/rtcp_builder.h"
#include "rtp/rtcp_packets.h"
#include "rtp/rtcp_timing.h"
#include "rtp/rtp_endpoint.h"
#include "rtp/rtp_packet.h"
#include "rtp/rtp_source.h"
#include "rtp/udp_transmitter.h"

namespace rtp {

struct SessionParams {
  double ownTimestampUnit = 1.0 / 8000;   // seconds per RTP timestamp tick
  size_t maxPacketSize = 1400;
  bool acceptOwnPackets = false;
  bool usePollThread = true;
  RtcpIntervalParams rtcp;
  double senderTimeoutMultiplier = 2;
  double sourceTimeoutMultiplier = 5;
  double byeTimeoutMultiplier = 1;
  std::string cname;                        // empty: a random CNAME (RFC 7022)
  uint32_t predefinedSsrc = 0;              // used when usePredefinedSsrc
  bool usePredefinedSsrc = false;
  size_t maxQueuedPacketsPerSource = 1000;  // oldest dropped beyond this
  size_t maxQueuedOnProbation = 16;         // for a source not yet validated
  size_t maxSources = 64;                   // new SSRCs beyond this are ignored
};

class RtpSession {
 public:
  RtpSession();
  virtual ~RtpSession();
  RtpSession(const RtpSession&) = delete;
  RtpSession& operator=(const RtpSession&) = delete;

  int Create(const SessionParams& params, const TransmissionParams& transmission);
  // Sends a BYE (with the reason, if any) at once and ends the session; the socket stays open.
  void BYEDestroy(const std::string& reason = std::string());
  // Ends the session without a BYE.
  void Destroy();
  bool IsActive() const { return created_.load(); }
  // Starts the poll thread of a session created without one (so that, for example, SRTP can
  // be set up before the first datagram is read). Does nothing when one runs.
  void StartPollThread();
  // Ends the poll thread and reads nothing more, the session staying created (its keys and
  // statistics readable): what arrives from then on waits in the socket for whoever reads it
  // next. Not from a hook.
  void StopPollThread();

  uint32_t GetLocalSSRC() const;
  std::string GetCname() const;
  int SetTimestampUnit(double seconds);
  // Seconds per tick of the senders' clock, for the interarrival jitter (default: the own
  // unit; the payloads we receive use the same clock rate as the ones we send).
  void SetReceiveTimestampUnit(double seconds);

  int AddDestination(const Endpoint& e);
  int DeleteDestination(const Endpoint& e);
  void ClearDestinations();
  void SetReceiveMode(ReceiveMode m);
  void AddToAcceptList(const Endpoint& e);
  void ClearAcceptList();
  void AddToIgnoreList(const Endpoint& e);
  void ClearIgnoreList();

  void SetDefaultMark(bool m);
  void SetDefaultPayloadType(uint8_t pt);
  void SetDefaultTimestampIncrement(uint32_t inc);
  int SendPacket(const void* data, size_t len);   // with the defaults
  int SendPacket(const void* data, size_t len, uint8_t pt, bool mark, uint32_t timestampInc);
  int IncrementTimestamp(uint32_t inc);
  int IncrementTimestampDefault();
  // Unprotected bytes to every destination's RTP port (ZRTP).
  int SendRawData(const void* data, size_t len);

  // Received data: lock, walk the sources with packets, take packets, unlock.
  void BeginDataAccess();
  void EndDataAccess();
  bool GotoFirstSource();
  bool GotoNextSource();
  bool GotoFirstSourceWithData();
  bool GotoNextSourceWithData();
  SourceData* GetCurrentSourceInfo();
  SourceData* GetSourceInfo(uint32_t ssrc);
  std::unique_ptr<RtpPacket> GetNextPacket();
  void DeletePacket(RtpPacket* p) { delete p; }
  // Gives a packet from GetNextPacket back once read: the next datagram is parsed into it, so
  // a steady stream of packets costs no allocation.
  void RecyclePacket(std::unique_ptr<RtpPacket> packet);
  // The same without laying in a stock of spares first: an owner that gives each packet back
  // before the next one is read (an audio stream) only ever needs the one it gave back, and
  // a stock would be memory every call keeps for nothing.
  void ReusePacket(std::unique_ptr<RtpPacket> packet);
  // Forgets every remote source (and their queued packets).
  void ClearSourceTable();
  int GetSourceCount() const;

  // One immediate compound packet (empty RR, SDES CNAME, the feedback packet); answers its
  // length or a negative code.
  int SendRTCPRTPFBPacket(int kind, uint32_t mediaSsrc, const uint8_t* fci, size_t fciLen);
  int SendRTCPPSFBPacket(int kind, uint32_t mediaSsrc, const uint8_t* fci, size_t fciLen);
  int SendRTCPAPPPacket(uint8_t subtype, const char name[4], const uint8_t* data, size_t len);

  UdpTransmitter& Transmitter() { return transmitter_; }
  // Without the poll thread: one pass of receiving and RTCP scheduling (tests, single thread).
  int Poll(int timeoutMs = 0);
  // For an owner that reads the socket on a thread of its own instead of a poll thread (a
  // session created without one, StartPollThread never called): one wait of up to `timeout`,
  // cut short at the next RTCP report, for datagrams or Interrupt; what arrived is processed
  // (the hooks run on the caller's thread) and a due report sent. A failure also goes to
  // OnPollThreadError, as on the poll thread. Answers Poll's result.
  int PollFor(std::chrono::nanoseconds timeout);
  // Ends a PollFor (or the poll thread's wait) early; any thread, no lock taken. Once the
  // session is destroyed only a wait already under way is woken: a later one returns at once.
  void Interrupt() {
    if (created_.load() || polling_.load() > 0) transmitter_.WakeUp();
  }
  // Sends the RTCP report now (also used by tests to see the report blocks).
  int SendRtcpReport();
  // Current report interval in seconds (deterministic part).
  double CurrentRtcpInterval() const;
  // Packets and octets sent.
  uint32_t SentPackets() const;
  uint32_t SentOctets() const;

 protected:
  virtual void OnNewSource(SourceData* src) { (void)src; }
  virtual void OnRemoveSource(SourceData* src) { (void)src; }
  // A known SSRC from another address. true: a collision, the packet is dropped; false: the
  // hook re-addressed the source and the packet is processed.
  virtual bool OnSSRCCollision(SourceData* src, const Endpoint& sender, bool isRtp) {
    (void)src;
    (void)sender;
    (void)isRtp;
    return true;
  }
  virtual void OnRTCPCompoundPacket(const RtcpCompoundPacket& pack, double receiveTime,
                                    const Endpoint& sender) {
    (void)pack;
    (void)receiveTime;
    (void)sender;
  }
  virtual void OnBYEPacket(SourceData* src) { (void)src; }
  virtual void OnAPPPacket(const RtcpPacket& app, double receiveTime, const Endpoint& sender) {
    (void)app;
    (void)receiveTime;
    (void)sender;
  }
  virtual void OnNonRTPPacket(const uint8_t* data, size_t len, const Endpoint& sender) {
    (void)data;
    (void)len;
    (void)sender;
  }
  virtual void OnSRTPUnprotectFailed(const ReceivedDatagram& d) { (void)d; }
  virtual void OnRTCPRTPFBPacket(const RTCPRTPFBPacket& p, double receiveTime,
                                 const Endpoint& sender) {
    (void)p;
    (void)receiveTime;
    (void)sender;
  }
  virtual void OnRTCPPSFBPacket(const RTCPPSFBPacket& p, double receiveTime,
                                const Endpoint& sender) {
    (void)p;
    (void)receiveTime;
    (void)sender;
  }
  virtual void OnPollThreadError(int error) { (void)error; }
  // An RTP packet (the one given) was queued for the source: lets an owner that sleeps until
  // there is something to read wake up instead of polling the queue, or keep a copy of what
  // arrived before its reader took it.
  virtual void OnRtpPacketQueued(SourceData* src, const RtpPacket& packet) {
    (void)src;
    (void)packet;
  }
  // Our own SSRC was taken by another participant; a new one has been chosen (RFC 3550 8.2).
  virtual void OnOwnSSRCChanged(uint32_t oldSsrc, uint32_t newSsrc) {
    (void)oldSsrc;
    (void)newSsrc;
  }

 private:
  void PollThread();
  int PollOnce(std::chrono::nanoseconds timeout);
  void ProcessDatagram(ReceivedDatagram& d);
  void ProcessRtp(ReceivedDatagram& d);
  std::unique_ptr<RtpPacket> NewPacket(size_t datagram);  // with room for datagram bytes at least
  void KeepSpare(std::unique_ptr<RtpPacket> packet);     // under sourcesMutex_
  void ProcessRtcp(ReceivedDatagram& d);
  SourceData* ObtainSource(uint32_t ssrc, const Endpoint& sender, bool isRtp, bool& drop);
  bool CheckCollision(SourceData* src, const Endpoint& sender, bool isRtp);
  void ChangeOwnSsrc();
  int BuildReport(RtcpCompoundBuilder& b, double now, bool withBlocks);
  void ScheduleAfterReport(double now);
  void TimeoutSources(double now);
  int SendFeedback(bool rtpfb, int kind, uint32_t mediaSsrc, const uint8_t* fci, size_t len);
  uint32_t Random32();

  SessionParams params_;                  // fixed while created, but for the timestamp unit:
  std::atomic<double> ownTsUnit_{1.0 / 8000};   // read by the poll thread
  UdpTransmitter transmitter_;
  std::atomic<bool> created_{false};
  std::atomic<bool> stop_{false};
  // Threads inside PollOnce. Counted before they look at created_, and Destroy clears created_
  // before it reads this: one of the two always sees the other, so a Destroy that finds none
  // here spares the eventfd write (a call's teardown made two that woke nobody).
  std::atomic<int> polling_{0};
  std::thread thread_;

  mutable std::mutex sendMutex_;          // own SSRC, sequence, timestamp, counters
  uint32_t ssrc_ = 0;
  uint16_t sequence_ = 0;
  uint32_t timestamp_ = 0;
  bool defaultMark_ = false;
  uint8_t defaultPt_ = 0;
  uint32_t defaultInc_ = 0;
  uint32_t packetsSent_ = 0;
  uint32_t octetsSent_ = 0;
  double lastRtpSendTime_ = 0;
  uint32_t lastRtpTimestampSent_ = 0;
  std::string cname_;
  std::vector<uint32_t> pendingByes_;     // old own SSRCs after a collision
  std::vector<uint8_t> sendPacket_;       // the RTP packet being sent, kept for the next

  std::mutex reportMutex_;             // taken before sourcesMutex_, for the whole report
  RtcpCompoundBuilder reportBuilder_;  // the scheduled reports', used again
  mutable std::recursive_mutex sourcesMutex_;   // source table, iteration, RTCP state
  std::vector<std::unique_ptr<RtpPacket>> sparePackets_;  // given back, parsed into again
  bool ownerRecycles_ = false;  // RecyclePacket was called: the spares were stocked
  std::string reportCname_;     // the CNAME a report carries, copied under sendMutex_
  std::vector<ReceivedDatagram> received_;  // Poll's datagrams, kept with their buffers
  std::map<uint32_t, std::unique_ptr<SourceData>> sources_;
  std::map<uint32_t, std::unique_ptr<SourceData>>::iterator current_;
  SourceData ownSource_{0, true};
  double receiveTsUnit_ = 0;              // 0: the own unit
  double avgRtcpSize_ = 0;
  double nextRtcpTime_ = 0;
  double prevRtcpTime_ = 0;
  bool initialRtcp_ = true;
  std::atomic<bool> rtcpSent_{false};  // any RTCP packet went out since Create (6.3.7)

  // SSRCs, the CNAME and the RTCP intervals. SplitMix64, seeded from the thread's own
  // generator, which the system seeds once: each session seeding a Mersenne twister of its own
  // from std::random_device cost more than the rest of a call's RTP set-up.
  struct Rng {
    using result_type = uint64_t;
    static constexpr result_type min() { return 0; }
    static constexpr result_type max() { return ~result_type{0}; }
    result_type operator()();
    uint64_t state;
  };
  Rng rng_;
};

}  // namespace rtp
