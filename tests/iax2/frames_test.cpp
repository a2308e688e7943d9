// Frames and elements: subclass bytes, the event each received frame decodes to, element
// reading at the edges of a datagram, the NEW parser and the authentication answer.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "iax2/internal.h"
#include "iax2/wire.h"

namespace {

using iax2test::Bytes;
using iax2test::Frame;

TEST(Subclass, SmallValuesAsTheyAreLargerOnesAsTheirHighestBit) {
  struct Row { uint64_t value; uint8_t byte; };
  for (Row r : {Row{0, 0x00}, Row{4, 0x04}, Row{127, 0x7F}, Row{128, 0x87}, Row{256, 0x88},
                Row{uint64_t(1) << 32, 0xA0}, Row{uint64_t(1) << 63, 0xBF}}) {
    EXPECT_EQ(iax2::encode_subclass(r.value), r.byte) << r.value;
    EXPECT_EQ(iax2::decode_subclass(r.byte), r.value) << int(r.byte);
  }
}

TEST(Decode, FrameTypeAndSubclassGiveTheEvent) {
  struct Row { uint8_t type, subclass; int event; };
  const Row rows[] = {
      {6, 1, iax2::NEW},        {6, 4, iax2::ACK},        {6, 5, iax2::HANGUP},
      {6, 7, iax2::ACCEPT},     {6, 8, iax2::AUTHREQ},    {6, 13, iax2::REGREQ},
      {6, 14, iax2::REGAUTH},   {6, 15, iax2::REGACK},    {6, 16, iax2::REGREJ},
      {6, 18, iax2::VNAK},      {6, 19, iax2::DUMMY},     {6, 22, iax2::TXREQ},
      {6, 27, iax2::TXREJ},     {6, 30, iax2::POKE},      {6, 31, iax2::IGNORECMD},
      {6, 33, iax2::UNSUPPORT}, {6, 34, iax2::TRANSFER},  {6, 38, iax2::TXMEDIA},
      {6, 40, iax2::CALLTOKEN}, {6, 41, iax2::IGNORECMD}, {4, 1, iax2::HANGUP},
      {4, 3, iax2::RINGING},    {4, 4, iax2::ANSWER},     {4, 5, iax2::BUSY},
      {4, 15, iax2::PROCEEDING}, {4, 16, iax2::HOLD},     {4, 17, iax2::UNHOLD},
      {4, 18, iax2::IGNORECMD}, {4, 20, iax2::IGNORECMD}, {4, 99, iax2::IGNORECMD},
      {1, '5', iax2::FTDTMF},   {2, 4, iax2::FTVOICE},    {3, 1, iax2::FTVIDEO},
      {5, 0, iax2::FTNULL},     {7, 0, iax2::FTTEXT},     {10, 0, iax2::FTCOMFORT},
      {11, 0, iax2::IGNORECMD}, {0, 0, iax2::IGNORECMD}};
  for (const Row& r : rows) {
    Frame f;
    f.type = r.type;
    f.subclass = r.subclass;
    const Bytes b = f.bytes();
    EXPECT_EQ(iax2::decode(nullptr, b.data(), int(b.size())), r.event)
        << int(r.type) << "/" << int(r.subclass);
  }
}

TEST(Elements, ReadingStopsAtTheEndOfTheDatagram) {
  const uint8_t data[] = {6, 3, 'b', 'o', 'b', 19, 2, 0, 60, 7, 9, 'x'};
  uint8_t e[iax2::kElementBuffer];
  int cursor = 0;
  ASSERT_EQ(iax2::ie_next(data, sizeof(data), &cursor, e), 1);
  EXPECT_EQ(e[0], 6);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(e + 2), e[1]), "bob");
  ASSERT_EQ(iax2::ie_next(data, sizeof(data), &cursor, e), 1);
  EXPECT_EQ(iax2::get16(e + 2), 60);
  // The last element claims 9 bytes where only 1 is left: parsing ends there.
  EXPECT_EQ(iax2::ie_next(data, sizeof(data), &cursor, e), 0);
  cursor = 11;
  EXPECT_EQ(iax2::ie_next(data, sizeof(data), &cursor, e), 0);  // one lone byte
}

TEST(Elements, BuildersNeverWriteMoreThan255ValueBytes) {
  const std::string long_text(400, 'a');
  uint8_t e[iax2::kElementBuffer + 8];
  std::memset(e, 0xEE, sizeof(e));
  iax2::ie_text(e, iax2::IE_USERNAME, long_text.c_str());
  EXPECT_EQ(e[1], 255);
  EXPECT_EQ(e[iax2::kElementBuffer], 0xEE);  // nothing written past the buffer
}

Frame new_frame() {
  Frame f;
  f.subclass = 1;
  f.ie16(11, 2).ie(2, std::string("100")).ie(4, std::string("Alice")).ie(38, Bytes{0}).ie(39, Bytes{0});
  f.ie16(40, 0).ie32(9, 4).ie32(8, 0x0C).ie(6, std::string("alice")).ie(1, std::string("200"));
  return f;
}

