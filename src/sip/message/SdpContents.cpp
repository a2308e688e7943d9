// SDP bodies; see SdpContents.h.
#include "sip/message/SdpContents.h"

#include <algorithm>
#include <cstring>
#include <ostream>

#include "sip/message/ContentsFactory.h"

namespace sip {

namespace {

Data lineText(const char* b, const char* e) { return Data(b, static_cast<size_t>(e - b)); }

// Splits on runs of blanks.
std::vector<Data> fields(const Data& text) {
  std::vector<Data> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    const size_t s = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
    if (i > s) out.push_back(text.substr(s, i - s));
  }
  return out;
}

bool isDigits(const Data& d) {
  if (d.empty()) return false;
  return std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
}

[[noreturn]] void failSdp(ParseBuffer& pb, const char* line, const Data& what) {
  pb.reset(line);
  pb.fail(__FILE__, __LINE__, what);
}

unsigned long number(ParseBuffer& pb, const char* line, const Data& text, unsigned long max) {
  if (!isDigits(text) || text.size() > 19) failSdp(pb, line, "expected a number");
  const uint64_t v = text.convertUInt64();
  if (v > max) failSdp(pb, line, "number out of range");
  return static_cast<unsigned long>(v);
}

SdpContents::AddrType addrType(ParseBuffer& pb, const char* line, const Data& text) {
  if (text.isEqualNoCase("IP4")) return SdpContents::IP4;
  if (text.isEqualNoCase("IP6")) return SdpContents::IP6;
  failSdp(pb, line, "unknown address type");
}

const char* addrTypeName(SdpContents::AddrType t) { return t == SdpContents::IP6 ? "IP6" : "IP4"; }

// c=IN IP4 224.2.1.1/127/3
SdpContents::Session::Connection parseConnection(ParseBuffer& pb, const char* line, const Data& value) {
  const auto f = fields(value);
  if (f.size() != 3 || !f[0].isEqualNoCase("IN")) failSdp(pb, line, "malformed c= line");
  SdpContents::Session::Connection c;
  const size_t slash = f[2].find('/');
  c.setAddress(slash == Data::npos ? f[2] : f[2].substr(0, slash), addrType(pb, line, f[1]));
  if (c.getAddress().empty()) failSdp(pb, line, "empty connection address");
  if (slash != Data::npos) {
    const Data rest = f[2].substr(slash + 1);
    const size_t slash2 = rest.find('/');
    if (c.getAddressType() == SdpContents::IP4) {
      c.ttl() = number(pb, line, slash2 == Data::npos ? rest : rest.substr(0, slash2), 255);
      if (slash2 != Data::npos) c.count() = number(pb, line, rest.substr(slash2 + 1), 65535);
    } else {
      c.count() = number(pb, line, rest, 65535);
    }
  }
  return c;
}

SdpContents::Session::Bandwidth parseBandwidth(ParseBuffer& pb, const char* line, const Data& value) {
  const size_t colon = value.find(':');
  if (colon == Data::npos || colon == 0) failSdp(pb, line, "malformed b= line");
  return SdpContents::Session::Bandwidth(value.substr(0, colon),
                                         number(pb, line, value.substr(colon + 1).trimmed(), 0xffffffffUL));
}

void parseAttribute(const Data& value, SdpAttributes& attrs) {
  const size_t colon = value.find(':');
  if (colon == Data::npos) attrs.add(value);
  else attrs.add(value.substr(0, colon), value.substr(colon + 1));
}

}  // namespace

bool SdpAttributes::exists(const Data& key) const {
  return std::any_of(list_.begin(), list_.end(), [&](const auto& a) { return a.first == key; });
}

std::list<Data> SdpAttributes::getValues(const Data& key) const {
  std::list<Data> out;
  for (const auto& a : list_) {
    if (a.first == key) out.push_back(a.second);
  }
  return out;
}

