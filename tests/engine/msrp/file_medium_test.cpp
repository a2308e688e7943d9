// RFC 5547 file-transfer attributes of an MSRP media line: offers read into the medium
// (selector, date, range, direction, and the offers refused), the medium written back into a
// media line for offers and answers, round trips, the hash and id helpers and the log dump.
#include "engine/msrp/msrp_file_medium.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/hook_log_capture.h"
#include "sip/base/ParseBuffer.h"

namespace {

using qtx::MsrpFileMedium;
using Medium = sip::SdpContents::Session::Medium;
using Attributes = std::vector<std::pair<std::string, std::string>>;

// Stands in the size column for a selector that carries no size. This keeps a missing size apart
// from size 0, which is a real value that is also written out as "size:0".
constexpr std::nullopt_t kNoSize = std::nullopt;

// Attributes are added in the order given and a repeated key is kept as a second attribute. The
// refused offers with two ids or two selectors depend on that, and so do the checks on written
// order.
Medium MediumWith(const Attributes& attributes) {
  Medium medium("message", 2855, 0, "TCP/MSRP");
  medium.addFormat("*");
  for (const auto& [key, value] : attributes) medium.addAttribute(key.c_str(), value.c_str());
  return medium;
}

// A well-formed offer's attributes with the file-selector given.
Attributes OfferWith(const std::string& selector) {
  // Each of the three attributes is required: the refused cases drop them one at a time and get
  // -2. The direction is sendonly, so an offer built here loads with direction 0, and a recvonly
  // appended to it would not change that.
  return {{"file-transfer-id", "vBnG916S"}, {"sendonly", ""}, {"file-selector", selector}};
}

// Gives upper-case hex pairs parted by blanks, so the bytes 0A 1B become "0A 1B". The cast to
// unsigned char matters for bytes from 0x80 up: where char is signed, the shift would give a
// negative index into kHex.
std::string Bytes(const sip::Data& data) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : data.view()) {
    const auto c = static_cast<unsigned char>(ch);
    if (!out.empty()) out += ' ';
    out += kHex[c >> 4];
    out += kHex[c & 0x0f];
  }
  return out;
}

// The medium's attributes as written, "key" or "key:value", in order.
std::vector<std::string> Written(const Medium& medium) {
  std::vector<std::string> out;
  for (const auto& [key, value] : medium.attributes().all()) {
    // An attribute without a value shows as its bare key, so a flag such as sendonly and a
    // file-selector written with empty text look alike here.
    out.push_back(value.empty() ? std::string(key.view()) : std::string(key.view()) + ":" + value.c_str());
  }
  return out;
}

// One file-selector value and the fields it must leave behind. A hashType of 255 means that no
// known algorithm set the type, and empty stays true when nothing in the value was stored.
struct SelectorCase {
  const char* what;
  std::string value;
  const char* name;
  std::optional<uint64_t> size;
  const char* type;
  const char* algorithm;
  std::string hash;  // hex bytes as Bytes() writes them
  int32_t hashType;
  bool empty;
};

