// RFC 3312 precondition sets: status writes with change tracking, the "curr"/"des"/"conf"
// attribute texts in both directions, and the met test the SIP call asks before it rings.
#include "engine/rtp/preconditions.h"

#include <cctype>
#include <vector>

#include "utils/base/logger.h"

namespace qtx {

namespace {
constexpr const char* kCategory = "WRAPPER";

bool InRange(int32_t value, int32_t max) { return value >= 0 && value <= max; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Index of text among names (case-insensitive, whole), or fallback.
template <size_t N>
int32_t Lookup(std::string_view text, const char* const (&names)[N], const int32_t (&values)[N], int32_t fallback) {
  for (size_t i = 0; i < N; ++i) {
    if (EqualNoCase(text, names[i])) return values[i];
  }
  return fallback;
}

// Blank-separated tokens; white space before a token is skipped.
std::vector<std::string_view> Tokens(std::string_view text) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
    if (pos == text.size()) break;
    const size_t start = pos;
    while (pos < text.size() && !std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
    out.push_back(text.substr(start, pos - start));
  }
  return out;
}

void WriteRecord(CPreconditions::Record& r, int32_t direction, int32_t value) {
  switch (direction) {
    case CPreconditions::kDirNone: r.recv = 0; r.send = 0; break;
    case CPreconditions::kSend: r.send = value; break;
    case CPreconditions::kRecv: r.recv = value; break;
    default: r.recv = value; r.send = value; break;
  }
}

// Copy assignment of a set's parts: what the source has is copied (made when missing here);
// what it lacks stays as it was.
template <typename T>
void CopyPresent(std::unique_ptr<T> (&to)[3], const std::unique_ptr<T> (&from)[3]) {
  for (int i = 0; i < 3; ++i) {
    if (!from[i]) continue;
    if (to[i]) {
      *to[i] = *from[i];
    } else {
      to[i] = std::make_unique<T>(*from[i]);
    }
  }
}

int32_t ReadRecord(const CPreconditions::Record& r, int32_t direction) {
  switch (direction) {
    case CPreconditions::kDirNone: return 0;
    case CPreconditions::kSend: return r.send;
    default: return r.recv;  // recv and sendrecv
  }
}
}  // namespace

// ---- CStatus ----

CPreconditions::CPreconditionType::CStatus& CPreconditions::CPreconditionType::CStatus::operator=(const CStatus& o) {
  if (this != &o) CopyPresent(records_, o.records_);
  return *this;
}

int CPreconditions::CPreconditionType::CStatus::SetStatus(int32_t statusType, int32_t direction, int32_t value) {
  if (!InRange(statusType, 2)) return -2;
  auto& record = records_[statusType];
  if (!record) record = std::make_unique<Record>();
  if (!InRange(direction, 3)) return -2;
  WriteRecord(*record, direction, value);
  return 0;
}

int32_t CPreconditions::CPreconditionType::CStatus::GetStatus(int32_t statusType, int32_t direction) const {
  if (!InRange(statusType, 2) || !InRange(direction, 3)) return -1;
  const auto& record = records_[statusType];
  return record ? ReadRecord(*record, direction) : -1;
}

const CPreconditions::Record* CPreconditions::CPreconditionType::CStatus::Get(int32_t statusType) const {
  return InRange(statusType, 2) ? records_[statusType].get() : nullptr;
}

// ---- CPreconditionType ----

CPreconditions::CPreconditionType& CPreconditions::CPreconditionType::operator=(const CPreconditionType& o) {
  if (this == &o) return *this;
  name_ = o.name_;
  CopyPresent(statuses_, o.statuses_);
  return *this;
}

int CPreconditions::CPreconditionType::SetStatus(int32_t kind, int32_t statusType, int32_t direction, int32_t value) {
  if (!InRange(kind, 2)) return -2;
  auto& status = statuses_[kind];
  if (!status) status = std::make_unique<CStatus>();
  if (status->GetStatus(statusType, direction) != value) changed_ = true;
  return status->SetStatus(statusType, direction, value);
}

int32_t CPreconditions::CPreconditionType::GetStatus(int32_t kind, int32_t statusType, int32_t direction) const {
  if (!InRange(kind, 2) || !statuses_[kind]) return -1;
  return statuses_[kind]->GetStatus(statusType, direction);
}

int CPreconditions::CPreconditionType::ClearStatus(int32_t kind) {
  if (!InRange(kind, 2)) return -2;
  statuses_[kind].reset();
  return 0;
}

const CPreconditions::CPreconditionType::CStatus* CPreconditions::CPreconditionType::Status(int32_t kind) const {
  return InRange(kind, 2) ? statuses_[kind].get() : nullptr;
}

int CPreconditions::CPreconditionType::GetDesiredSegments(int32_t& mask) const {
  mask = 0;
  const CStatus* desired = statuses_[kDesired].get();
  if (desired == nullptr) return 0;
  if (desired->Get(kEndToEnd) != nullptr) mask |= 1;
  if (desired->Get(kLocal) != nullptr || desired->Get(kRemote) != nullptr) mask |= 2;
  return 0;
}

bool CPreconditions::CPreconditionType::IsMet() const {
  const CStatus* desired = statuses_[kDesired].get();
  const CStatus* current = statuses_[kCurrent].get();
  if (desired == nullptr || current == nullptr) return true;
  for (int32_t segment = kEndToEnd; segment <= kRemote; ++segment) {
    const Record* want = desired->Get(segment);
    const Record* have = current->Get(segment);
    if (want == nullptr || have == nullptr) continue;
    if (want->recv == kMandatory && have->recv == 0) return false;
    if (want->send == kMandatory && have->send == 0) return false;
  }
  return true;
}

void CPreconditions::CPreconditionType::Encode(Medium& medium) {
  for (int32_t kind = kCurrent; kind <= kConfirm; ++kind) {
    const CStatus* status = statuses_[kind].get();
    if (status == nullptr) continue;
    const sip::Data name(AttributeName(kind));
    for (int32_t segment = kEndToEnd; segment <= kRemote; ++segment) {
      const Record* r = status->Get(segment);
      if (r == nullptr) continue;
      const std::string prefix = name_ + " ";
      const std::string where = StatusTypeName(segment);
      if (kind == kDesired) {
        if (r->send == r->recv) {
          medium.addAttribute(name, sip::Data(prefix + StrengthName(r->send) + " " + where + " sendrecv"));
        } else {
          medium.addAttribute(name, sip::Data(prefix + StrengthName(r->send) + " " + where + " send"));
          medium.addAttribute(name, sip::Data(prefix + StrengthName(r->recv) + " " + where + " recv"));
        }
        continue;
      }
      const char* direction = nullptr;
      if (r->send != 0 && r->recv != 0) {
        direction = "sendrecv";
      } else if (r->recv != 0) {
        direction = "recv";
      } else if (r->send != 0) {
        direction = "send";
      } else if (kind == kCurrent) {
        direction = "none";
      }
      if (direction != nullptr) medium.addAttribute(name, sip::Data(prefix + where + " " + direction));
    }
  }
  changed_ = false;
}

// ---- CPreconditions ----

CPreconditions::CPreconditions(const std::string& type) { types_[type] = std::make_shared<CPreconditionType>(type); }

CPreconditions::CPreconditionType* CPreconditions::Find(const std::string& type) const {
  auto it = types_.find(type);
  return it == types_.end() ? nullptr : it->second.get();
}

int CPreconditions::AddType(const std::string& type) {
  if (types_.count(type) == 0) types_[type] = std::make_shared<CPreconditionType>(type);
  return 0;
}

int CPreconditions::SetStatus(int32_t kind, int32_t statusType, int32_t direction, int32_t value,
                              const std::string& type) {
  CPreconditionType* t = Find(type);
  return t == nullptr ? -2 : t->SetStatus(kind, statusType, direction, value);
}

int CPreconditions::SetCurrent(int32_t statusType, int32_t direction, const std::string& type) {
  return SetStatus(kCurrent, statusType, direction, 1, type);
}

int CPreconditions::SetDesired(int32_t strength, int32_t statusType, int32_t direction, const std::string& type) {
  return SetStatus(kDesired, statusType, direction, strength, type);
}

int CPreconditions::SetConfirm(int32_t statusType, int32_t direction, const std::string& type) {
  return SetStatus(kConfirm, statusType, direction, 1, type);
}

int CPreconditions::GetDesiredStrength(int32_t statusType, int32_t direction, int32_t& strength,
                                       const std::string& type) const {
  const CPreconditionType* t = Find(type);
  if (t == nullptr || !InRange(statusType, 2) || !InRange(direction, 3)) return -2;
  const auto* desired = t->Status(kDesired);
  if (desired == nullptr || desired->Get(statusType) == nullptr) return -2;
  const int32_t value = desired->GetStatus(statusType, direction);
  if (value > 5) return -2;
  strength = value;
  return 0;
}

int CPreconditions::GetDesiredSegments(int32_t& mask, const std::string& type) const {
  const CPreconditionType* t = Find(type);
  if (t == nullptr) return -2;
  return t->GetDesiredSegments(mask);
}

int CPreconditions::Encode(Medium& medium) {
  for (auto& [name, type] : types_) type->Encode(medium);
  return 0;
}

int CPreconditions::Decode(const Medium& medium) {
  using qtx::utils::logger::kError;
  ClearStatuses();
  // Types the peer introduces in this description: a mandatory line for any of them is a
  // demand this side cannot meet, whichever line named the type first (RFC 3312 section 5).
  std::map<std::string, bool> introduced;
  for (int32_t kind = kCurrent; kind <= kConfirm; ++kind) {
    const sip::Data name(AttributeName(kind));
    if (!medium.exists(name)) continue;
    for (const sip::Data& value : medium.getValues(name)) {
      const std::string text(value.data(), value.size());
      const std::vector<std::string_view> tokens = Tokens(text);
      const size_t needed = kind == kDesired ? 4 : 3;
      if (tokens.size() < needed) {
        QTX_LOG(kCategory, kError, "Failed parsing Preconditions " << text << ": expected " << needed << " tokens");
        return -2;
      }
      const std::string type(tokens[0]);
      size_t next = 1;
      const int32_t strength = kind == kDesired ? ParseStrength(tokens[next++]) : 0;
      if (strength > kUnknown) {
        // Stored, an unnamed strength would be written back as an empty tag.
        QTX_LOG(kCategory, kError, "Failed parsing Preconditions " << text << ": unknown strength");
        return -2;
      }
      const int32_t statusType = ParseStatusType(tokens[next++]);
      const int32_t direction = ParseDirection(tokens[next]);
      // The peer's current status is kept as it reports it (RFC 3312 §5.1: what the peer has
      // reserved is the current status of our remote segment). Stored as 0, a peer that
      // reserves its own mandatory segment could never meet the preconditions. A confirmation
      // request only marks the segment: confirming is this side's own decision.
      int32_t stored = kind == kDesired ? strength : kind == kCurrent ? 1 : 0;
      if (types_.count(type) == 0) {
        types_[type] = std::make_shared<CPreconditionType>(type);
        introduced[type] = true;
      }
      if (kind == kDesired && strength == kMandatory && statusType != kLocal && introduced.count(type) != 0) {
        unknownMandatory_ = true;
        stored = kUnknown;
      }
      if (types_[type]->SetStatus(kind, statusType, direction, stored) != 0) return -2;
    }
  }
  for (auto& [name, type] : types_) type->SetChanged(false);
  return 0;
}

void CPreconditions::ClearStatuses() {
  for (auto& [name, type] : types_) {
    for (int32_t kind = kCurrent; kind <= kConfirm; ++kind) type->ClearStatus(kind);
  }
}

void CPreconditions::SetChanged(bool changed) {
  for (auto& [name, type] : types_) type->SetChanged(changed);
}

bool CPreconditions::IsChanged() const {
  for (const auto& [name, type] : types_) {
    if (type->IsChanged()) return true;
  }
  return false;
}

bool CPreconditions::AreMet() const {
  if (types_.empty() || unknownMandatory_) return false;
  for (const auto& [name, type] : types_) {
    if (type->IsMet()) return true;
  }
  return false;
}

const char* CPreconditions::AttributeName(int32_t kind) {
  static const char* const kNames[] = {"curr", "des", "conf"};
  return InRange(kind, 2) ? kNames[kind] : "";
}

const char* CPreconditions::StatusTypeName(int32_t statusType) {
  static const char* const kNames[] = {"e2e", "local", "remote"};
  return InRange(statusType, 2) ? kNames[statusType] : "";
}

const char* CPreconditions::StrengthName(int32_t strength) {
  static const char* const kNames[] = {"none", "optional", "mandatory", "failure", "unknown"};
  return InRange(strength, 4) ? kNames[strength] : "";
}

const char* CPreconditions::DirectionName(int32_t direction) {
  static const char* const kNames[] = {"none", "send", "recv", "sendrecv"};
  return InRange(direction, 3) ? kNames[direction] : "";
}

int32_t CPreconditions::ParseKind(std::string_view text) {
  static const char* const kNames[] = {"curr", "des", "conf"};
  static const int32_t kValues[] = {kCurrent, kDesired, kConfirm};
  return Lookup(text, kNames, kValues, 3);
}

int32_t CPreconditions::ParseStatusType(std::string_view text) {
  // The peer's local segment is this side's remote one and the reverse.
  static const char* const kNames[] = {"e2e", "local", "remote"};
  static const int32_t kValues[] = {kEndToEnd, kRemote, kLocal};
  return Lookup(text, kNames, kValues, 3);
}

int32_t CPreconditions::ParseStrength(std::string_view text) {
  static const char* const kNames[] = {"none", "optional", "mandatory", "failure", "unknown"};
  static const int32_t kValues[] = {kNone, kOptional, kMandatory, kFailure, kUnknown};
  return Lookup(text, kNames, kValues, 5);
}

int32_t CPreconditions::ParseDirection(std::string_view text) {
  // What the peer sends this side receives.
  static const char* const kNames[] = {"none", "send", "recv", "sendrecv"};
  static const int32_t kValues[] = {kDirNone, kRecv, kSend, kSendRecv};
  return Lookup(text, kNames, kValues, 4);
}

}  // namespace qtx