void SdpAttributes::clear(const Data& key) {
  list_.erase(std::remove_if(list_.begin(), list_.end(), [&](const auto& a) { return a.first == key; }),
              list_.end());
}

const std::map<int, SdpContents::Session::Codec>& SdpContents::Session::Codec::getStaticCodecs() {
  static const std::map<int, Codec>* table = [] {
    auto* m = new std::map<int, Codec>();
    const struct {
      int pt;
      const char* name;
      unsigned long rate;
      const char* channels;
    } kStatic[] = {{0, "PCMU", 8000, ""},     {3, "GSM", 8000, ""},       {4, "G723", 8000, ""},
                   {5, "DVI4", 8000, ""},     {6, "DVI4", 16000, ""},     {7, "LPC", 8000, ""},
                   {8, "PCMA", 8000, ""},     {9, "G722", 8000, ""},      {10, "L16", 44100, "2"},
                   {11, "L16", 44100, ""},    {12, "QCELP", 8000, ""},    {13, "CN", 8000, ""},
                   {14, "MPA", 90000, ""},    {15, "G728", 8000, ""},     {16, "DVI4", 11025, ""},
                   {17, "DVI4", 22050, ""},   {18, "G729", 8000, ""},     {25, "CelB", 90000, ""},
                   {26, "JPEG", 90000, ""},   {28, "nv", 90000, ""},      {31, "H261", 90000, ""},
                   {32, "MPV", 90000, ""},    {33, "MP2T", 90000, ""},    {34, "H263", 90000, ""}};
    for (const auto& s : kStatic) {
      Codec c(s.name, s.rate, Data::Empty, s.channels);
      c.payloadType() = s.pt;
      m->emplace(s.pt, c);
    }
    return m;
  }();
  return *table;
}

void SdpContents::Session::Connection::encode(std::ostream& os) const {
  os << "c=IN " << addrTypeName(addrType_) << ' ' << address_;
  if (addrType_ == IP4 && (ttl_ > 0 || count_ > 0)) os << '/' << ttl_;
  if (count_ > 0) os << '/' << count_;
  os << "\r\n";
}

SdpContents::Session::Medium::Medium(const Medium& o) { *this = o; }

SdpContents::Session::Medium& SdpContents::Session::Medium::operator=(const Medium& o) {
  if (this == &o) return *this;
  name_ = o.name_;
  port_ = o.port_;
  multicast_ = o.multicast_;
  protocol_ = o.protocol_;
  information_ = o.information_;
  formats_ = o.formats_;
  codecs_ = o.codecs_;
  connections_ = o.connections_;
  bandwidths_ = o.bandwidths_;
  encryption_ = o.encryption_;
  attributes_ = o.attributes_;
  writeAllRtpmap_ = o.writeAllRtpmap_;
  session_ = nullptr;
  if (o.session_) {
    sessionAttributes_ = o.session_->attributes_;
    sessionConnections_.clear();
    if (o.session_->hasConnection_) sessionConnections_.push_back(o.session_->connection_);
  } else {
    sessionAttributes_ = o.sessionAttributes_;
    sessionConnections_ = o.sessionConnections_;
  }
  return *this;
}

std::list<SdpContents::Session::Connection> SdpContents::Session::Medium::getConnections() const {
  if (!connections_.empty()) return connections_;
  if (session_) {
    if (session_->hasConnection_) return {session_->connection_};
    return {};
  }
  return sessionConnections_;
}

bool SdpContents::Session::Medium::exists(const Data& key) const {
  if (attributes_.exists(key)) return true;
  return session_ ? session_->attributes_.exists(key) : sessionAttributes_.exists(key);
}

std::list<Data> SdpContents::Session::Medium::getValues(const Data& key) const {
  if (attributes_.exists(key)) return attributes_.getValues(key);
  return session_ ? session_->attributes_.getValues(key) : sessionAttributes_.getValues(key);
}

