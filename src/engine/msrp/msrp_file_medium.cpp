// RFC 5547 file-transfer attributes of an MSRP media line: read from a received offer and
// written into the SDP of an offer or an answer. Runs on the thread of the owning MSRP call.
#include "engine/msrp/msrp_file_medium.h"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <list>
#include <random>
#include <sstream>

#include "engine/msrp/msrp_manager_log.h"
#include "sip/base/ParseBuffer.h"
#include "sip/base/ParseException.h"
#include "utils/base/object_id_counter.h"

namespace qtx {

namespace {

const sip::Data kFileSelector("file-selector");
const sip::Data kFileTransferId("file-transfer-id");
const sip::Data kFileDate("file-date");
const sip::Data kFileRange("file-range");
const sip::Data kSendOnly("sendonly");
const sip::Data kRecvOnly("recvonly");
const sip::Data kSendRecv("sendrecv");
const sip::Data kInactive("inactive");

const sip::Data kName("name");
const sip::Data kSize("size");
const sip::Data kType("type");
const sip::Data kHash("hash");
const sip::Data kSha1("sha1");
const sip::Data kSha1Dash("sha-1");
const sip::Data kMd5("md5");
const sip::Data kCreation("creation");
const sip::Data kModification("modification");
const sip::Data kRead("read");

const char kUpperHex[] = "0123456789ABCDEF";
const char kLowerHex[] = "0123456789abcdef";

// -1 for a character that is no hex digit.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// In the hash every non-digit counts as 0 (lenient towards peers that pad oddly).
int HashNibble(char c) {
  const int v = HexDigit(c);
  return v < 0 ? 0 : v;
}

// %XX escapes of a quoted name. A percent sign with fewer than two characters after it ends
// the text; one followed by something other than two hex digits is kept as written, so a
// malformed escape never turns into a NUL or other control byte inside the file name.
sip::Data PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (text.size() - i < 3) break;
    const int hi = HexDigit(text[i + 1]);
    const int lo = HexDigit(text[i + 2]);
    if (hi < 0 || lo < 0) {
      out += '%';
      continue;
    }
    out += static_cast<char>((hi << 4) | lo);
    i += 2;
  }
  return sip::Data(out);
}

bool StaysUnencoded(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+':
    case '-': case '.': case '/': case ':': case '[': case ']': case '_': case '~':
      return true;
    default:
      return false;
  }
}

void PercentEncode(std::ostream& out, const sip::Data& text) {
  for (const char ch : text.view()) {
    const auto c = static_cast<unsigned char>(ch);
    if (StaysUnencoded(c)) {
      out << ch;
    } else {
      out << '%' << kLowerHex[c >> 4] << kLowerHex[c & 0x0f];
    }
  }
}

void WriteHashHex(std::ostream& out, const sip::Data& hash) {
  bool first = true;
  for (const char ch : hash.view()) {
    const auto c = static_cast<unsigned char>(ch);
    if (!first) out << ':';
    out << kUpperHex[c >> 4] << kUpperHex[c & 0x0f];
    first = false;
  }
}

// Groups between ':' become one byte each from at most their first two characters; an empty
// group is 0, an empty last group adds nothing ("a:bc:d" -> 0A BC 0D, "abc" -> AB).
sip::Data DecodeHash(std::string_view text) {
  std::string out;
  size_t start = 0;
  while (true) {
    const size_t colon = text.find(':', start);
    const bool last = colon == std::string_view::npos;
    const std::string_view group = text.substr(start, last ? std::string_view::npos : colon - start);
    if (last && group.empty()) break;
    int value = 0;
    if (group.size() >= 2) {
      value = (HashNibble(group[0]) << 4) | HashNibble(group[1]);
    } else if (group.size() == 1) {
      value = HashNibble(group[0]);
    }
    out += static_cast<char>(value);
    if (last) break;
    start = colon + 1;
  }
  return sip::Data(out);
}