struct NewRow {
  const char* what;
  std::function<void(Frame&)> edit;
  int result;
};

TEST(ParseNew, ElementRulesTable) {
  const NewRow rows[] = {
      {"as sent", [](Frame&) {}, 1},
      {"VERSION 3 in two bytes", [](Frame& f) { f.body[2] = 0; f.body[3] = 3; }, 1},
      {"VERSION one byte of 2", [](Frame& f) { f = Frame{}; f.subclass = 1;
         f.ie(11, Bytes{2}).ie(39, Bytes{0}).ie16(40, 0).ie32(8, 4); }, 0},
      {"no CALLINGTON", [](Frame& f) { f = Frame{}; f.subclass = 1; f.ie16(40, 0).ie32(8, 4); }, 1},
      {"neither CALLINGTON nor CALLINGTNS", [](Frame& f) { f = Frame{}; f.subclass = 1; f.ie32(8, 4).ie32(9, 4); },
       1},
      {"no capability", [](Frame& f) { f = Frame{}; f.subclass = 1;
         f.ie(39, Bytes{0}).ie16(40, 0).ie32(9, 4); }, 0},
      {"CAPABILITY of 3 bytes", [](Frame& f) { f.ie(8, Bytes{0, 0, 1}); }, 0},
      {"FORMAT2 of 8 bytes", [](Frame& f) { f.ie(56, Bytes(8, 0)); }, 0},
      {"CALLINGTNS of 1 byte", [](Frame& f) { f.ie(40, Bytes{1}); }, 0},
      {"not a NEW", [](Frame& f) { f.subclass = 13; }, 0},
      {"no elements", [](Frame& f) { f.body.clear(); }, 0},
      {"element past the end", [](Frame& f) { f.body.push_back(6); f.body.push_back(200); }, 1},
  };
  for (const NewRow& row : rows) {
    Frame f = new_frame();
    row.edit(f);
    const Bytes b = f.bytes();
    iax2::call_params p{};
    EXPECT_EQ(iax2::parse_new_frame(&p, b.data(), int(b.size())), row.result) << row.what;
  }
}

TEST(ParseNew, CopiesTextsAndPrefersTheWideFormat) {
  Frame f = new_frame();
  Bytes wide{0, 0, 0, 0, 1, 0, 0, 0, 0};  // version 0, 2^32
  f.ie(56, wide).ie(25, Bytes{}).ie(13, std::string("555"));
  const Bytes b = f.bytes();
  iax2::call_params p{};
  ASSERT_EQ(iax2::parse_new_frame(&p, b.data(), int(b.size())), 1);
  EXPECT_STREQ(p.username, "alice");
  EXPECT_STREQ(p.calling_name, "Alice");
  EXPECT_STREQ(p.called_number, "200");
  EXPECT_STREQ(p.dnid, "555");
  EXPECT_EQ(p.format, uint64_t(1) << 32);
  EXPECT_EQ(p.capability, 0x0Cu);
  EXPECT_EQ(p.auto_answer, 1);
}

TEST(AuthAnswer, Md5WhenOfferedPlainTextNeverNothingOtherwise) {
  uint8_t challenge[iax2::kElementBuffer] = {15, 10};
  std::memcpy(challenge + 2, "1234567890", 10);
  struct Row { uint16_t methods; int result; uint8_t type; const char* value; };
  for (Row r : {Row{0x0002, 1, 16, "e9b7ae6c91f6694cfc36d893733b1f7c"},
                Row{0x0003, 1, 16, "e9b7ae6c91f6694cfc36d893733b1f7c"},
                Row{0x0001, 0, 0, ""}, Row{0x0000, 1, 0, ""}}) {
    uint8_t methods[iax2::kElementBuffer] = {14, 2, uint8_t(r.methods >> 8), uint8_t(r.methods)};
    uint8_t out[iax2::kElementBuffer];
    EXPECT_EQ(iax2::auth_answer(methods, challenge, "secret", out), r.result) << r.methods;
    EXPECT_EQ(out[0], r.type);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 2), out[1]), r.value);
  }
}

TEST(ParseCause, TakesCauseAndCode) {
  Frame f;
  f.subclass = 5;
  f.ie(22, std::string("Busy here")).ie(42, Bytes{17});
  const Bytes b = f.bytes();
  iax2::cause_info info{};
  ASSERT_EQ(iax2::parse_cause(&info, b.data() + 12, int(b.size()) - 12), 1);
  EXPECT_EQ(info.cause[1], 9);
  EXPECT_EQ(info.causecode[2], 17);
  iax2::cause_info none{};
  EXPECT_EQ(iax2::parse_cause(&none, nullptr, 0), 0);
}

}  // namespace