void SdpContents::Session::Medium::encode(std::ostream& os) const {
  os << "m=" << name_ << ' ' << port_;
  if (multicast_ > 0) os << '/' << multicast_;
  os << ' ' << protocol_;
  for (const auto& c : codecs_) os << ' ' << c.payloadType();
  for (const auto& f : formats_) os << ' ' << f;
  os << "\r\n";
  if (!information_.empty()) os << "i=" << information_ << "\r\n";
  for (const auto& c : connections_) c.encode(os);
  for (const auto& b : bandwidths_) os << "b=" << b.modifier() << ':' << b.kbPerSecond() << "\r\n";
  if (!encryption_.empty()) os << "k=" << encryption_ << "\r\n";
  for (const auto& c : codecs_) {
    // Short codec negotiation: a static payload type without parameters is known to every
    // peer by number alone, so its rtpmap line may be left out. fmtp is never left out.
    const bool skipRtpmap =
        c.getName().empty() || (!writeAllRtpmap_ && Codec::isStaticPayloadType(c.payloadType()) && c.parameters().empty());
    if (!skipRtpmap) {
      os << "a=rtpmap:" << c.payloadType() << ' ' << c.getName() << '/' << c.getRate();
      if (!c.encodingParameters().empty()) os << '/' << c.encodingParameters();
      os << "\r\n";
    }
    if (!c.parameters().empty()) os << "a=fmtp:" << c.payloadType() << ' ' << c.parameters() << "\r\n";
  }
  for (const auto& a : attributes_.all()) {
    os << "a=" << a.first;
    if (!a.second.empty()) os << ':' << a.second;
    os << "\r\n";
  }
}

SdpContents::Session::Session(const Session& o) { *this = o; }

SdpContents::Session& SdpContents::Session::operator=(const Session& o) {
  if (this == &o) return *this;
  version_ = o.version_;
  origin_ = o.origin_;
  name_ = o.name_;
  information_ = o.information_;
  uri_ = o.uri_;
  emails_ = o.emails_;
  phones_ = o.phones_;
  hasConnection_ = o.hasConnection_;
  connection_ = o.connection_;
  bandwidths_ = o.bandwidths_;
  times_ = o.times_;
  timezones_ = o.timezones_;
  encryption_ = o.encryption_;
  attributes_ = o.attributes_;
  media_ = o.media_;
  adoptMedia();
  return *this;
}

void SdpContents::Session::adoptMedia() {
  for (auto& m : media_) {
    m.session_ = this;
    m.sessionAttributes_.clearAll();
    m.sessionConnections_.clear();
  }
}

void SdpContents::Session::addMedium(const Medium& m) {
  media_.push_back(m);
  media_.back().session_ = this;
  media_.back().sessionAttributes_.clearAll();
  media_.back().sessionConnections_.clear();
}

