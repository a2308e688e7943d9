// The device identifier: one text that stays the same for this computer across runs.
// Asked anew on every call; any thread.
#pragma once

#include <string>
#include <vector>

namespace qtx::utils {

// Fills the list from the first source that yields: the machine serial number, the host
// UUID, then every link-layer address whose first byte is not 0 ("%02X:%02X:..."). 0 when
// the sources were asked (the list may stay empty), -2 when the interface list cannot be
// read.
int GetDeviceIdList(std::vector<std::string>& list);

// The first element of the list; empty when there is none.
std::string GetDeviceId();

}  // namespace qtx::utils
