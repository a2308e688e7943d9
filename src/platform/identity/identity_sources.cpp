// Linux sources of the device identifier: /etc/machine-id, the DMI product UUID and the
// AF_PACKET addresses of getifaddrs.
#include "platform/identity/identity_sources.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <sys/socket.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cctype>
#include <cstdio>

namespace qtx::platform::identity {
namespace {

constexpr size_t kMaxText = 511;

// This application's id for deriving its machine identifier (never changes: the device
// identifier would change with it).
constexpr unsigned char kAppId[16] = {0xb6, 0xbc, 0x44, 0xc3, 0xbb, 0x93, 0x44, 0x06,
                                      0x80, 0x6e, 0xc1, 0x57, 0x67, 0xb5, 0xb5, 0x62};

int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ReadSmallFile(const char* path, std::string* out) {
  if (!path) return false;
  FILE* file = fopen(path, "rb");
  if (!file) return false;
  char buffer[kMaxText + 1] = {};
  size_t got = fread(buffer, 1, kMaxText, file);
  bool failed = ferror(file) != 0;
  fclose(file);
  if (failed) return false;
  std::string text(buffer, got);
  // A NUL ends the text, as it would end the serial number of other systems.
  text = text.substr(0, text.find('\0'));
  size_t begin = 0;
  while (begin < text.size() && isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  size_t end = text.size();
  while (end > begin && isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  *out = text.substr(begin, end - begin);
  return true;
}

}  // namespace

bool ReadMachineId(std::string* out, const char* path) {
  if (!out) return false;
  std::string text;
  if (!ReadSmallFile(path, &text) || text.empty() || text == "uninitialized") return false;
  *out = text;
  return true;
}

bool DeriveAppSpecificId(const std::string& machineId, std::string* out) {
  if (!out || machineId.size() != 32) return false;
  unsigned char key[16];
  for (size_t i = 0; i < 16; ++i) {
    int high = HexValue(static_cast<unsigned char>(machineId[2 * i]));
    int low = HexValue(static_cast<unsigned char>(machineId[2 * i + 1]));
    if (high < 0 || low < 0) return false;
    key[i] = static_cast<unsigned char>(high << 4 | low);
  }
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int macLength = 0;
  if (!HMAC(EVP_sha256(), key, sizeof(key), kAppId, sizeof(kAppId), mac, &macLength) ||
      macLength < 16) {
    return false;
  }
  mac[6] = static_cast<unsigned char>((mac[6] & 0x0F) | 0x40);
  mac[8] = static_cast<unsigned char>((mac[8] & 0x3F) | 0x80);
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < 16; ++i) {
    text += kDigits[mac[i] >> 4];
    text += kDigits[mac[i] & 15];
  }
  *out = text;
  return true;
}

bool ReadSerialNumber(std::string* out, const char* path) {
  std::string machineId;
  return ReadMachineId(&machineId, path) && DeriveAppSpecificId(machineId, out);
}

bool ReadProductUuid(std::string* out, const char* path) {
  if (!out) return false;
  std::string text;
  if (!ReadSmallFile(path, &text) || text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (dash ? c != '-' : !isxdigit(c)) return false;
    text[i] = static_cast<char>(tolower(c));
  }
  *out = text;
  return true;
}

int ListLinkLayerAddresses(std::vector<LinkLayerAddress>* out) {
  if (!out) return -2;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return -2;
  for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_PACKET) continue;
    const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
    if (link->sll_halen != 6) continue;
    LinkLayerAddress address;
    for (size_t i = 0; i < address.size(); ++i) address[i] = link->sll_addr[i];
    out->push_back(address);
  }
  freeifaddrs(list);
  return 0;
}

}  // namespace qtx::platform::identity