void SdpContents::Session::parse(ParseBuffer& pb) {
  *this = Session();
  bool sawVersion = false;
  Medium* medium = nullptr;
  // rtpmap and fmtp values of the current medium, folded into its codecs at its end.
  std::vector<std::pair<Data, Data>> pending;
  std::vector<Data> mediumFormats;

  auto finishMedium = [&]() {
    if (medium == nullptr) return;
    for (const auto& f : mediumFormats) {
      if (!isDigits(f) || f.size() > 3 || f.convertInt() > 127) {
        medium->formats_.push_back(f);
        continue;
      }
      const int pt = f.convertInt();
      Codec codec;
      bool mapped = false;
      for (const auto& [key, value] : pending) {
        if (key != "rtpmap") continue;
        const auto parts = fields(value);
        if (parts.size() < 2 || parts[0].convertInt() != pt || !isDigits(parts[0])) continue;
        // name/rate[/encoding parameters]
        const Data& enc = parts[1];
        const size_t s1 = enc.find('/');
        const Data name = enc.substr(0, s1);
        unsigned long rate = 0;
        Data encParams;
        if (s1 != Data::npos) {
          const Data rest = enc.substr(s1 + 1);
          const size_t s2 = rest.find('/');
          rate = static_cast<unsigned long>(std::min<uint64_t>(rest.substr(0, s2).convertUInt64(), 0xffffffffUL));
          if (s2 != Data::npos) encParams = rest.substr(s2 + 1);
        }
        codec = Codec(name, rate, Data::Empty, encParams);
        mapped = true;
        break;
      }
      if (!mapped) {
        const auto& st = Codec::getStaticCodecs();
        const auto it = st.find(pt);
        if (it != st.end()) codec = it->second;
      }
      codec.payloadType() = pt;
      for (const auto& [key, value] : pending) {
        if (key != "fmtp") continue;
        const size_t sp = value.find(' ');
        const Data ptText = value.substr(0, sp);
        if (!isDigits(ptText) || ptText.convertInt() != pt) continue;
        codec.parameters() = sp == Data::npos ? Data() : value.substr(sp + 1).trimmed();
        break;
      }
      medium->codecs_.push_back(codec);
    }
    // rtpmap and fmtp lines of formats that are no payload types stay attributes.
    for (const auto& [key, value] : pending) {
      const size_t sp = value.find(' ');
      const Data ptText = value.substr(0, sp);
      const bool isCodecLine =
          std::any_of(medium->codecs_.begin(), medium->codecs_.end(),
                      [&](const Codec& c) { return isDigits(ptText) && ptText.convertInt() == c.payloadType(); });
      if (!isCodecLine) medium->attributes_.add(key, value);
    }
    pending.clear();
    mediumFormats.clear();
  };

  while (!pb.eof()) {
    const char* line = pb.position();
    pb.skipToChar('\n');
    const char* le = pb.position();
    if (!pb.eof()) pb.skipChar();
    if (le > line && *(le - 1) == '\r') --le;
    if (le == line) continue;  // blank line
    if (le - line < 2 || line[1] != '=') failSdp(pb, line, "expected type=value line");
    const char type = line[0];
    const Data value = lineText(line + 2, le);
    if (!sawVersion) {
      if (type != 'v') failSdp(pb, line, "expected v= line");
      version_ = static_cast<int>(number(pb, line, value.trimmed(), 0x7fffffff));
      sawVersion = true;
      continue;
    }
    if (medium == nullptr) {
      switch (type) {
        case 'o': {
          // The user name may be empty or hold blanks: take the five fields from the end.
          const auto f = fields(value);
          if (f.size() < 5 || !f[f.size() - 3].isEqualNoCase("IN")) failSdp(pb, line, "malformed o= line");
          const size_t n = f.size();
          // Walk back over the five trailing fields; what precedes them is the user name.
          size_t i = value.size();
          for (int k = 0; k < 5; ++k) {
            while (i > 0 && (value[i - 1] == ' ' || value[i - 1] == '\t')) --i;
            while (i > 0 && value[i - 1] != ' ' && value[i - 1] != '\t') --i;
          }
          Data user = value.substr(0, i);
          if (!user.empty() && user[user.size() - 1] == ' ') user.truncate(user.size() - 1);
          origin_ = Origin(user, f[n - 5].convertUInt64(), f[n - 4].convertUInt64(), addrType(pb, line, f[n - 2]),
                           f[n - 1]);
          if (!isDigits(f[n - 5]) || !isDigits(f[n - 4])) failSdp(pb, line, "malformed o= line");
          break;
        }
        case 's': name_ = value; break;
        case 'i': information_ = value; break;
        case 'u': uri_ = value; break;
        case 'e': emails_.push_back(value); break;
        case 'p': phones_.push_back(value); break;
        case 'c':
          connection_ = parseConnection(pb, line, value);
          hasConnection_ = true;
          break;
        case 'b': bandwidths_.push_back(parseBandwidth(pb, line, value)); break;
        case 't': {
          const auto f = fields(value);
          if (f.size() != 2 || !isDigits(f[0]) || !isDigits(f[1])) failSdp(pb, line, "malformed t= line");
          times_.emplace_back(f[0].convertUInt64(), f[1].convertUInt64());
          break;
        }
        case 'r':
          if (times_.empty()) failSdp(pb, line, "r= line without t= line");
          times_.back().repeats().push_back(value);
          break;
        case 'z': timezones_.push_back(value); break;
        case 'k': encryption_ = value; break;
        case 'a': parseAttribute(value, attributes_); break;
        case 'm': break;
        default: break;  // RFC 4566 §5: unknown types are ignored
      }
      if (type != 'm') continue;
    }
    switch (type) {
      case 'm': {
        finishMedium();
        const auto f = fields(value);
        if (f.size() < 3) failSdp(pb, line, "malformed m= line");
        const size_t slash = f[1].find('/');
        const unsigned long port = number(pb, line, f[1].substr(0, slash), 65535);
        const unsigned long count = slash == Data::npos ? 0 : number(pb, line, f[1].substr(slash + 1), 65535);
        media_.emplace_back(f[0], port, count, f[2]);
        medium = &media_.back();
        medium->session_ = this;
        mediumFormats.assign(f.begin() + 3, f.end());
        break;
      }
      case 'i': medium->information_ = value; break;
      case 'c': medium->connections_.push_back(parseConnection(pb, line, value)); break;
      case 'b': medium->bandwidths_.push_back(parseBandwidth(pb, line, value)); break;
      case 'k': medium->encryption_ = value; break;
      case 'a': {
        const size_t colon = value.find(':');
        const Data key = colon == Data::npos ? value : value.substr(0, colon);
        if ((key == "rtpmap" || key == "fmtp") && colon != Data::npos) {
          pending.emplace_back(key, value.substr(colon + 1));
        } else {
          parseAttribute(value, medium->attributes_);
        }
        break;
      }
      default: break;
    }
  }
  if (!sawVersion) pb.fail(__FILE__, __LINE__, "expected v= line");
  finishMedium();
}