// Every row goes through a whole offer and not just the selector parser, so it also shows what an
// offer tolerates. A value with no known keyword, or no value at all, still loads with result 0
// and valid set, and just leaves the selector marked empty.
TEST(MsrpFileMedium, SelectorValuesLoadIntoTheirFields) {
  // Hash groups are read digit by digit. A lone "a" is the low half of its byte and gives 0A,
  // while "1g" has two characters, 1 as the high half and g counted as 0, and gives 10. Algorithm
  // name and hashType can differ: after "hash:sha1:02 hash:foo:03" the name is foo, but the type
  // is still 1 from the first hash.
  const std::vector<SelectorCase> cases = {
      {"quoted escaped name, size, type, sha-1", "name:\"my%20file.txt\" size:1024 type:text/plain hash:sha-1:0A:1B",
       "my file.txt", 1024, "text/plain", "sha-1", "0A 1B", 1, false},
      {"quoted parameter value keeps its space", "type:text/plain;charset=\"utf 8\";format=flowed size:5", "", 5,
       "text/plain;charset=\"utf 8\";format=flowed", "", "", 255, false},
      {"unquoted parameter ends at a blank", "type:image/png;q=1 size:2", "", 2, "image/png;q=1", "", "", 255, false},
      {"unquoted name stays as written", "name:report%20v2.pdf size:3", "report%20v2.pdf", 3, "", "", "", 255, false},
      {"keywords ignore case", "NAME:\"x\" SIZE:2 Hash:SHA1:0f", "x", 2, "", "SHA1", "0F", 1, false},
      {"longer keyword is no keyword", "names:\"x\"", "", kNoSize, "", "", "", 255, true},
      {"md5 with single groups", "hash:md5:a:bc:d", "", kNoSize, "", "md5", "0A BC 0D", 0, false},
      {"a group counts its first two digits", "hash:md5:abc", "", kNoSize, "", "md5", "AB", 0, false},
      {"empty group is 0, empty last group nothing", "hash:md5:0A::1B:", "", kNoSize, "", "md5", "0A 00 1B", 0,
       false},
      {"non-digits count as 0", "hash:md5:zz:1g", "", kNoSize, "", "md5", "00 10", 0, false},
      {"unknown algorithm keeps the hash type", "hash:sha-256:00:11", "", kNoSize, "", "sha-256", "00 11", 255,
       false},
      {"later hash replaces the earlier", "hash:md5:01 hash:sha-1:02", "", kNoSize, "", "sha-1", "02", 1, false},
      {"later unknown hash keeps the type", "hash:sha1:02 hash:foo:03", "", kNoSize, "", "foo", "03", 1, false},
      {"hash without value stores nothing", "size:1 hash:sha1", "", 1, "", "", "", 255, false},
      {"unknown selector's value is read as a name", "x:name:\"a.txt\"", "a.txt", kNoSize, "", "", "", 255, false},
      {"largest size", "size:18446744073709551615", "", 18446744073709551615ull, "", "", "", 255, false},
      {"escape cut short ends the name", "name:\"a%2\"", "a", kNoSize, "", "", "", 255, false},
      {"escape without hex digits kept", "name:\"100%zz.txt\"", "100%zz.txt", kNoSize, "", "", "", 255, false},
      {"escaped control byte and UTF-8", "name:\"%c3%A9%0a\"", "\xC3\xA9\n", kNoSize, "", "", "", 255, false},
      {"name without closing quote runs to the end", "name:\"no end", "no end", kNoSize, "", "", "", 255, false},
      {"traversal text is kept as received", "name:\"..%2f..%2fetc%2fpasswd\"", "../../etc/passwd", kNoSize, "",
       "", "", 255, false},
      {"empty value", "", "", kNoSize, "", "", "", 255, true},
  };
  for (const SelectorCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new medium for each row, so a field the value does not mention cannot hold something
    // loaded by the row before.
    MsrpFileMedium medium;
    ASSERT_EQ(medium.LoadFromMedium(MediumWith(OfferWith(c.value))), 0);
    EXPECT_TRUE(medium.valid);
    const auto& s = medium.selector;
    EXPECT_EQ(s.name, c.name);
    EXPECT_EQ(s.hasSize, c.size.has_value());
    // Reading an empty optional is undefined, so the number is compared just for rows that have
    // one; hasSize is checked for every row.
    if (c.size) {
      EXPECT_EQ(s.size, *c.size);
    }
    EXPECT_EQ(s.type, c.type);
    EXPECT_EQ(s.hashAlgorithm, c.algorithm);
    EXPECT_EQ(Bytes(s.hash), c.hash);
    EXPECT_EQ(s.hashType, c.hashType);
    EXPECT_EQ(s.empty, c.empty);
  }
}

// An offer that must fail. A log of nullptr marks the rows whose selector does not parse: their
// message continues with details of the parse error, so it is matched by its beginning and not as
// a whole.
struct RefusedCase {
  const char* what;
  Attributes attributes;
  const char* log;
};

