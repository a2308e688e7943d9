// SDP bodies; see SdpContents.h.
#include "sip/message/SdpContents.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>

#include "sip/message/ContentsFactory.h"

namespace sip {

namespace {

[[noreturn]] void failSdp(ParseBuffer& pb, const char* line, const Data& what) {
  pb.reset(line);
  pb.fail(__FILE__, __LINE__, what);
}

// ASCII case-insensitive equality of a field and a short upper-case word.
bool isWord(std::string_view field, std::string_view upper) {
  if (field.size() != upper.size()) return false;
  for (size_t i = 0; i < field.size(); ++i) {
    const char c = field[i];
    if ((c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c) != upper[i]) return false;
  }
  return true;
}

SdpContents::AddrType addrType(ParseBuffer& pb, const char* line, std::string_view text) {
  if (isWord(text, "IP4")) return SdpContents::IP4;
  if (isWord(text, "IP6")) return SdpContents::IP6;
  failSdp(pb, line, "unknown address type");
}

std::string_view addrTypeName(SdpContents::AddrType t) { return t == SdpContents::IP6 ? "IP6" : "IP4"; }

// c=IN IP4 224.2.1.1/127/3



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

void SdpAttributes::moveLongValuesTo(std::vector<Data>& out) {
  // Longer than std::string's in-place buffer (15 characters in libstdc++ and libc++'s
  // 64-bit layouts): such a text owns a heap block.
  constexpr size_t kInPlace = 15;
  for (auto& a : list_) {
    if (a.second.size() > kInPlace) out.push_back(std::move(a.second));
    a.second.clear();
  }
}

void SdpAttributes::clear(std::initializer_list<std::reference_wrapper<const Data>> keys) {
  const auto named = [&](const auto& a) {
    return std::any_of(keys.begin(), keys.end(), [&](const Data& key) { return a.first == key; });
  };
  list_.erase(std::remove_if(list_.begin(), list_.end(), named), list_.end());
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

namespace {

// The encoder's text, built in one string and written to the stream once: a stream insertion
// per field costs more than the field (a call's description has some hundred of them).
class TextOut {
 public:
  explicit TextOut(std::string& text) : text_(text) {}
  TextOut& operator<<(const Data& d) {
    text_.append(d.data(), d.size());
    return *this;
  }
  template <size_t N>
  TextOut& operator<<(const char (&literal)[N]) {
    text_.append(literal, N - 1);
    return *this;
  }
  // Not a const char* overload: a literal would take it over the array form (a non-template
  // wins a tie) and be measured with strlen on every write.
  TextOut& operator<<(std::string_view c) {
    text_.append(c.data(), c.size());
    return *this;
  }
  TextOut& operator<<(char c) {
    text_.push_back(c);
    return *this;
  }
  template <typename T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, char> && !std::is_same_v<T, bool>, int> = 0>
  TextOut& operator<<(T value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    text_.append(digits, end);
    return *this;
  }

 private:
  std::string& text_;
};

// The same writes into room already made (see Medium::encodeTo): no capacity check per
// field, which is most of the cost of the many short fields of a media description.
class RawOut {
 public:
  explicit RawOut(char* p) : p_(p) {}
  RawOut& operator<<(const Data& d) { return put(d.data(), d.size()); }
  template <size_t N>
  RawOut& operator<<(const char (&literal)[N]) {
    return put(literal, N - 1);
  }
  RawOut& operator<<(std::string_view c) { return put(c.data(), c.size()); }
  RawOut& operator<<(char c) {
    *p_++ = c;
    return *this;
  }
  template <typename T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, char> && !std::is_same_v<T, bool>, int> = 0>
  RawOut& operator<<(T value) {
    p_ = std::to_chars(p_, p_ + kMaxDigits, value).ptr;
    return *this;
  }
  char* end() const { return p_; }
  // Room a number takes at most (a 64-bit value with its sign).
  static constexpr size_t kMaxDigits = 21;

 private:
  RawOut& put(const char* data, size_t size) {
    std::memcpy(p_, data, size);
    p_ += size;
    return *this;
  }
  char* p_;
};

// Writes an encoder's text to a stream in one piece.
template <typename Encoder>
void writeEncoded(std::ostream& os, const Encoder& e, size_t reserve) {
  std::string text;
  text.reserve(reserve);
  e.encodeTo(text);
  os.write(text.data(), static_cast<std::streamsize>(text.size()));
}

template <typename Out>
void appendConnection(Out& out, const SdpContents::Session::Connection& c) {
  out << "c=IN " << addrTypeName(c.getAddressType()) << ' ' << c.getAddress();
  if (c.getAddressType() == SdpContents::IP4 && (c.ttl() > 0 || c.count() > 0)) out << '/' << c.ttl();
  if (c.count() > 0) out << '/' << c.count();
  out << "\r\n";
}

}  // namespace

void SdpContents::Session::Connection::encode(std::ostream& os) const {
  std::string text;
  TextOut out(text);
  appendConnection(out, *this);
  os.write(text.data(), static_cast<std::streamsize>(text.size()));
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

void SdpContents::Session::Medium::rewrite(const Data& name, unsigned long port, const Data& protocol) {
  name_ = name;
  port_ = port;
  multicast_ = 0;
  protocol_ = protocol;
  information_.clear();
  formats_.clear();
  connections_.clear();
  bandwidths_.clear();
  encryption_.clear();
  attributes_.clearAll();
  writeAllRtpmap_ = true;
  sessionAttributes_.clearAll();
  sessionConnections_.clear();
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

void SdpContents::Session::Medium::encode(std::ostream& os) const { writeEncoded(os, *this, 1024); }

// At least the room encodeTo writes: each line's fixed text and numbers counted at their
// longest, and every field's own size.
size_t SdpContents::Session::Medium::encodedBound() const {
  constexpr size_t kNumber = RawOut::kMaxDigits;
  size_t n = 16 + name_.size() + protocol_.size() + 2 * kNumber + information_.size() + encryption_.size();
  n += codecs_.size() * (1 + kNumber);
  for (const auto& f : formats_) n += 1 + f.size();
  for (const auto& c : connections_) n += 16 + c.getAddress().size() + 2 * kNumber;
  for (const auto& b : bandwidths_) n += 8 + b.modifier().size() + kNumber;
  for (const auto& c : codecs_) {
    n += 24 + 3 * kNumber + c.getName().size() + c.encodingParameters().size() + c.parameters().size();
  }
  for (const auto& a : attributes_.all()) n += 6 + a.first.size() + a.second.size();
  return n;
}

void SdpContents::Session::Medium::encodeTo(std::string& text) const {
  const size_t start = text.size();
  text.resize(start + encodedBound());
  RawOut out(text.data() + start);
  out << "m=" << name_ << ' ' << port_;
  if (multicast_ > 0) out << '/' << multicast_;
  out << ' ' << protocol_;
  for (const auto& c : codecs_) out << ' ' << c.payloadType();
  for (const auto& f : formats_) out << ' ' << f;
  out << "\r\n";
  if (!information_.empty()) out << "i=" << information_ << "\r\n";
  for (const auto& c : connections_) appendConnection(out, c);
  for (const auto& b : bandwidths_) out << "b=" << b.modifier() << ':' << b.kbPerSecond() << "\r\n";
  if (!encryption_.empty()) out << "k=" << encryption_ << "\r\n";
  for (const auto& c : codecs_) {
    // Short codec negotiation: a static payload type without parameters is known to every
    // peer by number alone, so its rtpmap line may be left out. fmtp is never left out.
    const bool skipRtpmap =
        c.getName().empty() || (!writeAllRtpmap_ && Codec::isStaticPayloadType(c.payloadType()) && c.parameters().empty());
    if (!skipRtpmap) {
      out << "a=rtpmap:" << c.payloadType() << ' ' << c.getName() << '/' << c.getRate();
      if (!c.encodingParameters().empty()) out << '/' << c.encodingParameters();
      out << "\r\n";
    }
    if (!c.parameters().empty()) out << "a=fmtp:" << c.payloadType() << ' ' << c.parameters() << "\r\n";
  }
  for (const auto& a : attributes_.all()) {
    out << "a=" << a.first;
    if (!a.second.empty()) out << ':' << a.second;
    out << "\r\n";
  }
  text.resize(static_cast<size_t>(out.end() - text.data()));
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

void SdpContents::Session::rewrite(size_t media) {
  version_ = 0;
  origin_.user_.clear();
  origin_.sessionId_ = 0;
  origin_.version_ = 0;
  origin_.setAddress("0.0.0.0");
  name_.clear();
  information_.clear();
  uri_.clear();
  emails_.clear();
  phones_.clear();
  hasConnection_ = false;
  connection_.setAddress(Data::Empty);
  connection_.ttl() = 0;
  connection_.count() = 0;
  bandwidths_.clear();
  times_.clear();
  timezones_.clear();
  encryption_.clear();
  attributes_.clearAll();
  while (media_.size() > media) media_.pop_back();
  while (media_.size() < media) media_.emplace_back().session_ = this;
}

void SdpContents::Session::addMedium(const Medium& m) {
  media_.push_back(m);
  media_.back().session_ = this;
  media_.back().sessionAttributes_.clearAll();
  media_.back().sessionConnections_.clear();
}

namespace {

using View = std::string_view;

// Space or tab; one compare settles the usual case of an octet above the space.
inline bool isBlank(char c) { return static_cast<unsigned char>(c) <= ' ' && (c == ' ' || c == '\t'); }

// Up to kMax blank-separated fields of a line; n tells how many there were in all. Only
// the first min(n, kMax) entries are set: the table is left unfilled, since clearing it
// cost more than splitting the short lines it serves.
struct Fields {
  static constexpr size_t kMax = 8;
  struct Span {
    const char* p;
    size_t size;
  };
  Span s[kMax];
  size_t n = 0;
  View f(size_t i) const { return i < n && i < kMax ? View(s[i].p, s[i].size) : View(); }
  explicit Fields(View text) {
    size_t i = 0;
    while (i < text.size()) {
      while (i < text.size() && isBlank(text[i])) ++i;
      const size_t b = i;
      while (i < text.size() && !isBlank(text[i])) ++i;
      if (i > b) {
        if (n < kMax) s[n] = Span{text.data() + b, i - b};
        ++n;
      }
    }
  }
};

// Value of the leading digits of d. Up to 19 digits cannot overflow 64 bits, so only
// longer runs take the saturating loop.
uint64_t toU64(View d) {
  uint64_t v = 0;
  if (d.size() <= 19) {
    for (char c : d) {
      const unsigned digit = static_cast<unsigned char>(c) - unsigned{'0'};
      if (digit > 9) break;
      v = v * 10 + digit;
    }
    return v;
  }
  for (char c : d) {
    if (c < '0' || c > '9') break;
    v = v > 1844674407370955160ull ? UINT64_MAX : v * 10 + static_cast<uint64_t>(c - '0');
  }
  return v;
}

// Digits only, at most maxDigits of them: their value in out.
bool decimal(View d, size_t maxDigits, uint64_t& out) {
  if (d.empty() || d.size() > maxDigits || d.size() > 19) return false;
  uint64_t v = 0;
  for (char c : d) {
    const unsigned digit = static_cast<unsigned char>(c) - unsigned{'0'};
    if (digit > 9) return false;
    v = v * 10 + digit;
  }
  out = v;
  return true;
}

// Digits only (at least one): their value in out, saturating past 64 bits.
bool counter(View d, uint64_t& out) {
  if (d.size() <= 19) return decimal(d, 19, out);
  for (char c : d) {
    if (c < '0' || c > '9') return false;
  }
  out = toU64(d);
  return true;
}

unsigned long num(ParseBuffer& pb, const char* line, View text, unsigned long max) {
  uint64_t v = 0;
  if (!decimal(text, 19, v)) failSdp(pb, line, "expected a number");
  if (v > max) failSdp(pb, line, "number out of range");
  return static_cast<unsigned long>(v);
}

// Payload type 0..127 of a format or rtpmap/fmtp prefix, -1 otherwise.
int payloadType(View d) {
  uint64_t v = 0;
  if (!decimal(d, 3, v)) return -1;
  return v <= 127 ? static_cast<int>(v) : -1;
}

struct RtpMap {
  int pt;
  View name;
  unsigned long rate;
  View encodingParameters;
};
struct Fmtp {
  int pt;
  View parameters;
};

// Per-medium lines gathered while parsing; kept per thread so their storage is reused
// from one body to the next.
struct MediumScratch {
  std::vector<View> formats;
  std::vector<RtpMap> rtpmaps;
  std::vector<Fmtp> fmtps;
  std::vector<std::pair<View, View>> otherCodecLines;  // rtpmap/fmtp of no payload type
  void clear() {
    formats.clear();
    rtpmaps.clear();
    fmtps.clear();
    otherCodecLines.clear();
  }
};

inline bool isListed(const uint64_t listed[2], int pt) { return ((listed[pt / 64] >> (pt % 64)) & 1) != 0; }

// rtpmap and fmtp lines of payload types the m-line does not list, and those of no payload
// type, stay attributes. Few descriptions have any, so this is kept out of the parse's loop.
__attribute__((noinline)) void keepUnlistedCodecLines(SdpContents::Session::Medium& medium, const uint64_t listed[2],
                                                      const MediumScratch& scratch) {
  for (const auto& r : scratch.rtpmaps) {
    if (!isListed(listed, r.pt)) {
      Data v = Data(std::to_string(r.pt)) + " " + Data(r.name) + "/" + Data(r.rate);
      if (!r.encodingParameters.empty()) v += "/" + Data(r.encodingParameters);
      medium.addAttribute("rtpmap", std::move(v));
    }
  }
  for (const auto& fm : scratch.fmtps) {
    if (!isListed(listed, fm.pt)) medium.addAttribute("fmtp", Data(std::to_string(fm.pt)) + " " + Data(fm.parameters));
  }
  for (const auto& [k, v] : scratch.otherCodecLines) medium.addAttribute(Data(k), Data(v));
}

}  // namespace

void SdpContents::Session::reset() { rewrite(0); }

void SdpContents::Session::parse(ParseBuffer& pb) {
  reset();
  bool sawVersion = false;
  Medium* medium = nullptr;
  thread_local MediumScratch scratch;
  scratch.clear();
  auto& formats = scratch.formats;
  auto& rtpmaps = scratch.rtpmaps;
  auto& fmtps = scratch.fmtps;
  auto& otherCodecLines = scratch.otherCodecLines;

  auto finishMedium = [&]() {
    if (medium == nullptr) return;
    uint64_t listed[2] = {0, 0};  // payload types the m-line lists (0..127)
    medium->codecs_.reserve(medium->codecs_.size() + formats.size());
    for (View f : formats) {
      const int pt = payloadType(f);
      if (pt >= 0) listed[pt / 64] |= uint64_t{1} << (pt % 64);
      if (pt < 0) {
        medium->formats_.emplace_back(f);
        continue;
      }
      const RtpMap* map = nullptr;
      for (const auto& r : rtpmaps) {
        if (r.pt == pt) {
          map = &r;
          break;
        }
      }
      Codec& codec = medium->codecs_.emplace_back();
      if (map) {
        codec.name_.assign(map->name.data(), map->name.size());
        codec.rate_ = map->rate;
        codec.encodingParameters_.assign(map->encodingParameters.data(), map->encodingParameters.size());
      } else {
        const auto& st = Codec::getStaticCodecs();
        const auto it = st.find(pt);
        if (it != st.end()) codec = it->second;
      }
      codec.payloadType_ = pt;
      for (const auto& fm : fmtps) {
        if (fm.pt == pt) {
          codec.parameters_.assign(fm.parameters.data(), fm.parameters.size());
          break;
        }
      }
    }
    bool unlisted = !otherCodecLines.empty();
    for (const auto& r : rtpmaps) unlisted = unlisted || !isListed(listed, r.pt);
    for (const auto& fm : fmtps) unlisted = unlisted || !isListed(listed, fm.pt);
    if (unlisted) keepUnlistedCodecLines(*medium, listed, scratch);
    formats.clear();
    rtpmaps.clear();
    fmtps.clear();
    otherCodecLines.clear();
  };

  auto connection = [&](const char* line, View value) {
    const Fields f(value);
    if (f.n != 3 || !isWord(f.f(0), "IN")) failSdp(pb, line, "malformed c= line");
    Connection c;
    const View addr = f.f(2);
    const size_t slash = addr.find('/');
    c.setAddress(Data(addr.substr(0, slash)), addrType(pb, line, f.f(1)));
    if (c.getAddress().empty()) failSdp(pb, line, "empty connection address");
    if (slash != View::npos) {
      const View rest = addr.substr(slash + 1);
      const size_t slash2 = rest.find('/');
      if (c.getAddressType() == IP4) {
        c.ttl() = num(pb, line, rest.substr(0, slash2), 255);
        if (slash2 != View::npos) c.count() = num(pb, line, rest.substr(slash2 + 1), 65535);
      } else {
        c.count() = num(pb, line, rest, 65535);
      }
    }
    return c;
  };
  auto bandwidth = [&](const char* line, View value) {
    const size_t colon = value.find(':');
    if (colon == View::npos || colon == 0) failSdp(pb, line, "malformed b= line");
    View kb = value.substr(colon + 1);
    while (!kb.empty() && (kb.front() == ' ' || kb.back() == ' ')) kb = kb.front() == ' ' ? kb.substr(1) : kb.substr(0, kb.size() - 1);
    return Bandwidth(Data(value.substr(0, colon)), num(pb, line, kb, 0xffffffffUL));
  };
  auto attribute = [](View value, SdpAttributes& attrs) {
    const size_t colon = value.find(':');
    if (colon == View::npos) attrs.addText(value, View());
    else attrs.addText(value.substr(0, colon), value.substr(colon + 1));
  };

  while (!pb.eof()) {
    const char* line = pb.position();
    const char* nl = static_cast<const char*>(std::memchr(line, '\n', static_cast<size_t>(pb.end() - line)));
    const char* le = nl ? nl : pb.end();
    pb.reset(nl ? nl + 1 : le);
    if (le > line && *(le - 1) == '\r') --le;
    if (le == line) continue;  // blank line
    if (le - line < 2 || line[1] != '=') failSdp(pb, line, "expected type=value line");
    const char type = line[0];
    const View value(line + 2, static_cast<size_t>(le - line - 2));
    if (!sawVersion) {
      if (type != 'v') failSdp(pb, line, "expected v= line");
      const Fields f(value);
      if (f.n != 1) failSdp(pb, line, "expected a number");
      version_ = static_cast<int>(num(pb, line, f.f(0), 0x7fffffff));
      sawVersion = true;
      continue;
    }
    if (type == 'm') {
      finishMedium();
      const Fields f(value);
      if (f.n < 3) failSdp(pb, line, "malformed m= line");
      const size_t slash = f.f(1).find('/');
      const unsigned long port = num(pb, line, f.f(1).substr(0, slash), 65535);
      const unsigned long count = slash == View::npos ? 0 : num(pb, line, f.f(1).substr(slash + 1), 65535);
      media_.emplace_back(Data(f.f(0)), port, count, Data(f.f(2)));
      medium = &media_.back();
      medium->session_ = this;
      // Formats: everything after the third field (any number of them).
      size_t i = 0;
      int field = 0;
      while (i < value.size()) {
        while (i < value.size() && isBlank(value[i])) ++i;
        const size_t s = i;
        while (i < value.size() && !isBlank(value[i])) ++i;
        if (i > s && ++field > 3) formats.push_back(value.substr(s, i - s));
      }
      continue;
    }
    if (medium == nullptr) {
      switch (type) {
        case 'o': {
          // The user name may be empty or hold blanks: take the five fields from the end.
          size_t i = value.size();
          View tail[5];
          for (int k = 4; k >= 0; --k) {
            while (i > 0 && isBlank(value[i - 1])) --i;
            const size_t e = i;
            while (i > 0 && !isBlank(value[i - 1])) --i;
            tail[k] = value.substr(i, e - i);
          }
          uint64_t sessionId = 0;
          uint64_t sessionVersion = 0;
          if (!counter(tail[0], sessionId) || !counter(tail[1], sessionVersion) || !isWord(tail[2], "IN") ||
              tail[4].empty()) {
            failSdp(pb, line, "malformed o= line");
          }
          View user = value.substr(0, i);
          if (!user.empty() && user.back() == ' ') user.remove_suffix(1);
          // Filled in place: reset() left a default origin whose storage is reused.
          const AddrType type = addrType(pb, line, tail[3]);
          origin_.user().assign(user.data(), user.size());
          origin_.getSessionId() = sessionId;
          origin_.getVersion() = sessionVersion;
          origin_.address_.assign(tail[4].data(), tail[4].size());
          origin_.addrType_ = type;
          break;
        }
        case 's': name_ = Data(value); break;
        case 'i': information_ = Data(value); break;
        case 'u': uri_ = Data(value); break;
        case 'e': emails_.emplace_back(value); break;
        case 'p': phones_.emplace_back(value); break;
        case 'c':
          connection_ = connection(line, value);
          hasConnection_ = true;
          break;
        case 'b': bandwidths_.push_back(bandwidth(line, value)); break;
        case 't': {
          const Fields f(value);
          uint64_t start = 0;
          uint64_t stop = 0;
          if (f.n != 2 || !counter(f.f(0), start) || !counter(f.f(1), stop)) failSdp(pb, line, "malformed t= line");
          times_.emplace_back(start, stop);
          break;
        }
        case 'r':
          if (times_.empty()) failSdp(pb, line, "r= line without t= line");
          times_.back().repeats().emplace_back(value);
          break;
        case 'z': timezones_.emplace_back(value); break;
        case 'k': encryption_ = Data(value); break;
        case 'a': attribute(value, attributes_); break;
        default: break;  // RFC 4566 §5: unknown types are ignored
      }
      continue;
    }
    switch (type) {
      case 'i': medium->information_ = Data(value); break;
      case 'c': medium->connections_.push_back(connection(line, value)); break;
      case 'b': medium->bandwidths_.push_back(bandwidth(line, value)); break;
      case 'k': medium->encryption_ = Data(value); break;
      case 'a': {
        const size_t colon = value.find(':');
        const View key = value.substr(0, colon);
        if (colon != View::npos && (key == "rtpmap" || key == "fmtp")) {
          const View rest = value.substr(colon + 1);
          const size_t sp = rest.find(' ');
          const int pt = payloadType(rest.substr(0, sp));
          View tail = sp == View::npos ? View() : rest.substr(sp + 1);
          while (!tail.empty() && (tail.front() == ' ' || tail.front() == '\t')) tail.remove_prefix(1);
          while (!tail.empty() && (tail.back() == ' ' || tail.back() == '\t')) tail.remove_suffix(1);
          if (pt < 0 || (key == "rtpmap" && tail.empty())) {
            otherCodecLines.emplace_back(key, rest);
          } else if (key == "rtpmap") {
            // name/rate[/encoding parameters]
            const size_t s1 = tail.find('/');
            RtpMap r{pt, tail.substr(0, s1), 0, View()};
            if (s1 != View::npos) {
              const View rateAndMore = tail.substr(s1 + 1);
              const size_t s2 = rateAndMore.find('/');
              r.rate = static_cast<unsigned long>(std::min<uint64_t>(toU64(rateAndMore.substr(0, s2)), 0xffffffffUL));
              if (s2 != View::npos) r.encodingParameters = rateAndMore.substr(s2 + 1);
            }
            rtpmaps.push_back(r);
          } else {
            fmtps.push_back(Fmtp{pt, tail});
          }
        } else {
          attribute(value, medium->attributes_);
        }
        break;
      }
      default: break;
    }
  }
  if (!sawVersion) pb.fail(__FILE__, __LINE__, "expected v= line");
  finishMedium();
}

void SdpContents::Session::encode(std::ostream& os) const { writeEncoded(os, *this, 2048); }

void SdpContents::Session::encodeTo(std::string& text) const {
  // The whole text's room at once: the media lines are most of it, and growing the string by
  // doubling would copy it several times.
  size_t room = 512 + origin_.user().size() + origin_.getAddress().size() + name_.size() + information_.size() +
                uri_.size() + encryption_.size() + connection_.getAddress().size();
  for (const auto& a : attributes_.all()) room += 6 + a.first.size() + a.second.size();
  for (const auto& m : media_) room += m.encodedBound();
  text.reserve(text.size() + room);
  TextOut out(text);
  out << "v=" << version_ << "\r\n";
  out << "o=" << origin_.user() << ' ' << origin_.getSessionId() << ' ' << origin_.getVersion() << " IN "
      << addrTypeName(origin_.getAddressType()) << ' ' << origin_.getAddress() << "\r\n";
  out << "s=" << name_ << "\r\n";
  if (!information_.empty()) out << "i=" << information_ << "\r\n";
  if (!uri_.empty()) out << "u=" << uri_ << "\r\n";
  for (const auto& e : emails_) out << "e=" << e << "\r\n";
  for (const auto& p : phones_) out << "p=" << p << "\r\n";
  if (hasConnection_) appendConnection(out, connection_);
  for (const auto& b : bandwidths_) out << "b=" << b.modifier() << ':' << b.kbPerSecond() << "\r\n";
  for (const auto& t : times_) {
    out << "t=" << t.getStart() << ' ' << t.getStop() << "\r\n";
    for (const auto& r : t.repeats()) out << "r=" << r << "\r\n";
  }
  for (const auto& z : timezones_) out << "z=" << z << "\r\n";
  if (!encryption_.empty()) out << "k=" << encryption_ << "\r\n";
  for (const auto& a : attributes_.all()) {
    out << "a=" << a.first;
    if (!a.second.empty()) out << ':' << a.second;
    out << "\r\n";
  }
  for (const auto& m : media_) m.encodeTo(text);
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

void SdpContents::encodeParsedTo(std::string& out) const { session_.encodeTo(out); }

}  // namespace sip