// Boost.UUID asks for 32-bit words; they come from the process-wide random device.
struct ProcessRandom {
  using result_type = uint32_t;
  static constexpr result_type min() { return 0; }
  static constexpr result_type max() { return ~result_type{0}; }
  result_type operator()() {
    result_type word = 0;
    if (utils::GetObjectIdCounter().ReadRandom(&word, sizeof word) != 0) {
      // Without the device the id must still be unpredictable and unique.
      static thread_local std::random_device fallback;
      word = fallback();
    }
    return word;
  }
};

}  // namespace

void MsrpFileMedium::FileSelector::Clear() { *this = FileSelector(); }
void MsrpFileMedium::FileDate::Clear() { *this = FileDate(); }
void MsrpFileMedium::FileRange::Clear() { *this = FileRange(); }

MsrpFileMedium::MsrpFileMedium() { MSRPM_LOG(kDebug, "MsrpFileMedium " << this); }

MsrpFileMedium::MsrpFileMedium(const MsrpFileMedium& other)
    : valid(other.valid), direction(other.direction), fileTransferId(other.fileTransferId),
      selector(other.selector), date(other.date), range(other.range) {
  MSRPM_LOG(kDebug, "MsrpFileMedium " << this);
}

MsrpFileMedium& MsrpFileMedium::operator=(const MsrpFileMedium& other) = default;

MsrpFileMedium::~MsrpFileMedium() { MSRPM_LOG(kDebug, "~MsrpFileMedium " << this); }

int MsrpFileMedium::LoadFromMedium(const Medium& medium) {
  MSRPM_LOG(kDebug, "LoadFromMedium " << this);
  valid = false;

  const std::list<sip::Data> ids = medium.getValues(kFileTransferId);
  if (ids.size() != 1) {
    MSRPM_LOG(kDebug, "Invalid number of " << kFileTransferId << ": " << ids.size());
    return -2;
  }
  fileTransferId = ids.front();

  if (medium.exists(kSendOnly)) {
    direction = kOffererSends;
  } else if (medium.exists(kRecvOnly)) {
    direction = kOffererReceives;
  } else {
    MSRPM_LOG(kDebug, "Invalid or missing transfer direction");
    return -2;
  }

  const std::list<sip::Data> selectors = medium.getValues(kFileSelector);
  if (selectors.size() != 1) {
    MSRPM_LOG(kDebug, "Invalid number of " << kFileSelector << ": " << selectors.size());
    return -2;
  }
  if (ParseSelector(selectors.front(), selector) != 0) return -2;

  const std::list<sip::Data> dates = medium.getValues(kFileDate);
  if (!dates.empty() && ParseDate(dates.front(), date) != 0) {
    // A date is only informative; an offer with a bad one is still a good offer.
    MSRPM_LOG(kDebug, "Ignoring " << kFileDate);
    date.Clear();
  }

  const std::list<sip::Data> ranges = medium.getValues(kFileRange);
  if (!ranges.empty() && ParseRange(ranges.front(), range) != 0) {
    MSRPM_LOG(kDebug, "Failed to parse " << kFileRange);
    return -2;
  }

  valid = true;
  return 0;
}

