// URI and header parameters; see ParameterList.h.
#include "sip/message/ParameterList.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>

namespace sip {

const ParamName p_tag{"tag"}, p_branch{"branch"}, p_received{"received"}, p_rport{"rport"},
    p_transport{"transport"}, p_maddr{"maddr"}, p_ttl{"ttl"}, p_user{"user"}, p_method{"method"}, p_lr{"lr"},
    p_expires{"expires"}, p_q{"q"}, p_instance{"+sip.instance"}, p_reg_id{"reg-id"}, p_gr{"gr"}, p_ob{"ob"},
    p_rinstance{"rinstance"}, p_id{"id"}, p_cause{"cause"}, p_text{"text"}, p_duration{"duration"},
    p_retry_after{"retry-after"}, p_reason{"reason"}, p_refresher{"refresher"}, p_to_tag{"to-tag"},
    p_from_tag{"from-tag"}, p_early_only{"early-only"}, p_charset{"charset"}, p_boundary{"boundary"},
    p_purpose{"purpose"}, p_handling{"handling"}, p_comp{"comp"}, p_sigcomp_id{"sigcomp-id"},
    p_phone_context{"phone-context"}, p_isfocus{"isfocus"}, p_privacy{"privacy"}, p_screen{"screen"},
    p_party{"party"}, p_d_alg{"d-alg"}, p_d_qop{"d-qop"}, p_d_ver{"d-ver"}, p_version{"version"},
    p_mobility{"mobility"}, p_methods{"methods"};

namespace {
// Octet set for the scans below; a NUL octet is never a member.
struct StopSet {
  uint64_t bits[4] = {0, 0, 0, 0};
  constexpr void add(const char* cs) {
    for (; *cs; ++cs) add(*cs);
  }
  constexpr void add(char ch) {
    const auto c = static_cast<unsigned char>(ch);
    if (c != 0) bits[c >> 6] |= uint64_t{1} << (c & 63);
  }
  bool has(char ch) const {
    const auto c = static_cast<unsigned char>(ch);
    return (bits[c >> 6] >> (c & 63)) & 1;
  }
  const char* scan(const char* p, const char* end) const {
    while (p < end && !has(*p)) ++p;
    return p;
  }
};

}  // namespace

// The octets that end a value, a name, and the whole list, for one stop set and separator.
struct ParameterList::ListStops {
  StopSet value;
  StopSet name;
  StopSet end;  // the caller's stop octets; NUL ends the list as well
  constexpr ListStops(const char* stop, char separator) {
    value.add(separator);
    value.add(" \t\r\n");
    value.add(stop);
    name = value;
    name.add('=');
    end.add(stop);
  }
  bool ends(char c) const { return c == '\0' || end.has(c); }
};

// Every list in a SIP message is ';'-separated and ends at the end of the value or at a
// URI's '?'; their sets are made once.
namespace {
constexpr ParameterList::ListStops kPlain("", ';');
constexpr ParameterList::ListStops kUri("?", ';');
}  // namespace

void ParameterList::parse(ParseBuffer& pb, const char* stop, char separator) {
  // Most URIs and many values carry no parameters at all.
  pb.skipWhitespace();
  if (pb.eof() || std::strchr(stop, pb.peek()) != nullptr) return;
  if (separator == ';' && stop[0] == '\0') return parseWith(pb, kPlain, separator);
  if (separator == ';' && stop[0] == '?' && stop[1] == '\0') return parseWith(pb, kUri, separator);
  parseBuilt(pb, stop, separator);
}

// Other stop sets are built once per list (a URI or header carries several parameters), out
// of the common path: the sets on the stack would be cleared for every list otherwise.
__attribute__((noinline, cold)) void ParameterList::parseBuilt(ParseBuffer& pb, const char* stop, char separator) {
  const ListStops built(stop, separator);
  parseWith(pb, built, separator);
}

void ParameterList::parseWith(ParseBuffer& pb, const ListStops& stops, char separator) {
  const StopSet& valueStop = stops.value;
  const StopSet& nameStop = stops.name;
  for (;;) {
    pb.skipWhitespace();
    // A NUL octet also ends the list; the caller then sees text left over and fails.
    if (pb.eof() || stops.ends(pb.peek())) return;
    pb.skipChar(separator);
    pb.skipWhitespace();
    const char* s = pb.position();
    pb.reset(nameStop.scan(s, pb.end()));
    Parameter p;
    pb.data(p.name, s);
    if (p.name.empty()) pb.fail(__FILE__, __LINE__, "empty parameter name");
    pb.skipWhitespace();
    if (!pb.eof() && pb.peek() == '=') {
      pb.skipChar();
      pb.skipWhitespace();
      p.hasValue = true;
      if (!pb.eof() && pb.peek() == '"') {
        pb.skipChar();
        s = pb.position();
        pb.skipToEndQuote();
        pb.data(p.value, s);
        pb.skipChar();
        p.quoted = true;
      } else {
        s = pb.position();
        pb.reset(valueStop.scan(s, pb.end()));
        pb.data(p.value, s);
      }
    }
    // A list that outgrows its one place in the object takes room for a few at once.
    if (params_.size() == params_.capacity() && params_.size() < 4) params_.reserve(4);
    params_.push_back(std::move(p));
  }
}

void ParameterList::encode(std::ostream& os, char separator) const {
  for (const auto& p : params_) {
    os << separator << p.name;
    if (!p.hasValue) continue;
    os << '=';
    if (p.quoted) os << '"' << p.value << '"';
    else os << p.value;
  }
}

void ParameterList::encodeTo(std::string& out, char separator) const {
  for (const auto& p : params_) {
    out += separator;
    out.append(p.name.data(), p.name.size());
    if (!p.hasValue) continue;
    out += '=';
    if (p.quoted) out += '"';
    out.append(p.value.data(), p.value.size());
    if (p.quoted) out += '"';
  }
}

const Parameter* ParameterList::find(const Data& name) const {
  for (const auto& p : params_) {
    if (p.name.isEqualNoCase(name)) return &p;
  }
  return nullptr;
}

Parameter* ParameterList::find(const Data& name) {
  for (auto& p : params_) {
    if (p.name.isEqualNoCase(name)) return &p;
  }
  return nullptr;
}

const Data& ParameterList::get(const Data& name) const {
  const Parameter* p = find(name);
  return p ? p->value : Data::Empty;
}

void ParameterList::set(const Data& name, const Data& value, bool quoted) {
  Parameter* p = find(name);
  if (p == nullptr) {
    params_.push_back(Parameter{name, value, true, quoted});
    return;
  }
  p->value = value;
  p->hasValue = true;
  p->quoted = quoted;
}

void ParameterList::setFlag(const Data& name) {
  Parameter* p = find(name);
  if (p == nullptr) {
    params_.push_back(Parameter{name, Data(), false, false});
    return;
  }
  p->value.clear();
  p->hasValue = false;
  p->quoted = false;
}

void ParameterList::remove(const Data& name) {
  params_.erase(std::remove_if(params_.begin(), params_.end(),
                               [&](const Parameter& p) { return p.name.isEqualNoCase(name); }),
                params_.end());
}

}  // namespace sip
