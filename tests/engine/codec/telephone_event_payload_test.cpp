// RFC 4733 event blocks and wrap-safe timestamp order.
#include "engine/codec/telephone_event_payload.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace qtx {
namespace {

TEST(TelephoneEventPayload, BuildAndParse) {
  struct Case {
    TelephoneEvent e;
    uint8_t bytes[4];
  };
  const Case cases[] = {
      {{5, false, 10, 160}, {5, 0x0A, 0x00, 0xA0}},
      {{11, true, 10, 960}, {11, 0x8A, 0x03, 0xC0}},
      {{16, true, 63, 0xFFFF}, {16, 0xBF, 0xFF, 0xFF}},
  };
  for (const auto& c : cases) {
    uint8_t out[4];
    ASSERT_EQ(BuildTelephoneEvent(c.e, out, 4), 4);
    EXPECT_EQ(0, std::memcmp(out, c.bytes, 4));
    TelephoneEvent back;
    ASSERT_EQ(ParseTelephoneEvent(out, 4, &back), 0);
    EXPECT_EQ(back.event, c.e.event);
    EXPECT_EQ(back.end, c.e.end);
    EXPECT_EQ(back.volume, c.e.volume);
    EXPECT_EQ(back.duration, c.e.duration);
  }
}

TEST(TelephoneEventPayload, ShortPayloadsRefused) {
  for (int n = 0; n < 4; ++n) {
    std::unique_ptr<uint8_t[]> p(new uint8_t[static_cast<size_t>(n) + 1]);
    TelephoneEvent e;
    EXPECT_EQ(ParseTelephoneEvent(n ? p.get() : nullptr, n, &e), -4) << n;
  }
  uint8_t out[3];
  EXPECT_EQ(BuildTelephoneEvent(TelephoneEvent{}, out, 3), -4);
}

TEST(TelephoneEventPayload, TimestampOrderAcrossWrap) {
  const struct {
    uint32_t a, b;
    bool newer;
  } cases[] = {{100, 50, true}, {50, 100, false}, {5, 0xFFFFFFF0u, true}, {0xFFFFFFF0u, 5, false}, {7, 7, false}};
  for (const auto& c : cases) EXPECT_EQ(IsNewerTimestamp(c.a, c.b), c.newer) << c.a << " " << c.b;
}

}  // namespace
}  // namespace qtx