int MsrpFileMedium::ParseSelector(const sip::Data& value, FileSelector& selector) {
  selector.Clear();
  sip::ParseBuffer pb(value.data(), value.size(), "file-selector");
  try {
    while (!pb.eof()) {
      pb.skipWhitespace();
      const char* start = pb.position();
      pb.skipToChar(':');
      const sip::Data name = pb.data(start);
      if (pb.eof()) break;
      pb.skipChar(':');

      if (name.isEqualNoCase(kName)) {
        if (pb.current() == '"') {
          pb.skipChar();
          const char* from = pb.position();
          pb.skipToChar('"');
          const sip::Data raw = pb.data(from);
          if (!pb.eof()) pb.skipChar();
          selector.name = PercentDecode(raw.view());
        } else {
          const char* from = pb.position();
          pb.skipNonWhitespace();
          selector.name = pb.data(from);
        }
        selector.empty = false;
      } else if (name.isEqualNoCase(kSize)) {
        selector.size = pb.uInt64();
        selector.hasSize = true;
        selector.empty = false;
      } else if (name.isEqualNoCase(kType)) {
        const char* from = pb.position();
        pb.skipToOneOf("; \t");
        while (pb.peek() == ';') {
          pb.skipChar();
          pb.skipToOneOf(";= \t");
          if (pb.peek() != '=') continue;
          pb.skipChar();
          if (pb.peek() == '"') {
            pb.skipChar();
            pb.skipToChar('"');
            if (!pb.eof()) pb.skipChar();
          } else {
            pb.skipToOneOf("; \t");
          }
        }
        selector.type = pb.data(from);
        selector.empty = false;
      } else if (name.isEqualNoCase(kHash)) {
        const char* from = pb.position();
        pb.skipToChar(':');
        if (pb.eof()) break;
        const sip::Data algorithm = pb.data(from);
        pb.skipChar(':');
        const char* hashFrom = pb.position();
        pb.skipNonWhitespace();
        selector.hashAlgorithm = algorithm;
        selector.hash = DecodeHash(pb.data(hashFrom).view());
        if (algorithm.isEqualNoCase(kSha1) || algorithm.isEqualNoCase(kSha1Dash)) {
          selector.hashType = kHashSha1;
        } else if (algorithm.isEqualNoCase(kMd5)) {
          selector.hashType = kHashMd5;
        }
        selector.empty = false;
      }
      // Any other selector name: its value is read as the next selector name.
    }
  } catch (const sip::ParseException& e) {
    MSRPM_LOG(kDebug, "Parsing file-selector: " << e.what());
    return -2;
  }
  return 0;
}

int MsrpFileMedium::ParseDate(const sip::Data& value, FileDate& date) {
  date.Clear();
  sip::ParseBuffer pb(value.data(), value.size(), "file-date");
  try {
    while (!pb.eof()) {
      pb.skipWhitespace();
      const char* start = pb.position();
      pb.skipToChar(':');
      if (pb.eof()) break;
      const sip::Data name = pb.data(start);
      pb.skipChar(':');
      if (pb.eof() || pb.current() != '"') break;
      pb.skipChar();
      const char* from = pb.position();
      pb.skipToChar('"');
      const sip::Data text = pb.data(from);
      if (!pb.eof()) pb.skipChar();

      if (name.isEqualNoCase(kCreation)) {
        date.creation = text;
      } else if (name.isEqualNoCase(kModification)) {
        date.modification = text;
      } else if (name.isEqualNoCase(kRead)) {
        date.read = text;
      } else {
        MSRPM_LOG(kDebug, "Ignoring unknown date selector: " << name << ":\"" << text << "\"");
        continue;
      }
      date.empty = false;
    }
  } catch (const sip::ParseException& e) {
    MSRPM_LOG(kDebug, "Parse exception " << e.what());
    return -2;
  }
  return 0;
}

int MsrpFileMedium::ParseRange(const sip::Data& value, FileRange& range) {
  range.Clear();
  sip::ParseBuffer pb(value.data(), value.size(), "file-range");
  try {
    range.start = pb.uInt64();
    if (pb.peek() == '-') {
      pb.skipChar();
      if (!pb.eof()) {
        if (pb.current() == '*') {
          range.hasStop = false;
          range.stop = 0;
        } else {
          range.stop = pb.uInt64();
          range.hasStop = true;
        }
        range.empty = false;
      }
    }
  } catch (const sip::ParseException& e) {
    MSRPM_LOG(kDebug, "Range parse failed: " << e.what());
    range.Clear();
    return -2;
  }
  return 0;
}

sip::Data MsrpFileMedium::SelectorText() const {
  if (selector.empty) return sip::Data();
  std::ostringstream out;
  const char* separator = "";
  if (!selector.name.empty()) {
    out << "name:\"";
    PercentEncode(out, selector.name);
    out << '"';
    separator = " ";
  }
  if (selector.hasSize) {
    out << separator << "size:" << selector.size;
    separator = " ";
  }
  if (!selector.hashAlgorithm.empty()) {
    // Peers differ in the spelling they look for; SHA-1 goes out under both.
    if (selector.hashAlgorithm.isEqualNoCase(kSha1Dash)) {
      out << separator << "hash:" << kSha1 << ':';
      WriteHashHex(out, selector.hash);
      separator = " ";
    }
    out << separator << "hash:" << selector.hashAlgorithm << ':';
    WriteHashHex(out, selector.hash);
    separator = " ";
  }
  if (!selector.type.empty()) out << separator << "type:" << selector.type;
  return sip::Data(out.str());
}

