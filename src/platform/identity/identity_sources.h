// Linux sources of the device identifier, in the order they are asked: the systemd machine
// id (readable by every user, so root and users get the same identifier), the DMI product
// UUID when readable, and the link-layer addresses of the network interfaces. Stateless;
// any thread.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace qtx::platform::identity {

using LinkLayerAddress = std::array<unsigned char, 6>;

constexpr const char* kMachineIdPath = "/etc/machine-id";
constexpr const char* kProductUuidPath = "/sys/class/dmi/id/product_uuid";

// The machine id text (at most 511 bytes, surrounding white space removed). false when the
// file cannot be read, is empty, or holds systemd's "uninitialized" marker.
bool ReadMachineId(std::string* out, const char* path = kMachineIdPath);

// The machine id is confidential to the machine (systemd asks that it never be exposed,
// e.g. on the network or in logs): the identifier used is derived from it for this application, as systemd's
// sd_id128_get_machine_app_specific does (HMAC-SHA256 keyed with the 128-bit machine id over
// the application id, first 16 bytes, marked as a version-4 UUID), in the machine id's own
// form of 32 lower-case hexadecimal characters. false when the id is not 32 hex digits.
bool DeriveAppSpecificId(const std::string& machineId, std::string* out);

// The serial-number slot: the application-specific id of the machine id at path.
bool ReadSerialNumber(std::string* out, const char* path = kMachineIdPath);

// The product UUID as 36 lower-case characters (8-4-4-4-12). false when the file cannot be
// read (it is often root-only) or does not hold a UUID.
bool ReadProductUuid(std::string* out, const char* path = kProductUuidPath);

// Six-byte link-layer addresses of every interface, in the order the system lists them
// (interfaces with another address length are skipped). 0, or -2 when the interface list
// cannot be read.
int ListLinkLayerAddresses(std::vector<LinkLayerAddress>* out);

}  // namespace qtx::platform::identity
