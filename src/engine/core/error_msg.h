// Detailed engine failure record and the process-wide registry of them. Engine components
// report failures here from any thread; the host reads and removes records through the
// error-map entries. With the map off, failures are reported as bare Q.850 causes.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qtx {

// Who reported an error.
enum ErrorLayer : int {
  kErrorLayerLocal = 1,          // numbered local errors of the engine
  kErrorLayerSipLocal = 2,       // SIP failure response made by the local stack
  kErrorLayerSipRemote = 3,      // SIP failure response from the network; SIP-layer local errors
  kErrorLayerIaxLocal = 4,
  kErrorLayerIaxRemote = 5,
  kErrorLayerRtspLocal = 6,
  kErrorLayerRtspRemote = 7,
  kErrorLayerZrtpLocal = 8,
  kErrorLayerZrtpRemote = 9,
  kErrorLayerMsrp = 14,
};

// Kind of object an error concerns.
enum ErrorOwnerKind : int {
  kOwnerNone = 0,  // owner -1
  kOwnerUser = 1,
  kOwnerCall = 2,
  kOwnerMessage = 3,
  kOwnerProbe = 4,
  kOwnerFileTransfer = 5,
  kOwnerChatSession = 6,
};

constexpr int kNoProtocol = 255;
constexpr std::intptr_t kNoOwner = -1;

class ErrorMsg {
 public:
  ErrorMsg() = default;
  virtual ~ErrorMsg() = default;

  std::int32_t code = 0;       // registry key: (sequence << 8) | (cause & 0x7f)
  std::int32_t layerCode = 0;  // number within its layer (local error, SIP status, ...)
  std::int32_t cause = 0;      // Q.850 cause
  std::int32_t layer = 0;      // ErrorLayer
  std::int32_t protocol = kNoProtocol;  // ProtoType_tag value or 255
  std::int32_t ownerKind = kOwnerNone;
  std::intptr_t owner = kNoOwner;
  std::string text;
  std::string file;
  std::int32_t line = 0;
  std::string function;
  std::shared_ptr<ErrorMsg> parent;  // the error this one follows from, may be empty

  // A numbered local error reported by the SIP layer: layer 3, protocol SIP, the given text
  // or the table's text when text is null or empty. Returns the error value to put in an
  // event (the bare cause when the map is off).
  static int Report(int errorNumber, int ownerKind, std::intptr_t owner, const char* file,
                    int line, const char* function, const char* text);

  // One Warning header of a SIP response: its code and text.
  struct SipWarning {
    int code = 0;
    std::string text;
  };
  // A SIP failure, given as what the SIP layer read from the message: whether it came from
  // the network, whether it was a response at all, its status and reason, its Q.850 cause
  // and its Warning headers in header order. See ErrorMap::ReportSip.
  static int ReportSipResponse(bool fromNetwork, bool isResponse, int status,
                               const std::string& reason, int cause,
                               const std::vector<SipWarning>& warnings, int ownerKind,
                               std::intptr_t owner, const char* file, int line,
                               const char* function);

  // An MSRP failure status (a response or REPORT of the peer or relay) with its comment,
  // layer 14. Returns the error value to put in an event (the bare cause when the map is off).
  static int ReportMsrpResponse(int status, const std::string& comment, int ownerKind, std::intptr_t owner,
                                const char* file, int line, const char* function,
                                std::shared_ptr<ErrorMsg> parent);

  // An IAX2 failure (layer 4 made here, 5 from the peer) with its Q.850 cause and cause
  // text, protocol IAX. Returns the error value (the bare cause when the map is off).
  static int ReportIax2(int layer, int cause, const std::string& text, int ownerKind, std::intptr_t owner,
                        const char* file, int line, const char* function, std::shared_ptr<ErrorMsg> parent);

  // An SMS failure from the network: the RP-Cause of an RP-ERROR or the TP-Status of a
  // failed status report (both seven bits), layer 3, protocol SIP, taken as its own Q.850
  // cause. Returns the error value for the SMS failure event (the bare value when the map
  // is off).
  static int ReportSms(int errorCode, int ownerKind, std::intptr_t owner, const char* file, int line,
                       const char* function);

  // A ZRTP failure (layer 8 local, 9 remote) with the ZRTP error code and its text.
  static int ReportZrtp(int layer, int zrtpCode, const char* text, std::intptr_t owner,
                        const char* file, int line, const char* function,
                        std::shared_ptr<ErrorMsg> parent);
};