// Each row changes one thing in an offer that would load, so the logged reason can come from that
// change alone. The result is -2 in every case, and the log line is what tells the reasons apart.
TEST(MsrpFileMedium, BadOffersAreRefusedWithTheirReason) {
  const Attributes good = OfferWith("size:1");
  // Drops every attribute with the key and returns a new list; good itself is unchanged for the
  // rows that follow.
  auto without = [&](const std::string& key) {
    Attributes out;
    for (const auto& a : good) {
      if (a.first != key) out.push_back(a);
    }
    return out;
  };
  // The list is taken by value, so the caller's attributes stay as they were. Appending a key that
  // is already there makes a duplicate, which is how the rows reach a count of 2.
  auto plus = [](Attributes a, const std::string& key, const std::string& value) {
    a.emplace_back(key, value);
    return a;
  };
  // The size row beyond 64 bits is 2^64, one more than the largest size that loads in the selector
  // test. Overflow is thus refused and does not wrap round to 0.
  const std::vector<RefusedCase> cases = {
      {"two ids", plus(good, "file-transfer-id", "other"), "Invalid number of file-transfer-id: 2"},
      {"no id", without("file-transfer-id"), "Invalid number of file-transfer-id: 0"},
      {"no direction", without("sendonly"), "Invalid or missing transfer direction"},
      {"only sendrecv", plus(without("sendonly"), "sendrecv", ""), "Invalid or missing transfer direction"},
      {"only inactive", plus(without("sendonly"), "inactive", ""), "Invalid or missing transfer direction"},
      {"no selector", without("file-selector"), "Invalid number of file-selector: 0"},
      {"two selectors", plus(good, "file-selector", "size:2"), "Invalid number of file-selector: 2"},
      {"name at the end", OfferWith("size:1 name:"), nullptr},
      {"size without digits", OfferWith("size:abc"), nullptr},
      {"size beyond 64 bits", OfferWith("size:18446744073709551616"), nullptr},
      {"range without number", plus(good, "file-range", "x"), "Failed to parse file-range"},
      {"range with bad stop", plus(good, "file-range", "1-x"), "Failed to parse file-range"},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.what);
    qtx::hooktest::LogCapture log;
    MsrpFileMedium medium;
    medium.valid = true;  // a reload that fails must not leave an old verdict behind
    EXPECT_EQ(medium.LoadFromMedium(MediumWith(c.attributes)), -2);
    EXPECT_FALSE(medium.valid);
    if (c.log != nullptr) {
      EXPECT_TRUE(log.Has(c.log));
    } else {
      bool found = false;
      for (const auto& line : log.Lines()) found = found || line.text.rfind("Parsing file-selector: ", 0) == 0;
      EXPECT_TRUE(found);
    }
  }
}

// A keyword with nothing after its colon is a parse error, unlike an unknown keyword, which is
// passed over. The reason is logged at level 5 and not as an error, since a peer's bad offer
// causes it.
TEST(MsrpFileMedium, SelectorParseFailureNamesTheEndOfInput) {
  qtx::hooktest::LogCapture log;
  MsrpFileMedium medium;
  EXPECT_EQ(medium.LoadFromMedium(MediumWith(OfferWith("name:"))), -2);
  qtx::hooktest::LoggedLine line;
  bool found = false;
  for (const auto& l : log.Lines()) {
    if (l.text.rfind("Parsing file-selector: ", 0) == 0) {
      line = l;
      found = true;
    }
  }
  // Must come before the checks on line, which is still a default-made entry if no message
  // matched.
  ASSERT_TRUE(found);
  EXPECT_NE(line.text.find("unexpected eof"), std::string::npos) << line.text;
  EXPECT_EQ(line.category, "WRAPPER");
  EXPECT_EQ(line.level, 5);
}

