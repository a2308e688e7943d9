// Byte strings for the SMS PDU tables: written as hex octets, compared as hex text so that a
// mismatch prints both sides readably.
#pragma once

#include <cstdint>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "sip/base/Data.h"
#include "utils/base/logger.h"

namespace smstest {

// "00 07 0A" -> the three octets; spaces are ignored.
inline sip::Data Octets(const std::string& hex) {
  std::string out;
  std::string digits;
  for (char c : hex) {
    if (c != ' ') digits += c;
  }
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
  return sip::Data(out);
}

inline std::string Hex(const void* bytes, size_t size) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  const auto* p = static_cast<const uint8_t*>(bytes);
  for (size_t i = 0; i < size; ++i) {
    if (i) out += ' ';
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 0x0F];
  }
  return out;
}

inline std::string Hex(const sip::Data& d) { return Hex(d.data(), d.size()); }
inline std::string Hex(const std::string& s) { return Hex(s.data(), s.size()); }

template <typename Pdu>
std::string Encoded(const Pdu& pdu) {
  std::ostringstream os;
  pdu.Encode(os);
  return Hex(os.str());
}

template <typename Pdu>
std::string Printed(const Pdu& pdu) {
  std::ostringstream os;
  os << pdu;
  return os.str();
}

// Keeps the log lines written while it lives.
class SmsLog {
 public:
  SmsLog() {
    qtx::utils::logger::SetLogHandler(
        [this](qtx::utils::logger::Level, const char*, const char*, int, const char* text) {
          std::lock_guard<std::mutex> lock(mutex_);
          lines_.emplace_back(text);
        });
  }
  ~SmsLog() { qtx::utils::logger::SetLogHandler({}); }
  SmsLog(const SmsLog&) = delete;
  SmsLog& operator=(const SmsLog&) = delete;

  bool HasPrefix(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& line : lines_) {
      if (line.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }
  bool Contains(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& line : lines_) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace smstest
