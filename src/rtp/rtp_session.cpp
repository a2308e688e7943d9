// The RTP session: sending, the poll thread's receive processing, the source table and the
// RTCP report schedule of RFC 3550 section 6.3 (without reverse reconsideration).
#include "rtp/rtp_session.h"

#include <algorithm>
#include <cmath>

#include "rtp/rtp_errors.h"
#include "sip/base/ThreadRandom.h"

namespace rtp {

namespace {
// Runs one RTP session: sends media, polls for datagrams, files packets by SSRC and sends RTCP
// reports when they fall due. A datagram passes through PollOnce and ProcessDatagram to ProcessRtp
// or ProcessRtcp; RTP ends in its source's queue, which the owner empties with the Goto methods
// and GetNextPacket. Where locks nest, the order is reportMutex_ (shared report builder), the
// recursive sourcesMutex_ (sources, spare packets, RTCP timing), then sendMutex_ (SSRC, sequence,
// counters, CNAME).
constexpr double kUdpIpOverhead = 28;   // RFC 3550 6.2: sizes include the lower layers
// The report count in an RTCP header has 5 bits, so one SR or RR holds at most 31 blocks.
constexpr int kMaxReportBlocks = 31;
// Packets kept for reuse: above a burst of this many read at once, the rest are freed.
constexpr size_t kSparePackets = 64;
constexpr size_t kSparePacketStock = 32;  // made at the first packet given back

// Sixteen characters of 6 bits each give 96 random bits. As 64 divides the generator's range
// evenly, the remainder favours no character.
template <typename Rng>
std::string RandomCname(Rng& rng) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string s;
  for (int i = 0; i < 16; ++i) s += kAlphabet[rng() % 64];
  return s;
}
}  // namespace

// A current_ equal to sources_.end() means that no source is selected; code that empties the table
// or erases the current source puts it back there.
RtpSession::RtpSession() : current_(sources_.end()), rng_{sip::threadRandom64()} {}

// One SplitMix64 step: the state advances by a constant and a scrambled copy is returned, so a
// single 64-bit word is the whole state.
RtpSession::Rng::result_type RtpSession::Rng::operator()() {
  uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

RtpSession::~RtpSession() { Destroy(); }

uint32_t RtpSession::Random32() { return static_cast<uint32_t>(rng_()); }

// Parameters are checked and the transmitter is started before the session's own state is reset.
// The send state, report buffer and source table are then set up in separate blocks, each
// releasing its mutex before the next begins.
int RtpSession::Create(const SessionParams& params, const TransmissionParams& transmission) {
  if (created_) return kAlreadyCreated;
  if (params.ownTimestampUnit <= 0) return kBadTimestampUnit;
  if (transmission.socket < 0) return kNoTransmissionParams;
  const int r = transmitter_.Init(transmission, params.maxPacketSize);
  if (r < 0) return r;
  params_ = params;
  ownTsUnit_ = params.ownTimestampUnit;
  {
    std::lock_guard<std::mutex> lock(sendMutex_);
    // SSRC, first sequence number and first timestamp are random, as RFC 3550 5.1 asks, unless the
    // caller fixes the SSRC.
    ssrc_ = params.usePredefinedSsrc ? params.predefinedSsrc : Random32();
    sequence_ = static_cast<uint16_t>(Random32());
    timestamp_ = Random32();
    packetsSent_ = octetsSent_ = 0;
    lastRtpSendTime_ = 0;
    cname_ = params.cname.empty() ? RandomCname(rng_) : params.cname;
    pendingByes_.clear();
  }
  {
    // Before the source lock, in the order the reports take both.
    std::lock_guard<std::mutex> reporting(reportMutex_);
    reportBuilder_.Reserve(params.maxPacketSize);
  }
  {
    std::lock_guard<std::recursive_mutex> lock(sourcesMutex_);
    sources_.clear();
    current_ = sources_.end();
    ownSource_ = SourceData(GetLocalSSRC(), true);
    ownSource_.SetRTPDataAddress(std::nullopt);
    ownSource_.SetRTCPDataAddress(std::nullopt);
    receiveTsUnit_ = 0;
    reportCname_.reserve(255);  // an SDES item's most
    // 6.3.2: the initial average is the size of the first packet we will send.
    avgRtcpSize_ = 8 + 4 + 8 + cname_.size() + kUdpIpOverhead;
    initialRtcp_ = true;
    rtcpSent_ = false;
    const double now = NowSeconds();
    prevRtcpTime_ = now;
    // The table has just been emptied, so the member count of two is given directly instead of
    // being taken from it.
    const double t = RtcpDeterministicInterval(params_.rtcp, 2, 0, false, avgRtcpSize_, true);
    nextRtcpTime_ = now + RtcpRandomizedInterval(t, std::uniform_real_distribution<>(0, 1)(rng_));
  }
  stop_ = false;
  // Must be set before the thread starts, since polling answers kSessionNotCreated while it is
  // false.
  created_ = true;
  if (params_.usePollThread) thread_ = std::thread([this] { PollThread(); });
  return kOk;
}

void RtpSession::StartPollThread() {
  // Does nothing while a thread is attached; it serves sessions created without one and those
  // whose thread was stopped.
  if (!created_ || thread_.joinable()) return;
  stop_ = false;
  thread_ = std::thread([this] { PollThread(); });
}

void RtpSession::StopPollThread() {
  // A thread cannot join itself, so a call made on the poll thread, from a hook for instance,
  // returns at once.
  if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id()) return;
  // Set before the wake-up, so that the loop finds it when the wait ends. created_ stays true and
  // StartPollThread can resume polling.
  stop_ = true;
  transmitter_.WakeUp();
  thread_.join();
}