// Direction 0 is sendonly and 1 is recvonly, as the offer states them. Which attributes are
// present decides, not their order: recvonly followed by sendonly still gives 0. A sendrecv beside
// recvonly is passed over, though alone it gets the offer refused.
TEST(MsrpFileMedium, DirectionOfTheOffer) {
  const std::vector<std::pair<Attributes, int32_t>> cases = {
      {{{"sendonly", ""}}, 0},
      {{{"recvonly", ""}}, 1},
      {{{"recvonly", ""}, {"sendonly", ""}}, 0},  // sendonly wins
      {{{"sendrecv", ""}, {"recvonly", ""}}, 1},
  };
  for (const auto& [directions, expected] : cases) {
    // Put together by hand because OfferWith already holds a sendonly, which would win over the
    // recvonly rows.
    Attributes attributes = {{"file-transfer-id", "id"}, {"file-selector", "size:1"}};
    attributes.insert(attributes.end(), directions.begin(), directions.end());
    MsrpFileMedium medium;
    ASSERT_EQ(medium.LoadFromMedium(MediumWith(attributes)), 0);
    EXPECT_EQ(medium.direction, expected);
    EXPECT_EQ(medium.fileTransferId, "id");
  }
}

// One file-date value and the three dates it must leave. The empty flag turns false as soon as one
// known date is stored, even if the rest of the value cannot be read.
struct DateCase {
  const char* value;
  const char* creation;
  const char* modification;
  const char* read;
  bool empty;
};

// A bad date does not refuse the offer, unlike a bad selector or range: each row loads with result
// 0. Parsing stops at the first part it cannot read and keeps what came before, so "creation:\"a\"
// modification:" still yields the creation date.
TEST(MsrpFileMedium, DatesLoadWithoutQuotesAndBadDatesAreDropped) {
  const std::vector<DateCase> cases = {
      {"creation:\"Mon, 10 Dec 2007 10:00:00 +0100\"", "Mon, 10 Dec 2007 10:00:00 +0100", "", "", false},
      {"modification:\"a\" read:\"b\" CREATION:\"c\"", "c", "a", "b", false},
      {"creation:\"%20x\"", "%20x", "", "", false},  // stored as written, no decoding
      {"foo:\"bar\" read:\"r\"", "", "", "r", false},
      {"creation:2007", "", "", "", true},           // unquoted: parsing stops
      {"creation:\"a\" modification:", "a", "", "", false},
      {"creation", "", "", "", true},
      {"creation:\"open", "open", "", "", false},
  };
  for (const DateCase& c : cases) {
    SCOPED_TRACE(c.value);
    MsrpFileMedium medium;
    Attributes attributes = OfferWith("size:1");
    attributes.emplace_back("file-date", c.value);
    ASSERT_EQ(medium.LoadFromMedium(MediumWith(attributes)), 0);
    EXPECT_EQ(medium.date.creation, c.creation);
    EXPECT_EQ(medium.date.modification, c.modification);
    EXPECT_EQ(medium.date.read, c.read);
    EXPECT_EQ(medium.date.empty, c.empty);
  }
  // Calls the parser directly to see its own result: an unknown date name is logged and skipped,
  // and does not count as a failure.
  qtx::hooktest::LogCapture log;
  MsrpFileMedium::FileDate date;
  EXPECT_EQ(MsrpFileMedium::ParseDate("foo:\"bar\"", date), 0);
  EXPECT_TRUE(log.Has("Ignoring unknown date selector: foo:\"bar\""));
}

// One file-range value and what the parser makes of it. For a result of -2 the columns hasStop,
// start and stop are not compared, so nothing is promised about them after a failure; empty is
// compared and must stay true.
struct RangeCase {
  const char* value;
  int result;
  bool empty;
  bool hasStop;
  uint64_t start;
  uint64_t stop;
};

