// The device identifier: the first source that yields wins, the address text form, the log
// lines, and the identifier of this machine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/identity/identity_sources.h"
#include "utils/base/logger.h"
#include "utils/device/device_id.h"
#include "utils/device/device_id_sources.h"

namespace qtx::utils {
namespace {

using platform::identity::LinkLayerAddress;

DeviceIdSources Sources(std::string serial, std::string uuid,
                        std::vector<LinkLayerAddress> addresses, int listResult = 0) {
  DeviceIdSources s;
  s.serialNumber = [serial](std::string* out) {
    *out = serial;
    return !serial.empty();
  };
  s.hostUuid = [uuid](std::string* out) {
    *out = uuid;
    return !uuid.empty();
  };
  s.linkLayerAddresses = [addresses, listResult](std::vector<LinkLayerAddress>* out) {
    *out = addresses;
    return listResult;
  };
  return s;
}

const LinkLayerAddress kLoopback{0, 0, 0, 0, 0, 0};
const LinkLayerAddress kEth0{0x52, 0x54, 0x00, 0xab, 0x0c, 0xde};
const LinkLayerAddress kWlan{0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f};
const LinkLayerAddress kZeroFirst{0x00, 0x16, 0x3e, 0x01, 0x02, 0x03};

TEST(DeviceId, FirstSourceThatYieldsWins) {
  const std::string uuid = "4c4c4544-0035-4e10-8051-b4c04f4e4e31";
  const struct {
    const char* name;
    DeviceIdSources sources;
    int result;
    std::vector<std::string> list;
  } cases[] = {
      {"serial", Sources("b9085fd4aaa549b79d67d8e1bfa9beb6", uuid, {kEth0}), 0,
       {"b9085fd4aaa549b79d67d8e1bfa9beb6"}},
      {"uuid without serial", Sources("", uuid, {kEth0}), 0, {uuid}},
      {"addresses, zero first bytes skipped", Sources("", "", {kLoopback, kEth0, kZeroFirst, kWlan}),
       0, {"52:54:00:AB:0C:DE", "0A:1B:2C:3D:4E:5F"}},
      {"only zero addresses", Sources("", "", {kLoopback}), 0, {}},
      {"interface list unreadable", Sources("", "", {}, -2), -2, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> list;
    EXPECT_EQ(c.result, CollectDeviceIds(c.sources, list));
    EXPECT_EQ(c.list, list);
    EXPECT_EQ(c.list.empty() ? "" : c.list.front(), PickDeviceId(c.sources));
  }
}

TEST(DeviceId, LogsTheListOnlyWhenThereIsOne) {
  std::vector<std::string> lines;
  logger::SetLogHandler([&](logger::Level level, const char* category, const char*, int,
                            const char* text) {
    lines.push_back(std::to_string(level) + " " + category + " " + text);
  });
  EXPECT_EQ("52:54:00:AB:0C:DE", PickDeviceId(Sources("", "", {kEth0, kWlan})));
  EXPECT_EQ((std::vector<std::string>{"5 UTILS Final Device ID list: ",
                                      "5 UTILS Device ID: 52:54:00:AB:0C:DE",
                                      "5 UTILS Device ID: 0A:1B:2C:3D:4E:5F"}),
            lines);
  lines.clear();
  EXPECT_EQ("", PickDeviceId(Sources("", "", {}, -2)));
  EXPECT_TRUE(lines.empty());
  logger::SetLogHandler(nullptr);
}

// On this machine: the application-specific id of /etc/machine-id when it is readable.
TEST(DeviceId, ThisMachine) {
  std::string serial;
  std::string id = GetDeviceId();
  if (platform::identity::ReadSerialNumber(&serial)) {
    EXPECT_EQ(serial, id);
    EXPECT_EQ(32u, id.size());
  }
  std::vector<std::string> list;
  EXPECT_EQ(0, GetDeviceIdList(list));
  EXPECT_EQ(GetDeviceId(), list.empty() ? "" : list.front()) << "stable across calls";
}

}  // namespace
}  // namespace qtx::utils
