// A udev device event as udevd broadcasts it to libudev monitors (netlink, the "udev" group,
// the "libudev" header with the subsystem's hash for their socket filters), for rows that
// plug a device where no kernel module can be loaded. Send it only from a network namespace
// of the test's own: every monitor in the namespace hears it. Needs root (the monitors drop
// events from other users).
#pragma once

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace peertest {

// Whether libudev monitors hear broadcasts here: it subscribes them only where a udev daemon
// runs or /dev is the kernel's devtmpfs.
inline bool UdevMonitorsListen() {
  if (::access("/run/udev/control", F_OK) == 0) return true;
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line;
  while (std::getline(mounts, line)) {
    std::istringstream fields(line);
    std::string id, parent, numbers, root, point, field, type;
    if (!(fields >> id >> parent >> numbers >> root >> point) || point != "/dev") continue;
    while (fields >> field && field != "-") {
    }
    if (fields >> type && type == "devtmpfs") return true;
  }
  return false;
}

// MurmurHash2 with seed 0: the hash libudev's filters compare the subsystem by.
inline uint32_t UdevStringHash(const std::string& text) {
  const uint32_t m = 0x5bd1e995;
  uint32_t h = static_cast<uint32_t>(text.size());
  const auto* data = reinterpret_cast<const unsigned char*>(text.data());
  size_t left = text.size();
  for (; left >= 4; data += 4, left -= 4) {
    uint32_t k = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                 static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
    k *= m;
    k ^= k >> 24;
    k *= m;
    h *= m;
    h ^= k;
  }
  switch (left) {
    case 3: h ^= static_cast<uint32_t>(data[2]) << 16; [[fallthrough]];
    case 2: h ^= static_cast<uint32_t>(data[1]) << 8; [[fallthrough]];
    case 1:
      h ^= data[0];
      h *= m;
  }
  h ^= h >> 13;
  h *= m;
  h ^= h >> 15;
  return h;
}

// action ("add", "change", "remove") of the device at devpath (under /sys) in subsystem;
// seqnum must grow from event to event. False when it could not be sent.
inline bool SendUdevEvent(const std::string& action, const std::string& devpath, const std::string& subsystem,
                          uint64_t seqnum) {
  struct Header {
    char prefix[8];
    uint32_t magic, headerSize, propertiesOffset, propertiesLength;
    uint32_t subsystemHash, devtypeHash, tagBloomHigh, tagBloomLow;
  };
  std::string properties;
  for (const std::string& p : {"ACTION=" + action, "DEVPATH=" + devpath, "SUBSYSTEM=" + subsystem,
                               "SEQNUM=" + std::to_string(seqnum)})
    properties += p + '\0';
  Header header{};
  std::memcpy(header.prefix, "libudev", 8);
  header.magic = htonl(0xfeedcafe);
  header.headerSize = sizeof header;
  header.propertiesOffset = sizeof header;
  header.propertiesLength = static_cast<uint32_t>(properties.size());
  header.subsystemHash = htonl(UdevStringHash(subsystem));
  std::string message(reinterpret_cast<const char*>(&header), sizeof header);
  message += properties;

  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
  if (fd < 0) return false;
  sockaddr_nl to{};
  to.nl_family = AF_NETLINK;
  to.nl_groups = 2;  // udevd's group; the kernel's own is 1
  const bool sent = ::sendto(fd, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
                    static_cast<ssize_t>(message.size());
  ::close(fd);
  return sent;
}

}  // namespace peertest