// A lone "10" or "5-" parses and stores its start but leaves empty true, so code that uses a range
// has to look at empty before start. Nothing after the dash counts as no stop, whereas text that
// is neither a number nor "*", as in "3-y", is a failure.
TEST(MsrpFileMedium, RangeForms) {
  const std::vector<RangeCase> cases = {
      {"10-*", 0, false, false, 10, 0},
      {"1-100", 0, false, true, 1, 100},
      {"10", 0, true, false, 10, 0},  // no stop: no range, still a good offer
      {"5-", 0, true, false, 5, 0},
      {"50-10", 0, false, true, 50, 10},  // not compared here
      {"x", -2, true, false, 0, 0},
      {"-5", -2, true, false, 0, 0},
      {"3-y", -2, true, false, 0, 0},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(c.value);
    MsrpFileMedium::FileRange range;
    // A start that none of the rows expects, so a parser that left the field alone would be
    // noticed.
    range.start = 77;
    qtx::hooktest::LogCapture log;
    EXPECT_EQ(MsrpFileMedium::ParseRange(c.value, range), c.result);
    EXPECT_EQ(range.empty, c.empty);
    if (c.result == 0) {
      EXPECT_EQ(range.hasStop, c.hasStop);
      EXPECT_EQ(range.start, c.start);
      EXPECT_EQ(range.stop, c.stop);
    } else {
      bool found = false;
      for (const auto& l : log.Lines()) found = found || l.text.rfind("Range parse failed: ", 0) == 0;
      EXPECT_TRUE(found);
    }
  }
}

// Loading changes date and range just when the offer has those attributes, so a medium used for a
// second offer still holds the first one's values. The valid flag differs: a failed load clears
// it.
TEST(MsrpFileMedium, AbsentDateAndRangeKeepWhatWasThere) {
  MsrpFileMedium medium;
  medium.date.empty = false;
  medium.date.read = "kept";
  medium.range.empty = false;
  medium.range.start = 4;
  ASSERT_EQ(medium.LoadFromMedium(MediumWith(OfferWith("size:1"))), 0);
  EXPECT_EQ(medium.date.read, "kept");
  EXPECT_EQ(medium.range.start, 4u);
}

// The recvonly stands before the m= line and so belongs to the session, not to the media line. The
// offer is parsed from full SDP text because a media line built by MediumWith has no session to
// fall back on. The id following the selector also shows that attribute order does not matter.
TEST(MsrpFileMedium, SessionLevelAttributesServeAsFallBack) {
  const std::string text =
      "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
      "a=recvonly\r\n"
      "m=message 2855 TCP/MSRP *\r\n"
      "a=path:msrp://127.0.0.1:2855/s;tcp\r\n"
      "a=file-selector:name:\"a b.txt\" type:text/plain size:10\r\n"
      "a=file-transfer-id:f1\r\n"
      "a=file-range:2-*\r\n";
  sip::SdpContents sdp;
  sip::ParseBuffer pb(text.data(), text.size(), "SdpContents");
  sdp.parse(pb);
  ASSERT_EQ(sdp.session().media().size(), 1u);
  MsrpFileMedium medium;
  ASSERT_EQ(medium.LoadFromMedium(sdp.session().media().front()), 0);
  EXPECT_EQ(medium.direction, 1);
  EXPECT_EQ(medium.fileTransferId, "f1");
  EXPECT_EQ(medium.selector.name, "a b.txt");
  EXPECT_EQ(medium.selector.size, 10u);
  EXPECT_FALSE(medium.range.hasStop);
  EXPECT_EQ(medium.range.start, 2u);
}

// A valid sendonly description with every selector field set. Date and range stay empty, so tests
// that need them fill them in, and the write test can show that old ones disappear.
MsrpFileMedium Full() {
  MsrpFileMedium m;
  m.valid = true;
  m.direction = 0;
  m.fileTransferId = "0f0e";
  m.selector.empty = false;
  m.selector.name = "my file.txt";
  m.selector.hasSize = true;
  m.selector.size = 1024;
  m.selector.type = "text/plain";
  // Sets the algorithm name to "sha-1" and hashType to 1 together, so the two agree. It leaves the
  // hash bytes alone, and they are assigned separately.
  m.SetHashType(1);
  m.selector.hash = sip::Data("\x0A\x1B", 2);
  return m;
}

