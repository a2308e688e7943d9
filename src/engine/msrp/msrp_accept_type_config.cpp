// Accepted MIME types of an MSRP chat endpoint and their SDP attributes (RFC 4975 section 8.6).
#include "engine/msrp/msrp_accept_type_config.h"

#include <string_view>

namespace qtx {

namespace {

const sip::Data kAny("*");
const sip::Data kParamSeparator(";");
const sip::Data kBlank(" ");
const sip::Data kAcceptTypes("accept-types");
const sip::Data kAcceptWrappedTypes("accept-wrapped-types");
const sip::Data kTextPlain("text/plain");
const sip::Data kTextAny("text/*");
const sip::Data kComposing("application/im-iscomposing+xml");
const sip::Data kCpim("message/CPIM");

// The type part of a MIME text: everything before its first ';'.
sip::Data TypeOf(const sip::Data& mimeText) {
  const auto semi = mimeText.find(';');
  return semi == sip::Data::npos ? mimeText : mimeText.substr(0, semi);
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Calls add for each non-empty run of the value between white space.
template <typename Fn>
void ForEachToken(const sip::Data& value, Fn add) {
  const std::string_view v = value.view();
  size_t i = 0;
  while (i < v.size()) {
    while (i < v.size() && IsBlank(v[i])) ++i;
    size_t end = i;
    while (end < v.size() && !IsBlank(v[end])) ++end;
    if (end > i) add(sip::Data(v.substr(i, end - i)));
    i = end;
  }
}

}  // namespace

bool MsrpAcceptTypeConfig::AcceptType::IsComposing() const {
  return type.isEqualNoCase(kComposing);
}

MsrpAcceptTypeConfig::MsrpAcceptTypeConfig(const MsrpAcceptTypeConfig& other) { *this = other; }

MsrpAcceptTypeConfig& MsrpAcceptTypeConfig::operator=(const MsrpAcceptTypeConfig& other) {
  if (this == &other) return *this;
  // The order list points into the map, so a member-wise copy would point into the source.
  Clear();
  for (const AcceptType* entry : other.order_) {
    auto [it, inserted] = byType_.emplace(entry->type, *entry);
    if (inserted) order_.push_back(&it->second);
  }
  return *this;
}

const sip::Data& MsrpAcceptTypeConfig::ComposingType() { return kComposing; }
const sip::Data& MsrpAcceptTypeConfig::CpimType() { return kCpim; }

void MsrpAcceptTypeConfig::Clear() {
  order_.clear();
  byType_.clear();
}

void MsrpAcceptTypeConfig::SetDefaults() {
  Clear();
  Add(kTextPlain, Direct, true);
  Add(kTextAny, Direct, false);
  Add(kComposing, Direct, false);
  Add(kCpim, Direct, false);
}

void MsrpAcceptTypeConfig::Add(const sip::Data& mimeText, std::int32_t kind, bool flag) {
  const auto semi = mimeText.find(';');
  sip::Data type = semi == sip::Data::npos ? mimeText : mimeText.substr(0, semi);
  if (AcceptType* existing = FindEntry(type)) {
    if (kind == Direct) existing->kind = Direct;
    existing->flag = flag;
    return;
  }
  AcceptType entry;
  entry.type = type;
  if (semi != sip::Data::npos) entry.parameters = mimeText.substr(semi + 1);
  entry.kind = kind;
  entry.flag = flag;
  auto it = byType_.emplace(std::move(type), std::move(entry)).first;
  order_.push_back(&it->second);
}

void MsrpAcceptTypeConfig::AddComposing(bool flag) { Add(kComposing, Direct, flag); }
void MsrpAcceptTypeConfig::AddCpim(bool flag) { Add(kCpim, Direct, flag); }

MsrpAcceptTypeConfig::AcceptType* MsrpAcceptTypeConfig::FindEntry(const sip::Data& type) {
  auto it = byType_.find(type);
  return it == byType_.end() ? nullptr : &it->second;
}

const MsrpAcceptTypeConfig::AcceptType* MsrpAcceptTypeConfig::Find(const sip::Data& mimeText,
                                                                   bool exactOnly) const {
  const sip::Data type = TypeOf(mimeText);
  auto it = byType_.find(type);
  if (it != byType_.end()) return &it->second;
  if (exactOnly) return nullptr;
  const auto slash = type.find('/');
  if (slash == sip::Data::npos) return nullptr;
  it = byType_.find(type.substr(0, slash + 1) + kAny);
  return it == byType_.end() ? nullptr : &it->second;
}

const MsrpAcceptTypeConfig::AcceptType* MsrpAcceptTypeConfig::FindDirect(
    const sip::Data& mimeText) const {
  const AcceptType* entry = Find(mimeText, false);
  return entry && entry->kind == Direct ? entry : nullptr;
}

bool MsrpAcceptTypeConfig::IsAccepted(const sip::Data& mimeText, std::int32_t kind) const {
  const AcceptType* entry = Find(mimeText, false);
  return entry && entry->kind == kind;
}

bool MsrpAcceptTypeConfig::CanReceive(const sip::Data& mimeText, bool& wrapped) const {
  const AcceptType* entry = Find(mimeText, false);
  if (!entry) return false;
  if (entry->kind == Direct) {
    wrapped = false;
    return true;
  }
  // A wrapped-only type arrives inside message/CPIM, so it needs that envelope accepted.
  if (!IsCpimAccepted()) return false;
  wrapped = true;
  return true;
}

bool MsrpAcceptTypeConfig::IsCpimAccepted() const { return FindDirect(kCpim) != nullptr; }

bool MsrpAcceptTypeConfig::IsComposingSupported() const {
  const AcceptType* entry = Find(kComposing, false);
  if (!entry) return false;
  return entry->kind == Direct || IsCpimAccepted();
}

void MsrpAcceptTypeConfig::LoadFromSdpMedium(const sip::SdpContents::Session::Medium& medium) {
  for (const sip::Data& value : medium.getValues(kAcceptTypes)) {
    ForEachToken(value, [this](const sip::Data& token) { Add(token, Direct, false); });
  }
  for (const sip::Data& value : medium.getValues(kAcceptWrappedTypes)) {
    ForEachToken(value, [this](const sip::Data& token) { Add(token, WrappedOnly, false); });
  }
}

void MsrpAcceptTypeConfig::SaveToSdpMedium(sip::SdpContents::Session::Medium& medium,
                                           int flags) const {
  sip::Data direct;
  sip::Data wrapped;
  auto append = [](sip::Data& list, const AcceptType& entry) {
    if (!list.empty()) list += kBlank;
    list += entry.type;
    if (!entry.parameters.empty()) {
      list += kParamSeparator;
      list += entry.parameters;
    }
  };
  const bool wrapDirect = (flags & kWrapDirectTypes) != 0;
  for (const AcceptType* entry : order_) {
    if (entry->kind == Direct) {
      append(direct, *entry);
      if (wrapDirect) append(wrapped, *entry);
    } else {
      append(wrapped, *entry);
    }
  }
  medium.addAttribute(kAcceptTypes, direct.empty() ? kAny : direct);
  if (!wrapped.empty()) medium.addAttribute(kAcceptWrappedTypes, wrapped);
}

std::unique_ptr<const char*[]> MsrpAcceptTypeConfig::ToCStringArray() const {
  auto array = std::make_unique<const char*[]>(order_.size() + 1);
  size_t i = 0;
  for (const AcceptType* entry : order_) array[i++] = entry->type.c_str();
  array[i] = nullptr;
  return array;
}

}  // namespace qtx