sip::Data MsrpFileMedium::DateText() const {
  std::ostringstream out;
  const char* separator = "";
  const std::pair<const sip::Data*, const sip::Data*> items[] = {
      {&kCreation, &date.creation}, {&kModification, &date.modification}, {&kRead, &date.read}};
  for (const auto& [name, text] : items) {
    if (text->empty()) continue;
    out << separator << *name << ":\"";
    PercentEncode(out, *text);
    out << '"';
    separator = " ";
  }
  return sip::Data(out.str());
}

sip::Data MsrpFileMedium::RangeText() const {
  std::ostringstream out;
  out << range.start << '-';
  if (range.hasStop) {
    out << range.stop;
  } else {
    out << '*';
  }
  return sip::Data(out.str());
}

int MsrpFileMedium::WriteToMedium(Medium& medium, bool asOfferer) const {
  for (const sip::Data* key : {&kFileSelector, &kFileTransferId, &kFileDate, &kFileRange, &kSendRecv,
                               &kSendOnly, &kRecvOnly, &kInactive}) {
    medium.clearAttribute(*key);
  }
  medium.addAttribute(kFileTransferId, fileTransferId);
  medium.addAttribute(kFileSelector, SelectorText());
  if (!date.empty) medium.addAttribute(kFileDate, DateText());
  if (!range.empty) medium.addAttribute(kFileRange, RangeText());
  // An offer states who sends; an answer to a loaded offer states the opposite side.
  medium.addAttribute((direction == kOffererSends) == asOfferer ? kSendOnly : kRecvOnly);
  return 0;
}

void MsrpFileMedium::SetHashType(int digestType) {
  if (digestType == kHashSha1) {
    selector.hashAlgorithm = kSha1Dash;
    selector.hashType = kHashSha1;
  } else if (digestType == kHashMd5) {
    selector.hashAlgorithm = kMd5;
    selector.hashType = kHashMd5;
  } else {
    selector.hashAlgorithm.clear();
    selector.hashType = kHashNone;
  }
}

void MsrpFileMedium::GenerateTransferId() {
  ProcessRandom source;
  boost::uuids::basic_random_generator<ProcessRandom> generate(source);
  fileTransferId = sip::Data(boost::uuids::to_string(generate()));
}

std::ostream& operator<<(std::ostream& out, const MsrpFileMedium& medium) {
  if (!medium.valid) return out << "NOT VALID\n";
  out << (medium.direction == MsrpFileMedium::kOffererReceives ? "recvonly" : "sendonly") << '\n';
  out << "file-transfer-id:" << medium.fileTransferId << '\n';
  const MsrpFileMedium::FileSelector& s = medium.selector;
  if (s.empty) {
    out << "file-selector\n";
  } else {
    out << "file-selector:\n";
    if (!s.name.empty()) out << "   name:" << s.name << '\n';
    if (s.hasSize) out << "   size:" << s.size << '\n';
    if (!s.type.empty()) out << "   type:" << s.type << '\n';
    if (!s.hashAlgorithm.empty()) {
      out << "   hash:" << s.hashAlgorithm << ':';
      WriteHashHex(out, s.hash);
      out << '\n';
    }
  }
  const MsrpFileMedium::FileDate& d = medium.date;
  if (!d.empty) {
    out << "file-date:\n";
    if (!d.creation.empty()) out << "   creation:\"" << d.creation << "\"\n";
    if (!d.modification.empty()) out << "   modification:\"" << d.modification << "\"\n";
    if (!d.read.empty()) out << "   read:\"" << d.read << "\"\n";
  }
  if (!medium.range.empty) out << "file-range:" << medium.RangeText() << '\n';
  return out;
}

}  // namespace qtx
