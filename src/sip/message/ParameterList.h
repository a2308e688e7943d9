// Parameters of a URI or header value (";name=value", ";flag", ";name=\"quoted\"") kept in
// their order, with names compared without regard to case. Used by Uri and every header
// category. One thread per object.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "sip/base/Data.h"
#include "sip/base/ParseBuffer.h"

namespace sip {

// Name of a parameter the stack knows by a constant (p_tag, p_branch, ...).
struct ParamName {
  const char* name;
};

extern const ParamName p_tag, p_branch, p_received, p_rport, p_transport, p_maddr, p_ttl, p_user, p_method,
    p_lr, p_expires, p_q, p_instance, p_reg_id, p_gr, p_ob, p_rinstance, p_id, p_cause, p_text, p_duration,
    p_retry_after, p_reason, p_refresher, p_to_tag, p_from_tag, p_early_only, p_charset, p_boundary,
    p_purpose, p_handling, p_comp, p_sigcomp_id, p_phone_context, p_isfocus, p_privacy, p_screen, p_party,
    p_d_alg, p_d_qop, p_d_ver, p_version, p_mobility, p_methods;

struct Parameter {
  Data name;
  Data value;          // without quotes; escapes kept as received
  bool hasValue = false;
  bool quoted = false;
};

class ParameterList {
 public:
  // Parses parameters starting at a separator (';' by default) until the cursor meets an
  // octet of 'stop' (or the end). Parameter names must not be empty.
  void parse(ParseBuffer& pb, const char* stop, char separator = ';');
  struct ListStops;  // the octets that end a value, a name and the list (ParameterList.cpp)
  void encode(std::ostream& os, char separator = ';') const;
  // Same text, appended to out (the message encoder writes into one buffer).
  void encodeTo(std::string& out, char separator = ';') const;

  bool exists(const Data& name) const { return find(name) != nullptr; }
  bool exists(const ParamName& p) const { return exists(Data(p.name)); }
  // Empty when absent.
  const Data& get(const Data& name) const;
  const Parameter* find(const Data& name) const;
  Parameter* find(const Data& name);
  // Sets (or replaces) a parameter keeping its place; quoted values are written in quotes.
  void set(const Data& name, const Data& value, bool quoted = false);
  void setFlag(const Data& name);  // a parameter without value
  void remove(const Data& name);
  void clear() { params_.clear(); }
  bool empty() const { return params_.empty(); }
  // One parameter in place: most lists hold a single one (tag, branch, transport).
  using Storage = boost::container::small_vector<Parameter, 1>;
  const Storage& all() const { return params_; }

 private:
  void parseWith(ParseBuffer& pb, const ListStops& stops, char separator);
  void parseBuilt(ParseBuffer& pb, const char* stop, char separator);
  Storage params_;
};

}  // namespace sip
