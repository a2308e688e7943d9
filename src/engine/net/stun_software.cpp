// The shared STUN SOFTWARE value; see stun_software.h.
#include "engine/net/stun_software.h"

#include <ctime>
#include <mutex>

#include "engine/core/version.h"
#include "engine/net/net_log.h"
#include "utils/device/device_id.h"
#include "utils/security/crypto.h"

namespace qtx {

namespace {

std::string Md5Hex(const std::string& text) {
  unsigned char digest[16] = {};
  unsigned int len = 0;
  utils::crypto::DigestBuffer(text.data(), text.size(), utils::crypto::DigestMD5, digest, &len);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < 16; ++i) {
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 15]);
  }
  return out;
}

// The three shared values. A request built while the host resets the id would otherwise
// read a half-written text, so every access holds this lock.
std::mutex gMutex;
bool gFixedBuilt = false;
std::string gSwAttributeValue;             // fixed part, 48 characters
int gLastStunBindingReqDate = 0;           // YYYYMMDD of the last rebuild
std::string gLastStunBindingReqSwAttribute;  // the value sent, 64 characters

void EnsureFixedLocked() {
  if (!gFixedBuilt) {
    gSwAttributeValue = StunSoftware::CalcSoftwareAttributeValue(std::string());
    gFixedBuilt = true;
  }
}

std::string ValueForDateLocked(int date) {
  EnsureFixedLocked();
  if (date != gLastStunBindingReqDate) {
    gLastStunBindingReqDate = date;
    gLastStunBindingReqSwAttribute = gSwAttributeValue + Md5Hex(std::to_string(date)).substr(0, 16);
  }
  return gLastStunBindingReqSwAttribute;
}

}  // namespace

std::string StunSoftware::CalcSoftwareAttributeValue(const std::string& uniqueId) {
  const std::string id = uniqueId.empty() ? utils::GetDeviceId() : uniqueId;
  std::string version = kEngineVersion;
  version.resize(12, ' ');
  std::string result = "V/" + version + " M" + Md5Hex(id);
  NET_LOG(kInfo, "CalcSoftwareAttributeValue: " << result);
  return result;
}

void StunSoftware::ResetSoftwareAttributeValue(const std::string& uniqueId) {
  NET_LOG(kDebug, "ResetSoftwareAttributeValue: uniqueID= " << uniqueId);
  std::string value = CalcSoftwareAttributeValue(uniqueId);
  std::lock_guard<std::mutex> lock(gMutex);
  gSwAttributeValue = std::move(value);
  gFixedBuilt = true;
}

std::string StunSoftware::CurrentValue() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return ValueForDate((local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday);
}

std::string StunSoftware::ValueForDate(int yyyymmdd) {
  std::lock_guard<std::mutex> lock(gMutex);
  return ValueForDateLocked(yyyymmdd);
}

}  // namespace qtx