// A SHA-1 hash is written twice, first as sha1 and then under the stored name sha-1, so a reader
// that knows either spelling finds it. An md5 hash is written once.
TEST(MsrpFileMedium, SelectorDateAndRangeTexts) {
  EXPECT_EQ(Full().SelectorText(), "name:\"my%20file.txt\" size:1024 hash:sha1:0A:1B hash:sha-1:0A:1B type:text/plain");

  MsrpFileMedium m;
  EXPECT_EQ(m.SelectorText(), "");  // empty selector
  m.selector.empty = false;
  // Covers the escaping of names: quote, percent, blank, tab, comma and bytes from 0x80 up become
  // % and two lower-case hex digits, so a comma gives %2c. Slash, colon, brackets and tilde stay
  // as they are. Hash bytes, in contrast, are written in upper case.
  m.selector.name = "\"100%\"/a:b [x]~\xC3\xA9\t,";
  EXPECT_EQ(m.SelectorText(), "name:\"%22100%25%22/a:b%20[x]~%c3%a9%09%2c\"");
  m.selector.name.clear();
  m.selector.hasSize = true;
  // A size of 0 is still written because hasSize decides, not the number. The cleared name leaves
  // no name part at all.
  m.selector.size = 0;
  m.SetHashType(0);
  // The length has to be given: the second byte is 0, and a plain C string would end after FF.
  m.selector.hash = sip::Data("\xFF\x00\x10", 3);
  EXPECT_EQ(m.SelectorText(), "size:0 hash:md5:FF:00:10");
  // The name is set directly, so hashType is still 0 from the md5 step. The text nevertheless has
  // both SHA-1 spellings, which shows that it follows the algorithm name and not hashType.
  m.selector.hashAlgorithm = "SHA-1";  // the double spelling ignores case
  m.selector.hash.clear();
  EXPECT_EQ(m.SelectorText(), "size:0 hash:sha1: hash:SHA-1:");

  m.date.empty = false;
  m.date.creation = "Mon, 10 Dec 2007 10:00:00 +0100";
  m.date.read = "r";
  EXPECT_EQ(m.DateText(), "creation:\"Mon%2c%2010%20Dec%202007%2010:00:00%20+0100\" read:\"r\"");

  // The range's empty flag is still at its default of true here, and RangeText writes the range
  // regardless. Leaving out an empty range is up to WriteToMedium, whereas SelectorText itself
  // returns nothing for an empty selector.
  m.range.start = 10;
  EXPECT_EQ(m.RangeText(), "10-*");
  m.range.hasStop = true;
  m.range.stop = 20;
  EXPECT_EQ(m.RangeText(), "10-20");
}

// All old file attributes and directions go, including a date and range for which the new
// description has no replacement. Other attributes keep their order, and the new ones follow them.
// The stored direction is the offerer's, so an answer states the opposite: direction 0 is written
// as sendonly in an offer and recvonly in an answer.
TEST(MsrpFileMedium, WriteReplacesFileAttributesAndSetsDirection) {
  struct Case {
    int32_t direction;
    bool asOfferer;
    const char* written;
  };
  const std::vector<Case> cases = {
      {0, true, "sendonly"}, {1, true, "recvonly"}, {0, false, "recvonly"}, {1, false, "sendonly"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.direction) + (c.asOfferer ? " offer" : " answer"));
    Medium medium = MediumWith({{"path", "msrp://h:1/s;tcp"},
                                {"sendrecv", ""},
                                {"file-selector", "old"},
                                {"inactive", ""},
                                {"file-date", "old"},
                                {"file-range", "old"},
                                {"file-transfer-id", "old"},
                                {"recvonly", ""},
                                {"accept-types", "*"}});
    MsrpFileMedium m = Full();
    m.direction = c.direction;
    EXPECT_EQ(m.WriteToMedium(medium, c.asOfferer), 0);
    EXPECT_EQ(Written(medium),
              (std::vector<std::string>{"path:msrp://h:1/s;tcp", "accept-types:*", "file-transfer-id:0f0e",
                                        "file-selector:name:\"my%20file.txt\" size:1024 hash:sha1:0A:1B "
                                        "hash:sha-1:0A:1B type:text/plain",
                                        c.written}));
  }
}

