// The device identifier's sources as replaceable callables, so the choice among them can
// be exercised without the machine's own identity. Used by device_id.cpp and its tests.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/identity/identity_sources.h"

namespace qtx::utils {

struct DeviceIdSources {
  std::function<bool(std::string*)> serialNumber;
  std::function<bool(std::string*)> hostUuid;
  std::function<int(std::vector<qtx::platform::identity::LinkLayerAddress>*)> linkLayerAddresses;
};

// The Linux sources: the application-specific machine id, DMI product UUID, AF_PACKET
// addresses.
DeviceIdSources SystemDeviceIdSources();

int CollectDeviceIds(const DeviceIdSources& sources, std::vector<std::string>& list);
std::string PickDeviceId(const DeviceIdSources& sources);

}  // namespace qtx::utils
