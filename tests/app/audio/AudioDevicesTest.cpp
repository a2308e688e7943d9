// The level meter's edge list, and the device list read from the engine at every request:
// "count", "itemAt" with its index rules, each device's name and direction, and a device
// object that outlives its device.
#include <gtest/gtest.h>

#include <cmath>

#include "AudioFixture.h"
#include "app/audio/AudioDevices.h"
#include "app/framework/APIProviderManager.h"

namespace audiotest {
namespace {

// Checks CAudioLevel as a plain calculation, then CAudioDevices and CAudioDevice through their API
// members. The device tests start from the fixture's list (null both ways, Mic as input, Speaker
// as output) and replace it while objects are alive, which separates what is read at each call
// from what an object keeps. A method can answer twice, by its returned code and by a callback,
// and ItemAt collects both.
TEST(AudioLevel, EdgeList) {
  struct Step {
    double in;
    // The input minus the lowest level counted so far. In the first case -30 gives 10 above -40,
    // -50 becomes the new lowest and gives 0, and -45 gives 5.
    double out;
  };
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"falls and rises", {{-40, 0}, {-30, 10}, {-50, 0}, {-45, 5}}},
      {"-100 and below are ignored", {{-40, 0}, {-30, 10}, {-100, -100}, {-120, -120}, {-35, 5}}},
      {"0 after a low level", {{-60, 0}, {0, 60}, {-20, 40}}},
      {"a first 0 is no level", {{0, 0}, {-30, 0}, {-20, 10}}},
      {"not a number", {{-40, 0}, {NAN, NAN}, {-30, 10}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CAudioLevel meter;
    double kept = 0;
    for (const Step& s : c.steps) {
      const double got = meter.Update(s.in);
      // A NaN compares unequal to itself, so it needs its own check.
      if (std::isnan(s.out)) {
        EXPECT_TRUE(std::isnan(got));
      } else {
        EXPECT_EQ(got, s.out) << s.in;
      }
      // False for NaN as well as for -100 and below, which are the inputs the meter hands back
      // without storing.
      if (s.in > -100) kept = got;
      EXPECT_EQ(meter.GetLevel(), kept) << "an ignored level keeps the last one";
    }
    meter.Reset();
    EXPECT_EQ(meter.GetLevel(), 0);
    EXPECT_EQ(meter.Update(-70), 0) << "after a reset the meter is new";
  }
}

class AudioDevicesTest : public AudioTest {
 protected:
  // Runs "itemAt" and answers (result, callback code, device name or "-").
  std::tuple<int64_t, int64_t, std::string> ItemAt(CAudioDevices& list, std::vector<CVariant> args) {
    // Emptied first, so that the last entry below can only come from this call.
    provider_.executed.clear();
    const CVariant result = provider_.Call(list, u"itemAt", std::move(args));
    // A code of -1 stands for no callback at all, which is how arguments of the wrong type or
    // number are refused.
    if (provider_.executed.empty()) return {result.GetLong(), -1, "-"};
    const auto& answer = provider_.executed.back().second;
    std::string name = "-";
    if (answer[1].GetType() == CVariant::SCRIPTOBJECT)
      name = U16ToUTF8(provider_.Get(*ObjectOf(answer[1]), u"name").second.GetText());
    return {result.GetLong(), answer[0].GetLong(), name};
  }
  static CAPIObject* ObjectOf(const CVariant& v) {
    // The callback carries the object as a number; the manager turns it back into the live object.
    return CAPIProviderManager::GetInstance().FindLiveObject(v.GetNumber());
  }
};

// An index outside the list gives 12 both as result and in the callback. Cut to 32 bits, 2^32 + 1
// would be 1 and would find Mic, so that row shows the whole value is compared.
TEST_F(AudioDevicesTest, CountAndItemAt) {
  CAudioDevices list;
  EXPECT_EQ(provider_.Get(list, u"count").second.GetLong(), 3);
  const CVariant callback = CVariant::ScriptHandle(7);
  const struct {
    const char* name;
    std::vector<CVariant> args;
    int64_t result;
    int64_t code;
    std::string device;
  } rows[] = {
      {"first", {CVariant(0), callback}, 0, 0, "null"},
      {"last", {CVariant(2), callback}, 0, 0, "Speaker"},
      {"-1", {CVariant(-1), callback}, 12, 12, "-"},
      {"count", {CVariant(3), callback}, 12, 12, "-"},
      {"2^32 + 1 is past the list", {CVariant::FromLong((int64_t{1} << 32) + 1), callback}, 12, 12, "-"},
      {"a text index", {CVariant(u"1"), callback}, 3, -1, "-"},
      {"no callback", {CVariant(1)}, 2, -1, "-"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const auto [result, code, device] = ItemAt(list, r.args);
    EXPECT_EQ(result, r.result);
    EXPECT_EQ(code, r.code);
    EXPECT_EQ(device, r.device);
  }
  SetDevices({});
  EXPECT_EQ(provider_.Get(list, u"count").second.GetLong(), 0) << "nothing is kept: the engine is asked again";
  EXPECT_EQ(std::get<0>(ItemAt(list, {CVariant(0), callback})), 12);
}

TEST_F(AudioDevicesTest, NameAndTypeOutliveTheDevice) {
  const struct {
    int index;
    const char* name;
    // The fixture's direction codes: 0 for input, 1 for output, 2 for both.
    int64_t type;
  } rows[] = {{0, "null", 2}, {1, "Mic", 0}, {2, "Speaker", 1}};
  for (const auto& r : rows) {
    auto* device = new CAudioDevice(r.index);
    // Takes the reference that held then owns, so the object is released at the end of each pass.
    device->AddRef();
    const TRefCountPtr<CAudioDevice> held = TRefCountPtr<CAudioDevice>::Adopt(device);
    SetDevices({{"other", 0, 0}});  // unplugged after the object was made
    EXPECT_EQ(U16ToUTF8(provider_.Get(*device, u"name").second.GetText()), r.name);
    EXPECT_EQ(provider_.Get(*device, u"type").second.GetLong(), r.type);
    EXPECT_FALSE(provider_.Set(*device, u"name", CVariant(u"x"))) << "read-only";
    // The next row creates its object by index, so the full list must be back before then.
    SetDevices({{"null", 2, 2}, {"Mic", 1, 0}, {"Speaker", 0, 2}});
  }
}

}  // namespace
}  // namespace audiotest
