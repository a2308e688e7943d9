// Dtmf-relay bodies: both written forms of every key, the lenient reader, copies.
#include <gtest/gtest.h>

#include "sip/message/DtmfRelayContents.h"
#include "sip/message/body_test_util.h"

using namespace sip;
using bodytest::Received;
using bodytest::Written;

TEST(DtmfRelay, WritesEveryKeyInBothForms) {
  const struct {
    int signal;
    const char* symbolic;
  } keys[] = {{0, "0"},  {1, "1"},  {2, "2"},  {3, "3"},  {4, "4"},  {5, "5"},  {6, "6"},  {7, "7"},  {8, "8"},
              {9, "9"},  {10, "*"}, {11, "#"}, {12, "A"}, {13, "B"}, {14, "C"}, {15, "D"}, {16, "16"}};
  for (const auto& k : keys) {
    SCOPED_TRACE(k.signal);
    EXPECT_EQ(Written(DtmfRelayContents(k.signal, 250, false)),
              "Signal=" + std::to_string(k.signal) + "\r\nDuration=250\r\n");
    EXPECT_EQ(Written(DtmfRelayContents(k.signal, 250, true)), std::string("Signal=") + k.symbolic + "\r\nDuration=---------\r\n");
    // Either form reads back as the key; the symbolic duration reads as 0.
    auto numeric = Received<DtmfRelayContents>(Written(DtmfRelayContents(k.signal, 250, false)));
    EXPECT_EQ(numeric->signal(), k.signal);
    EXPECT_EQ(numeric->duration(), 250);
    auto symbolic = Received<DtmfRelayContents>(Written(DtmfRelayContents(k.signal, 250, true)));
    EXPECT_EQ(symbolic->signal(), k.signal);
    EXPECT_EQ(symbolic->duration(), 0);
  }
  EXPECT_EQ(Written(DtmfRelayContents()), "Signal=0\r\nDuration=0\r\n");
}

TEST(DtmfRelay, ReadsLeniently) {
  const struct {
    const char* text;
    int signal;
    int duration;
  } cases[] = {
      {"signal = 5\r\nDURATION=160\r\n", 5, 160},
      {"Signal=#\r\n", 11, 0},
      {"Signal=*\r\n", 10, 0},
      {"Signal=d\r\n", 15, 0},
      {"Signal=a\nDuration=100", 12, 100},
      {"Signal=E\r\n", 17, 0},
      {"Signal=?\r\n", 17, 0},
      {"Signal=16\r\n", 16, 0},
      {"Signal=10\r\nDuration=250 ms\r\n", 10, 250},
      {"Signal=1\r\nDuration=---------\r\n", 1, 0},
      {"word\r\nSignal=5\r\n", 0, 0},          // no "=": the next line joins the key
      {"", 0, 0},
      {"Signal=\r\n\r\nDuration=7", 15, 0},    // the value skips line ends: "Duration=7" reads as D
      {"Signal=3\r\nSignal=4\r\n", 4, 0},     // the last one counts
      {"Other=1\r\nDuration=-40\r\n", 0, -40},
      {"Signal=99999999999999999999\r\n", 2147483647, 0},  // saturates
      {"Signal=", 0, 0},
      {"=====", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto body = Received<DtmfRelayContents>(c.text);
    ASSERT_NE(body, nullptr);
    ASSERT_TRUE(body->isWellFormed());
    EXPECT_EQ(body->signal(), c.signal);
    EXPECT_EQ(body->duration(), c.duration);
    EXPECT_EQ(body->getBodyData(), c.text);  // untouched: printed as received
  }
}

TEST(DtmfRelay, FactoryAndCopies) {
  bodytest::ExpectFactoryBasics<DtmfRelayContents>("Signal=1\r\nDuration=250\r\n");
  bodytest::ExpectCopyType<DtmfRelayContents>("Signal=5\r\nDuration=160\r\n", false);
  auto received = Received<DtmfRelayContents>("signal=5\r\nduration=160\r\n");
  const DtmfRelayContents copy(*received);
  EXPECT_EQ(copy.getBodyData(), "Signal=5\r\nDuration=160\r\n");
  DtmfRelayContents assigned;
  assigned = DtmfRelayContents(11, 250, true);
  EXPECT_EQ(assigned.getBodyData(), "Signal=#\r\nDuration=---------\r\n");
}