void RtpSession::Destroy() {
  // The exchange lets one caller do the teardown; the destructor's call after an explicit Destroy
  // returns here.
  if (!created_.exchange(false)) return;
  stop_ = true;
  // polling_ also counts owners that poll on their own threads, so they are woken even when the
  // session has no thread.
  if (thread_.joinable() || polling_.load() > 0) transmitter_.WakeUp();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  // Still joinable here means that Destroy runs on the poll thread itself. Destroying a joinable
  // std::thread would end the process, so it is detached.
  if (thread_.joinable()) thread_.detach();
  transmitter_.Shutdown();
  std::lock_guard<std::recursive_mutex> lock(sourcesMutex_);
  sources_.clear();
  current_ = sources_.end();
}

void RtpSession::BYEDestroy(const std::string& reason) {
  if (!created_) return;
  // RFC 3550 6.3.7: a participant that never sent RTP or RTCP sends no BYE (a call's stream
  // replaced at the answer before its first report, say: nobody knows its SSRC).
  bool sentAny = rtcpSent_.load();
  if (!sentAny) {
    std::lock_guard<std::mutex> lock(sendMutex_);
    sentAny = packetsSent_ != 0;
  }
  if (!sentAny) {
    Destroy();
    return;
  }
  // A local builder, so reportMutex_ is not needed here.
  RtcpCompoundBuilder b;
  b.InitBuild(params_.maxPacketSize);
  {
    std::lock_guard<std::recursive_mutex> lock(sourcesMutex_);
    // A compound packet has to begin with a report and carry a CNAME, so the BYE goes behind this
    // one. It has no report blocks.
    BuildReport(b, NowSeconds(), false);
  }
  b.AddByePacket({GetLocalSSRC()}, reason);
  // The session is destroyed whether or not the BYE could be built and sent.
  if (b.EndBuild() == kOk) transmitter_.SendRtcp(b.Bytes().data(), b.Bytes().size());
  Destroy();
}

uint32_t RtpSession::GetLocalSSRC() const {
  std::lock_guard<std::mutex> lock(sendMutex_);
  return ssrc_;
}

std::string RtpSession::GetCname() const {
  std::lock_guard<std::mutex> lock(sendMutex_);
  return cname_;
}

int RtpSession::SetTimestampUnit(double seconds) {
  if (seconds <= 0) return kBadTimestampUnit;
  ownTsUnit_ = seconds;
  return kOk;
}

void RtpSession::SetReceiveTimestampUnit(double seconds) {
  std::lock_guard<std::recursive_mutex> lock(sourcesMutex_);
  // Zero stands for "not given": ProcessRtp then measures jitter with our own timestamp unit.
  receiveTsUnit_ = seconds > 0 ? seconds : 0;
}

int RtpSession::AddDestination(const Endpoint& e) {
  if (!created_) return kSessionNotCreated;
  return transmitter_.AddDestination(e);
}
int RtpSession::DeleteDestination(const Endpoint& e) {
  if (!created_) return kSessionNotCreated;
  return transmitter_.DeleteDestination(e);
}
void RtpSession::ClearDestinations() { transmitter_.ClearDestinations(); }
void RtpSession::SetReceiveMode(ReceiveMode m) { transmitter_.SetReceiveMode(m); }
void RtpSession::AddToAcceptList(const Endpoint& e) { transmitter_.AddToAcceptList(e); }
void RtpSession::ClearAcceptList() { transmitter_.ClearAcceptList(); }
void RtpSession::AddToIgnoreList(const Endpoint& e) { transmitter_.AddToIgnoreList(e); }
void RtpSession::ClearIgnoreList() { transmitter_.ClearIgnoreList(); }

void RtpSession::SetDefaultMark(bool m) {
  std::lock_guard<std::mutex> lock(sendMutex_);
  defaultMark_ = m;
}
void RtpSession::SetDefaultPayloadType(uint8_t pt) {
  std::lock_guard<std::mutex> lock(sendMutex_);
  defaultPt_ = pt;
}
void RtpSession::SetDefaultTimestampIncrement(uint32_t inc) {
  std::lock_guard<std::mutex> lock(sendMutex_);
  defaultInc_ = inc;
}

int RtpSession::SendPacket(const void* data, size_t len) {
  uint8_t pt;
  bool mark;
  uint32_t inc;
  {
    std::lock_guard<std::mutex> lock(sendMutex_);
    pt = defaultPt_;
    mark = defaultMark_;
    inc = defaultInc_;
  }
  // Called after the lock is released, because this overload takes the non-recursive sendMutex_
  // itself.
  return SendPacket(data, len, pt, mark, inc);
}