// The id and selector are written even when they have no value, while date and range depend on
// their empty flags. The second write goes to the same media line and must replace the first one's
// attributes, not add to them.
TEST(MsrpFileMedium, WriteAddsDateAndRangeOnlyWhenPresent) {
  MsrpFileMedium m;  // not valid: writing needs no valid flag
  Medium medium = MediumWith({});
  m.WriteToMedium(medium, true);
  EXPECT_EQ(Written(medium), (std::vector<std::string>{"file-transfer-id", "file-selector", "sendonly"}));

  m.date.empty = false;
  m.date.modification = "x y";
  ASSERT_EQ(MsrpFileMedium::ParseRange("1-9", m.range), 0);
  m.WriteToMedium(medium, true);
  EXPECT_EQ(Written(medium), (std::vector<std::string>{"file-transfer-id", "file-selector",
                                                        "file-date:modification:\"x%20y\"", "file-range:1-9",
                                                        "sendonly"}));
}

// Quotes, percent signs and UTF-8 in the name survive because loading undoes the escapes that
// writing put in. The quoted type parameter also keeps its blank, so the type does not end at "a".
TEST(MsrpFileMedium, WrittenOfferLoadsBackAsTheSameDescription) {
  MsrpFileMedium sent = Full();
  sent.direction = 1;
  sent.selector.name = sip::Data("r\xC3\xA9sum\xC3\xA9 \"final\" 100%.pdf");
  sent.selector.type = "application/pdf;name=\"a b\"";
  sent.date.empty = false;
  sent.date.creation = "Mon, 10 Dec 2007 10:00:00 +0100";
  ASSERT_EQ(MsrpFileMedium::ParseRange("5-1024", sent.range), 0);
  Medium medium = MediumWith({});
  sent.WriteToMedium(medium, true);

  MsrpFileMedium received;
  ASSERT_EQ(received.LoadFromMedium(medium), 0);
  EXPECT_EQ(received.direction, 1);
  EXPECT_EQ(received.fileTransferId, sent.fileTransferId);
  EXPECT_EQ(received.selector.name, sent.selector.name);
  EXPECT_EQ(received.selector.size, 1024u);
  EXPECT_EQ(received.selector.type, sent.selector.type);
  EXPECT_EQ(received.selector.hashAlgorithm, "sha-1");  // the later of the two spellings
  EXPECT_EQ(received.selector.hash, sent.selector.hash);
  EXPECT_EQ(received.selector.hashType, 1);
  EXPECT_EQ(received.range.start, 5u);
  EXPECT_EQ(received.range.stop, 1024u);
  // Dates go out escaped and are kept as written, so the escapes come back.
  EXPECT_EQ(received.date.creation, "Mon%2c%2010%20Dec%202007%2010:00:00%20+0100");

  // The answer to that offer states the other side.
  Medium answer = MediumWith({});
  // The received direction is 1, meaning that the offerer receives, so the answering side has to
  // state sendonly.
  received.WriteToMedium(answer, false);
  EXPECT_TRUE(answer.exists("sendonly"));
  EXPECT_FALSE(answer.exists("recvonly"));
}

// Digest types 2 and 3 can be computed by the digest thread but have no hash type here, so they
// give 255 and an empty name just as invalid types do. The preset "old" shows that the name is
// cleared in those cases, and "kept" that the hash bytes are not touched.
TEST(MsrpFileMedium, HashTypeFromDigestType) {
  const std::vector<std::tuple<int, const char*, int32_t>> cases = {
      {0, "md5", 0}, {1, "sha-1", 1}, {2, "", 255}, {3, "", 255}, {4, "", 255}, {255, "", 255}, {-1, "", 255}};
  for (const auto& [digest, algorithm, hashType] : cases) {
    MsrpFileMedium m;
    m.selector.hashAlgorithm = "old";
    m.selector.hash = "kept";
    m.SetHashType(digest);
    EXPECT_EQ(m.selector.hashAlgorithm, algorithm) << digest;
    EXPECT_EQ(m.selector.hashType, hashType) << digest;
    EXPECT_EQ(m.selector.hash, "kept") << digest;
  }
}

