// Detailed error records and their registry; see error_msg.h.
#include "engine/core/error_msg.h"

namespace qtx {

namespace {

struct LocalError {
  int cause;
  const char* text;
};

// Numbered local errors: the number is the index.
constexpr LocalError kLocalErrors[ErrorMap::kLocalErrorCount] = {
    {127, "Unspecified error"},
    {28, "Can't match media or invalid port in SDP"},
    {79, "Can't find matching codec in SDP"},
    {79, "Required crypto missing in SDP"},
    {17, "Busy forced by remote control"},
    {28, "Replaced call went away"},
    {28, "Incoming call in invalid state"},
    {18, "Giving up on outoing call"},
    {28, "Can't match fax (image) media in SDP"},
    {127, "Failed to complete offerless incoming call"},
    {28, "Unparsable IP address"},
    {38, "Failed to resolve address in DNS"},
    {41, "Failed to generate request"},
    {102, "Request timed out"},
    {58, "Failed to accept early media"},
    {58, "Failed to accept media"},
    {58, "Can't match codec in IAX call"},
    {41, "IAX call context is missing"},
    {41, "IAX transfer in invalid state"},
    {41, "Can't release IAX transfer"},
    {34, "Received invalid IAX message"},
    {41, "Invalid IAX state"},
    {16, "Normal local hang up"},
    {17, "User busy"},
    {21, "IAX transfer rejected"},
    {16, "Normal remote hang up"},
    {111, "Initialization failure"},
    {111, "Unrecoverable error"},
    {28, "Unparsable SDP"},
    {28, "Failed to create media streams"},
    {28, "Missing username in configuration"},
    {28, "Missing domain in configuration"},
    {28, "Invalid domain in configuration"},
    {28, "Invalid proxy in configuration"},
    {111, "All protocols failed"},
    {41, "Internal error while probing"},
    {28, "Missing provider token from service"},
    {41, "Error opening WAV file"},
    {111, "File not in WAV format"},
    {41, "Error reading from WAV file"},
    {66, "Unsupported WAV type (must be PCM or PCM Extensible)"},
    {66, "Unsupported sample format (must be 8, 16, 24 or 32 bit)"},
    {21, "Asynchronous WAV load canceled"},
    {47, "Precondition Failed"},
    {50, "Registration revoked by server"},
    {111, "Message cancelled"},
    {41, "Reached local file buffer limits"},
    {41, "File transfer internal error"},
    {41, "Error writing to file"},
    {21, "File transfer terminated by remote peer"},
    {41, "Error reading file"},
    {41, "Network socket error"},
    {41, "Network connection lost"},
    {111, "Internal MSRP error"},
    {58, "Unsupported message content type"},
    {16, "Call canceled by the remote"},
    {28, "Failed due to account creation error"},
    {38, "Failed due to STUN server (DNS resolving or connection) error"},
    {38, "Registration failed due to all given outbound proxies failed to connect or refused "
         "registration"},
};

const LocalError& Lookup(int n) {
  if (n < 0 || n >= ErrorMap::kLocalErrorCount) return kLocalErrors[0];
  return kLocalErrors[n];
}

std::string OrEmpty(const char* s) { return s != nullptr ? std::string(s) : std::string(); }

constexpr int kSipProtocol = 0;
constexpr int kIaxProtocol = 1;
constexpr int kUnspecifiedCause = 127;

}  // namespace

std::atomic<bool> ErrorMap::enabled_{false};

ErrorMap& ErrorMap::GetInstance() {
  static ErrorMap instance;
  return instance;
}

ErrorMap::ErrorMap(std::uint32_t firstSequence)
    : sequence_(firstSequence == 0 || firstSequence > kMaxSequence ? 1 : firstSequence) {}

int ErrorMap::GetCause(int errorNumber) { return Lookup(errorNumber).cause; }

const char* ErrorMap::GetText(int errorNumber) { return Lookup(errorNumber).text; }

std::uint32_t ErrorMap::NextSequence() {
  // Shifting a sequence number above 2^23 - 1 by 8 bits would make the 32-bit code
  // negative, which hosts read as a result code. The counter therefore goes round to 1;
  // after that, numbers still used by a live record are skipped so a new code never
  // names an old record.
  for (std::uint32_t tries = 0;; ++tries) {
    std::uint32_t s = 0;
    bool wrapped = false;
    {
      std::lock_guard<std::mutex> lock(counterMutex_);
      s = sequence_;
      if (sequence_ >= kMaxSequence) {
        sequence_ = 1;
        wrapped_ = true;
      } else {
        ++sequence_;
      }
      wrapped = wrapped_;
    }
    if (!wrapped || tries >= kMaxSequence) return s;
    std::lock_guard<std::mutex> lock(mapMutex_);
    const auto it = records_.lower_bound(MakeCode(s, 0));
    if (it == records_.end() || it->first > MakeCode(s, 0x7f)) return s;
  }
}

std::shared_ptr<ErrorMsg> ErrorMap::NewRecord(int cause, const char* file, int line,
                                              const char* function) {
  auto msg = std::make_shared<ErrorMsg>();
  msg->code = MakeCode(NextSequence(), cause);
  msg->cause = cause;
  msg->file = OrEmpty(file);
  msg->line = line;
  msg->function = OrEmpty(function);
  return msg;
}

std::shared_ptr<ErrorMsg> ErrorMap::CreateError(int errorNumber, int protocol, int ownerKind,
                                                std::intptr_t owner, const char* file,
                                                int line, const char* function,
                                                std::shared_ptr<ErrorMsg> parent) {
  const LocalError& e = Lookup(errorNumber);
  auto msg = NewRecord(e.cause, file, line, function);
  msg->layerCode = errorNumber;
  msg->layer = kErrorLayerLocal;
  msg->protocol = protocol;
  msg->ownerKind = ownerKind;
  msg->owner = owner;
  msg->text = e.text;
  msg->parent = std::move(parent);
  return msg;
}

int ErrorMap::Report(int errorNumber, int protocol, int ownerKind, std::intptr_t owner,
                     const char* file, int line, const char* function,
                     std::shared_ptr<ErrorMsg> parent) {
  if (!GetEnabled()) return GetCause(errorNumber);
  auto msg = CreateError(errorNumber, protocol, ownerKind, owner, file, line, function,
                         std::move(parent));
  Add(msg);
  return msg->code;
}

void ErrorMap::Add(const std::shared_ptr<ErrorMsg>& msg) {
  if (!msg) return;
  std::lock_guard<std::mutex> lock(mapMutex_);
  records_.emplace(msg->code, msg);  // keeps an existing record with the same code
}

int ErrorMap::ReportSipLayer(int errorNumber, int ownerKind, std::intptr_t owner,
                             const char* file, int line, const char* function,
                             const char* text) {
  const LocalError& e = Lookup(errorNumber);
  if (!GetEnabled()) return e.cause;
  auto msg = NewRecord(e.cause, file, line, function);
  msg->layerCode = errorNumber;
  msg->layer = kErrorLayerSipRemote;
  msg->protocol = kSipProtocol;
  msg->ownerKind = ownerKind;
  msg->owner = owner;
  msg->text = (text != nullptr && *text != '\0') ? text : e.text;
  Add(msg);
  return msg->code;
}

int ErrorMap::ReportSip(bool fromNetwork, bool isResponse, int status,
                        const std::string& reason, int cause,
                        const std::vector<ErrorMsg::SipWarning>& warnings, int ownerKind,
                        std::intptr_t owner, const char* file, int line,
                        const char* function) {
  if (!GetEnabled()) return cause;
  const int layer = fromNetwork ? kErrorLayerSipRemote : kErrorLayerSipLocal;
  // Each Warning header becomes a record whose parent is the previous one; only the final
  // record is stored, the warnings live on as its chain of parents.
  std::shared_ptr<ErrorMsg> parent;
  if (isResponse) {
    for (const auto& w : warnings) {
      auto rec = NewRecord(kUnspecifiedCause, file, line, function);
      rec->layerCode = w.code;
      rec->layer = layer;
      rec->protocol = kSipProtocol;
      rec->ownerKind = ownerKind;
      rec->owner = owner;
      rec->text = w.text;
      rec->parent = parent;
      parent = rec;
    }
  }
  auto msg = NewRecord(cause, file, line, function);
  msg->layerCode = isResponse ? status : kUnspecifiedCause;
  msg->layer = layer;
  msg->protocol = kSipProtocol;
  msg->ownerKind = ownerKind;
  msg->owner = owner;
  msg->text = isResponse ? reason : std::string("Unspecified reason or internal error");
  msg->parent = parent;
  Add(msg);
  return msg->code;
}

int ErrorMap::ReportZrtp(int layer, int zrtpCode, const char* text, std::intptr_t owner,
                         const char* file, int line, const char* function,
                         std::shared_ptr<ErrorMsg> parent) {
  const int cause = layer == kErrorLayerZrtpLocal ? 41 : 111;
  if (!GetEnabled()) return cause;
  auto msg = NewRecord(cause, file, line, function);
  msg->layerCode = zrtpCode;
  msg->layer = layer;
  msg->protocol = kSipProtocol;
  msg->ownerKind = kOwnerCall;
  msg->owner = owner;
  msg->text = OrEmpty(text);
  msg->parent = std::move(parent);
  Add(msg);
  return msg->code;
}

int ErrorMap::ReportIax2(int layer, int cause, const std::string& text, int ownerKind, std::intptr_t owner,
                         const char* file, int line, const char* function, std::shared_ptr<ErrorMsg> parent) {
  if (!GetEnabled()) return cause;
  auto msg = NewRecord(cause, file, line, function);
  msg->layerCode = cause;
  msg->layer = layer;
  msg->protocol = kIaxProtocol;
  msg->ownerKind = ownerKind;
  msg->owner = owner;
  msg->text = text;
  msg->parent = std::move(parent);
  Add(msg);
  return msg->code;
}

int ErrorMap::ReportSms(int errorCode, int ownerKind, std::intptr_t owner, const char* file, int line,
                        const char* function) {
  if (!GetEnabled()) return errorCode;
  auto msg = NewRecord(errorCode, file, line, function);
  msg->layerCode = errorCode;
  msg->layer = kErrorLayerSipRemote;
  msg->protocol = kSipProtocol;
  msg->ownerKind = ownerKind;
  msg->owner = owner;
  Add(msg);
  return msg->code;
}

int ErrorMap::MsrpStatusCause(int status) {
  switch (status) {
    case 200:
      return 16;
    case 401:
    case 403:
    case 428:
      return 57;
    case 404:
    case 481:
      return 3;
    case 408:
      return 102;
    case 413:
    case 425:
      return 17;
    case 415:
    case 423:
    case 501:
      return 79;
    case 506:
      return 58;
    default:
      return kUnspecifiedCause;
  }
}

int ErrorMap::ReportMsrp(int status, const std::string& comment, int ownerKind, std::intptr_t owner,
                         const char* file, int line, const char* function, std::shared_ptr<ErrorMsg> parent) {
  const int cause = MsrpStatusCause(status);
  if (!GetEnabled()) return cause;
  auto msg = NewRecord(cause, file, line, function);
  msg->layerCode = status;
  msg->layer = kErrorLayerMsrp;
  msg->ownerKind = ownerKind;
  msg->owner = owner;
  msg->text = comment;
  msg->parent = std::move(parent);
  Add(msg);
  return msg->code;
}

std::shared_ptr<ErrorMsg> ErrorMap::Find(int code) const {
  std::lock_guard<std::mutex> lock(mapMutex_);
  const auto it = records_.find(code);
  return it != records_.end() ? it->second : nullptr;
}

int ErrorMap::AddFromHost(int cause, int protocol, int layer, int layerCode, const char* text,
                          int ownerKind, std::intptr_t owner, const char* file, int line,
                          const char* function, int parentCode) {
  if (!GetEnabled()) return cause;
  // The sequence number is drawn before the map is locked: NextSequence takes the map
  // mutex itself once the counter has gone round.
  const std::uint32_t s = NextSequence();
  auto msg = std::make_shared<ErrorMsg>();
  msg->code = MakeCode(s, cause);
  msg->layerCode = layerCode;
  msg->cause = cause;
  msg->layer = layer;
  msg->protocol = protocol;
  msg->ownerKind = ownerKind;
  msg->owner = owner;
  msg->text = OrEmpty(text);
  msg->file = OrEmpty(file);
  msg->line = line;
  msg->function = OrEmpty(function);
  std::lock_guard<std::mutex> lock(mapMutex_);
  if (parentCode != 0) {
    const auto it = records_.find(parentCode);
    if (it != records_.end()) msg->parent = it->second;
  }
  records_.emplace(msg->code, msg);
  return msg->code;
}

void ErrorMap::Remove(int code) {
  std::lock_guard<std::mutex> lock(mapMutex_);
  records_.erase(code);
}

void ErrorMap::RemoveOwner(std::intptr_t owner) {
  std::lock_guard<std::mutex> lock(mapMutex_);
  if (owner == kNoOwner) {
    records_.clear();
    return;
  }
  for (auto it = records_.begin(); it != records_.end();) {
    if (it->second->owner == owner) {
      it = records_.erase(it);
    } else {
      ++it;
    }
  }
}

std::size_t ErrorMap::Size() const {
  std::lock_guard<std::mutex> lock(mapMutex_);
  return records_.size();
}

int ErrorMsg::Report(int errorNumber, int ownerKind, std::intptr_t owner, const char* file,
                     int line, const char* function, const char* text) {
  return ErrorMap::GetInstance().ReportSipLayer(errorNumber, ownerKind, owner, file, line,
                                                function, text);
}

int ErrorMsg::ReportSipResponse(bool fromNetwork, bool isResponse, int status,
                                const std::string& reason, int cause,
                                const std::vector<SipWarning>& warnings, int ownerKind,
                                std::intptr_t owner, const char* file, int line,
                                const char* function) {
  return ErrorMap::GetInstance().ReportSip(fromNetwork, isResponse, status, reason, cause,
                                           warnings, ownerKind, owner, file, line, function);
}

int ErrorMsg::ReportMsrpResponse(int status, const std::string& comment, int ownerKind, std::intptr_t owner,
                                 const char* file, int line, const char* function,
                                 std::shared_ptr<ErrorMsg> parent) {
  return ErrorMap::GetInstance().ReportMsrp(status, comment, ownerKind, owner, file, line, function,
                                            std::move(parent));
}

int ErrorMsg::ReportIax2(int layer, int cause, const std::string& text, int ownerKind, std::intptr_t owner,
                         const char* file, int line, const char* function, std::shared_ptr<ErrorMsg> parent) {
  return ErrorMap::GetInstance().ReportIax2(layer, cause, text, ownerKind, owner, file, line, function,
                                            std::move(parent));
}

int ErrorMsg::ReportSms(int errorCode, int ownerKind, std::intptr_t owner, const char* file, int line,
                        const char* function) {
  return ErrorMap::GetInstance().ReportSms(errorCode, ownerKind, owner, file, line, function);
}

int ErrorMsg::ReportZrtp(int layer, int zrtpCode, const char* text, std::intptr_t owner,
                         const char* file, int line, const char* function,
                         std::shared_ptr<ErrorMsg> parent) {
  return ErrorMap::GetInstance().ReportZrtp(layer, zrtpCode, text, owner, file, line, function,
                                            std::move(parent));
}

}  // namespace qtx
