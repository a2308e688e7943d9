// The device identifier from the first source that yields.
#include "utils/device/device_id.h"

#include <cstdio>

#include "utils/base/logger.h"
#include "utils/device/device_id_sources.h"

namespace qtx::utils {

DeviceIdSources SystemDeviceIdSources() {
  DeviceIdSources sources;
  sources.serialNumber = [](std::string* out) { return platform::identity::ReadSerialNumber(out); };
  sources.hostUuid = [](std::string* out) { return platform::identity::ReadProductUuid(out); };
  sources.linkLayerAddresses = [](std::vector<platform::identity::LinkLayerAddress>* out) {
    return platform::identity::ListLinkLayerAddresses(out);
  };
  return sources;
}

int CollectDeviceIds(const DeviceIdSources& sources, std::vector<std::string>& list) {
  std::string text;
  if (sources.serialNumber && sources.serialNumber(&text) && !text.empty()) {
    list.push_back(text);
    return 0;
  }
  text.clear();
  if (sources.hostUuid && sources.hostUuid(&text) && !text.empty()) {
    list.push_back(text);
    return 0;
  }
  std::vector<platform::identity::LinkLayerAddress> addresses;
  if (!sources.linkLayerAddresses || sources.linkLayerAddresses(&addresses) != 0) return -2;
  for (const auto& a : addresses) {
    if (a[0] == 0) continue;
    char buffer[18];
    snprintf(buffer, sizeof(buffer), "%02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2], a[3],
             a[4], a[5]);
    list.push_back(buffer);
  }
  return 0;
}

std::string PickDeviceId(const DeviceIdSources& sources) {
  std::vector<std::string> list;
  if (CollectDeviceIds(sources, list) != 0 || list.empty()) return {};
  QTX_UTILS_LOG(logger::kDebug, "Final Device ID list: ");
  for (const std::string& id : list) QTX_UTILS_LOG(logger::kDebug, "Device ID: " << id);
  return list.front();
}

int GetDeviceIdList(std::vector<std::string>& list) {
  return CollectDeviceIds(SystemDeviceIdSources(), list);
}

std::string GetDeviceId() { return PickDeviceId(SystemDeviceIdSources()); }

}  // namespace qtx::utils
