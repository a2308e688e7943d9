// The SMS events: which slot each calls with which arguments, and that the log form shows
// no text (texts carry one-time codes).
#include "engine/core/sms_events.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace qtx;

// The last delivery as "slot:arguments", for instance "127:7". Empty means that no slot was
// called.
std::string g_last;

void Append(std::ostringstream&) {}
// The bar is written only when the stream already holds text, so the first argument must not print
// as empty; the four signatures used here begin with an id.
template <typename T, typename... Rest>
void Append(std::ostringstream& out, T first, Rest... rest) {
  if (out.tellp() > 0) out << "|";
  if constexpr (std::is_same_v<T, const char*>) {
    out << (first == nullptr ? "(null)" : first);
  } else {
    out << first;
  }
  Append(out, rest...);
}

template <int Slot, typename... A>
void Record(A... args) {
  std::ostringstream out;
  Append(out, args...);
  g_last = std::to_string(Slot) + ":" + out.str();
}

// The argument types must repeat the slot's C signature exactly, since the cast hides any
// difference from the compiler.
template <int Slot, typename... A>
void Install(std::vector<qtx_slot>& table) {
  table[Slot] = reinterpret_cast<qtx_slot>(&Record<Slot, A...>);
}

}  // namespace

TEST(SmsEvents, SlotArgumentsAndPrintForm) {
  std::vector<qtx_slot> table(kCallbackTableSlots, nullptr);
  Install<127, qtx_id>(table);
  Install<128, qtx_id, qtx_id, int32_t, const char*>(table);
  Install<129, qtx_id, qtx_id, int32_t, int32_t>(table);
  Install<130, qtx_id, int32_t, const char*, const char*>(table);
  // kNoId prints as 18446744073709551615, the largest unsigned 64-bit value. The failure code
  // travels as one number: (5 << 8) | 42 is 1280 + 42 = 1322. Null strings are expected as empty
  // ones, hence the bare bars at the end.
  const struct {
    std::function<IEvent*()> make;
    std::string delivered;
    std::string print;
  } cases[] = {
      {[] { return new CSMSAccepted(7); }, "127:7", "[qtx::CSMSAccepted]"},
      {[] { return new CSMSDelivered(2, 7, 10, "4912345"); }, "128:2|7|10|4912345", "[qtx::CSMSDelivered]"},
      {[] { return new CSMSDelivered(2, kNoId, 11, nullptr); }, "128:2|18446744073709551615|11|",
       "[qtx::CSMSDelivered]"},
      {[] { return new CSMSFailed(2, 7, 10, (5 << 8) | 42); }, "129:2|7|10|1322", "[qtx::CSMSFailed]"},
      {[] { return new CSMSReceived(2, 42, "4912345", "code 1234"); }, "130:2|42|4912345|code 1234",
       "[qtx::CSMSReceived]"},
      {[] { return new CSMSReceived(2, 42, nullptr, nullptr); }, "130:2|42||", "[qtx::CSMSReceived]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.delivered);
    std::unique_ptr<IEvent> event(c.make());
    g_last.clear();
    event->Invoke(table.data());
    EXPECT_EQ(g_last, c.delivered);
    // Compares the whole text, so a phone number or message appearing in the log form would fail
    // the row.
    EXPECT_EQ(ToString(*event), c.print);
  }
  // A host without the slot gets nothing, and nothing breaks.
  std::vector<qtx_slot> empty(kCallbackTableSlots, nullptr);
  g_last.clear();
  CSMSReceived(1, 1, "2", "3").Invoke(empty.data());
  EXPECT_EQ(g_last, "");
}
