// DataStream::AppendTo: the thread's reused stream appends to each target given it, starts as a
// new stream whatever the last use left in it, and an encoder inside an encoder gets a stream of
// its own.
#include <gtest/gtest.h>

#include <iomanip>
#include <ios>
#include <ostream>
#include <stdexcept>
#include <string>

#include "sip/base/DataStream.h"

using sip::DataStream;

TEST(DataStream, AppendToReusesAStreamThatStartsAsANewOne) {
  std::string first = "Via: ";
  DataStream::AppendTo(first, [](std::ostream& os) {
    os << "SIP/2.0/UDP " << std::hex << std::setfill('0') << std::setprecision(2) << 255;
  });
  EXPECT_EQ(first, "Via: SIP/2.0/UDP ff");

  // The last uses set hexadecimal, a fill, a precision and failed their stream: none of it
  // reaches the next one.
  DataStream::AppendTo(first, [](std::ostream& os) {
    os << std::hex;
    os.setstate(std::ios_base::failbit);
  });
  std::string second;
  DataStream::AppendTo(second, [](std::ostream& os) { os << 255 << ';' << std::setw(3) << 7 << ';' << 0.125; });
  EXPECT_EQ(second, "255;  7;0.125");

  // Inside a use, another one writes to its own target, and the outer one goes on with its own.
  std::string outer, inner;
  DataStream::AppendTo(outer, [&](std::ostream& os) {
    os << "a";
    DataStream::AppendTo(inner, [](std::ostream& in) { in << "b"; });
    os << "c";
  });
  EXPECT_EQ(outer, "ac");
  EXPECT_EQ(inner, "b");

  // An encoder that throws leaves the stream free and pointing at no gone target.
  {
    std::string gone;
    EXPECT_THROW(DataStream::AppendTo(gone,
                                      [](std::ostream& os) {
                                        os << "x";
                                        throw std::runtime_error("bad header");
                                      }),
                 std::runtime_error);
  }
  std::string after;
  DataStream::AppendTo(after, [&](std::ostream& os) {
    os << "y";
    std::string nested;
    DataStream::AppendTo(nested, [](std::ostream& in) { in << "z"; });
    os << nested;
  });
  EXPECT_EQ(after, "yz");
}