class ErrorMap {
 public:
  // Highest sequence number: (s << 8) must stay a positive 32-bit value.
  static constexpr std::uint32_t kMaxSequence = 0x7fffff;
  static constexpr int kLocalErrorCount = 59;

  // The process-wide registry, created on first use.
  static ErrorMap& GetInstance();
  // A registry of its own (the process uses GetInstance); firstSequence 0 is taken as 1.
  explicit ErrorMap(std::uint32_t firstSequence = 1);

  // Process-wide switch, off until the host enables it.
  static bool GetEnabled() { return enabled_.load(std::memory_order_acquire); }
  static void SetEnabled(bool on) { enabled_.store(on, std::memory_order_release); }

  // The numbered local errors 0..58; other numbers answer number 0's values.
  static int GetCause(int errorNumber);
  static const char* GetText(int errorNumber);

  // New layer-1 record for a numbered error, with the next sequence number; not stored.
  std::shared_ptr<ErrorMsg> CreateError(int errorNumber, int protocol, int ownerKind,
                                        std::intptr_t owner, const char* file, int line,
                                        const char* function, std::shared_ptr<ErrorMsg> parent);
  // The error value of a numbered failure: the cause when off, else a stored record's code.
  int Report(int errorNumber, int protocol, int ownerKind, std::intptr_t owner,
             const char* file, int line, const char* function,
             std::shared_ptr<ErrorMsg> parent);
  // Stores a record; an existing one with the same code is kept and the new one dropped.
  void Add(const std::shared_ptr<ErrorMsg>& msg);

  int ReportSipLayer(int errorNumber, int ownerKind, std::intptr_t owner, const char* file,
                     int line, const char* function, const char* text);
  int ReportSip(bool fromNetwork, bool isResponse, int status, const std::string& reason,
                int cause, const std::vector<ErrorMsg::SipWarning>& warnings, int ownerKind,
                std::intptr_t owner, const char* file, int line, const char* function);
  int ReportZrtp(int layer, int zrtpCode, const char* text, std::intptr_t owner,
                 const char* file, int line, const char* function,
                 std::shared_ptr<ErrorMsg> parent);
  int ReportIax2(int layer, int cause, const std::string& text, int ownerKind, std::intptr_t owner,
                 const char* file, int line, const char* function, std::shared_ptr<ErrorMsg> parent);
  int ReportSms(int errorCode, int ownerKind, std::intptr_t owner, const char* file, int line, const char* function);
  int ReportMsrp(int status, const std::string& comment, int ownerKind, std::intptr_t owner,
                 const char* file, int line, const char* function, std::shared_ptr<ErrorMsg> parent);
  // The Q.850 cause of an MSRP status (RFC 4975 section 10 codes; 127 for any other).
  static int MsrpStatusCause(int status);

  // Host operations behind the C entries.
  std::shared_ptr<ErrorMsg> Find(int code) const;
  // Code of a new record for the host; with the map off the cause itself, nothing stored.
  int AddFromHost(int cause, int protocol, int layer, int layerCode, const char* text,
                  int ownerKind, std::intptr_t owner, const char* file, int line,
                  const char* function, int parentCode);
  void Remove(int code);
  // Owner -1 empties the registry; any other value removes that owner's records.
  void RemoveOwner(std::intptr_t owner);
  std::size_t Size() const;

  // Error code of a record with this sequence number and cause.
  static std::int32_t MakeCode(std::uint32_t sequence, int cause) {
    return static_cast<std::int32_t>((sequence << 8) | (static_cast<std::uint32_t>(cause) & 0x7fu));
  }

 private:
  std::uint32_t NextSequence();
  std::shared_ptr<ErrorMsg> NewRecord(int cause, const char* file, int line,
                                      const char* function);

  static std::atomic<bool> enabled_;

  mutable std::mutex mapMutex_;                       // guards records_
  std::map<std::int32_t, std::shared_ptr<ErrorMsg>> records_;
  std::mutex counterMutex_;                           // guards the two below
  std::uint32_t sequence_;                            // next sequence number, 1..kMaxSequence
  bool wrapped_ = false;  // the counter went round: new numbers must skip live records
};

}  // namespace qtx