int RtpSession::SendPacket(const void* data, size_t len, uint8_t pt, bool mark,
                           uint32_t timestampInc) {
  if (!created_) return kSessionNotCreated;
  if (pt > 127) return kPayloadTypeRange;
  if (len > 0 && data == nullptr) return kBadPacket;
  // The 12 bytes are the fixed RTP header; a maximum of 1400 leaves 1388 for payload.
  if (len + 12 > params_.maxPacketSize) return kTooBig;
  {
    std::lock_guard<std::mutex> lock(sendMutex_);
    // Built into a buffer the session keeps: a steady stream sends without allocating.
    std::vector<uint8_t>& pkt = sendPacket_;
    RtpPacket::Build(pt, mark, sequence_, timestamp_, ssrc_, static_cast<const uint8_t*>(data),
                     len, pkt);
    // Sending under the lock keeps packets in sequence order and protects the shared buffer from a
    // second sender.
    const int r = transmitter_.SendRtp(pkt.data(), pkt.size());
    // A failed send advances nothing, so the next packet takes the same sequence number and
    // timestamp.
    if (r < 0) return r;
    lastRtpTimestampSent_ = timestamp_;
    lastRtpSendTime_ = NowSeconds();
    ++sequence_;
    // The increment takes effect from the next packet: with 160, this one carries T and the next T
    // + 160.
    timestamp_ += timestampInc;
    ++packetsSent_;
    // Payload bytes alone, without the header, as the sender report's octet count is defined.
    octetsSent_ += static_cast<uint32_t>(len);
  }
  return kOk;
}

int RtpSession::IncrementTimestamp(uint32_t inc) {
  if (!created_) return kSessionNotCreated;
  std::lock_guard<std::mutex> lock(sendMutex_);
  // Moves media time on without a packet: after a pause the receiver sees a timestamp gap but
  // consecutive sequence numbers.
  timestamp_ += inc;
  return kOk;
}

int RtpSession::IncrementTimestampDefault() {
  if (!created_) return kSessionNotCreated;
  std::lock_guard<std::mutex> lock(sendMutex_);
  timestamp_ += defaultInc_;
  return kOk;
}

int RtpSession::SendRawData(const void* data, size_t len) {
  // Raw data get no RTP header here and leave the sequence number, timestamp and sent counts
  // unchanged.
  if (!created_) return kSessionNotCreated;
  return transmitter_.SendRaw(static_cast<const uint8_t*>(data), len);
}

// Holds the source lock across several calls; the Goto and Get methods can lock it again because
// it is recursive. EndDataAccess must follow on the same thread. SourceData pointers belong to the
// table, and holding the lock keeps a report on another thread from timing their sources out.
// Processing of received datagrams waits meanwhile.
void RtpSession::BeginDataAccess() { sourcesMutex_.lock(); }
void RtpSession::EndDataAccess() { sourcesMutex_.unlock(); }

bool RtpSession::GotoFirstSource() {
  std::lock_guard<std::recursive_mutex> lock(sourcesMutex_);
  current_ = sources_.begin();
  return current_ != sources_.end();
}

bool RtpSession::GotoNextSource() {
  std::lock_guard<std::recursive_mutex> lock(sourcesMutex_);
  // The end iterator must not be advanced, so a finished walk keeps answering false until it is
  // started again.
  if (current_ == sources_.end()) return false;
  ++current_;
  return current_ != sources_.end();
}

bool RtpSession::GotoFirstSourceWithData() {
  std::lock_guard<std::recursive_mutex> lock(sourcesMutex_);
  for (current_ = sources_.begin(); current_ != sources_.end(); ++current_)
    if (current_->second->HasData()) return true;
  return false;
}

bool RtpSession::GotoNextSourceWithData() {
  std::lock_guard<std::recursive_mutex> lock(sourcesMutex_);
  // Also the case after the current source was timed out: the walk has to restart from the first
  // source.
  if (current_ == sources_.end()) return false;
  for (++current_; current_ != sources_.end(); ++current_)
    if (current_->second->HasData()) return true;
  return false;
}

SourceData* RtpSession::GetCurrentSourceInfo() {
  std::lock_guard<std::recursive_mutex> lock(sourcesMutex_);
  return current_ == sources_.end() ? nullptr : current_->second.get();
}

SourceData* RtpSession::GetSourceInfo(uint32_t ssrc) {
  std::lock_guard<std::recursive_mutex> lock(sourcesMutex_);
  auto it = sources_.find(ssrc);
  return it == sources_.end() ? nullptr : it->second.get();
}

// Ownership passes to the caller, who can hand the packet back through RecyclePacket when done.
std::unique_ptr<RtpPacket> RtpSession::GetNextPacket() {
  std::lock_guard<std::recursive_mutex> lock(sourcesMutex_);
  if (current_ == sources_.end()) return nullptr;
  return current_->second->GetNextPacket();
}

// Empties the table without calling OnRemoveSource, which is called for timed-out sources alone.
void RtpSession::ClearSourceTable() {
  std::lock_guard<std::recursive_mutex> lock(sourcesMutex_);
  sources_.clear();
  current_ = sources_.end();
}

