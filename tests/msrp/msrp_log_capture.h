// Test helper: routes the SIP logger to memory for the lifetime of the object and keeps the
// lines of the MSRP library's subsystem, so tests can check what a failed parse reported.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "msrp/msrp_log.h"
#include "sip/base/Log.h"

namespace msrp_test {

class MsrpLogCapture : public sip::ExternalLogger {
 public:
  explicit MsrpLogCapture(sip::Log::Level level = sip::Log::Debug) {
    sip::Log::initialize(sip::Log::OnlyExternal, level, "", this);
  }
  ~MsrpLogCapture() override { sip::Log::initialize(sip::Log::Cerr, sip::Log::Err, ""); }
  MsrpLogCapture(const MsrpLogCapture&) = delete;
  MsrpLogCapture& operator=(const MsrpLogCapture&) = delete;

  bool operator()(sip::Log::Level level, const sip::Subsystem& subsystem, const std::string&, const char*, int,
                  const std::string& message, const std::string&, const std::string&) override {
    if (subsystem.getSubsystem() != "MSRP:STACK") return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.push_back({level, message});
    return false;
  }

  struct Line {
    sip::Log::Level level;
    std::string text;
  };
  std::vector<Line> Lines() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
  }
  // The lines that start with prefix.
  std::vector<std::string> LinesStartingWith(const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& l : Lines()) {
      if (l.text.rfind(prefix, 0) == 0) out.push_back(l.text);
    }
    return out;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.clear();
  }

 private:
  std::mutex m_mutex;
  std::vector<Line> m_lines;
};

}  // namespace msrp_test