TEST(MsrpFileMedium, TransferIdsAreFreshVersion4Uuids) {
  // 8-4-4-4-12 lower-case hex, version nibble 4, variant 10xx.
  auto isUuid4 = [](const std::string& t) {
    // Checked first so that the fixed positions read below are within the text.
    if (t.size() != 36) return false;
    for (size_t i = 0; i < t.size(); ++i) {
      const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
      // Catches both a missing dash at one of the four places and a stray dash anywhere else.
      if (dash != (t[i] == '-')) return false;
      if (!dash && std::string("0123456789abcdef").find(t[i]) == std::string::npos) return false;
    }
    // Position 14 starts the third group and holds the version. Position 19 starts the fourth and
    // holds the variant, where the bits 10xx allow 8, 9, a or b.
    return t[14] == '4' && std::string("89ab").find(t[19]) != std::string::npos;
  };
  MsrpFileMedium a, b;
  a.GenerateTransferId();
  b.GenerateTransferId();
  EXPECT_TRUE(isUuid4(a.fileTransferId.c_str())) << a.fileTransferId;
  EXPECT_TRUE(isUuid4(b.fileTransferId.c_str())) << b.fileTransferId;
  EXPECT_NE(a.fileTransferId, b.fileTransferId);
}

// A medium that is not valid prints one line and none of its fields. A valid one prints its values
// for reading, not for sending: the name is unescaped, the hash appears once under its stored
// name, and empty date and range are left out. An empty selector shows as its key without a colon.
TEST(MsrpFileMedium, LogDump) {
  std::ostringstream invalid;
  invalid << MsrpFileMedium();
  EXPECT_EQ(invalid.str(), "NOT VALID\n");

  MsrpFileMedium m = Full();
  m.date.empty = false;
  m.date.creation = "c d";
  m.date.read = "r";
  m.range.empty = false;
  m.range.start = 3;
  std::ostringstream full;
  full << m;
  EXPECT_EQ(full.str(),
            "sendonly\nfile-transfer-id:0f0e\nfile-selector:\n   name:my file.txt\n   size:1024\n"
            "   type:text/plain\n   hash:sha-1:0A:1B\nfile-date:\n   creation:\"c d\"\n   read:\"r\"\n"
            "file-range:3-*\n");

  MsrpFileMedium bare;
  bare.valid = true;
  bare.direction = 1;
  std::ostringstream small;
  small << bare;
  EXPECT_EQ(small.str(), "recvonly\nfile-transfer-id:\nfile-selector\n");
}

// Comparing the dumps checks every printed field at once. A field that the dump does not show
// needs a check of its own, which is worth remembering when one is added.
TEST(MsrpFileMedium, CopiesCarryEveryField) {
  const MsrpFileMedium source = [] {
    MsrpFileMedium m = Full();
    m.direction = 1;
    m.date.empty = false;
    m.date.read = "r";
    m.range.empty = false;
    // Set without hasStop, so the dump prints "*" for the end and would hide a lost stop. That is
    // why stop is compared separately below.
    m.range.stop = 8;
    return m;
  }();
  MsrpFileMedium assigned;
  assigned = source;
  const MsrpFileMedium constructed(source);
  std::ostringstream expected;
  expected << source;
  // The cast gives both pointers the same const type; without it the element type of the braced
  // list could not be deduced.
  for (const MsrpFileMedium* copy : {static_cast<const MsrpFileMedium*>(&assigned), &constructed}) {
    std::ostringstream text;
    text << *copy;
    EXPECT_EQ(text.str(), expected.str());
    EXPECT_EQ(copy->selector.hash, source.selector.hash);
    EXPECT_EQ(copy->range.stop, 8u);
  }
}

}  // namespace
