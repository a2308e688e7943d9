// Builder of one RTCP compound packet: SR or RR with report blocks, SDES chunks, APP, the
// RFC 4585/5104 feedback packets and BYE, in that order on the wire. Used by the session for
// its scheduled reports, BYE and immediate feedback; one builder per compound packet, one
// thread. A builder may be used for one compound packet after another (InitBuild again).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "rtp/rtcp_packets.h"

namespace rtp {

class RtcpCompoundBuilder {
 public:
  // Starts a compound packet of at most maxSize bytes (forgets anything started before).
  int InitBuild(size_t maxSize);
  // Makes room at once for a report of maxSize bytes with the most blocks and SDES items a
  // packet can hold, so that building such reports later allocates nothing.
  void Reserve(size_t maxSize);
  int StartSenderReport(uint32_t ssrc, const SenderInfo& info);
  int StartReceiverReport(uint32_t ssrc);
  // Adds one block to the report begun last (at most 31).
  int AddReportBlock(const ReportBlock& block);
  int AddSdesChunk(uint32_t ssrc);
  int AddSdesItem(uint8_t type, const std::string& text);   // to the last chunk
  int AddAppPacket(uint8_t subtype, uint32_t ssrc, const char name[4], const uint8_t* data,
                   size_t len);
  int AddByePacket(const std::vector<uint32_t>& ssrcs, const std::string& reason);
  // Feedback (RFC 4585 section 6): kind as in RTCPRTPFBPacket / RTCPPSFBPacket. Non-empty FCIs
  // of the same FMT are merged into one packet except for RPSI and PLI.
  int AddRTPFBPacket(int kind, uint32_t senderSsrc, uint32_t mediaSsrc, const uint8_t* fci,
                     size_t fciLen);
  int AddPSFBPacket(int kind, uint32_t senderSsrc, uint32_t mediaSsrc, const uint8_t* fci,
                    size_t fciLen);
  // Joins the parts; answers kOk. The bytes are then readable, and the parsed packets (parsed
  // when first asked for).
  int EndBuild();
  const std::vector<uint8_t>& Bytes() const { return out_; }
  const RtcpCompoundPacket& Parsed() const;
  size_t CurrentSize() const;

 private:
  // Reports, chunks and items are flat: a report's blocks and a chunk's items are a run of the
  // shared lists (always the last run, as only the last report and chunk grow), so a builder
  // used again keeps every list's room and a steady stream of reports allocates nothing.
  struct Report {
    bool sender = false;
    uint32_t ssrc = 0;
    SenderInfo info;
    size_t firstBlock = 0;
    size_t blocks = 0;
  };
  struct Chunk {
    uint32_t ssrc = 0;
    size_t firstItem = 0;
    size_t items = 0;
  };
  struct Item {
    uint8_t type = 0;
    size_t offset = 0;  // of its text in sdesText_
    size_t length = 0;
  };
  struct Feedback {
    int fmt = 0;
    std::vector<uint8_t> bytes;   // complete packet
  };
  int AddFeedback(std::vector<Feedback>& list, uint8_t pt, int fmt, bool mergeable,
                  uint32_t senderSsrc, uint32_t mediaSsrc, const uint8_t* fci, size_t fciLen);
  size_t ChunkSize(const Chunk& c) const;
  static size_t PaddedChunkSize(size_t unpadded) { return (unpadded + 3) & ~static_cast<size_t>(3); }
  size_t SdesSize() const;

  bool started_ = false;
  size_t maxSize_ = 0;
  std::vector<Report> reports_;
  std::vector<ReportBlock> blocks_;
  std::vector<Chunk> chunks_;
  std::vector<Item> items_;
  std::string sdesText_;
  std::vector<std::vector<uint8_t>> apps_;
  std::vector<Feedback> rtpfb_;
  std::vector<Feedback> psfb_;
  std::vector<std::vector<uint8_t>> byes_;
  std::vector<uint8_t> out_;
  mutable RtcpCompoundPacket parsed_;
  mutable bool parsedValid_ = false;  // parsed_ holds out_ parsed
};

}  // namespace rtp