void SdpContents::Session::encode(std::ostream& os) const {
  os << "v=" << version_ << "\r\n";
  os << "o=" << origin_.user() << ' ' << origin_.getSessionId() << ' ' << origin_.getVersion() << " IN "
     << addrTypeName(origin_.getAddressType()) << ' ' << origin_.getAddress() << "\r\n";
  os << "s=" << name_ << "\r\n";
  if (!information_.empty()) os << "i=" << information_ << "\r\n";
  if (!uri_.empty()) os << "u=" << uri_ << "\r\n";
  for (const auto& e : emails_) os << "e=" << e << "\r\n";
  for (const auto& p : phones_) os << "p=" << p << "\r\n";
  if (hasConnection_) connection_.encode(os);
  for (const auto& b : bandwidths_) os << "b=" << b.modifier() << ':' << b.kbPerSecond() << "\r\n";
  for (const auto& t : times_) {
    os << "t=" << t.getStart() << ' ' << t.getStop() << "\r\n";
    for (const auto& r : t.repeats()) os << "r=" << r << "\r\n";
  }
  for (const auto& z : timezones_) os << "z=" << z << "\r\n";
  if (!encryption_.empty()) os << "k=" << encryption_ << "\r\n";
  for (const auto& a : attributes_.all()) {
    os << "a=" << a.first;
    if (!a.second.empty()) os << ':' << a.second;
    os << "\r\n";
  }
  for (const auto& m : media_) m.encode(os);
}

SdpContents::SdpContents() : Contents(getStaticType()) {}

SdpContents::SdpContents(const HeaderFieldValue& hfv, const Mime& type) : Contents(hfv, type) {}

const Mime& SdpContents::getStaticType() {
  static const Mime type("application", "sdp");
  return type;
}

bool SdpContents::init() {
  static ContentsFactory<SdpContents> factory;
  return true;
}

void SdpContents::parse(ParseBuffer& pb) { session_.parse(pb); }

void SdpContents::encodeParsed(std::ostream& os) const { session_.encode(os); }

}  // namespace sip