int RtpSession::GetSourceCount() const {
  std::lock_guard<std::recursive_mutex> lock(sourcesMutex_);
  return static_cast<int>(sources_.size());
}

uint32_t RtpSession::SentPackets() const {
  std::lock_guard<std::mutex> lock(sendMutex_);
  return packetsSent_;
}
uint32_t RtpSession::SentOctets() const {
  std::lock_guard<std::mutex> lock(sendMutex_);
  return octetsSent_;
}

void RtpSession::PollThread() {
  while (!stop_) {
    double wait;
    {
      std::lock_guard<std::recursive_mutex> lock(sourcesMutex_);
      wait = nextRtcpTime_ - NowSeconds();
    }
    // The wait is capped at 100 ms and gets 1 ms more, so that truncation does not wake the thread
    // before the report is due: 30.4 ms becomes 31, 250 ms becomes 101, an overdue report 1.
    int ms = static_cast<int>(std::clamp(wait, 0.0, 0.1) * 1000) + 1;
    const int r = Poll(ms);
    if (r < 0 && !stop_) {
      OnPollThreadError(r);
      // Without the pause an error that persists would make this loop spin.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

int RtpSession::Poll(int timeoutMs) {
  return PollOnce(timeoutMs < 0 ? std::chrono::nanoseconds(-1) : std::chrono::milliseconds(timeoutMs));
}

// Serves owners that poll without the session's thread. The wait ends no later than the next
// report: a timeout of 50 ms with a report due in 20 ms waits 20. A negative timeout waits until
// the report is due.
int RtpSession::PollFor(std::chrono::nanoseconds timeout) {
  if (!created_) return kSessionNotCreated;
  double toReport;
  {
    std::lock_guard<std::recursive_mutex> lock(sourcesMutex_);
    toReport = std::max(0.0, nextRtcpTime_ - NowSeconds());
  }
  const auto report = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(toReport));
  const int r = PollOnce(timeout.count() < 0 ? report : std::min(timeout, report));
  // created_ is tested again so that a failure caused by Destroy during the wait is not reported.
  if (r < 0 && created_) OnPollThreadError(r);
  return r;
}

int RtpSession::PollOnce(std::chrono::nanoseconds timeout) {
  // Counts this call for as long as it lasts, on every return path. It is counted before created_
  // is tested, while Destroy clears created_ before reading the count: either Destroy sees the
  // poller and wakes it, or the poller sees the session gone.
  struct Counted {
    std::atomic<int>& n;
    explicit Counted(std::atomic<int>& count) : n(count) { n.fetch_add(1); }
    ~Counted() { n.fetch_sub(1); }
  } counted(polling_);
  if (!created_) return kSessionNotCreated;
  size_t count = 0;
  // received_ is a buffer kept between calls and filled with no session lock held, so one thread
  // at a time may poll. The owner can read sources during the wait.
  const int r = transmitter_.Poll(timeout, received_, count);
  for (size_t i = 0; i < count; ++i) ProcessDatagram(received_[i]);
  const double now = NowSeconds();
  bool due;
  {
    std::lock_guard<std::recursive_mutex> lock(sourcesMutex_);
    due = now >= nextRtcpTime_;
    if (due) {
      // 6.3.6 timer reconsideration: recompute with the current membership first.
      const double t = CurrentRtcpInterval();
      // With the last report at 100 s, now at 105 s and a new interval of 6.2 s, the report moves
      // to 106.2 s. With an interval of 4 s it is sent now.
      const double tn = prevRtcpTime_ + RtcpRandomizedInterval(t, std::uniform_real_distribution<>(0, 1)(rng_));
      if (tn > now) {
        nextRtcpTime_ = tn;
        due = false;
      }
    }
  }
  // Called after the source lock is released: the report takes reportMutex_ first, and the
  // opposite order could deadlock.
  if (due && created_) SendRtcpReport();
  return r;
}

void RtpSession::ProcessDatagram(ReceivedDatagram& d) {
  // Held during the whole dispatch, so the hooks called from here run on the polling thread with
  // the source table locked.
  std::lock_guard<std::recursive_mutex> lock(sourcesMutex_);
  if (d.notRtp) {
    OnNonRTPPacket(d.data.data(), d.data.size(), d.sender);
    return;
  }
  // Datagrams that failed SRTP unprotection go to the hook and are not parsed.
  if (d.srtpStatus != 0) {
    OnSRTPUnprotectFailed(d);
    return;
  }
  if (d.isRtp)
    ProcessRtp(d);
  else
    ProcessRtcp(d);
}

// Answers true when the datagram is to be dropped. RTP and RTCP addresses are kept apart, and the
// first sender seen for each is stored. For a different sender OnSSRCCollision decides; if it
// accepts the datagram, the stored address is not changed here.
bool RtpSession::CheckCollision(SourceData* src, const Endpoint& sender, bool isRtp) {
  const auto& known = isRtp ? src->GetRTPDataAddress() : src->GetRTCPDataAddress();
  const bool set = isRtp ? src->IsRTPAddressSet() : src->IsRTCPAddressSet();
  if (!set) {
    if (isRtp)
      src->SetRTPDataAddress(sender);
    else
      src->SetRTCPDataAddress(sender);
    return false;
  }
  if (known && *known == sender) return false;
  return OnSSRCCollision(src, sender, isRtp);
}

// Needs sourcesMutex_ held by the caller, since it searches sources_ and replaces ownSource_.
void RtpSession::ChangeOwnSsrc() {
  uint32_t oldSsrc, newSsrc;
  {
    std::lock_guard<std::mutex> lock(sendMutex_);
    oldSsrc = ssrc_;
    // Drawn again until the number differs from the old SSRC and from every source in the table.
    do {
      newSsrc = Random32();
    } while (newSsrc == oldSsrc || sources_.count(newSsrc) != 0);
    ssrc_ = newSsrc;
    // The next scheduled report says BYE for the old SSRC.
    pendingByes_.push_back(oldSsrc);
    // Sender report counts belong to one SSRC and restart with it; sequence number and timestamp
    // run on.
    packetsSent_ = octetsSent_ = 0;
  }
  ownSource_ = SourceData(newSsrc, true);
  ownSource_.SetRTPDataAddress(std::nullopt);
  ownSource_.SetRTCPDataAddress(std::nullopt);
  OnOwnSSRCChanged(oldSsrc, newSsrc);
}

// Finds or creates the record for an SSRC. A null result comes with drop set, and the caller then
// discards its packet. With acceptOwnPackets, our own SSRC is looked up like any other and gets a
// record in the table.
SourceData* RtpSession::ObtainSource(uint32_t ssrc, const Endpoint& sender, bool isRtp, bool& drop) {
  drop = false;
  if (ssrc == GetLocalSSRC()) {
    // Our own SSRC from the network: our packets looped back, or another participant chose
    // it (RFC 3550 8.2). Looped packets are never processed.
    if (!params_.acceptOwnPackets) {
      // The hook decides whether we take a new SSRC; the datagram is dropped in both cases.
      if (OnSSRCCollision(&ownSource_, sender, isRtp)) ChangeOwnSsrc();
      drop = true;
      return nullptr;
    }
  }
  auto it = sources_.find(ssrc);
  if (it == sources_.end()) {
    // Every datagram with a fresh SSRC would otherwise add a record: bounded so that a
    // flood of random SSRCs cannot grow the table without limit.
    if (sources_.size() >= params_.maxSources) {
      drop = true;
      return nullptr;
    }
    auto src = std::make_unique<SourceData>(ssrc);
    if (isRtp)
      src->SetRTPDataAddress(sender);
    else
      src->SetRTCPDataAddress(sender);
    // Taken before the move empties src. The hook runs after the insertion, so it finds the source
    // in the table.
    SourceData* raw = src.get();
    sources_.emplace(ssrc, std::move(src));
    OnNewSource(raw);
    return raw;
  }
  if (CheckCollision(it->second.get(), sender, isRtp)) {
    drop = true;
    return nullptr;
  }
  return it->second.get();
}

void RtpSession::RecyclePacket(std::unique_ptr<RtpPacket> packet) {
  if (!packet) return;
  std::lock_guard<std::recursive_mutex> lock(sourcesMutex_);
  if (!ownerRecycles_) {
    // The first packet given back shows an owner that recycles: it gets a stock at once, so a
    // burst later on (a key frame, a decoder pass that came late) finds packets ready instead
    // of allocating while the stream runs.
    ownerRecycles_ = true;
    sparePackets_.reserve(kSparePackets);
    while (sparePackets_.size() < kSparePacketStock) sparePackets_.push_back(NewPacket(0));
  }
  KeepSpare(std::move(packet));
}

// Takes a packet back without building the stock that RecyclePacket makes on its first call.
void RtpSession::ReusePacket(std::unique_ptr<RtpPacket> packet) {
  if (!packet) return;
  std::lock_guard<std::recursive_mutex> lock(sourcesMutex_);
  KeepSpare(std::move(packet));
}

// Needs sourcesMutex_ held. With 64 spares already kept, the packet is freed on return.
void RtpSession::KeepSpare(std::unique_ptr<RtpPacket> packet) {
  if (sparePackets_.size() < kSparePackets) sparePackets_.push_back(std::move(packet));
}

std::unique_ptr<RtpPacket> RtpSession::NewPacket(size_t datagram) {
  auto pkt = std::make_unique<RtpPacket>();
  // Sized for the largest datagram once: a packet given back is parsed into again whatever the
  // next datagram's size.
  pkt->Reserve(std::max(datagram, params_.maxPacketSize));
  return pkt;
}

void RtpSession::ProcessRtp(ReceivedDatagram& d) {
  std::unique_ptr<RtpPacket> pkt;
  // Spares are used from the back, so the packet returned last is used first; one is allocated
  // when none is left.
  if (sparePackets_.empty()) {
    pkt = NewPacket(d.data.size());
  } else {
    pkt = std::move(sparePackets_.back());
    sparePackets_.pop_back();
  }
  if (pkt->Parse(d.data.data(), d.data.size()) != kOk) {
    KeepSpare(std::move(pkt));
    return;
  }
  pkt->SetReceiveTime(d.receiveTime);
  bool drop = false;
  SourceData* src = ObtainSource(pkt->Ssrc(), d.sender, true, drop);
  if (drop || src == nullptr) {
    KeepSpare(std::move(pkt));
    return;
  }
  const double unit = receiveTsUnit_ > 0 ? receiveTsUnit_ : ownTsUnit_.load();
  const bool counted = src->stats_.Update(pkt->SequenceNumber(), pkt->Timestamp(), d.receiveTime, unit);
  // Both times are updated before the jump test, so a packet dropped there still keeps its source
  // from timing out.
  src->lastRtpTime_ = d.receiveTime;
  src->lastHeardTime_ = d.receiveTime;
  if (!counted && src->stats_.Valid()) {  // implausible jump, not believed yet
    KeepSpare(std::move(pkt));
    return;
  }
  // Packets of a source on probation are kept and delivered once it is validated.
  const uint32_t ext = src->stats_.Valid() ? src->stats_.ExtendedMax() - static_cast<uint16_t>(src->stats_.ExtendedMax() - pkt->SequenceNumber())
                                           : pkt->SequenceNumber();
  // The extended number is the highest one minus the packet's 16-bit distance behind it. With a
  // highest of 0x10002 and sequence 0xFFFF the distance is 3, giving 0xFFFF: a late packet from
  // before the wrap stays in its cycle. Before validation the plain 16-bit number is used.
  pkt->SetExtendedSequenceNumber(ext);
  // The reference outlives the move below, because moving a unique_ptr leaves the packet where it
  // is.
  const RtpPacket& queued = *pkt;
  src->packets_.push_back(std::move(pkt));
  // Before the queue is trimmed: the hook sees the packet even when the queue is full.
  OnRtpPacketQueued(src, queued);
  const size_t cap = src->stats_.Valid() ? params_.maxQueuedPacketsPerSource : params_.maxQueuedOnProbation;
  // The oldest packets go first and return to the spares, so a slow reader loses old media, not
  // new.
  while (src->packets_.size() > cap) {
    KeepSpare(std::move(src->packets_.front()));
    src->packets_.pop_front();
  }
}

void RtpSession::ProcessRtcp(ReceivedDatagram& d) {
  RtcpCompoundPacket compound;
  if (compound.Parse(d.data.data(), d.data.size()) != kOk) return;
  const double size = static_cast<double>(d.data.size()) + kUdpIpOverhead;
  // An average of 64 and a 100-byte datagram give 128 / 16 + 64 * 15 / 16 = 68.
  avgRtcpSize_ = size / 16 + avgRtcpSize_ * 15 / 16;   // 6.3.3
  OnRTCPCompoundPacket(compound, d.receiveTime, d.sender);
  for (const auto& p : compound.Packets()) {
    // A packet of unknown format is skipped by itself; the rest of the compound is still
    // processed.
    if (!p->IsKnownFormat()) continue;
    switch (p->Type()) {
      case RtcpType::SR:
      case RtcpType::RR: {
        bool drop = false;
        // SR and RR can create a source. SDES and BYE below act on known sources alone, so they
        // add no records.
        SourceData* src = ObtainSource(p->SenderSsrc(), d.sender, false, drop);
        if (drop || src == nullptr) break;
        src->lastHeardTime_ = d.receiveTime;
        if (p->Type() == RtcpType::SR) {
          const SenderInfo si = p->GetSenderInfo();
          src->srInfo_ = si;
          // The middle 32 bits of the NTP time, returned as LSR in our report blocks: seconds
          // 0x83AA7E80 and fraction 0x80000000 give 0x7E808000.
          src->srNtpMiddle_ = (si.ntpMsw << 16) | (si.ntpLsw >> 16);
          src->srReceiveTime_ = d.receiveTime;
        }
        break;
      }
      case RtcpType::SDES:
        for (const auto& c : p->Cnames()) {
          auto it = sources_.find(c.ssrc);
          if (it != sources_.end()) it->second->cname_ = c.cname;
        }
        break;
      case RtcpType::BYE:
        for (uint32_t s : p->ByeSources()) {
          auto it = sources_.find(s);
          if (it == sources_.end()) continue;
          // Zero means no BYE yet. A repeated BYE neither calls the hook again nor extends the
          // time to removal. The record stays for now, so its queued packets can still be read.
          if (it->second->byeTime_ == 0) {
            it->second->byeTime_ = d.receiveTime;
            OnBYEPacket(it->second.get());
          }
        }
        break;
      case RtcpType::APP:
        OnAPPPacket(*p, d.receiveTime, d.sender);
        break;
      case RtcpType::RTPFB:
        OnRTCPRTPFBPacket(static_cast<const RTCPRTPFBPacket&>(*p), d.receiveTime, d.sender);
        break;
      case RtcpType::PSFB:
        OnRTCPPSFBPacket(static_cast<const RTCPPSFBPacket&>(*p), d.receiveTime, d.sender);
        break;
      default:
        break;
    }
  }
}

double RtpSession::CurrentRtcpInterval() const {
  std::lock_guard<std::recursive_mutex> lock(sourcesMutex_);
  int members = 1, senders = 0;
  const double now = NowSeconds();
  // A first interval over all records, with no senders, serves as the yardstick for the sender
  // timeouts below; the result is computed from the real counts.
  const double t0 = RtcpDeterministicInterval(params_.rtcp, static_cast<int>(sources_.size()) + 1, 0,
                                              false, avgRtcpSize_, initialRtcp_);
  for (const auto& kv : sources_) {
    // Sources that have sent RTP but are not yet validated are left out, while those known from
    // RTCP alone count as members.
    if (!kv.second->IsValidated() && kv.second->lastRtpTime_ > 0) continue;
    ++members;
    if (kv.second->lastRtpTime_ > 0 && now - kv.second->lastRtpTime_ < params_.senderTimeoutMultiplier * t0)
      ++senders;
  }
  double lastSend;
  {
    std::lock_guard<std::mutex> l(sendMutex_);
    lastSend = lastRtpSendTime_;
  }
  // We count as a sender for two intervals after our last RTP packet.
  const bool weSent = lastSend > 0 && now - lastSend < 2 * t0;
  if (weSent) ++senders;
  return RtcpDeterministicInterval(params_.rtcp, members, senders, weSent, avgRtcpSize_, initialRtcp_);
}

// Starts a compound packet with SR or RR, optional report blocks and our CNAME. The caller holds
// sourcesMutex_, which guards the sources and reportCname_, and adds further packets before
// EndBuild.
int RtpSession::BuildReport(RtcpCompoundBuilder& b, double now, bool withBlocks) {
  uint32_t ssrc;
  SenderInfo si;
  bool weSent;
  // Computed before sendMutex_ is taken, because CurrentRtcpInterval locks that non-recursive
  // mutex itself.
  const double interval = CurrentRtcpInterval();
  {
    std::lock_guard<std::mutex> lock(sendMutex_);
    ssrc = ssrc_;
    reportCname_ = cname_;  // into the kept copy: no allocation once it has the room
    weSent = lastRtpSendTime_ > 0 && now - lastRtpSendTime_ < 2 * interval;
    // For the RTP time: a last timestamp of 8000 sent 0.5 s ago with a unit of 1/8000 s gives 8000
    // + 4000 = 12000.
    if (weSent) {
      ToNtp(now, si.ntpMsw, si.ntpLsw);
      // The RTP time of this instant on our clock (6.4.1), extrapolated from the last packet.
      si.rtpTimestamp = lastRtpTimestampSent_ +
          static_cast<uint32_t>(std::llround((now - lastRtpSendTime_) / ownTsUnit_.load()));
      si.packetCount = packetsSent_;
      si.octetCount = octetsSent_;
    }
  }
  int r = weSent ? b.StartSenderReport(ssrc, si) : b.StartReceiverReport(ssrc);
  if (r < 0) return r;
  if (withBlocks) {
    int n = 0;
    for (auto& kv : sources_) {
      SourceData& s = *kv.second;
      if (!s.IsValidated() || !s.stats_.ReceivedSinceReport() || n >= kMaxReportBlocks) continue;
      ReportBlock rb;
      rb.ssrc = s.ssrc_;
      s.stats_.FillReportBlock(rb);
      if (s.HasSenderReport()) {
        rb.lsr = s.srNtpMiddle_;
        // DLSR counts units of 1/65536 s, so 2.5 s gives 163840. The maximum with 0 covers a clock
        // that stepped back.
        rb.dlsr = static_cast<uint32_t>(std::max(0.0, now - s.srReceiveTime_) * 65536);
      }
      // A block that cannot be added ends the list; the report keeps those already in it.
      if (b.AddReportBlock(rb) < 0) break;
      ++n;
    }
  }
  r = b.AddSdesChunk(ssrc);
  if (r < 0) return r;
  return b.AddSdesItem(kSdesCname, reportCname_);
}

// Needs sourcesMutex_ held. Removes sources some time after their BYE or after long silence, both
// measured in current report intervals.
void RtpSession::TimeoutSources(double now) {
  const double t = CurrentRtcpInterval();
  for (auto it = sources_.begin(); it != sources_.end();) {
    SourceData& s = *it->second;
    const bool byeGone = s.byeTime_ > 0 && now - s.byeTime_ > params_.byeTimeoutMultiplier * t;
    const bool silent = s.lastHeardTime_ > 0 && now - s.lastHeardTime_ > params_.sourceTimeoutMultiplier * t;
    // A source with unread packets stays until the owner has taken them.
    if ((byeGone || silent) && s.packets_.empty()) {
      // The walk's position is reset before the erase, which would leave it dangling. The hook
      // also comes first, while the record still exists.
      if (current_ == it) current_ = sources_.end();
      OnRemoveSource(&s);
      it = sources_.erase(it);
    } else {
      ++it;
    }
  }
}

int RtpSession::SendRtcpReport() {
  if (!created_) return kSessionNotCreated;
  // One builder for every scheduled report, so that they allocate nothing once it has room.
  std::lock_guard<std::mutex> reporting(reportMutex_);
  RtcpCompoundBuilder& b = reportBuilder_;
  b.InitBuild(params_.maxPacketSize);
  std::vector<uint32_t> byes;
  const double now = NowSeconds();
  {
    std::lock_guard<std::recursive_mutex> lock(sourcesMutex_);
    int r = BuildReport(b, now, true);
    if (r < 0) return r;
    {
      std::lock_guard<std::mutex> l(sendMutex_);
      // The swap empties the pending list, so an old SSRC is put into one report and not repeated.
      byes.swap(pendingByes_);
    }
    if (!byes.empty()) b.AddByePacket(byes, "SSRC collision");
    // Timeouts come before scheduling, so the next interval is computed from the members that
    // remain.
    TimeoutSources(now);
    // Scheduled before the send, so a failing send is tried again after an interval and not on the
    // next poll.
    ScheduleAfterReport(now);
  }
  if (b.EndBuild() != kOk) return kBadPacket;
  // The source lock is released by now, but reportMutex_ is still held and keeps the builder's
  // bytes unchanged during the send.
  const int r = transmitter_.SendRtcp(b.Bytes().data(), b.Bytes().size());
  if (r < 0) return r;
  rtcpSent_ = true;
  std::lock_guard<std::recursive_mutex> lock(sourcesMutex_);
  avgRtcpSize_ = (b.Bytes().size() + kUdpIpOverhead) / 16 + avgRtcpSize_ * 15 / 16;
  return static_cast<int>(b.Bytes().size());
}

void RtpSession::ScheduleAfterReport(double now) {
  // Cleared first, because CurrentRtcpInterval reads it and would otherwise compute another
  // initial interval.
  initialRtcp_ = false;
  prevRtcpTime_ = now;
  const double t = CurrentRtcpInterval();
  nextRtcpTime_ = now + RtcpRandomizedInterval(t, std::uniform_real_distribution<>(0, 1)(rng_));
}

// Sends feedback at once in its own compound packet: an empty receiver report and the CNAME, then
// the feedback. The report schedule and average size are not touched. The builder is local, so a
// report being sent on another thread does not hold this up. Answers the packet's size in bytes or
// a negative code.
int RtpSession::SendFeedback(bool rtpfb, int kind, uint32_t mediaSsrc, const uint8_t* fci,
                             size_t len) {
  if (!created_) return kSessionNotCreated;
  uint32_t ssrc;
  std::string cname;
  {
    // SSRC and CNAME are copied under one lock and the packet is built after its release.
    std::lock_guard<std::mutex> lock(sendMutex_);
    ssrc = ssrc_;
    cname = cname_;
  }
  RtcpCompoundBuilder b;
  b.InitBuild(params_.maxPacketSize);
  int r = b.StartReceiverReport(ssrc);
  if (r < 0) return r;
  if ((r = b.AddSdesChunk(ssrc)) < 0) return r;
  if ((r = b.AddSdesItem(kSdesCname, cname)) < 0) return r;
  r = rtpfb ? b.AddRTPFBPacket(kind, ssrc, mediaSsrc, fci, len)
            : b.AddPSFBPacket(kind, ssrc, mediaSsrc, fci, len);
  if (r < 0) return r;
  if ((r = b.EndBuild()) < 0) return r;
  r = transmitter_.SendRtcp(b.Bytes().data(), b.Bytes().size());
  if (r < 0) return r;
  rtcpSent_ = true;
  return static_cast<int>(b.Bytes().size());
}

int RtpSession::SendRTCPRTPFBPacket(int kind, uint32_t mediaSsrc, const uint8_t* fci, size_t len) {
  return SendFeedback(true, kind, mediaSsrc, fci, len);
}

int RtpSession::SendRTCPPSFBPacket(int kind, uint32_t mediaSsrc, const uint8_t* fci, size_t len) {
  return SendFeedback(false, kind, mediaSsrc, fci, len);
}

// Built like feedback, with the APP packet behind an empty receiver report and the CNAME. The name
// is four characters and needs no terminating zero.
int RtpSession::SendRTCPAPPPacket(uint8_t subtype, const char name[4], const uint8_t* data, size_t len) {
  if (!created_) return kSessionNotCreated;
  const uint32_t ssrc = GetLocalSSRC();
  RtcpCompoundBuilder b;
  b.InitBuild(params_.maxPacketSize);
  int r = b.StartReceiverReport(ssrc);
  if (r < 0) return r;
  if ((r = b.AddSdesChunk(ssrc)) < 0) return r;
  if ((r = b.AddSdesItem(kSdesCname, GetCname())) < 0) return r;
  if ((r = b.AddAppPacket(subtype, ssrc, name, data, len)) < 0) return r;
  b.EndBuild();
  r = transmitter_.SendRtcp(b.Bytes().data(), b.Bytes().size());
  // Recorded so that BYEDestroy knows our SSRC has been seen and sends a BYE.
  if (r >= 0) rtcpSent_ = true;
  return r < 0 ? r : static_cast<int>(b.Bytes().size());
}

}  // namespace rtp
