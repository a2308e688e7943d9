// The RFC 3312 precondition set of one media stream ("qos" and any type a peer names): per
// type the current, desired and confirmation status of the end-to-end, local and remote
// segments in each direction. Each audio and video stream holds one; the SIP call decodes the
// peer's "curr"/"des"/"conf" attributes into it (turned to this side's point of view), fills in
// its own status and encodes it into its SDP. No lock: used on the SIP call manager's thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "sip/message/SdpContents.h"

namespace qtx {

class CPreconditions {
 public:
  using Medium = sip::SdpContents::Session::Medium;

  enum Kind : int32_t { kCurrent = 0, kDesired = 1, kConfirm = 2 };
  enum StatusType : int32_t { kEndToEnd = 0, kLocal = 1, kRemote = 2 };
  enum Strength : int32_t { kNone = 0, kOptional = 1, kMandatory = 2, kFailure = 3, kUnknown = 4 };
  enum Direction : int32_t { kDirNone = 0, kSend = 1, kRecv = 2, kSendRecv = 3 };

  // One segment's values: strengths for a desired status, 0 or 1 (reserved, or confirmation
  // requested) for current and confirmation status.
  struct Record {
    int32_t recv = 0;
    int32_t send = 0;
  };

  class CPreconditionType {
   public:
    // One attribute kind of one type: a record per segment, absent until written.
    class CStatus {
     public:
      CStatus() = default;
      CStatus(const CStatus& o) { *this = o; }
      // Copies the records the source has; the others stay as they were.
      CStatus& operator=(const CStatus& o);
      virtual ~CStatus() = default;

      // -2 for a status type above 2 or a direction above 3 (the record is made first for
      // the second case, as a write of the segment).
      int SetStatus(int32_t statusType, int32_t direction, int32_t value);
      // -1 when the segment is absent or an argument out of range; 0 for direction none.
      int32_t GetStatus(int32_t statusType, int32_t direction) const;
      const Record* Get(int32_t statusType) const;

     private:
      std::unique_ptr<Record> records_[3];
    };

    explicit CPreconditionType(std::string name) : name_(std::move(name)) {}
    CPreconditionType(const CPreconditionType& o) : name_(o.name_) { *this = o; }
    // Copies the name and the records present in the source; the others stay as they were.
    CPreconditionType& operator=(const CPreconditionType& o);
    virtual ~CPreconditionType() = default;

    const std::string& Name() const { return name_; }
    int SetStatus(int32_t kind, int32_t statusType, int32_t direction, int32_t value);
    int32_t GetStatus(int32_t kind, int32_t statusType, int32_t direction) const;
    int ClearStatus(int32_t kind);
    const CStatus* Status(int32_t kind) const;
    // bit 0: a desired end-to-end record; bit 1: a desired local or remote record.
    int GetDesiredSegments(int32_t& mask) const;
    bool IsMet() const;
    void SetChanged(bool changed) { changed_ = changed; }
    bool IsChanged() const { return changed_; }
    void Encode(Medium& medium);

   private:
    std::string name_;
    std::unique_ptr<CStatus> statuses_[3];  // by kind
    bool changed_ = false;                  // a write changed a value since the last encode
  };

  static constexpr const char* kQos = "qos";

  // A set with one type of that name and no statuses.
  explicit CPreconditions(const std::string& type);
  // Copies share the type objects with the source (RFC 3312 state moves between a stream and
  // its re-created successor this way).
  CPreconditions(const CPreconditions&) = default;
  CPreconditions& operator=(const CPreconditions&) = default;
  virtual ~CPreconditions() = default;

  bool HasType(const std::string& type) const { return types_.count(type) != 0; }
  int AddType(const std::string& type);
  int SetStatus(int32_t kind, int32_t statusType, int32_t direction, int32_t value, const std::string& type);
  int SetCurrent(int32_t statusType, int32_t direction, const std::string& type);
  int SetDesired(int32_t strength, int32_t statusType, int32_t direction, const std::string& type);
  int SetConfirm(int32_t statusType, int32_t direction, const std::string& type);
  int GetDesiredStrength(int32_t statusType, int32_t direction, int32_t& strength, const std::string& type) const;
  int GetDesiredSegments(int32_t& mask, const std::string& type) const;
  // Current, desired and confirmation attributes of every type into the media line.
  int Encode(Medium& medium);
  // The peer's attributes of the media line, in this side's point of view (its current
  // status as reported, its confirmation lines as marks with values 0); -2 at the first
  // value that does not parse (what was stored before it stays).
  int Decode(const Medium& medium);
  void ClearStatuses();
  void SetChanged(bool changed);
  bool IsChanged() const;
  bool HasUnknownMandatory() const { return unknownMandatory_; }
  bool AreMet() const;

  static const char* AttributeName(int32_t kind);
  static const char* StatusTypeName(int32_t statusType);
  static const char* StrengthName(int32_t strength);
  static const char* DirectionName(int32_t direction);
  // The peer's texts, case-insensitive and whole: "local" and "remote" swap, "send" and
  // "recv" swap. Unknown texts give kind 3, status type 3, strength 5, direction 4.
  static int32_t ParseKind(std::string_view text);
  static int32_t ParseStatusType(std::string_view text);
  static int32_t ParseStrength(std::string_view text);
  static int32_t ParseDirection(std::string_view text);

 private:
  CPreconditionType* Find(const std::string& type) const;

  std::map<std::string, std::shared_ptr<CPreconditionType>> types_;  // by name, byte order
  bool unknownMandatory_ = false;  // the peer demanded a type not known before; stays raised
};

}  // namespace qtx
